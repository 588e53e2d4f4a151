/* Transport: engine cues, play/pause/previous/next with soft fades, the now-playing area, the
 * scrubber, volume and mute, loudness levelling and live audio settings. */
/* global _callOptional, _emitShellEvent, _engineStart, _isPartyListener, _isStale, _isSuperseded,
  _lastDefaultVol:writable, _overlayInvoke, _pendingTitleTrack:writable, _playlistShuffleDefault:writable,
  _playSelection, _playStartFailed:writable, _sameTrack, _statsCall, _statsEnd, _takeTicket, _wait,
  currentPlayPosMs, currentSegment:writable, currentTrack:writable, doAdvance, engine, filterGuard,
  fmtTime, isMuted:writable, isPaused:writable, isPlaying:writable, jumpTo, loadCatalog,
  musicPlaybackError, onLiveStreamError, peekNext, playerMode, playIdentityUrl, preloadTrack,
  preMuteVol:writable, pushNowPlayingToOverlay, pushPlayStateToOverlay, pushVolumeStateToOverlay,
  qs, queue:writable, queueIndex:writable, queueOpen:writable, renderQueue, resetManualQueueRun, resolvePlayUrl,
  setNpBackgroundForTrack, showToast, showView, staticHostUrl, syncCompactBar, toggleLiveRadio,
  vlqParty, vlqTwitch */
/* exported FADE_OUT_DUR, FADE_IN_DUR, _isPartyHost, setPlayIcon, setXfadeBadge,
  setControlsEnabled, setAnimatedText, updateNowPlayingDOM, updateNowPlaying, trackGain,
  fetchTrackLevels, initEngineCallbacks, shownLength, _showNoTrack, _hideReturnPill, endPlayback,
  transportReady, fadeOutAndPause, cancelPendingPause, showStarted, _pauseCount, _showStartFailed, _engineFailure, _crossfadeTargetFailed,
  togglePlayPause, playPrevious, playNext, _wireButton, initTransport, _paintScrubber,
  updateScrubber, resetScrubberForNewTrack, _scrubberFrame, _urlForLog, _scrubShown, _pageShown,
  _scrubberSeen, scrubberSeenAgain, _scrubberCanRun, CROSSFADE_RAMP_MS,
  _scrubberNextChangeMs, _scrubberWake, _scrubberTick, startScrubberLoop,
  initScrubber, setVolIcon, _showVolume, _clamp01, _rampVolume, toggleMute, initVolume */
'use strict';

const audioCfg = { fadeOut: 0.22, fadeIn: 0.28 };
function FADE_OUT_DUR() { return audioCfg.fadeOut; }
function FADE_IN_DUR() { return audioCfg.fadeIn; }

let _lastProgressPos = 0;
let _lastProgressDur = 0;
let _lastProgressStamp = 0;      // performance.now() of the last progress event; 0 = do not extrapolate
let _scrubDragging = false;
let _stallReported = false;
// The length of the playing track as the engine measured it, when the service gave none.
let _measured = { track: null, dur: 0 };
let _trackGains = null;          // loudness table: uuid -> gain in dB
let _pauseTimer = null;
let _volRamp = null;

// Levelling gains are attenuations or small boosts; a table entry outside this range is clamped
// so that a broken table can neither blast the output nor silence a track.
const LEVEL_MIN_DB = -24;
const LEVEL_MAX_DB = 6;
const LEVELS_TIMEOUT_MS = 15000;
const SCRUB_EXTRAPOLATE_MAX_S = 0.5;
const SCRUB_STALL_S = 2.0;
const MUTE_RAMP_MS = 300;
const MUTE_RAMP_STEPS = 20;
const DEFAULT_VOLUME = 0.30;
// The engine's crossfade always ramps over this long; the crossfade setting moves only its cue.
const CROSSFADE_RAMP_MS = 3000;
// Shown while the engine reports that the music stopped arriving (its clock stands meanwhile); past
// the engine's bound the track fails with the usual notice.
const STALLED_TEXT = 'Waiting for the music to arrive…';

const _PLAY_GLYPH = '<svg viewBox="0 0 24 24" width="22" height="22" fill="currentColor" aria-hidden="true"><path d="M8 5.5v13l11-6.5z"/></svg>';
const _PAUSE_GLYPH = '<svg viewBox="0 0 24 24" width="22" height="22" fill="currentColor" aria-hidden="true">' +
  '<rect x="6" y="5" width="4.2" height="14" rx="2.1"/><rect x="13.8" y="5" width="4.2" height="14" rx="2.1"/></svg>';

function _isPartyHost() {
  try {
    return typeof vlqParty !== 'undefined' && !!vlqParty && typeof vlqParty.isMaster === 'function' && !!vlqParty.isMaster();
  } catch (_) {
    return false;
  }
}

function setPlayIcon(playing) {
  const btn = qs('#btn-play');
  if (btn) {
    btn.innerHTML = playing ? _PAUSE_GLYPH : _PLAY_GLYPH;  // constant markup
    btn.classList.toggle('paused', !!playing);
  }
  document.body.classList.toggle('audio-paused', !playing);
  _callOptional('updateHuntRules');
  try {
    if (typeof vlqTwitch !== 'undefined' && vlqTwitch && typeof vlqTwitch.notifyPlayback === 'function') {
      vlqTwitch.notifyPlayback(!!playing);
    }
  } catch (_) { /* the stream-title tag is optional */ }
}

