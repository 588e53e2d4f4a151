/* Telemetry hooks of the player: one outbox client and one play measurement for the page, and
 * the named hooks the transport, the start-up and the library call (looked up as window[name],
 * so each stays a function declaration). Every hook swallows its own errors: telemetry never
 * reaches playback. Page globals are read at call time only.
 */
/* global createStatsClient, createStatsPlayback, AUTH, engine, VLQ_ENDPOINTS, currentTrack */
/* exported initTelemetry, statsHook, statsTrackable, statsPlay, statsComplete, statsSkip,
   statsShutdown, statsEnd, statsSuspend, statsObserve, _telemetryRun */
'use strict';

let _telemetryClient = null;
let _telemetryPlayback = null;

function initTelemetry() {
  try {
    const api = String((typeof VLQ_ENDPOINTS !== 'undefined' && VLQ_ENDPOINTS && VLQ_ENDPOINTS.api) || '')
      .replace(/\/+$/, '');
    _telemetryClient = createStatsClient({
      endpoint: api + '/auth/rararod/events',
      getToken: () => AUTH.getToken(),
      getValidToken: () => AUTH.getValidToken(),
    });
    _telemetryPlayback = createStatsPlayback({ client: _telemetryClient });
  } catch (e) {
    _telemetryClient = null;
    _telemetryPlayback = null;
    console.warn('[stats] init failed', e && e.message ? e.message : e);
  }
}

function _telemetryRun(fn) {
  try {
    if (_telemetryPlayback) fn(_telemetryPlayback);
  } catch (_) { /* telemetry never stops playback */ }
}

function statsHook(fn) {
  try {
    if (_telemetryClient && typeof fn === 'function') fn(_telemetryClient);
  } catch (_) { /* telemetry never stops playback */ }
}

// A track counts when it is a catalogue file, not the live stream.
function statsTrackable(track) {
  return !!track && !!track.file && !track.isLive;
}

function statsPlay(track) {
  _telemetryRun((p) => {
    const engineDur = typeof engine !== 'undefined' && engine ? Number(engine.duration) : 0;
    p.begin(track, engineDur > 0 ? engineDur : (track ? track.duration : 0));
  });
}

function statsComplete() {
  _telemetryRun((p) => p.end('complete', 'automatic_advance'));
}

function statsSkip() {
  const track = typeof currentTrack !== 'undefined' ? currentTrack : null;
  if (!statsTrackable(track)) return;
  _telemetryRun((p) => p.end('skip', 'next'));
}

function statsShutdown() {
  _telemetryRun((p) => p.end('stop', 'app_closed'));
  statsHook((c) => { c.flush(); });
}

function statsEnd(kind, reason) {
  _telemetryRun((p) => p.end(kind, reason));
}

function statsSuspend() {
  _telemetryRun((p) => p.suspend());
}

function statsObserve(track, pos, dur, playing) {
  _telemetryRun((p) => p.observe(track, pos, dur, playing));
}
