/* Search: the title bar's box finds tracks and artists in the loaded catalogue as the user types,
 * ranks them, and plays, queues, likes or adds a result, with the mouse or the keyboard. */
/* global topModalDialog, catalog, RararodVisibility, currentSegment:writable, queue:writable, queueIndex:writable,
   currentTrack:writable, _manualQueueEnd:writable, _orderedMode:writable, _playSelection:writable,
   engine, showToast, showView, resolvePlayUrl,
   insertManualRun, jumpTo, buildShuffledQueue, renderQueue, updateNowPlaying, setControlsEnabled,
   resetScrubberForNewTrack, trackGain, preloadTrack, peekNext, musicPlaybackError,
   setXfadeBadge, resetManualQueueRun, filterGuard, filterReason, exitLiveMode, vlqParty,
   personalFilters, openArtistProfile, isFavorite, toggleFavorite, trackMeta, sameTrack,
   visibleSavedTracks, openCreatePlaylistModal, _engineStart, showStarted, _pauseCount */
/* exported initSearch, playSearchResult, queueSearchResult, rerunSearch, searchCatalog, scoreTrack,
   highlightParts, _srQuery, _srLower, _srInput, _srPanel, _srEl, _srHighlighted, _srButton,
   _srGroup, _srHandQueuedRunLive, _srPartyListener, _srClosePanel, _srClearBox, _srSelect,
   _srMarkQueued, _srPlay, _srOpenArtist, _srTrackRow, _srArtistRow, _srRun, _srActivate,
   _srKeydown, _srEditableFocused, _srResetSessionFilters */
'use strict';

const SEARCH_TRACK_MAX = 12;
const SEARCH_ARTIST_MAX = 5;

// ---------------------------------------------------------------------------------------------
// Ranking (pure)
// ---------------------------------------------------------------------------------------------

function _srQuery(value) {
  const q = String(value === undefined || value === null ? '' : value).trim().toLowerCase();
  return { q, words: q ? q.split(/\s+/) : [] };
}

function _srLower(v) {
  return typeof v === 'string' ? v.toLowerCase() : '';
}

// The score of a track for the query q (trimmed, lower case) and its words; 0 = no match.
function scoreTrack(track, q, words) {
  const title = _srLower(track && track.title);
  const artist = _srLower(track && track.artist);
  const genre = _srLower(track && track.genre);
  const joined = title + ' ' + artist + ' ' + genre;
  if (!words.length || words.some((w) => !joined.includes(w))) return 0;
  if (title === q) return 100;
  if (title.startsWith(q)) return 80;
  if (title.includes(q)) return 60;
  if (artist.includes(q)) return 40;
  if (genre.includes(q)) return 20;
  return 10;
}

// Ranks the catalogue for a typed value: { tracks: [{track, segment, score}], artists: [{name,
// count}] }, or null when there is nothing to search. `searchable` decides which tracks count.
function searchCatalog(cat, value, searchable) {
  const { q, words } = _srQuery(value);
  if (!q || !cat || !Array.isArray(cat.segments)) return null;
  const matches = [];
  const counts = new Map();
  for (const segment of cat.segments) {
    for (const track of segment && Array.isArray(segment.tracks) ? segment.tracks : []) {
      if (!track || !searchable(track)) continue;
      const score = scoreTrack(track, q, words);
      if (score > 0) matches.push({ track, segment, score });
      const name = typeof track.artist === 'string' ? track.artist.trim() : '';
      if (name) counts.set(name, (counts.get(name) || 0) + 1);
    }
  }
  const titleOf = (m) => (typeof m.track.title === 'string' ? m.track.title : '');
  matches.sort((a, b) => b.score - a.score || titleOf(a).length - titleOf(b).length ||
    titleOf(a).localeCompare(titleOf(b)));
  const artists = [];
  for (const [name, count] of counts) {
    const lower = name.toLowerCase();
    if (words.every((w) => lower.includes(w))) artists.push({ name, count });
  }
  artists.sort((a, b) => b.count - a.count || a.name.localeCompare(b.name));
  return { tracks: matches.slice(0, SEARCH_TRACK_MAX), artists: artists.slice(0, SEARCH_ARTIST_MAX) };
}

// Splits a text into pieces, marking every occurrence of a query word (longest words first, any
// letter case). Matching runs on the raw text, so a piece never splits an entity of the markup.
function highlightParts(text, words) {
  const s = String(text === undefined || text === null ? '' : text);
  const list = Array.from(new Set((words || []).filter(Boolean))).sort((a, b) => b.length - a.length);
  if (!s || !list.length) return s ? [{ text: s, hl: false }] : [];
  let pattern;
  try {
    pattern = new RegExp(list.map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('|'), 'gi');
  } catch (_) {
    return [{ text: s, hl: false }];
  }
  const parts = [];
  let at = 0;
  for (const m of s.matchAll(pattern)) {
    if (!m[0]) continue;
    if (m.index > at) parts.push({ text: s.slice(at, m.index), hl: false });
    parts.push({ text: m[0], hl: true });
    at = m.index + m[0].length;
  }
  if (at < s.length) parts.push({ text: s.slice(at), hl: false });
  return parts;
}