function setXfadeBadge(active) {
  const b = qs('#xfade-badge');
  if (b) b.classList.toggle('active', !!active);
}

function setControlsEnabled(on) {
  ['#btn-play', '#btn-prev', '#btn-next', '#btn-queue'].forEach((sel) => {
    const el = qs(sel);
    if (el) el.disabled = !on;
  });
}

function setAnimatedText(el, text, animClass) {
  if (!el) return;
  if (el.classList.contains('np-message')) {
    // A track's text replaces a stopped player's message.
    el.classList.remove('np-message');
    el.removeAttribute('title');
  }
  const s = text === undefined || text === null ? '' : String(text);
  if (el.textContent === s) return;
  el.textContent = s;
  if (!animClass) return;
  el.classList.remove(animClass);
  void el.offsetWidth;  // restart the entrance animation
  el.classList.add(animClass);
}

function updateNowPlayingDOM(track) {
  _callOptional('updateHuntRules');
  if (!track) return;
  setNpBackgroundForTrack(track);
  setAnimatedText(qs('#np-title'), track.title || '—', 'np-anim-text');
  setAnimatedText(qs('#np-artist'), track.artist || '—', 'np-anim-text');
  setAnimatedText(qs('#np-genre'), track.genre || '', 'np-anim-pill');
  _callOptional('setTrackArt', track.uuid || null);
  _callOptional('updateActionButtons');
  syncCompactBar();
  const ret = qs('#btn-np-return');
  if (ret) {
    ret.hidden = false;
    ret.classList.remove('hidden');
  }
}

function updateNowPlaying(track) {
  updateNowPlayingDOM(track);
  pushNowPlayingToOverlay(track);
}

// --- levelling ---

function trackGain(track) {
  if (!track || !_trackGains || track.isLive) return 1.0;
  const id = typeof track.uuid === 'string' ? track.uuid.toLowerCase() : '';
  if (!id || !Object.prototype.hasOwnProperty.call(_trackGains, id)) return 1.0;
  const db = _trackGains[id];
  if (typeof db !== 'number' || !Number.isFinite(db)) return 1.0;
  const clamped = Math.min(LEVEL_MAX_DB, Math.max(LEVEL_MIN_DB, db));
  return Math.pow(10, clamped / 20);
}

async function fetchTrackLevels() {
  try {
    const res = await fetch(staticHostUrl('/track-art/levels.json?t=' + Date.now()), {
      cache: 'no-store',
      signal: AbortSignal.timeout(LEVELS_TIMEOUT_MS),
    });
    if (!res.ok) throw new Error('HTTP ' + res.status);
    const doc = await res.json();
    if (!doc || !doc.g || typeof doc.g !== 'object' || Array.isArray(doc.g)) {
      console.warn('[VLQLevels] levels.json had no gain table — playing at unity');
      return;
    }
    const table = Object.create(null);
    for (const [k, v] of Object.entries(doc.g)) table[String(k).toLowerCase()] = v;
    _trackGains = table;
    console.log('[VLQLevels] ' + doc.count + ' track gains loaded (target ' + doc.target + ' LUFS)');
  } catch (e) {
    console.warn('[VLQLevels] load failed, playing at unity: ' + (e && e.message ? e.message : e));
  }
}

// --- engine cues ---


