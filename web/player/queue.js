/* The queue: building it from a segment or a playlist, the hand-queued run, and the steps that
 * start, advance and jump within it. */
/* global textWellFormed, _callOptional, _isStale, _isSuperseded, _manualQueueEnd:writable, _orderedMode:writable,
  _pendingTitleTrack:writable, _playlistShuffleDefault, _playStartFailed:writable, _sameTrack,
  _takeTicket, _visibleTracks, currentSegment:writable, currentTrack:writable, endPlayback, engine,
  FADE_IN_DUR, FADE_OUT_DUR, filteredTracks, filterGuard, filterPlaylistContext,
  filterPlaylistEntry, filterReason, filterStopEmpty, isPaused:writable, isPlaying:writable,
  musicPlaybackError, personalFilters, playerMode, preloadTrack, pushNowPlayingToOverlay, qs,
  queue:writable, queueIndex:writable, renderQueue, resetScrubberForNewTrack, resolvePlayUrl,
  setPlayIcon, setXfadeBadge, showToast, showView, startLiveRadio, trackGain, trackMeta,
  transportReady, updateNowPlaying, vlqParty, showStarted, _pauseCount */
/* exported PL_SHUFFLE_KEY, _filterReason, _filteredTracks, _isPartyListener, _wait, fisherYates,
  buildShuffledQueue, buildOrderedQueue, buildQueueFor, _readShuffleOverrides, getPlaylistShuffle, _stopOnEntry,
  setPlaylistShuffle, playlistSegmentFor, resetManualQueueRun, isPlaylistContext,
  manualInsertPoint, insertManualRun, _queueRemoveAt, _queueMove, peekNext, advanceIndex,
  _engineStart, _isDefiniteRefusal, doAdvance, _stopEmpty, jumpTo, startSegment, startPlaylist,
  queuePlaylist, _rearmPreload, removeFromQueue, moveInQueue */
'use strict';

const PL_SHUFFLE_KEY = 'vlq_pl_shuffle';

// --- filters and party, through their modules when loaded ---

function _filterReason(track, context) {
  if (typeof filterReason !== 'function') return '';
  return filterReason(track, context) || '';
}

function _filteredTracks(tracks, context) {
  if (typeof filteredTracks === 'function') return filteredTracks(tracks, context);
  return _visibleTracks(tracks).filter((t) => !_filterReason(t, context));
}

function _isPartyListener() {
  try {
    return typeof vlqParty !== 'undefined' && !!vlqParty && typeof vlqParty.isListener === 'function' &&
      !!vlqParty.isListener();
  } catch (_) {
    return false;
  }
}

function _wait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// --- queue building ---

function fisherYates(arr) {
  const a = Array.from(arr || []);
  for (let i = a.length - 1; i >= 1; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    const t = a[i];
    a[i] = a[j];
    a[j] = t;
  }
  return a;
}

function buildShuffledQueue(tracks, context = currentSegment) {
  return fisherYates(_filteredTracks(tracks, context));
}

function buildOrderedQueue(tracks, context = currentSegment) {
  return Array.from(_filteredTracks(tracks, context));
}

function buildQueueFor(tracks, shuffle, context = currentSegment) {
  return shuffle === false ? buildOrderedQueue(tracks, context) : buildShuffledQueue(tracks, context);
}