// ---------------------------------------------------------------------------------------------
// Panel
// ---------------------------------------------------------------------------------------------

let _srRows = [];       // selectable rows of the open panel: { el, kind, track, segment, name }
let _srSelected = -1;

const _SR_ICONS = {
  play: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M5 3l8 5-8 5z" fill="currentColor"/></svg>',
  queue: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M2 4h9M2 8h9M2 12h6M13 10v4M11 12h4" stroke="currentColor" stroke-width="1.4" stroke-linecap="round"/></svg>',
  like: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M8 13.5S2 9.8 2 5.9A2.9 2.9 0 0 1 8 4.4a2.9 2.9 0 0 1 6 1.5c0 3.9-6 7.6-6 7.6z" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linejoin="round"/></svg>',
  add: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M8 3v10M3 8h10" stroke="currentColor" stroke-width="1.6" stroke-linecap="round"/></svg>',
  person: '<svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"><circle cx="8" cy="5.5" r="2.8" fill="none" stroke="currentColor" stroke-width="1.4"/><path d="M2.5 14c.7-2.8 2.8-4.3 5.5-4.3s4.8 1.5 5.5 4.3" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round"/></svg>',
  open: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M6 3l5 5-5 5" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round"/></svg>',
  check: '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M3 8.5l3.2 3L13 4.5" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round"/></svg>',
};

function _srInput() { return document.getElementById('tb-search-input'); }
function _srPanel() { return document.getElementById('tb-search-results'); }

function _srEl(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

// Text with the query words marked; every piece is a text node.
function _srHighlighted(tag, className, text, words) {
  const el = _srEl(tag, className);
  for (const part of highlightParts(text, words)) {
    el.append(part.hl ? _srEl('span', 'tb-hl', part.text) : document.createTextNode(part.text));
  }
  return el;
}

function _srButton(kind, label, onClick) {
  const b = _srEl('button', 'tb-sr-btn ' + kind);
  b.type = 'button';
  b.title = label;
  b.setAttribute('aria-label', label);
  b.insertAdjacentHTML('afterbegin', _SR_ICONS[kind]);
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    onClick(b);
  });
  return b;
}

function _srGroup(label, count) {
  const g = _srEl('div', 'tb-sr-group');
  g.append(_srEl('span', 'tb-sr-group-name', label), _srEl('span', 'tb-sr-group-ct', String(count)),
    _srEl('span', 'tb-sr-group-ln'));
  return g;
}

function _srHandQueuedRunLive() {
  return !!currentSegment && _manualQueueEnd > queueIndex;
}

function _srPartyListener() {
  try {
    return typeof vlqParty !== 'undefined' && !!vlqParty && typeof vlqParty.isListener === 'function' &&
      !!vlqParty.isListener();
  } catch (_) {
    return false;
  }
}

function _srClosePanel() {
  const panel = _srPanel();
  if (panel) panel.classList.add('hidden');
  _srRows = [];
  _srSelected = -1;
}

function _srClearBox() {
  const input = _srInput();
  if (input) input.value = '';
  _srClosePanel();
}

function _srSelect(index) {
  if (!_srRows.length) return;
  const n = _srRows.length;
  _srSelected = ((index % n) + n) % n;
  _srRows.forEach((r, i) => r.el.classList.toggle('sel', i === _srSelected));
  const el = _srRows[_srSelected].el;
  if (typeof el.scrollIntoView === 'function') el.scrollIntoView({ block: 'nearest' });
}

// The queued mark of a row's queue button after each add that landed.
function _srMarkQueued(button) {
  const n = Number(button.dataset.qcount || 0) + 1;
  button.dataset.qcount = String(n);
  button.classList.add('queued');
  const label = n === 1 ? 'Added to Up Next' : 'Added to Up Next ' + n + ' times';
  button.title = label;
  button.setAttribute('aria-label', label);
  button.replaceChildren();
  if (n === 1) button.insertAdjacentHTML('afterbegin', _SR_ICONS.check);
  else button.append(_srEl('span', 'tb-sr-qn', String(n)));
  button.classList.remove('qpulse');
  void button.offsetWidth;  // restart the pulse
  button.classList.add('qpulse');
}

function _srPlay(track, segment) {
  _srClearBox();
  Promise.resolve(playSearchResult(track, segment)).catch((e) => musicPlaybackError(e));
}