function initEngineCallbacks(eng) {
  eng.onSeekStart = () => { _takeTicket(); };
  eng.onSeekError = (message) => { showToast(message); };
  eng.onSeekState = (busy) => {
    const bar = qs('#scrub-track');
    if (!bar) return;
    bar.setAttribute('aria-busy', busy ? 'true' : 'false');
    bar.title = busy ? 'Preparing seek...' : '';
  };
  // A party listener's own queue stands still: its track plays to the end and the host's next
  // `play` says what follows.
  eng.onPreloadNeeded = () => {
    if (isPaused || _isPartyListener()) return;
    preloadTrack(peekNext());
  };
  eng.onCrossfadeNeeded = () => {
    if (isPaused || _isPartyListener()) return;
    _statsCall('statsComplete');
    doAdvance(true).catch((e) => console.warn('[VLQLibrary] crossfade advance failed:', e));
  };
  eng.onTrackEnded = () => {
    if (eng.isCrossfading || isPaused) return;
    _statsCall('statsComplete');
    // A listener's copy of the host's track is over: it stands stopped on that track (Play loads
    // it again where the host is) until the host's next message.
    if (_isPartyListener()) {
      if (!currentTrack || eng._currentTrackUrl !== playIdentityUrl(currentTrack)) return;
      endPlayback({ keep: true, party: false, ticket: _playSelection })
        .catch((e) => console.warn('[VLQLibrary] end of playback failed:', e));
      return;
    }
    // A track with nothing to follow it (a host that took over the party's last track after a
    // relaunch plays it outside any segment) ends playback like any other stop.
    if (!currentSegment && playerMode !== 'live') {
      endPlayback({ clearQueue: true }).catch((e) => console.warn('[VLQLibrary] end of playback failed:', e));
      return;
    }
    doAdvance(false).catch((e) => console.warn('[VLQLibrary] advance failed:', e));
  };
  // `crossfaded`: the start completed a crossfade, whose fixed ramp has already played the first
  // seconds of the track; an output switch reports the track again in mid-play.
  eng.onTrackStarted = (crossfaded) => {
    _playStartFailed = false;
    if (_pendingTitleTrack) {
      const staged = _pendingTitleTrack;
      _pendingTitleTrack = null;
      if (eng._currentTrackUrl && eng._currentTrackUrl === playIdentityUrl(staged)) {
        currentTrack = staged;
        updateNowPlayingDOM(staged);
        renderQueue();
      }
    }
    if (_isPartyHost()) {
      const positionMs = crossfaded ? CROSSFADE_RAMP_MS
        : (typeof currentPlayPosMs === 'function' ? currentPlayPosMs() : 0);
      _callOptional('broadcastMasterPlay', positionMs);
    }
    _callOptional('_partyTrackStarted');
    _statsCall('statsPlay', currentTrack);
    // A crossfade that completed while a pause was on its way: the back end took the start for
    // playing, but the player is paused (and the engine pauses in a moment).
    if (isPaused) pushPlayStateToOverlay(false);
  };
  // A track the engine could not start, or whose music stopped arriving: the player stops on
  // that entry and says so. The queue stays where it is, so a dead network never skips through
  // it, and nothing starts it again by itself; Play tries the same entry again.
  eng.onPlayError = (message, info) => {
    if (playerMode === 'live' && typeof onLiveStreamError === 'function') return onLiveStreamError(message);
    if (info && info.crossfade) {
      _crossfadeTargetFailed(message);
      return undefined;
    }
    console.warn('[VLQLibrary] playback could not start:', message);
    if (info && info.ranDry && _pendingTitleTrack) {
      // The incoming track of a crossfade failed after the outgoing one had ended: the player
      // stands on the incoming entry (the queue already points at it).
      currentTrack = _pendingTitleTrack;
      _pendingTitleTrack = null;
    }
    _showStartFailed();
    musicPlaybackError(_engineFailure(message));
    return undefined;
  };
  eng.onStall = (stalled) => {
    document.body.classList.toggle('audio-stalled', !!stalled);
    const bar = qs('#scrub-track');
    if (bar && !eng.isSeeking) {
      bar.setAttribute('aria-busy', stalled ? 'true' : 'false');
      bar.title = stalled ? STALLED_TEXT : '';
    }
    if (stalled) {
      console.warn('[VLQLibrary] the music stopped arriving; waiting for it');
      showToast(STALLED_TEXT);
    } else {
      _scrubberWake();
    }
    // While the music waits the overlays and the media controls show it not playing, and playing
    // again once it flows; a pause or a stop meanwhile has told them already.
    if (eng.isPlaying && isPlaying && !isPaused) pushPlayStateToOverlay(!stalled);
  };
  eng.onProgress = (pos, dur) => {
    if (currentTrack && !(Number(currentTrack.duration) > 0) && dur > 0 &&
        (_measured.track !== currentTrack || _measured.dur !== dur)) {
      _measured = { track: currentTrack, dur };
      renderQueue();  // its row shows the length now known
    }
    _statsCall('statsObserve', currentTrack, pos, dur, isPlaying && !isPaused);
    _lastProgressPos = pos;
    _lastProgressDur = dur;
    _lastProgressStamp = performance.now();
    _stallReported = false;
    if (_scrubberSeen()) updateScrubber(pos, dur);  // an unseen scrubber is brought up to date when seen
    _scrubberWake();
  };
}

// The length to show for `track`: the service's, or for the playing track without one the length
// the engine measured (0 while unknown).
function shownLength(track) {
  if (!track) return 0;
  if (Number(track.duration) > 0) return Number(track.duration);
  return _measured.track === track ? _measured.dur : 0;
}

// A start that failed: the player ends playback like any other stop, standing on the entry that
// failed (loaded, stopped at its start), which the button, the Up Next row, the overlay and the
// media controls all show. The start that is still waiting for its command learns at once that it
// failed.
function _showStartFailed() {
  _playStartFailed = true;
  isPlaying = false;
  endPlayback({ keep: true }).catch((e) => console.warn('[VLQLibrary] end of playback failed:', e));
}

