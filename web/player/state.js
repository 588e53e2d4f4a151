/* The player's shared state: the play-state globals that the catalogue, queue, Up Next and
 * transport files read and write, the selection ticket that lets a newer choice of what plays win
 * over an older one still waiting, and the track identity and visibility rules they are kept by.
 *
 * Every operation that chooses what plays takes a ticket (`_takeTicket`) first and drops its
 * result after any wait when a newer selection has been made meanwhile (`_isStale`). */
/* global musicLibrary, RararodVisibility, sameTrack, visibleSavedTracks */
/* exported currentSegment, playerMode, queue, queueIndex, currentTrack, isPlaying, isPaused,
  isMuted, preMuteVol, _lastDefaultVol, queueOpen, _playSelection, _orderedMode,
  _playlistShuffleDefault, _manualQueueEnd, _pendingTitleTrack, _playStartFailed, _takeTicket,
  _isStale, _takeRecheckTicket, _isSuperseded, _sameTrack, _visibleTracks */
'use strict';

let currentSegment = null;
let playerMode = 'segment';
let queue = [];
let queueIndex = -1;
let currentTrack = null;
let isPlaying = false;
let isPaused = false;
let isMuted = false;
let preMuteVol = 0.30;
let _lastDefaultVol = null;
let queueOpen = true;
let _playSelection = 0;
let _orderedMode = false;
let _playlistShuffleDefault = true;
let _manualQueueEnd = -1;
let _pendingTitleTrack = null;
// Set when the engine reported that the current entry could not start; any new start clears it.
let _playStartFailed = false;

function _takeTicket() {
  _playSelection += 1;
  return _playSelection;
}

function _isStale(ticket) {
  return ticket !== _playSelection;
}

// Tickets taken by catalogue re-checks. A re-check makes results computed from the old
// catalogue's objects stale, but it is not a new choice of what plays: an operation made stale
// only by re-checks is still the newest selection and must still end in sound. (A wait never spans
// more than a few re-checks, so the last few tickets are enough.)
const _recheckTickets = [];
const RECHECK_TICKETS_KEPT = 16;

function _takeRecheckTicket() {
  const ticket = _takeTicket();
  _recheckTickets.push(ticket);
  if (_recheckTickets.length > RECHECK_TICKETS_KEPT) _recheckTickets.shift();
  return ticket;
}

// True when a newer choice of what plays (not only catalogue re-checks) came after `ticket`.
function _isSuperseded(ticket) {
  for (let t = ticket + 1; t <= _playSelection; t++) {
    if (!_recheckTickets.includes(t)) return true;
  }
  return false;
}

function _sameTrack(a, b) {
  if (typeof sameTrack === 'function') return sameTrack(a, b);
  if (!a || !b) return false;
  if (a.uuid && b.uuid) return String(a.uuid).toLowerCase() === String(b.uuid).toLowerCase();
  return typeof a.file === 'string' && a.file !== '' && a.file === b.file;
}

function _visibleTracks(list) {
  if (typeof visibleSavedTracks === 'function') return visibleSavedTracks(list);
  const lib = typeof musicLibrary !== 'undefined' ? musicLibrary : null;
  const out = [];
  for (const t of Array.isArray(list) ? list : []) {
    const c = lib && typeof lib.canonical === 'function' ? lib.canonical(t) : t;
    if (c && RararodVisibility.available(c)) out.push(c);
  }
  return out;
}