function _readShuffleOverrides() {
  try {
    const v = JSON.parse(localStorage.getItem(PL_SHUFFLE_KEY) || '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch (_) {
    return {};
  }
}

function getPlaylistShuffle(name) {
  const overrides = _readShuffleOverrides();
  let v = Object.prototype.hasOwnProperty.call(overrides, name) ? overrides[name] : undefined;
  // A choice stored under a name that carried half a character belongs to the name as it reads.
  if (v === undefined && String(name).includes('\uFFFD') && typeof textWellFormed === 'function') {
    const key = Object.keys(overrides).find((k) => textWellFormed(k) === name);
    if (key !== undefined) v = overrides[key];
  }
  if (typeof v === 'boolean') return v;
  return _playlistShuffleDefault !== false;
}

function setPlaylistShuffle(name, value) {
  const overrides = _readShuffleOverrides();
  overrides[name] = !!value;
  try { localStorage.setItem(PL_SHUFFLE_KEY, JSON.stringify(overrides)); } catch (_) { /* kept for this run only */ }
}

function playlistSegmentFor(name, tracks, options = {}) {
  const ctx = typeof filterPlaylistContext === 'function'
    ? filterPlaylistContext(name, options)
    : { isPlaylist: true, isUserPlaylist: false };
  return Object.assign({
    id: 'pl-' + String(name).toLowerCase().replace(/\s+/g, '-'),
    name: String(name),
    tracks,
  }, ctx, { isPlaylist: true });
}

// --- the hand-queued run ---

function resetManualQueueRun() {
  _manualQueueEnd = -1;
}

function isPlaylistContext() {
  return !!currentSegment && !!currentSegment.isPlaylist;
}

function manualInsertPoint() {
  if (isPlaylistContext()) return queue.length;
  if (_manualQueueEnd <= queueIndex) return queueIndex + 1;
  return Math.min(_manualQueueEnd + 1, queue.length);
}

function insertManualRun(tracks) {
  const kept = (tracks || []).filter((t) => t && !_filterReason(t, currentSegment));
  const at = manualInsertPoint();
  if (!kept.length) return at;
  queue.splice(at, 0, ...kept);
  _manualQueueEnd = at + kept.length - 1;
  return at;
}

// Removes an Up Next entry; true when something was removed.
function _queueRemoveAt(index) {
  if (!Number.isInteger(index) || index <= queueIndex || index >= queue.length) return false;
  queue.splice(index, 1);
  if (_manualQueueEnd >= index) _manualQueueEnd -= 1;
  return true;
}

// Moves an Up Next entry. `to` is an insertion position counted before the move. Gives the
// destination index, or -1 when the move is not allowed.
function _queueMove(from, to) {
  if (!Number.isInteger(from) || !Number.isInteger(to)) return -1;
  if (from <= queueIndex || to <= queueIndex || from >= queue.length || from === to) return -1;
  const [entry] = queue.splice(from, 1);
  if (_manualQueueEnd >= from) _manualQueueEnd -= 1;
  const dest = Math.min(to > from ? to - 1 : to, queue.length);
  queue.splice(dest, 0, entry);
  if (_manualQueueEnd >= dest) _manualQueueEnd += 1;
  if (_manualQueueEnd < dest) _manualQueueEnd = dest;
  return dest;
}

function peekNext() {
  const next = queue[queueIndex + 1];
  if (!next) return null;
  return _filterReason(next, currentSegment) ? null : next;
}

function advanceIndex() {
  queueIndex += 1;
  if (queueIndex >= queue.length) {
    const tracks = currentSegment && Array.isArray(currentSegment.tracks) ? currentSegment.tracks : [];
    const rebuilt = buildQueueFor(tracks, !_orderedMode, currentSegment);
    if (!_orderedMode && rebuilt.length > 1 && _sameTrack(rebuilt[0], currentTrack)) {
      const t = rebuilt[0];
      rebuilt[0] = rebuilt[1];
      rebuilt[1] = t;
    }
    queue = rebuilt;
    queueIndex = 0;
    resetManualQueueRun();
  }
  return queue[queueIndex];
}

// --- starting, advancing and jumping ---

// Starts `url` in the engine. False when the engine reported meanwhile that it could not start
// it: the player then already shows that entry stopped, and the caller must not show it playing.
async function _engineStart(url, gain) {
  _playStartFailed = false;
  await engine.play(url, gain);
  return !_playStartFailed;
}

// A track whose URL can never be signed (no longer in the library, unavailable, refused by the
// service for good) is skipped by advancing instead of failing on it again at every cue, Next
// or track end. Network failures (of the library or of the sign-in client, which carry no
// status), 401, 408, 429 and any other failure are worth another try and stop the advance.
function _isDefiniteRefusal(err) {
  if (!err) return false;
  if (err.refused === true) return true;  // the page's own checks, or no longer in the library
  const s = err.status;
  if (typeof s !== 'number') return false;
  return s >= 400 && s < 500 && s !== 401 && s !== 408 && s !== 429;
}

const MAX_REFUSED_SKIPS = 25;

// `since`: the pause count when the advance was asked for (Next asks before its fade-out).
async function doAdvance(withCrossfade, since = _pauseCount) {
  if (!currentSegment) return;
  const ticket = _takeTicket();

  if (!currentSegment.isPlaylist && currentSegment.hidden && queueIndex + 1 >= queue.length) {
    const name = String(currentSegment.name ?? '');
    console.log('[VLQLibrary] "' + name + '" finished - handing over to Live Radio');
    showToast('"' + name + '" finished — switching to Live Radio');
    if (typeof startLiveRadio === 'function') await startLiveRadio();
    return;
  }

  // Trial step: advance on a copy of the pointer so that nothing is consumed while the URL is
  // signed. The queue array is shared with the live one unless the step wrapped, so an edit
  // made during the wait shows up in the slot check below.
  let trial = { queue, queueIndex, end: _manualQueueEnd };
  let track;
  let url;
  for (let skips = 0; ; skips++) {
    const live = { queue, queueIndex, end: _manualQueueEnd };
    queue = trial.queue;
    queueIndex = trial.queueIndex;
    _manualQueueEnd = trial.end;
    track = advanceIndex();
    trial = { queue, queueIndex, end: _manualQueueEnd };
    queue = live.queue;
    queueIndex = live.queueIndex;
    _manualQueueEnd = live.end;
    if (!track) {
      if (typeof filterStopEmpty === 'function') await filterStopEmpty();
      else await _stopEmpty();
      return;
    }
    try {
      url = await resolvePlayUrl(track, currentSegment);
      break;
    } catch (err) {
      if (_isSuperseded(ticket)) return;
      if (!_isDefiniteRefusal(err) || skips >= MAX_REFUSED_SKIPS) {
        musicPlaybackError(err);
        // Nothing sounds any more (the track ended): the player stops on the entry that could not
        // start, which Play tries again. (After Next the outgoing track is still loaded and
        // comes back.)
        if (!withCrossfade && !engine.isPlaying) await _stopOnEntry(trial, track, ticket);
        return;
      }
      console.warn('[VLQLibrary] skipping a track that cannot be played:', err && err.message);
    }
  }
  if (_isStale(ticket) && !_isSuperseded(ticket)) {
    // A catalogue re-check replaced the queue's objects meanwhile: this is still the newest
    // selection, so advance again on the re-checked queue rather than end in silence.
    await doAdvance(withCrossfade);
    return;
  }
  if (_isStale(ticket) || trial.queue[trial.queueIndex] !== track) return;

  if (trial.queue === queue) {
    queueIndex = trial.queueIndex;
  } else {
    queue = trial.queue;
    queueIndex = trial.queueIndex;
    _manualQueueEnd = trial.end;
  }
  renderQueue();
  transportReady();
  engine._trackDuration = Number(track.duration) > 0 ? Number(track.duration) : 0;

  if (withCrossfade) {
    pushNowPlayingToOverlay(track);
    _pendingTitleTrack = track;
    await engine.crossfadeTo(url, engine._trackDuration, trackGain(track));
    const delayMs = (Number(engine.crossfadeDuration) + 1.0) * 1000;
    setTimeout(() => { preloadTrack(peekNext()); }, delayMs);
  } else {
    currentTrack = track;
    updateNowPlaying(track);
    renderQueue();
    resetScrubberForNewTrack(track.duration);
    if (!(await _engineStart(url, trackGain(track)))) return;
    preloadTrack(peekNext());
  }
  showStarted(since, withCrossfade);
  setXfadeBadge(true);
}

// An advance to `track` (the trial step's entry) failed with nothing left sounding: the queue
// moves onto it and playback ends there, the entry loaded and stopped.
async function _stopOnEntry(trial, track, ticket) {
  if (_isStale(ticket) || trial.queue[trial.queueIndex] !== track) return;
  queue = trial.queue;
  queueIndex = trial.queueIndex;
  _manualQueueEnd = trial.end;
  currentTrack = track;
  engine._trackDuration = Number(track.duration) > 0 ? Number(track.duration) : 0;
  await endPlayback({ keep: true, ticket });
}

// Nothing in the context may play any more: stop cleanly (used when no filter runtime is loaded).
async function _stopEmpty() {
  await endPlayback({ clearQueue: true });
}

async function jumpTo(index, since = _pauseCount) {
  const ticket = _takeTicket();
  const track = queue[index];
  if (!track) return;
  let url;
  try {
    url = await resolvePlayUrl(track, currentSegment);
  } catch (err) {
    if (!_isSuperseded(ticket)) musicPlaybackError(err);
    return;
  }
  if (_isStale(ticket) && !_isSuperseded(ticket) && _sameTrack(queue[index], track)) {
    await jumpTo(index, since);  // the same entry, as the catalogue re-check left it
    return;
  }
  if (_isStale(ticket) || queue[index] !== track) return;
  if (index >= _manualQueueEnd) resetManualQueueRun();
  queueIndex = index;
  currentTrack = track;
  updateNowPlaying(track);
  renderQueue();
  transportReady();
  engine._trackDuration = Number(track.duration) > 0 ? Number(track.duration) : 0;
  resetScrubberForNewTrack(track.duration);
  if (!(await _engineStart(url, trackGain(track)))) return;
  showStarted(since);
  setXfadeBadge(true);
  preloadTrack(peekNext());
}

async function startSegment(segment, options = {}) {
  if (_isPartyListener()) {
    showToast('Party mode: host controls playback');
    return false;
  }
  if (!segment) return false;
  const tracks = Array.isArray(segment.tracks) ? segment.tracks : [];
  const startFile = options && options.startFile;
  if (startFile) {
    const wanted = tracks.find((t) => t && t.file === startFile);
    if (wanted && typeof filterGuard === 'function' && !filterGuard(wanted, segment)) return false;
  }
  const shuffle = !(options && options.shuffle === false);
  const ticket = _takeTicket();
  const since = _pauseCount;

  const built = buildQueueFor(tracks, shuffle, segment);
  if (!built.length) {
    showToast('No songs match these filters. Review your filters or choose another segment.');
    return false;
  }
  let start = 0;
  if (startFile) {
    const i = built.findIndex((t) => t && t.file === startFile);
    if (i > 0) {
      if (shuffle) built.unshift(built.splice(i, 1)[0]);
      else start = i;
    }
  }
  const first = built[start];
  let url;
  try {
    url = await resolvePlayUrl(first, segment);
  } catch (err) {
    if (!_isSuperseded(ticket)) musicPlaybackError(err);
    return false;
  }
  if (_isStale(ticket)) {
    // Only a catalogue re-check came in between: start again from the re-checked catalogue.
    return _isSuperseded(ticket) ? false : startSegment(segment, options);
  }

  _orderedMode = !shuffle;
  const wasPlaying = isPlaying;
  _callOptional('exitLiveMode');
  if (!currentSegment || currentSegment.id !== segment.id || segment.isPlaylist) {
    try {
      if (typeof personalFilters !== 'undefined' && personalFilters && personalFilters.resetSession) {
        personalFilters.resetSession();
      }
    } catch (_) { /* the filters keep their session */ }
  }

  currentSegment = segment;
  queue = built;
  queueIndex = start;
  resetManualQueueRun();
  currentTrack = first;

  document.querySelectorAll('.seg-item').forEach((el) => {
    el.classList.toggle('active', el.dataset.id === segment.id);
  });
  showView('nowplaying');
  const segName = qs('#np-seg-name');
  if (segName) segName.textContent = String(segment.name ?? '');
  updateNowPlaying(first);
  renderQueue();
  transportReady();
  engine._trackDuration = Number(first.duration) > 0 ? Number(first.duration) : 0;
  resetScrubberForNewTrack(first.duration);

  if (wasPlaying) {
    engine.softFadeOut(FADE_OUT_DUR());
    await _wait((FADE_OUT_DUR() + 0.06) * 1000);
    // A newer selection makes its own sound. A catalogue re-check during the fade is not one: it
    // either kept this entry (start it, as the re-check left it) or stopped playback itself.
    if (_isSuperseded(ticket)) return false;
    if (_isStale(ticket) && (currentSegment !== segment || !_sameTrack(queue[queueIndex], first))) return false;
  }
  try {
    if (!(await _engineStart(url, trackGain(currentTrack)))) return false;
  } catch (err) {
    musicPlaybackError(err);
    isPlaying = false;
    isPaused = false;
    setPlayIcon(false);
    return false;
  }
  if (showStarted(since) && wasPlaying) engine.softFadeIn(FADE_IN_DUR());
  setXfadeBadge(true);
  preloadTrack(peekNext());
  return true;
}

async function startPlaylist(name, tracks, options = {}) {
  const visible = _visibleTracks(tracks);
  if (!visible.length) {
    showToast('"' + name + '" has no tracks yet');
    return;
  }
  const seg = playlistSegmentFor(name, visible, options);
  await startSegment(seg, { shuffle: getPlaylistShuffle(name), startFile: options && options.startFile });
}

function queuePlaylist(name, tracks, options = {}) {
  if (_isPartyListener()) {
    showToast('Party mode: host controls playback');
    return;
  }
  if (!Array.isArray(tracks) || !tracks.length) {
    showToast('"' + name + '" has no tracks yet');
    return;
  }
  if (!currentSegment || playerMode === 'live' || queueIndex < 0) {
    startPlaylist(name, tracks, options).catch((e) => console.warn('[VLQLibrary] playlist start failed:', e));
    return;
  }
  const ctx = playlistSegmentFor(name, tracks, options);
  const built = buildQueueFor(tracks, getPlaylistShuffle(name), ctx);
  const copy = (t) => (typeof trackMeta === 'function' ? trackMeta(t) : Object.assign({}, t));
  const entries = built.map((t) => {
    const m = copy(t);
    return ctx.isUserPlaylist && typeof filterPlaylistEntry === 'function' ? filterPlaylistEntry(m) : m;
  });
  insertManualRun(entries);
  renderQueue();
  showToast('"' + name + '" added to queue — ' + entries.length + (entries.length === 1 ? ' track' : ' tracks'));
}

function _rearmPreload() {
  const next = peekNext();
  if (next) preloadTrack(next);
}

function removeFromQueue(index) {
  if (!_queueRemoveAt(index)) return;
  renderQueue();
  if (index === queueIndex + 1) _rearmPreload();
}

function moveInQueue(from, to) {
  const dest = _queueMove(from, to);
  if (dest < 0) return;
  renderQueue();
  if (from === queueIndex + 1 || dest === queueIndex + 1) _rearmPreload();
}