// The engine's reason as the error the notice shows: a connection failure says that the service
// cannot be reached; anything else gets the general text.
function _engineFailure(message) {
  const text = String(message || '');
  return /could(n't| not) (connect|resolve)|connection refused|timed? ?out|timeout was reached|failed to connect/i.test(text)
    ? { network: true } : null;
}

// The incoming track of a crossfade could not start while the outgoing one keeps sounding: the
// player stays playing on the outgoing track, forgets the staged title, puts the queue pointer
// back on the sounding track (so its end advances to the failed entry again, as usual) and tells
// the overlay and the media controls that the sounding track is what plays.
function _crossfadeTargetFailed(message) {
  console.warn('[VLQLibrary] the next track could not start during the crossfade:', message);
  _pendingTitleTrack = null;
  if (!currentTrack) return;
  if (queue[queueIndex] !== currentTrack) {
    queueIndex = queueIndex > 0 && queue[queueIndex - 1] === currentTrack ? queueIndex - 1 : queue.indexOf(currentTrack);
  }
  engine._trackDuration = Number(currentTrack.duration) > 0 ? Number(currentTrack.duration) : 0;
  renderQueue();
  pushNowPlayingToOverlay(currentTrack);
}

// --- the end of playback ---

// The now-playing area without a track: `title` and `artist` as given (empty: the look of a fresh
// start), no genre, art or liked heart. The texts are messages (class `np-message`), which may
// take a second line; one still too long for its place keeps its whole text in the tooltip.
function _showNoTrack(title, artist) {
  const texts = [['#np-title', title], ['#np-artist', artist], ['#np-genre', '']];
  for (const [sel, text] of texts) {
    const el = qs(sel);
    if (!el) continue;
    el.textContent = text ? String(text) : '';
    el.removeAttribute('title');
    el.classList.toggle('np-message', !!text && sel !== '#np-genre');
    if (text && (el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight)) el.title = String(text);
  }
  _callOptional('setTrackArt', null);
  const heart = qs('#action-heart');
  if (heart) {
    heart.classList.remove('active');
    heart.setAttribute('aria-pressed', 'false');
  }
  syncCompactBar();
}

function _hideReturnPill() {
  const ret = qs('#btn-np-return');
  if (ret) ret.classList.add('hidden');
  _callOptional('recomputeReturn');
}

// Playback has ended or was stopped. Every way of stopping ends here, so that a stop always
// leaves the same player: the engine stopped (or paused), the scrubber at 0:00, no liked heart,
// no return pill, the visualiser at rest, no playing row in Up Next, the overlays and the media
// controls told, the transport enabled only when a track stays loaded, and a party host's
// listeners paused.
//
// Options:
//   engine     'stop' (default): the engine stops and drops its preload; 'pause': the engine
//              pauses where it is and the track stays loaded (Play resumes it); 'ended': the
//              engine has already ended on its own (a track end, a failure) and is not told.
//   keep       the current track stays loaded, stopped at its start (Play starts it again);
//              otherwise the player forgets it. Always kept with 'pause'.
//   clearQueue empty the queue and the hand-queued run; dropSegment: forget the playing context.
//   reason     end the play measurement as a stop with this reason (not ended when absent).
//   title, artist  the now-playing texts when no track stays (default: empty).
//   party      false: a party host does not tell its listeners.
//   ticket     a selection ticket the caller took; otherwise a new one is taken.
// Resolves false, having changed nothing after the engine command, when a newer choice of what
// plays came while the engine stopped.
async function endPlayback(options) {
  const opts = options || {};
  const mode = opts.engine === 'pause' || opts.engine === 'ended' ? opts.engine : 'stop';
  const ticket = typeof opts.ticket === 'number' ? opts.ticket : _takeTicket();
  clearTimeout(_pauseTimer);
  _pauseTimer = null;
  engine.isPlaying = false;
  if (mode === 'stop') {
    try { await engine.stop(); } catch (_) { /* the engine logs its own failures */ }
  } else if (mode === 'pause') {
    engine._invoke('audio_pause', {});
    try { await engine.invalidatePreload(); } catch (_) { /* nothing was preloaded */ }
  }
  if (_isSuperseded(ticket)) return false;

  if (opts.reason) _statsEnd('stop', opts.reason);
  const keep = (mode === 'pause' || !!opts.keep) && !!currentTrack;
  const live = playerMode === 'live';
  _pendingTitleTrack = null;
  if (!keep && !live) currentTrack = null;
  if (opts.clearQueue) {
    queue = [];
    queueIndex = -1;
    resetManualQueueRun();
  }
  if (opts.dropSegment) currentSegment = null;
  isPlaying = false;
  isPaused = keep || live;
  // A stopped entry is started afresh by Play, never resumed from a silent engine.
  _playStartFailed = keep && mode !== 'pause';

  setPlayIcon(false);
  if (live) _callOptional('setLivePlayIcon', false);
  setXfadeBadge(false);
  if (mode !== 'pause') resetScrubberForNewTrack(keep ? currentTrack.duration : 0);
  // The visualiser rests at once instead of drawing the last spectrum frames.
  if (engine.fftData) engine.fftData.fill(0);
  engine._lastFftAt = 0;
  _callOptional('_vizSchedule');

  if (live) {
    // Live Radio stays chosen, its texts shown and its play button ready to rejoin the stream;
    // nothing sounds, so no liked heart and no return pill.
    const heart = qs('#action-heart');
    if (heart) heart.classList.remove('active');
    _hideReturnPill();
  } else if (keep) {
    updateNowPlayingDOM(currentTrack);
    pushNowPlayingToOverlay(currentTrack, mode !== 'pause');
  } else {
    _showNoTrack(opts.title, opts.artist);
    if (!currentSegment) {
      const segName = qs('#np-seg-name');
      if (segName) segName.textContent = '';
    }
    _hideReturnPill();
    _overlayInvoke('clear_now_playing', {});
    // Clearing the hub's now-playing forgets the volume too: the overlays get it back at once.
    pushVolumeStateToOverlay();
    _emitShellEvent('smtc-track-update', { title: '', artist: '', genre: '', duration: 0 });
  }
  pushPlayStateToOverlay(false);
  if (!live) {
    setControlsEnabled(!!currentTrack);
    renderQueue();
  }
  if (opts.party !== false && _isPartyHost()) {
    try { if (typeof vlqParty.onMasterPaused === 'function') vlqParty.onMasterPaused(); } catch (_) { /* party is optional */ }
  }
  return true;
}

// A track is loaded again after a stop: the transport works on it.
function transportReady() {
  setControlsEnabled(true);
}

// Counts the soft pauses: a start that began before the latest one keeps the player paused.
let _pauseCount = 0;

// The soft pause shared by the play button and a party host's pause: the sound fades out, the
// player shows paused at once, and the engine pauses once the fade is over unless playback
// resumed meanwhile.
function fadeOutAndPause() {
  _pauseCount++;
  engine.softFadeOut(FADE_OUT_DUR());
  engine.isPlaying = false;
  isPlaying = false;
  isPaused = true;
  _statsCall('statsSuspend');
  setPlayIcon(false);
  pushPlayStateToOverlay(false);
  clearTimeout(_pauseTimer);
  _pauseTimer = setTimeout(() => {
    _pauseTimer = null;
    if (isPaused) engine._invoke('audio_pause', {});
  }, (FADE_OUT_DUR() + 0.06) * 1000);
}

// Forgets a pause still waiting for its fade-out: playback resumes or something new starts.
function cancelPendingPause() {
  clearTimeout(_pauseTimer);
  _pauseTimer = null;
}

// The player once the engine has taken a new entry, in a start that began at pause count
// `since`: playing, unless a pause was pressed meanwhile (during the fade-out before the entry or
// while the engine took it) and still holds. The entry then stays loaded and paused, the engine
// is paused on it (its start restarted the sound), and Play resumes it. Answers whether it plays.
// `crossfade`: the entry is the incoming track of a crossfade, not yet the one shown.
function showStarted(since, crossfade = false) {
  if (isPaused && _pauseCount !== since) {
    cancelPendingPause();
    engine.isPlaying = false;
    engine._invoke('audio_pause', {});
    // Its sound may never start now, and the overlays wait for the sound to show a new track:
    // they show it at once, at its start, as the page does.
    if (!crossfade && currentTrack) pushNowPlayingToOverlay(currentTrack, true);
    pushPlayStateToOverlay(false);
    return false;
  }
  isPlaying = true;
  isPaused = false;
  setPlayIcon(true);
  return true;
}

// --- transport buttons ---

async function togglePlayPause() {
  if (!currentTrack) return;
  if (isPlaying) {
    fadeOutAndPause();
    try { if (_isPartyHost() && vlqParty.onMasterPaused) vlqParty.onMasterPaused(); } catch (_) { /* party is optional */ }
    return;
  }
  if (typeof filterGuard === 'function' && !filterGuard(currentTrack, currentSegment)) return;
  cancelPendingPause();
  if (_playStartFailed && playerMode === 'segment' && queue[queueIndex] && !_isPartyListener()) {
    // Nothing is loaded in the engine: start the entry again rather than resume silence.
    await jumpTo(queueIndex);
    return;
  }
  if (_playStartFailed && _isPartyListener()) {
    // A listener's engine holds nothing: the host's track loads again where the host is, or,
    // with the host paused or past that track, nothing starts.
    if (!_callOptional('partyRejoin')) showToast('Party mode: host controls playback');
    return;
  }
  await engine.resume();
  engine.isPlaying = true;
  engine.softFadeIn(FADE_IN_DUR());
  isPlaying = true;
  isPaused = false;
  setPlayIcon(true);
  // A track still waiting for its music is not shown playing until it flows.
  pushPlayStateToOverlay(!engine.isStalled);
  try {
    if (_isPartyHost() && vlqParty.onMasterResumed) {
      const positionMs = typeof currentPlayPosMs === 'function' ? currentPlayPosMs() : Math.round((engine._pos || 0) * 1000);
      vlqParty.onMasterResumed({ positionMs, sentAt: Date.now() });
    }
  } catch (_) { /* party is optional */ }
}

async function playPrevious() {
  if (_isPartyListener() || !currentSegment) return;
  const ticket = _takeTicket();
  const since = _pauseCount;
  const pos = Number(engine._pos) || 0;
  const restart = pos > 3 || queueIndex <= 0;
  const target = restart ? queueIndex : Math.max(0, queueIndex - 1);
  let track = queue[target];
  if (!track) return;
  let url;
  try {
    url = await resolvePlayUrl(track, currentSegment);
  } catch (err) {
    if (!_isSuperseded(ticket)) musicPlaybackError(err);
    return;
  }
  if (_isStale(ticket) || queue[target] !== track) return;
  engine.softFadeOut(FADE_OUT_DUR());
  await _wait((FADE_OUT_DUR() + 0.06) * 1000);
  // A newer selection makes its own sound. A catalogue re-check during the fade is not one: go on
  // with the entry as the re-check left it, or, when it took the entry away (it then stopped
  // playback itself), stop here.
  if (_isSuperseded(ticket)) return;
  if (_isStale(ticket)) {
    if (!currentSegment || !_sameTrack(queue[target], track)) return;
    track = queue[target];
  }
  if (restart) {
    _statsEnd('stop', 'restart');
  } else {
    _statsCall('statsSkip');
    queueIndex = target;
    currentTrack = track;
    updateNowPlaying(track);
    renderQueue();
  }
  engine._trackDuration = Number(track.duration) > 0 ? Number(track.duration) : 0;
  resetScrubberForNewTrack(track.duration);
  if (!(await _engineStart(url, trackGain(track)))) return;
  if (showStarted(since)) engine.softFadeIn(FADE_IN_DUR());
  setXfadeBadge(true);
}

async function playNext() {
  if (_isPartyListener() || !currentSegment) return;
  _statsCall('statsSkip');
  const since = _pauseCount;
  engine.softFadeOut(FADE_OUT_DUR());
  await _wait((FADE_OUT_DUR() + 0.06) * 1000);
  await doAdvance(false, since);
  // Back up after the fade: the new track, or the old one when nothing else could start. A start
  // the engine refused leaves the player stopped: nothing to fade in.
  if (isPlaying) engine.softFadeIn(FADE_IN_DUR());
}

function _wireButton(sel, handler) {
  const el = qs(sel);
  if (!el) return;
  el.addEventListener('click', () => {
    Promise.resolve(handler()).catch((e) => console.warn('[VLQLibrary] ' + sel + ' failed:', e));
  });
}

function initTransport() {
  setPlayIcon(false);
  setControlsEnabled(false);
  _wireButton('#btn-play', togglePlayPause);
  _wireButton('#btn-prev', playPrevious);
  _wireButton('#btn-next', playNext);
  _wireButton('#btn-play-live', () => { if (typeof toggleLiveRadio === 'function') return toggleLiveRadio(); });
  _wireButton('#btn-back', () => showView('browse'));
  _wireButton('#btn-retry', loadCatalog);
  _wireButton('#btn-queue', () => {
    queueOpen = !queueOpen;
    const panel = qs('#np-queue');
    if (panel) panel.classList.toggle('hidden', !queueOpen);
    qs('#btn-queue').classList.toggle('on', queueOpen);
  });
  const qb = qs('#btn-queue');
  if (qb) qb.classList.toggle('on', queueOpen);
  _wireButton('#pb-update-btn', () => _callOptional('__vlqOpenSettings', 'update'));
}

// --- scrubber ---

// What the scrubber shows now: the fill's end in device pixels and the two times. A frame
// writes only what changed, so the fill moves once per pixel and the times once per second.
const _scrubShown = { px: NaN, cur: null, tot: null };

function _paintScrubber(fraction, pos, dur) {
  const pct = Math.max(0, Math.min(100, fraction * 100));
  const track = qs('#scrub-track');
  const px = Math.round(pct / 100 * (track ? track.clientWidth : 0) * (window.devicePixelRatio || 1));
  if (px !== _scrubShown.px || px === 0) {
    _scrubShown.px = px;
    const fill = qs('#scrub-fill');
    const thumb = qs('#scrub-thumb');
    if (fill) fill.style.width = pct + '%';
    if (thumb) thumb.style.left = pct + '%';
  }
  const curText = fmtTime(pos);
  const totText = fmtTime(dur);
  const cur = qs('#time-cur');
  const tot = qs('#time-tot');
  if (cur && curText !== _scrubShown.cur) { _scrubShown.cur = curText; cur.textContent = curText; }
  if (tot && totText !== _scrubShown.tot) { _scrubShown.tot = totText; tot.textContent = totText; }
}

function updateScrubber(pos, dur) {
  if (_scrubDragging) return;
  if (typeof dur !== 'number' || !(dur > 0)) return;
  _paintScrubber(Math.min(pos / dur, 1), pos, dur);
}

function resetScrubberForNewTrack(duration) {
  _lastProgressPos = 0;
  _lastProgressDur = Number(duration) > 0 ? Number(duration) : 0;
  _lastProgressStamp = 0;
  _paintScrubber(0, 0, _lastProgressDur);
}

// The scrubber between progress events (about nine a second): the position is carried forward
// on the clock, and a frame is asked for only when what it shows will next change (a pixel of
// the fill, a second of the time) or a stall is due, never while the page is unseen, paused,
// seeking or dragged, nor while compact mode hides it with the rest of the window. Any progress
// event, and the scrubber being seen again, wake it.
let _scrubTimer = null;
let _scrubFrameAsked = false;

function _pageShown() {
  const motion = typeof window !== 'undefined' ? window.PageMotion : null;
  return !motion || typeof motion.shown !== 'function' || motion.shown();
}

// The scrubber is seen while the page is shown and not compact.
function _scrubberSeen() {
  return _pageShown() && !(document.body && document.body.classList.contains('compact'));
}

// Brings the scrubber up to date when it is seen again (the page shown, compact mode left).
function scrubberSeenAgain() {
  if (!_scrubberSeen()) return;
  if (_lastProgressStamp) updateScrubber(_lastProgressPos, _lastProgressDur);
  _scrubberWake();
}

function _scrubberCanRun() {
  if (!_scrubberSeen()) return false;
  return !_scrubDragging && !!engine && !engine.isSeeking && engine.isPlaying && !engine.isStalled &&
    _lastProgressDur > 0 && !!_lastProgressStamp;
}

// Milliseconds until the scrubber shows something new, or null when nothing will change before
// the next progress event.
function _scrubberNextChangeMs(now) {
  const elapsed = (now - _lastProgressStamp) / 1000;
  const waits = [];
  if (!_stallReported) waits.push(SCRUB_STALL_S - elapsed);
  if (elapsed < SCRUB_EXTRAPOLATE_MAX_S) {
    const shown = Math.min(_lastProgressDur, _lastProgressPos + elapsed);
    const track = qs('#scrub-track');
    const pps = (track ? track.clientWidth : 0) * (window.devicePixelRatio || 1) / _lastProgressDur;
    if (pps > 0) waits.push((Math.floor(shown * pps - 0.5) + 1.5) / pps - shown);
    waits.push(Math.floor(shown) + 1 - shown);
    waits.push(SCRUB_EXTRAPOLATE_MAX_S - elapsed);
  }
  if (!waits.length) return null;
  return Math.max(0, Math.min(...waits) * 1000);
}

function _scrubberWake() {
  if (_scrubFrameAsked || !_scrubberCanRun()) return;
  clearTimeout(_scrubTimer);
  _scrubTimer = null;
  _scrubFrameAsked = true;
  requestAnimationFrame(_scrubberTick);
}

function _scrubberTick() {
  _scrubFrameAsked = false;
  if (!_scrubberCanRun()) return;
  try { _scrubberFrame(); } catch (e) { console.warn('[scrubber] frame failed:', e); }
  const wait = _scrubberNextChangeMs(performance.now());
  if (wait === null) return;
  clearTimeout(_scrubTimer);
  _scrubTimer = setTimeout(() => { _scrubTimer = null; _scrubberWake(); }, Math.max(4, wait));
}

function _scrubberFrame() {
  if (_scrubDragging || engine.isSeeking) return;
  if (!(_lastProgressDur > 0) || !_lastProgressStamp || !engine.isPlaying) return;
  const elapsed = (performance.now() - _lastProgressStamp) / 1000;
  const shown = Math.min(_lastProgressDur, _lastProgressPos + Math.min(elapsed, SCRUB_EXTRAPOLATE_MAX_S));
  updateScrubber(shown, _lastProgressDur);
  if (elapsed > SCRUB_STALL_S && !_stallReported) {
    _stallReported = true;
    const brief = (t) => (t ? { file: t.file, title: t.title } : null);
    console.warn('[scrubber] stalled — no fresh progress events for >2s', {
      lastProgressPos: _lastProgressPos,
      lastProgressDur: _lastProgressDur,
      lastProgressAgeMs: Math.round(elapsed * 1000),
      engine: {
        isPlaying: engine.isPlaying,
        isCrossfading: engine.isCrossfading,
        crossfadeArmed: engine._crossfadeArmed,
        preloadArmed: engine._preloadArmed,
        currentTrackUrl: _urlForLog(engine._currentTrackUrl),
        pendingCrossfadeUrl: _urlForLog(engine._pendingCrossfadeUrl),
        pos: engine._pos,
        dur: engine._dur,
        trackDuration: engine._trackDuration,
      },
      currentTrack: brief(currentTrack),
      pendingTitleTrack: brief(_pendingTitleTrack),
    });
  }
}

// Signed track URLs carry their credential in the query: log lines keep only the path.
function _urlForLog(url) {
  if (typeof url !== 'string' || !url) return url ?? null;
  const q = url.indexOf('?');
  return q < 0 ? url : url.slice(0, q);
}

function startScrubberLoop() {
  const motion = typeof window !== 'undefined' ? window.PageMotion : null;
  if (motion && typeof motion.onChange === 'function') {
    motion.onChange((shown) => { if (shown) scrubberSeenAgain(); });
  }
  _scrubberWake();
}

function initScrubber() {
  const bar = qs('#scrub-track');
  if (!bar) return;
  let drag = null;  // { pointerId, url, fraction }

  const preview = (clientX) => {
    const r = bar.getBoundingClientRect();
    const fraction = r.width > 0 ? Math.max(0, Math.min(1, (clientX - r.left) / r.width)) : 0;
    drag.fraction = fraction;
    const dur = engine.duration;
    const pct = fraction * 100;
    const fill = qs('#scrub-fill');
    const thumb = qs('#scrub-thumb');
    _scrubShown.px = NaN;
    _scrubShown.cur = null;
    if (fill) fill.style.width = pct + '%';
    if (thumb) thumb.style.left = pct + '%';
    const cur = qs('#time-cur');
    if (cur && dur > 0) cur.textContent = fmtTime(fraction * dur);
  };

  const finish = (commit) => {
    if (!drag) return;
    const d = drag;
    drag = null;
    _scrubDragging = false;
    bar.classList.remove('is-dragging');
    try { if (bar.hasPointerCapture(d.pointerId)) bar.releasePointerCapture(d.pointerId); } catch (_) { /* already released */ }
    const dur = engine.duration;
    if (commit && typeof d.fraction === 'number' && dur > 0 && engine._currentTrackUrl === d.url) {
      const target = d.fraction * dur;
      engine.seekTo(target);
      if (_isPartyHost()) _callOptional('broadcastMasterPlay', Math.round(target * 1000));
    } else {
      updateScrubber(engine._pos, engine.duration);
    }
  };

  bar.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0 || !ev.isPrimary || drag) return;
    if (!(engine.duration > 0) || !engine._currentTrackUrl) return;
    ev.preventDefault();
    drag = { pointerId: ev.pointerId, url: engine._currentTrackUrl, fraction: null };
    try { bar.setPointerCapture(ev.pointerId); } catch (_) { /* capture is a nicety */ }
    _scrubDragging = true;
    bar.classList.add('is-dragging');
    preview(ev.clientX);
  });
  bar.addEventListener('pointermove', (ev) => {
    if (drag && ev.pointerId === drag.pointerId) preview(ev.clientX);
  });
  bar.addEventListener('pointerup', (ev) => {
    if (!drag || ev.pointerId !== drag.pointerId) return;
    preview(ev.clientX);
    finish(true);
  });
  bar.addEventListener('pointercancel', (ev) => { if (drag && ev.pointerId === drag.pointerId) finish(false); });
  bar.addEventListener('lostpointercapture', (ev) => { if (drag && ev.pointerId === drag.pointerId) finish(false); });
  window.addEventListener('blur', () => finish(false));
  window.addEventListener('keydown', (ev) => { if (ev.key === 'Escape') finish(false); });
}

