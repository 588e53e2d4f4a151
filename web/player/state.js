/* The player's shared state: the play-state globals that the catalogue, queue, Up Next and
 * transport files read and write, the selection ticket that lets a newer choice of what plays win
 * over an older one still waiting, and the track identity and visibility rules they are kept by.
 *
 * Every operation that chooses what plays takes a ticket (`_takeTicket`) first and drops its
 * result after any wait when a newer selection has been made meanwhile (`_isStale`). */
/* global musicLibrary, RararodVisibility, sameTrack, visibleSavedTracks */
/* exported currentSegment, playerMode, queue, queueIndex, currentTrack, isPlaying, isPaused,
  isMuted, preMuteVol, _lastDefaultVol, queueOpen, _playSelection, _orderedMode,
  _playlistShuffleDefault, _manualQueueEnd, _pendingTitleTrack, _takeTicket, _isStale, _sameTrack,
  _visibleTracks */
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

function _takeTicket() {
  _playSelection += 1;
  return _playSelection;
}

function _isStale(ticket) {
  return ticket !== _playSelection;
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
