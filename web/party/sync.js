/* Listening party sync: turns the host's playback into party messages and makes a listener's own
 * engine follow the host's track, position, pause and resume. */
/* global _callOptional, _engineStart, _isPartyHost, _isStale, _isSuperseded, _lastProgressPos,
  _lastProgressStamp, _pendingTitleTrack:writable, _playStartFailed, _takeTicket,
  cancelPendingPause, currentTrack:writable, engine, FADE_IN_DUR, fadeOutAndPause,
  isPaused:writable, isPlaying:writable, musicLibrary, musicPlaybackError, playIdentityUrl,
  pushPlayStateToOverlay, qs, resetScrubberForNewTrack, resolvePlayUrl, setPlayIcon,
  setXfadeBadge, showToast, showView, trackGain, transportReady, updateNowPlaying, vlqParty */
/* exported PARTY_SYNC_TOLERANCE_MS, PARTY_SYNC_HEARTBEAT_MS, PLAY_POS_EXTRAPOLATE_MAX_MS,
  PARTY_UNAVAILABLE_TEXT, _partyHostPaused, _partyHeartbeat, playPosMsAt,
  currentPlayPosMs, partyTargetSec, partyNeedsSeek, partyTrackRecord, broadcastMasterPlay,
  _partySeek, _partyPlaybackHeld, applyPartyTrack, applyPartyPause, applyPartyResume,
  handlePartyMessage, _partyHeartbeatTick, registerPartyListener, _partyStartSeek, _partyTrackStarted, partyRejoin */
'use strict';

// A listener re-seeks only when it is further than this from the host.
const PARTY_SYNC_TOLERANCE_MS = 2000;
// While hosting and playing, the track and position go out again this often.
const PARTY_SYNC_HEARTBEAT_MS = 10000;
// Progress events come about ten times a second while a track sounds. The position is carried
// forward on the clock from the last one for at most this long: a stale event (just after a
// resume, during a stall or a seek) must not count the silent time as played.
const PLAY_POS_EXTRAPOLATE_MAX_MS = 1000;

const PARTY_UNAVAILABLE_TEXT = 'This party song is unavailable in your library.';

// The host's latest word on pause (listener side): a pause or resume that arrives while a party
// track is still loading decides how that load ends.
let _partyHostPaused = false;
let _partyHeartbeat = null;
// The host's last track record (listener side), kept so that a listener whose engine holds
// nothing (its copy ended, or the start failed) can load it again where the host is.
let _partyLastRecord = null;
// The party track being started: {uuid, url, record, ticket, ready, started}. The engine takes no
// seek until it reports the track playing (`started`, which may come before the start command's
// answer, `ready`), so the seek to the host's position waits for both. Host messages for the same
// track meanwhile only bring the position up to date.
let _partyStart = null;

// --- positions (pure) ---

// The play position in ms from the last progress event (`pos` seconds, arrived at monotonic
// `stamp` ms; 0 = none since the last track start), carried forward to `now` while running.
function playPosMsAt(pos, stamp, running, now) {
  if (!stamp) return 0;
  let ms = (Number(pos) || 0) * 1000;
  if (running) ms += Math.min(PLAY_POS_EXTRAPOLATE_MAX_MS, Math.max(0, now - stamp));
  return Math.max(0, Math.round(ms));
}

function currentPlayPosMs() {
  return playPosMsAt(_lastProgressPos, _lastProgressStamp, isPlaying && !isPaused, performance.now());
}

// Where the host is now, in seconds, for a party track record or a `resume` message: its
// position plus the time since it was sent (the sender's clock against ours) unless paused.
// NaN when the message carries no position.
function partyTargetSec(record, now = Date.now()) {
  const positionMs = record ? record.positionMs : undefined;
  if (typeof positionMs !== 'number' || !Number.isFinite(positionMs)) return NaN;
  let ms = positionMs;
  if (record.paused !== true && typeof record.sentAt === 'number' && Number.isFinite(record.sentAt)) {
    ms += Math.max(0, now - record.sentAt);
  }
  return Math.max(0, ms / 1000);
}

// Whether a member at `positionMs` is far enough from the target to seek.
function partyNeedsSeek(positionMs, targetSec) {
  return Number.isFinite(targetSec) && Math.abs(positionMs - targetSec * 1000) > PARTY_SYNC_TOLERANCE_MS;
}

// --- host ---