// --- volume ---

function setVolIcon(v) {
  const muted = v === 0;
  const pairs = [['#vol-wave', '#vol-mute-slash', '#btn-mute'], ['#cb-vol-wave', '#cb-vol-slash', '#cb-mute']];
  for (const [waveSel, slashSel, btnSel] of pairs) {
    const wave = qs(waveSel);
    const slash = qs(slashSel);
    const btn = qs(btnSel);
    if (wave) wave.style.display = muted ? 'none' : '';
    if (slash) slash.style.display = muted ? '' : 'none';
    if (btn) {
      btn.classList.toggle('muted', muted);
      btn.title = muted ? 'Unmute' : 'Mute';
    }
  }
}

function _showVolume(v) {
  const slider = qs('#vol-slider');
  const pct = Math.round(v * 100);
  if (slider) {
    slider.value = String(pct);
    slider.style.setProperty('--vol', String(pct));
  }
  const label = qs('#vol-label');
  if (label) label.textContent = 'Volume ' + pct + '%';
}

function _clamp01(v) {
  const n = Number(v);
  return Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0;
}

function _rampVolume(target) {
  if (_volRamp) clearInterval(_volRamp);
  const start = _clamp01(engine.volume);
  let i = 0;
  _volRamp = setInterval(() => {
    i += 1;
    try {
      const v = _clamp01(start + (target - start) * i / MUTE_RAMP_STEPS);
      engine.setVolume(v);
      _showVolume(v);
    } catch (e) {
      console.warn('[VLQLibrary] volume ramp step failed:', e);
    }
    if (i >= MUTE_RAMP_STEPS) {
      clearInterval(_volRamp);
      _volRamp = null;
      pushVolumeStateToOverlay();
    }
  }, MUTE_RAMP_MS / MUTE_RAMP_STEPS);
}