function _srOpenArtist(name) {
  _srClearBox();
  if (typeof openArtistProfile === 'function') openArtistProfile({ artist: name });
}

function _srTrackRow(hit, words) {
  const { track, segment } = hit;
  const row = _srEl('div', 'tb-search-result');
  const main = _srEl('div', 'tb-sr-main');
  main.append(_srHighlighted('div', 'tb-sr-title', track.title || '', words));
  const meta = _srEl('div', 'tb-sr-meta');
  if (track.artist) {
    meta.append(_srHighlighted('span', 'tb-sr-artist', track.artist, words), document.createTextNode(' · '));
  }
  meta.append(document.createTextNode(String(segment.name ?? '')));
  main.append(meta);
  const context = _srHandQueuedRunLive() ? currentSegment : segment;
  const reason = typeof filterReason === 'function' ? filterReason(track, context) || '' : '';
  if (reason) {
    row.classList.add('filter-blocked');
    main.append(_srEl('div', 'filter-blocked-reason', reason));
  }
  const actions = _srEl('div', 'tb-sr-actions');
  const like = _srButton('like', 'Like', (b) => {
    toggleFavorite(track);
    b.classList.toggle('on', isFavorite(track));
  });
  like.classList.toggle('on', isFavorite(track));
  actions.append(
    _srButton('play', 'Play now', () => _srPlay(track, segment)),
    _srButton('queue', 'Add to queue', (b) => { if (queueSearchResult(track)) _srMarkQueued(b); }),
    like,
    _srButton('add', 'Add to playlist', () => {
      _srClearBox();
      openCreatePlaylistModal(track);
    }),
  );
  row.append(main, actions);
  row.addEventListener('click', () => _srPlay(track, segment));
  return { el: row, kind: 'track', track, segment, queueButton: actions.querySelector('.queue') };
}

function _srArtistRow(artist, words) {
  const row = _srEl('div', 'tb-search-result tb-sr-artist-row');
  const icon = _srEl('span', 'tb-sr-person');
  icon.insertAdjacentHTML('afterbegin', _SR_ICONS.person);
  const main = _srEl('div', 'tb-sr-main');
  main.append(_srHighlighted('div', 'tb-sr-title', artist.name, words),
    _srEl('div', 'tb-sr-meta', 'Artist · ' + artist.count + (artist.count === 1 ? ' track' : ' tracks')));
  const actions = _srEl('div', 'tb-sr-actions');
  actions.append(_srButton('open', 'Open artist', () => _srOpenArtist(artist.name)));
  row.append(icon, main, actions);
  row.addEventListener('click', () => _srOpenArtist(artist.name));
  return { el: row, kind: 'artist', name: artist.name };
}

function _srRun() {
  const input = _srInput();
  const panel = _srPanel();
  if (!input || !panel) return;
  const cat = typeof catalog !== 'undefined' ? catalog : null;
  const result = searchCatalog(cat, input.value, (t) => RararodVisibility.searchable(t));
  if (!result) {
    _srClosePanel();
    return;
  }
  const { words } = _srQuery(input.value);
  panel.replaceChildren();
  _srRows = [];
  _srSelected = -1;
  if (!result.tracks.length && !result.artists.length) {
    panel.append(_srEl('div', 'tb-sr-empty', 'No results'));
  }
  if (result.tracks.length) {
    panel.append(_srGroup('Tracks', result.tracks.length));
    for (const hit of result.tracks) _srRows.push(_srTrackRow(hit, words));
  }
  for (const r of _srRows) panel.append(r.el);
  if (result.artists.length) {
    panel.append(_srGroup('Artists', result.artists.length));
    for (const a of result.artists) {
      const r = _srArtistRow(a, words);
      _srRows.push(r);
      panel.append(r.el);
    }
  }
  panel.classList.remove('hidden');
  if (_srRows.length) _srSelect(0);
}

function _srActivate(shift) {
  const row = _srRows[_srSelected];
  if (!row) return;
  if (row.kind === 'artist') {
    _srOpenArtist(row.name);
  } else if (shift) {
    if (queueSearchResult(row.track)) _srMarkQueued(row.queueButton);
  } else {
    _srPlay(row.track, row.segment);
  }
}

function _srKeydown(e) {
  // Typed text stays in the box: no page-wide key handler sees it.
  e.stopPropagation();
  if (e.key === 'Escape') {
    e.preventDefault();
    _srClearBox();
    e.target.blur();
  } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    if (_srRows.length) _srSelect(_srSelected + (e.key === 'ArrowDown' ? 1 : -1));
  } else if (e.key === 'Enter') {
    e.preventDefault();
    _srActivate(e.shiftKey);
  }
}

function _srEditableFocused() {
  const el = document.activeElement;
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable;
}