// The `play` record of `track` at `positionMs`. The host's signed URL is a credential of its own
// account and would reach every listener: the record never carries it.
function partyTrackRecord(track, positionMs, paused, sentAt) {
  return {
    uuid: typeof track.uuid === 'string' ? track.uuid.toLowerCase() : '',
    file: typeof track.file === 'string' ? track.file : '',
    title: String(track.title ?? ''),
    artist: String(track.artist ?? ''),
    genre: String(track.genre ?? ''),
    duration: Number(track.duration) || 0,
    url: '',
    positionMs,
    sentAt,
    paused,
  };
}

// Sends the current track to the party at `positionMs` (the interpolated position when absent).
function broadcastMasterPlay(positionMs) {
  try {
    if (!_isPartyHost() || !currentTrack || typeof vlqParty.onMasterPlayed !== 'function') return;
    const pos = typeof positionMs === 'number' && Number.isFinite(positionMs)
      ? Math.round(positionMs) : currentPlayPosMs();
    vlqParty.onMasterPlayed(partyTrackRecord(currentTrack, pos, !(isPlaying && !isPaused), Date.now()));
  } catch (e) {
    console.warn('[VLQ_PARTY] broadcast failed:', e);
  }
}

function _partyHeartbeatTick() {
  try {
    if (_isPartyHost() && currentTrack && isPlaying && !isPaused) broadcastMasterPlay();
  } catch (_) { /* the heartbeat never touches playback */ }
}

// --- listener ---

function _partySeek(targetSec) {
  Promise.resolve()
    .then(() => engine.seekTo(targetSec))
    .catch(() => { /* a sync seek that fails waits for the next heartbeat */ });
}

// The engine holds this very track (same identity), sounding or paused. A start the engine
// refused holds nothing: the next message for the track loads it again.
function _partyPlaybackHeld(track) {
  if (_playStartFailed || !currentTrack) return false;
  if (String(currentTrack.uuid || '').toLowerCase() !== String(track.uuid || '').toLowerCase()) return false;
  if (!engine._currentTrackUrl || engine._currentTrackUrl !== playIdentityUrl(track)) return false;
  return (isPlaying && engine.isPlaying) || isPaused;
}

async function applyPartyTrack(record) {
  _partyHostPaused = record.paused === true;
  _partyLastRecord = record;
  const wanted = {};
  if (typeof record.uuid === 'string' && record.uuid) wanted.uuid = record.uuid;
  if (typeof record.file === 'string' && record.file) wanted.file = record.file;
  const track = musicLibrary && (wanted.uuid || wanted.file) ? musicLibrary.canonical(wanted) : null;
  if (!track) {
    showToast(PARTY_UNAVAILABLE_TEXT);
    return;
  }

  // The same track is still starting: the start goes to the newest position.
  const starting = _partyStart;
  if (starting && starting.uuid === String(track.uuid || '').toLowerCase() && !_isSuperseded(starting.ticket)) {
    starting.record = record;
    return;
  }

  // Catch-up, heartbeat or seek on the track already here: nothing is reloaded.
  if (_partyPlaybackHeld(track)) {
    const target = partyTargetSec(record);
    if (partyNeedsSeek(currentPlayPosMs(), target)) _partySeek(target);
    if (record.paused === true && !isPaused) applyPartyPause();
    else if (record.paused !== true && isPaused) await applyPartyResume(null);
    return;
  }

  const ticket = _takeTicket();
  const start = { uuid: String(track.uuid || '').toLowerCase(), url: '', record, ticket, ready: false, started: false };
  _partyStart = start;
  const drop = () => { if (_partyStart === start) _partyStart = null; };
  let url;
  try {
    url = await resolvePlayUrl(track);
  } catch (err) {
    drop();
    if (!_isSuperseded(ticket)) musicPlaybackError(err);
    return;
  }
  if (_isStale(ticket)) {
    drop();
    // Only a catalogue re-check came in between: map the record again on the new catalogue.
    if (!_isSuperseded(ticket)) await applyPartyTrack(Object.assign({}, start.record, { paused: _partyHostPaused }));
    return;
  }
  start.url = url;

  cancelPendingPause();
  // A listener that was on Live Radio leaves it, as for any other start of a library track: its
  // feed would otherwise keep writing the radio's song over the party's.
  _callOptional('exitLiveMode');
  _pendingTitleTrack = null;
  currentTrack = track;
  showView('nowplaying');
  const segName = qs('#np-seg-name');
  if (segName) segName.textContent = 'PARTY';
  updateNowPlaying(track);
  transportReady();
  engine._trackDuration = Number(track.duration) > 0 ? Number(track.duration) : 0;
  resetScrubberForNewTrack(track.duration);

  try {
    if (!(await _engineStart(url, trackGain(track)))) { drop(); return; }
  } catch (e) {
    drop();
    console.error('[VLQ_PARTY] engine.play failed:', e);
    return;
  }
  if (_isStale(ticket)) { drop(); return; }
  isPlaying = true;
  isPaused = false;
  setPlayIcon(true);
  pushPlayStateToOverlay(true);
  setXfadeBadge(false);
  start.ready = true;
  if (start.started) _partyStartSeek(start);
  if (_partyHostPaused) applyPartyPause();
}