function toggleMute() {
  if (isMuted) {
    isMuted = false;
    setVolIcon(preMuteVol > 0 ? preMuteVol : DEFAULT_VOLUME);
    _rampVolume(preMuteVol > 0 ? preMuteVol : DEFAULT_VOLUME);
  } else {
    preMuteVol = _clamp01(engine.volume);
    isMuted = true;
    setVolIcon(0);
    _rampVolume(0);
  }
  pushVolumeStateToOverlay();
}

function initVolume() {
  engine.setVolume(DEFAULT_VOLUME);
  _showVolume(DEFAULT_VOLUME);
  const slider = qs('#vol-slider');
  if (slider) {
    slider.addEventListener('input', () => {
      if (_volRamp) { clearInterval(_volRamp); _volRamp = null; }
      const v = _clamp01(Number(slider.value) / 100);
      preMuteVol = v;
      engine.setVolume(v);
      isMuted = v === 0;
      setVolIcon(v);
      _showVolume(v);
      pushVolumeStateToOverlay();
    });
  }
  const mute = qs('#btn-mute');
  if (mute) mute.addEventListener('click', toggleMute);
}

window.__vlqSetVolumeExternal = function (level) {
  const v = _clamp01(level);
  if (_volRamp) { clearInterval(_volRamp); _volRamp = null; }
  if (v !== 0) preMuteVol = v;
  engine.setVolume(v);
  _showVolume(v);
  isMuted = v === 0;
  setVolIcon(v);
  pushVolumeStateToOverlay();
};

