/* The page's view of the native audio engine: turns playback requests into the back end's
 * audio commands, follows the engine's events, and tells the player when to preload and when
 * to crossfade. It does no audio work itself.
 *
 * The engine reports the position ten times a second; while the page is not shown, or shows
 * only the compact bar (which shows no position), it asks the shell for one report a second.
 * The preload and crossfade cues therefore run on a timer set from the last report's position
 * and the track's length, set again on every report, so they come on time however often
 * reports arrive.
 *
 * Publishes `window.AudioEngine` (or `module.exports.AudioEngine` under node, for tests).
 */
/* global module */
/* exported AudioEngine */
(function (root) {
  'use strict';

  const FFT_BINS = 128;
  // Position reports a second the page asks for while it is not shown or compact (ms apart).
  const SPARSE_PROGRESS_MS = 1000;
  // The crossfade cue comes this long before the fade would have to start (s).
  const CROSSFADE_LEAD_S = 0.3;
  const STALE_LOG_INTERVAL_MS = 500;

  const SEEK_FAILED_TEXT = 'Could not seek. Playback stayed at its previous position. Please try again.';
  const SEEK_DURING_FADE_TEXT = 'The track is changing. Please try seeking again in a moment.';
  const SEEK_SEND_FAILED_TEXT = 'Could not start the seek. Please try again.';

  function defaultNow() {
    return (root.performance && typeof root.performance.now === 'function')
      ? root.performance.now()
      : Date.now();
  }

  class AudioEngine {
    // `options` exist for tests: `bridge` (the shell's global script object; default
    // window.__VLQ__ when the shell's internal object is present), `now` (monotonic ms),
    // `setTimer` (like setTimeout), `clearTimer` (like clearTimeout), `motion` (whether the page
    // is shown; default window.PageMotion).
    constructor(options) {
      const opts = options || {};
      this._bridge = opts.bridge !== undefined
        ? opts.bridge
        : (root.__VLQ_INTERNALS__ && root.__VLQ__) || null;
      this._now = opts.now || defaultNow;
      this._setTimer = opts.setTimer || ((fn, ms) => setTimeout(fn, ms));
      this._clearTimer = opts.clearTimer || (opts.setTimer ? () => {} : (id) => clearTimeout(id));

      this.isPlaying = false;
      this.isCrossfading = false;
      this.volume = 0.30;
      this.crossfadeDuration = 3.0;
      this.preloadThreshold = 25.0;
      this._trackDuration = 0;
      this._pos = 0;
      this._dur = 0;
      this.fftData = new Uint8Array(FFT_BINS);
      this._lastFftAt = 0;
      this._fftDelayMs = 100;
      // Spectrum frames cross from the back end only while something draws them and the page is
      // shown; with no listener the engine does no spectrum work at all.
      this._motion = opts.motion !== undefined ? opts.motion : (root.PageMotion || null);
      this._spectrumWanted = false;
      this._fftSubscription = null;
      this._crossfadeArmed = false;
      this._preloadArmed = false;
      // The cue timer: when the last applied report came (now(), null when there is none to go
      // by) and the timer's handle and number (a timer whose number has passed does nothing).
      this._progressAt = null;
      this._cueTimer = null;
      this._cueTimerId = 0;
      // Whether the page shows only the compact bar, and the interval it asked the shell for.
      this._progressSparse = false;
      this._progressPace = 0;
      this._nextPreloadUrl = null;
      this._currentTrackUrl = null;
      this._pendingCrossfadeUrl = null;
      // The engine's word that the sounding stream brings no bytes (its clock stands meanwhile).
      this.isStalled = false;
      // The outgoing track of a crossfade ran dry before its incoming one could start.
      this._endedDuringCrossfade = false;
      this._seekCounter = 0;
      this._pendingSeek = null;
      this._seekActualPos = 0;
      this._lastStaleLog = -Infinity;

      this.onProgress = null;
      this.onPreloadNeeded = null;
      this.onCrossfadeNeeded = null;
      this.onTrackEnded = null;
      // Called with true when the start completed a crossfade, false for any other start (a
      // fresh track, or the same track again after an output switch).
      this.onTrackStarted = null;
      this.onSeekStart = null;
      this.onSeekState = null;
      this.onSeekError = null;
      // Called with the engine's message when the back end reports that a track or the live
      // stream could not be started or stopped arriving (the `audio-error` event).
      this.onPlayError = null;
      // Called with true when the sounding stream (or the awaited incoming track of a crossfade)
      // stalls for want of bytes, and with false when it flows again.
      this.onStall = null;

      this._listen();
      if (this._motion && typeof this._motion.onChange === 'function') {
        this._motion.onChange(() => { this._syncSpectrum(); this._syncProgressPace(); });
      }
      this._syncProgressPace();
    }

    // Compact mode shows no position: a report a second is enough for the cues.
    setProgressSparse(on) {
      this._progressSparse = !!on;
      this._syncProgressPace();
    }

    _syncProgressPace() {
      const ms = (this._progressSparse || !this._pageShown()) ? SPARSE_PROGRESS_MS : 0;
      if (ms === this._progressPace) return;
      this._progressPace = ms;
      this._invoke('plugin:event|pace', { event: 'audio-progress', interval: ms });
    }

    // The visualiser asks for spectrum frames while it draws (on), and stops them (off).
    setSpectrumWanted(on) {
      this._spectrumWanted = !!on;
      this._syncSpectrum();
    }

    _pageShown() {
      const m = this._motion;
      return !m || typeof m.shown !== 'function' || m.shown();
    }

    _syncSpectrum() {
      const want = this._spectrumWanted && this._pageShown();
      if (want && !this._fftSubscription) {
        this._fftSubscription = this._on('audio-fft', (p) => this._handleFft(p));
      } else if (!want && this._fftSubscription) {
        const sub = this._fftSubscription;
        this._fftSubscription = null;
        sub.then((unlisten) => { if (typeof unlisten === 'function') return unlisten(); return undefined; })
          .catch((err) => console.error('[AudioEngine] unlisten audio-fft failed:', err));
      }
    }

    get duration() {
      if (this._dur > 0) return this._dur;
      if (this._trackDuration > 0) return this._trackDuration;
      return 0;
    }

    get isSeeking() {
      return this._pendingSeek !== null;
    }

    // ---- plumbing --------------------------------------------------------------------

    _call(name, ...args) {
      const fn = this[name];
      if (typeof fn === 'function') fn.apply(this, args);
    }

    // Listens to an engine event; answers a promise of its unlisten function (null on failure).
    _on(name, handler) {
      const bridge = this._bridge;
      if (!bridge || !bridge.event || typeof bridge.event.listen !== 'function') return Promise.resolve(null);
      try {
        return Promise.resolve(bridge.event.listen(name, (e) => handler(e ? e.payload : undefined)))
          .catch((err) => {
            console.error('[AudioEngine] listen ' + name + ' failed:', err);
            return null;
          });
      } catch (err) {
        console.error('[AudioEngine] listen ' + name + ' failed:', err);
        return Promise.resolve(null);
      }
    }

    _listen() {
      const on = (name, handler) => { this._on(name, handler); };
      on('audio-progress', (p) => this._handleProgress(p || {}));
      on('audio-ended', () => this._handleEnded());
      on('audio-playing', () => this._handlePlaying());
      on('audio-seek-result', (p) => this._handleSeekResult(p || {}));
      on('audio-error', (p) => this._handlePlayError(p));
      on('audio-stalled', (p) => this._handleStalled(p || {}));
    }

    async _invoke(cmd, args) {
      const bridge = this._bridge;
      if (!bridge || !bridge.core || typeof bridge.core.invoke !== 'function') return undefined;
      try {
        return await bridge.core.invoke(cmd, args || {});
      } catch (err) {
        if (cmd === 'audio_seek') throw err;
        console.error('[AudioEngine] ' + cmd + ' failed:', err);
        return undefined;
      }
    }

    _clearSeek() {
      this._pendingSeek = null;
      this._call('onSeekState', false);
    }

    // ---- events ----------------------------------------------------------------------

    _handleFft(payload) {
      if (!payload || typeof payload.length !== 'number') return;
      this._setTimer(() => {
        const n = Math.min(FFT_BINS, payload.length);
        for (let i = 0; i < n; i++) this.fftData[i] = payload[i];
        this._lastFftAt = this._now();
      }, this._fftDelayMs);
    }

    _handleProgress(p) {
      const trackId = p.track_id;
      const pos = Number(p.pos);
      const dur = Number(p.dur);

      if (this._pendingSeek && trackId === this._currentTrackUrl) {
        this._seekActualPos = pos;
        return;
      }
      if (trackId && this._currentTrackUrl && trackId !== this._currentTrackUrl) {
        if (this._pendingCrossfadeUrl && trackId === this._pendingCrossfadeUrl) {
          console.log('[engine] post-crossfade self-heal: flipping currentTrackUrl', { track_id: trackId });
          this._currentTrackUrl = trackId;
          this._pendingCrossfadeUrl = null;
          this.isCrossfading = false;
          this._crossfadeArmed = false;
          this._preloadArmed = false;
          this._call('onTrackStarted', true);
        } else {
          const now = this._now();
          if (now - this._lastStaleLog >= STALE_LOG_INTERVAL_MS) {
            this._lastStaleLog = now;
            console.log('[engine] dropped stale progress', {
              track_id: trackId,
              current: this._currentTrackUrl,
              pendingCrossfade: this._pendingCrossfadeUrl,
            });
          }
          return;
        }
      }
      this._pos = pos;
      this._progressAt = this._now();
      if (dur > 0) this._dur = dur;
      const d = this.duration;
      if (d > 0 && this.isPlaying) {
        this._call('onProgress', pos, d);
        this._triggerCues(pos, d);
      }
      this._armCues();
    }

    _triggerCues(pos, dur) {
      if (this._pendingSeek) return;
      const remaining = dur - pos;
      if (!this._preloadArmed && !this.isCrossfading &&
          remaining <= this.preloadThreshold && remaining > this.crossfadeDuration) {
        this._preloadArmed = true;
        this._call('onPreloadNeeded');
      }
      if (!this._crossfadeArmed && !this.isCrossfading &&
          remaining <= this.crossfadeDuration + CROSSFADE_LEAD_S && remaining > 0.1) {
        this._crossfadeArmed = true;
        this._call('onCrossfadeNeeded');
      }
    }

    // Where playback is by the clock: the last report carried forward. Null when it cannot be
    // told (no report since the last start, seek or resume, or the engine's clock stands while
    // the stream brings no bytes).
    _estimatedPos() {
      if (this._progressAt === null || !this.isPlaying || this.isStalled || this._pendingSeek) return null;
      return this._pos + Math.max(0, this._now() - this._progressAt) / 1000;
    }

    // Sets the timer for the next cue not yet given, from the position by the clock.
    _armCues() {
      this._cancelCues();
      const pos = this._estimatedPos();
      const d = this.duration;
      if (pos === null || !(d > 0) || this.isCrossfading) return;
      const left = d - pos;
      const waits = [];
      if (!this._preloadArmed && left > this.crossfadeDuration) waits.push(left - this.preloadThreshold);
      if (!this._crossfadeArmed && left > 0.1) waits.push(left - this.crossfadeDuration - CROSSFADE_LEAD_S);
      if (!waits.length) return;
      const id = ++this._cueTimerId;
      this._cueTimer = this._setTimer(() => {
        if (id !== this._cueTimerId) return;
        this._cueTimer = null;
        const at = this._estimatedPos();
        if (at === null) return;
        this._triggerCues(at, this.duration);
        this._armCues();
      }, Math.max(1, Math.ceil(Math.max(0, Math.min(...waits)) * 1000)));
    }

    // Drops the cue timer; with `forget`, also the report it went by (the position is unknown
    // until the next one).
    _cancelCues(forget = false) {
      this._cueTimerId++;
      if (this._cueTimer !== null) this._clearTimer(this._cueTimer);
      this._cueTimer = null;
      if (forget) this._progressAt = null;
    }

    _handleEnded() {
      if (this._pendingSeek) return;
      this._cancelCues(true);
      if (this.isPlaying && this.isCrossfading) this._endedDuringCrossfade = true;
      if (this.isPlaying && !this.isCrossfading) {
        this.isPlaying = false;
        this._call('onTrackEnded');
      }
    }

    _handlePlaying() {
      const wasPending = this._pendingCrossfadeUrl;
      if (wasPending) {
        this._currentTrackUrl = wasPending;
        this._pendingCrossfadeUrl = null;
      }
      console.log('[engine] audio-playing', {
        currentTrackUrl: this._currentTrackUrl,
        wasPendingCrossfade: wasPending,
      });
      this.isPlaying = true;
      this.isCrossfading = false;
      this._endedDuringCrossfade = false;
      this._crossfadeArmed = false;
      this._preloadArmed = false;
      this._cancelCues(true);
      this._setStalled(false);
      this._call('onTrackStarted', !!wasPending);
    }

    // While the stream brings no bytes the engine's clock stands: the cues wait for its next
    // report after it flows again.
    _setStalled(on) {
      if (this.isStalled === !!on) return;
      this.isStalled = !!on;
      this._cancelCues(true);
      this._call('onStall', this.isStalled);
    }

    _handleStalled(p) {
      const url = p.track_id || '';
      if (!url || (url !== this._currentTrackUrl && url !== this._pendingCrossfadeUrl)) return;
      this._setStalled(p.stalled === true);
    }

    _handleSeekResult(p) {
      const seek = this._pendingSeek;
      if (!seek || p.request_id !== seek.id || p.track_id !== this._currentTrackUrl) return;
      this._clearSeek();
      const pos = Number(p.pos);
      const known = typeof p.pos === 'number' && Number.isFinite(pos);
      this._pos = known ? pos : this._seekActualPos;
      if (known) this._progressAt = this._now();
      if (Number(p.dur) > 0) this._dur = Number(p.dur);
      this._call('onProgress', this._pos, this.duration);
      if (p.status === 'failed') this._call('onSeekError', SEEK_FAILED_TEXT);
      this._armCues();
    }

    // The back end could not start what the page asked to play. Only a failure of the track or
    // stream the page believes is current counts: the player shows the message and moves on.
    // The second argument tells the player whether it was the incoming track of a crossfade
    // (`crossfade` true), in which case the outgoing track plays on to its end.
    _handlePlayError(p) {
      const payload = (p && typeof p === 'object') ? p : { message: typeof p === 'string' ? p : '' };
      const url = payload.url || payload.track_id || '';
      if (url && url !== this._currentTrackUrl && url !== this._pendingCrossfadeUrl) return;
      let crossfade = !!url && url === this._pendingCrossfadeUrl;
      // An incoming track that fails after the outgoing one ran dry leaves nothing sounding: it
      // is a start that failed, on the incoming track (`ranDry`), not a crossfade to give up.
      const ranDry = crossfade && this._endedDuringCrossfade;
      this._endedDuringCrossfade = false;
      if (ranDry) {
        this._currentTrackUrl = url;
        crossfade = false;
      }
      if (crossfade) {
        this._pendingCrossfadeUrl = null;
        this.isCrossfading = false;
      } else {
        this._pendingCrossfadeUrl = null;
        this.isCrossfading = false;
        this.isPlaying = false;
        this._cancelCues(true);
      }
      // After the play state: the end of a stall on a failed track is no return to playing.
      this._setStalled(false);
      this._call('onPlayError', String(payload.message || payload.error || ''),
        { crossfade, ranDry, stage: typeof payload.stage === 'string' ? payload.stage : '' });
    }

    // ---- commands --------------------------------------------------------------------

    _resetForStart(url) {
      this._clearSeek();
      this._endedDuringCrossfade = false;
      this._setStalled(false);
      this.isCrossfading = false;
      this._crossfadeArmed = false;
      this._preloadArmed = false;
      this._cancelCues(true);
      this._nextPreloadUrl = null;
      this._pendingCrossfadeUrl = null;
      this._pos = 0;
      this._dur = 0;
      this._currentTrackUrl = url;
      this.fftData.fill(0);
    }

    async play(url, gain = 1.0) {
      this._resetForStart(url);
      await this._invoke('audio_play', { url, durationHint: this._trackDuration || 0, gain });
      this.isPlaying = true;
    }

    async playLive(url) {
      this._resetForStart(url);
      await this._invoke('audio_play_live', { url });
      this.isPlaying = true;
    }

    preloadNext(url, durationHint = 0, gain = 1.0) {
      if (url === this._nextPreloadUrl) return;
      this._nextPreloadUrl = url;
      this._invoke('audio_preload_next', { url, durationHint, gain });
    }

    async crossfadeTo(url, durationHint = 0, gain = 1.0) {
      if (this.isCrossfading) return;
      this._crossfadeArmed = true;
      this.isCrossfading = true;
      this._preloadArmed = false;
      this._cancelCues();
      this._nextPreloadUrl = null;
      // Known as the incoming track before the command goes out: the back end may report that it
      // cannot start before the command's answer arrives.
      this._pendingCrossfadeUrl = url;
      await this._invoke('audio_crossfade_to', { url, durationHint, gain });
    }

    pause() {
      if (!this.isPlaying) return;
      this._invoke('audio_pause');
      this.isPlaying = false;
      this._cancelCues(true);
    }

    // Always sent: the player asks only while it shows paused, and a start reported late (an
    // `audio-playing` that crossed the pause on its way) may have marked the facade playing while
    // the engine holds the pause. The engine ignores a resume of a track that plays.
    async resume() {
      await this._invoke('audio_resume');
      this.isPlaying = true;
    }

    async seekTo(pos) {
      const d = this.duration;
      if (!(d > 0) || typeof pos !== 'number' || !Number.isFinite(pos) || !this._currentTrackUrl) return;
      if (this.isCrossfading) {
        this._call('onSeekError', SEEK_DURING_FADE_TEXT);
        return;
      }
      const safe = Math.max(0, Math.min(pos, d - 0.5));
      this._call('onSeekStart');
      if (!this._pendingSeek) this._seekActualPos = this._pos;
      const id = this._seekCounter + 1;
      this._seekCounter = id;
      const seek = { id };
      this._pendingSeek = seek;
      this._call('onSeekState', true);
      this._cancelCues(true);
      this._crossfadeArmed = false;
      this._preloadArmed = false;
      this.isCrossfading = false;
      this._pendingCrossfadeUrl = null;
      this._pos = safe;
      this._call('onProgress', safe, d);
      try {
        await this._invoke('audio_seek', { pos: safe, requestId: id, url: this._currentTrackUrl });
      } catch (_) {
        if (this._pendingSeek !== seek) return;
        this._clearSeek();
        this._pos = this._seekActualPos;
        this._call('onProgress', this._pos, d);
        this._call('onSeekError', SEEK_SEND_FAILED_TEXT);
      }
    }

    softFadeOut(duration) {
      this._invoke('audio_soft_fade_out', { duration });
    }

    softFadeIn(duration) {
      this._invoke('audio_soft_fade_in', { duration });
    }

    setVolume(vol) {
      const v = Number(vol);
      this.volume = Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0;
      this._invoke('audio_set_volume', { volume: this.volume });
    }

    async invalidatePreload() {
      this._nextPreloadUrl = null;
      this._preloadArmed = false;
      this._crossfadeArmed = false;
      this._armCues();
      await this._invoke('audio_cancel_preload');
    }

    stop() {
      this._clearSeek();
      const pending = this._invoke('audio_stop');
      this.isPlaying = false;
      this._endedDuringCrossfade = false;
      this._setStalled(false);
      this.isCrossfading = false;
      this._crossfadeArmed = false;
      this._preloadArmed = false;
      this._cancelCues(true);
      this.fftData.fill(0);
      this._currentTrackUrl = null;
      this._pendingCrossfadeUrl = null;
      this._nextPreloadUrl = null;
      return pending;
    }
  }

  AudioEngine.SEEK_FAILED_TEXT = SEEK_FAILED_TEXT;
  AudioEngine.SEEK_DURING_FADE_TEXT = SEEK_DURING_FADE_TEXT;
  AudioEngine.SEEK_SEND_FAILED_TEXT = SEEK_SEND_FAILED_TEXT;

  if (typeof module === 'object' && module.exports) {
    module.exports = { AudioEngine };
  } else {
    root.AudioEngine = AudioEngine;
  }
})(typeof window !== 'undefined' ? window : globalThis);