function initSearch() {
  const input = _srInput();
  const panel = _srPanel();
  const box = document.getElementById('tb-search');
  if (!input || !panel) return;
  input.addEventListener('input', _srRun);
  input.addEventListener('keydown', _srKeydown);
  input.addEventListener('focus', () => {
    if (input.value.trim() && panel.classList.contains('hidden')) _srRun();
  });
  document.addEventListener('keydown', (e) => {
    const ctrlK = (e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 'k' || e.key === 'K');
    const slash = e.key === '/' && !e.ctrlKey && !e.metaKey && !e.altKey && !_srEditableFocused();
    if (!ctrlK && !slash) return;
    // Behind a modal dialog the page's shortcuts do nothing (the key stays the dialog's).
    if (typeof topModalDialog === 'function' && topModalDialog()) return;
    e.preventDefault();
    input.focus();
    input.select();
  });
  document.addEventListener('click', (e) => {
    if (panel.classList.contains('hidden')) return;
    if ((box || panel).contains(e.target)) return;
    _srClosePanel();
  });
}

// Recomputes open results after a catalogue change.
function rerunSearch() {
  const input = _srInput();
  if (input) input.dispatchEvent(new Event('input'));
}

// ---------------------------------------------------------------------------------------------
// Playing and queueing a result
// ---------------------------------------------------------------------------------------------

function _srResetSessionFilters() {
  try {
    if (typeof personalFilters !== 'undefined' && personalFilters && personalFilters.resetSession) {
      personalFilters.resetSession();
    }
  } catch (_) { /* the filters keep their session */ }
}

// Plays a catalogue track found in a segment. A hand-queued run ahead survives: the track plays
// in front of it; otherwise the segment becomes the context, shuffled, with the track first.
async function playSearchResult(track, segment) {
  if (!track || !segment) return false;
  const runLive = _srHandQueuedRunLive();
  const context = runLive ? currentSegment : segment;
  if (typeof filterGuard === 'function' && !filterGuard(track, context)) return false;
  if (_srPartyListener()) {
    showToast('Party mode: host controls playback');
    return false;
  }
  _playSelection += 1;
  const ticket = _playSelection;
  // A pause pressed from here on holds once the track is in (the transport's pause count).
  const since = _pauseCount;
  let url;
  try {
    url = await resolvePlayUrl(track, context);
  } catch (e) {
    if (ticket === _playSelection) musicPlaybackError(e);
    return false;
  }
  if (ticket !== _playSelection) return false;
  if (typeof exitLiveMode === 'function') exitLiveMode();

  if (runLive && _srHandQueuedRunLive()) {
    queue.splice(queueIndex + 1, 0, trackMeta(track));
    _manualQueueEnd += 1;
    await jumpTo(queueIndex + 1, since);
    return true;
  }

  if (!currentSegment || currentSegment.id !== segment.id) _srResetSessionFilters();
  currentSegment = segment;
  _orderedMode = false;
  const built = buildShuffledQueue(segment.tracks || [], segment);
  const at = built.findIndex((t) => sameTrack(t, track));
  if (at >= 0) built.splice(at, 1);
  built.unshift(track);
  queue = built;
  queueIndex = 0;
  resetManualQueueRun();
  currentTrack = track;

  document.querySelectorAll('.seg-item').forEach((el) => {
    el.classList.toggle('active', el.dataset.id === segment.id);
  });
  showView('nowplaying');
  const heading = document.getElementById('np-seg-name');
  if (heading) heading.textContent = String(segment.name ?? '');
  updateNowPlaying(track);
  renderQueue();
  setControlsEnabled(true);
  const duration = Number(track.duration) > 0 ? Number(track.duration) : 0;
  engine._trackDuration = duration;
  resetScrubberForNewTrack(duration);
  try {
    // False when the engine reported that it could not start the track: the player shows it
    // stopped already and must not show it playing.
    if (typeof _engineStart === 'function') {
      if (!(await _engineStart(url, trackGain(track)))) return false;
    } else {
      await engine.play(url, trackGain(track));
    }
  } catch (e) {
    musicPlaybackError(e);
    return false;
  }
  showStarted(since);
  setXfadeBadge(true);
  preloadTrack(peekNext());
  return true;
}

// Adds a track to Up Next after anything already hand-queued; true when it landed.
function queueSearchResult(track) {
  if (!track) return false;
  if (typeof filterGuard === 'function' && !filterGuard(track, currentSegment)) return false;
  const [visible] = visibleSavedTracks([track]);
  if (!visible) return false;
  if (_srPartyListener()) {
    showToast('Party mode: host controls playback');
    return false;
  }
  if (!currentSegment) {
    showToast('Nothing playing — use Play now');
    return false;
  }
  insertManualRun([trackMeta(visible)]);
  renderQueue();
  showToast('"' + (visible.title || '') + '" added to queue');
  return true;
}