// The party track now plays: it goes to the host's position, computed again from the newest
// record (the load took time).
function _partyStartSeek(start) {
  if (_partyStart === start) _partyStart = null;
  const target = partyTargetSec(start.record);
  if (Number.isFinite(target) && target > 1) _partySeek(target);
}

// The engine reports a track playing.
function _partyTrackStarted() {
  const start = _partyStart;
  if (!start || !start.url || engine._currentTrackUrl !== start.url || _isSuperseded(start.ticket)) return;
  start.started = true;
  if (start.ready) _partyStartSeek(start);
}

// The host's track, loaded again where the host is now, for a listener whose engine holds
// nothing. Nothing starts when the host is paused, or when by the host's clock its track is over
// (its next one comes with the host's next message). True when the track is loaded again.
function partyRejoin(message) {
  const last = _partyLastRecord;
  if (!last || !currentTrack) return false;
  const record = Object.assign({}, last, { paused: _partyHostPaused });
  if (message && typeof message.positionMs === 'number') {
    record.positionMs = message.positionMs;
    record.sentAt = message.sentAt;
  }
  if (record.paused === true) return false;
  const target = partyTargetSec(record);
  const length = Number(engine.duration) || Number(currentTrack.duration) || 0;
  if (length > 0 && Number.isFinite(target) && target >= length - 0.5) return false;
  applyPartyTrack(record).catch((e) => console.warn('[VLQ_PARTY] could not follow the host:', e));
  return true;
}

// The host paused: the same soft pause as the play button's.
function applyPartyPause() {
  if (!isPlaying) return;
  fadeOutAndPause();
}

// `message` is the host's `resume` (its position re-aligns a listener that drifted), or null.
async function applyPartyResume(message) {
  if (isPlaying || !currentTrack) return;
  // An engine that holds nothing is not resumed into silence: the host's track loads again.
  if (_playStartFailed) {
    partyRejoin(message);
    return;
  }
  cancelPendingPause();
  try {
    await engine.resume();
  } catch (e) {
    console.warn('[party] engine.resume:', e);
    return;
  }
  engine.isPlaying = true;
  engine.softFadeIn(FADE_IN_DUR());
  isPlaying = true;
  isPaused = false;
  setPlayIcon(true);
  pushPlayStateToOverlay(true);
  if (message) {
    const target = partyTargetSec(message);
    if (partyNeedsSeek(currentPlayPosMs(), target)) _partySeek(target);
  }
}

// The host's relayed commands; anything else is not ours.
function handlePartyMessage(message) {
  if (!message || typeof message !== 'object') return;
  let done;
  if (message.type === 'play' && message.track && typeof message.track === 'object') {
    done = applyPartyTrack(message.track);
  } else if (message.type === 'pause') {
    _partyHostPaused = true;
    applyPartyPause();
  } else if (message.type === 'resume') {
    _partyHostPaused = false;
    done = applyPartyResume(message);
  }
  if (done) done.catch((e) => console.warn('[VLQ_PARTY] could not follow the host:', e));
}

// Start-up step: the listener side and the host's heartbeat, when the party client is on the page.
function registerPartyListener() {
  if (typeof vlqParty === 'undefined' || !vlqParty || typeof vlqParty.setListenerHandler !== 'function') return;
  try {
    vlqParty.setListenerHandler(handlePartyMessage);
  } catch (e) {
    console.warn('[VLQ_PARTY] could not register the listener:', e);
    return;
  }
  if (!_partyHeartbeat) _partyHeartbeat = setInterval(_partyHeartbeatTick, PARTY_SYNC_HEARTBEAT_MS);
}