window.vlqApplyAudioSettings = function (audio) {
  if (!audio || typeof audio !== 'object') return;
  if (typeof audio.crossfade_duration === 'number' && Number.isFinite(audio.crossfade_duration)) {
    engine.crossfadeDuration = audio.crossfade_duration;
  }
  if (typeof audio.fade_out_ms === 'number' && Number.isFinite(audio.fade_out_ms)) audioCfg.fadeOut = audio.fade_out_ms / 1000;
  if (typeof audio.fade_in_ms === 'number' && Number.isFinite(audio.fade_in_ms)) audioCfg.fadeIn = audio.fade_in_ms / 1000;
  if (typeof audio.volume === 'number' && audio.volume !== _lastDefaultVol) {
    _lastDefaultVol = audio.volume;
    if (qs('#vol-slider')) {
      const v = _clamp01(audio.volume);
      if (_volRamp) { clearInterval(_volRamp); _volRamp = null; }
      _showVolume(v);
      preMuteVol = v;
      engine.setVolume(v);
      isMuted = v === 0;
      setVolIcon(v);
      pushVolumeStateToOverlay();
    }
  }
  if (typeof audio.disable_visualizer === 'boolean') {
    window.__vlqVizDisabled = audio.disable_visualizer;
    window.__vlqVinylDisabled = audio.disable_visualizer;
  }
  if (typeof audio.playlist_shuffle === 'boolean') _playlistShuffleDefault = audio.playlist_shuffle;
  window.__vlqSeasonArtOff = !!audio.season_art_off;
  window.__vlqSeasonFxOff = !!audio.season_fx_off;
  window.__vlqSeasonIntensity = Number(audio.season_intensity) || 1;
  _callOptional('applySeason');
};
