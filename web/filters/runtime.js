/* The filter runtime: applies the listener's exclusions and saved Custom Segments to what plays.
 * It owns the per-account stores (`personalFilters`, `savedCustomSegments`), answers for every
 * track and playback context whether it may play (`filterReason`), re-filters the running queue
 * and playback when filters, the catalogue, the account or the party role change, stops cleanly
 * when nothing may play, starts saved Custom Segments and publishes `filterApp` for the filter
 * dialogs and the party client.
 *
 * Uses the player's state and steps shared by main.js's files (queue, jumpTo, startSegment, the
 * engine, …), `AUTH`, `RararodVisibility`, `FilterRules`, `CustomSegments`, `musicLibrary`, the
 * personal library's Trash and playlist names, and, when present, `FilterUI`, `vlqParty`,
 * `currentPlayPosMs` and the playlist page.
 */
/* global _callOptional, _isPartyListener, _manualQueueEnd:writable, _openPlaylist, _orderedMode, _pendingTitleTrack:writable, _playSelection, _takeRecheckTicket, _takeTicket,
  _visibleTracks, _wait, AUTH, buildOrderedQueue, buildShuffledQueue, catalog,
  currentPlayPosMs, currentSegment:writable, currentTrack:writable, CustomSegments, endPlayback, engine,
  FADE_IN_DUR, FADE_OUT_DUR, FilterRules, FilterUI, getPlaylistNames, getTrashBin,
  isPaused:writable, isPlaying:writable, jumpTo, musicLibrary, openPlaylistPage, peekNext,
  playerMode, preloadTrack, pushNowPlayingToOverlay, pushPlayStateToOverlay, queue:writable, queueIndex:writable,
  RararodVisibility, renderQueue, resetManualQueueRun, sameTrack, setPlayIcon, showToast, showView, startSegment */
/* exported filterRevision, personalFilters, savedCustomSegments, filterApp, filterAccount,
  filterReason, filterGuard, filteredTracks, filterContext, filterCanonical,
  filterPlaylistContext, filterPlaylistEntry, filterStopEmpty, filterUpdateControls,
  filterApplyPlayback, filterPlaySaved, _filterExempt, _filterTokenCache, _filterKnownAccount,
  _filterWasListener, _filterStorage, _filterEmptyRecord, _filterAccountOf, _filterLibraryTrack,
  _filterTrashTest, _filterReasonWith, _filterUi, _filterAvailableTracks, _filterSegmentTracks,
  _filterGenres, _filterValueCount, _filterCustomMatches, _filterSessionMatches,
  _filterRunningCustom, _filterRecomputePool, _filterRefreshViews, _filterStopAndDrop,
  _filterSave, _filterSaveCustom, _filterDuplicateCustom, _filterDeleteCustom,
  _filterOnCatalogUpdated, _filterOnPartyMode, _filterOnAuthChange, _filterOnStorage,
  _filterInit */
'use strict';

const FILTER_UNAVAILABLE_TEXT = 'This song is currently unavailable.';
const FILTER_CUSTOM_KEY_PREFIX = 'vlq_custom_segments_v1:';

// `var`: these are read by name from other scripts and looked up on the window.
// Moves on every re-filter and every stop for empty filters; a preload started under an older
// value is dropped (player/core.js).
var filterRevision = 0;

// Exempt track objects: an occurrence queued from a user playlist. An exemption belongs to that
// one object (or to a user playlist context), never to a catalogue uuid.
const _filterExempt = new WeakSet();

// The account of the last token decoded, so that asking for every track stays cheap.
const _filterTokenCache = { token: null, account: null };
let _filterKnownAccount = null;
let _filterWasListener = false;

// Page storage, reached at every call: a storage that cannot be reached fails that call only.
const _filterStorage = {
  getItem: (key) => window.localStorage.getItem(key),
  setItem: (key, value) => window.localStorage.setItem(key, value),
};

function _filterAccountOf(record) {
  if (!record || typeof record !== 'object') return null;
  const { provider, providerId } = record;
  if (provider === undefined || provider === null || provider === '') return null;
  if (providerId === undefined || providerId === null || providerId === '') return null;
  return String(provider) + ':' + String(providerId);
}

// The signed-in account's key: provider and provider id from the access token's payload, else
// from the stored user record, else "signed-out".
function filterAccount() {
  let token = null;
  let user = null;
  try {
    token = typeof AUTH !== 'undefined' && AUTH ? AUTH.getToken() : null;
    user = typeof AUTH !== 'undefined' && AUTH ? AUTH.getUser() : null;
  } catch (_) { /* no session to read */ }
  if (typeof token === 'string' && token) {
    if (_filterTokenCache.token !== token) {
      let account = null;
      try {
        const part = token.split('.')[1] || '';
        const b64 = part.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((part.length + 3) % 4);
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        account = _filterAccountOf(JSON.parse(new TextDecoder().decode(bytes)));
      } catch (_) { /* not a readable token: fall back to the user record */ }
      _filterTokenCache.token = token;
      _filterTokenCache.account = account;
    }
    if (_filterTokenCache.account) return _filterTokenCache.account;
  }
  return _filterAccountOf(user) || 'signed-out';
}

var personalFilters = FilterRules.create({ storage: _filterStorage, getAccount: filterAccount });
var savedCustomSegments = CustomSegments.create({ storage: _filterStorage, getAccount: filterAccount });

function _filterEmptyRecord() {
  return FilterRules.clean({});
}

// --- what may play ---

// The catalogue's own object for a track (saved entries and queued copies carry only its id).
function _filterLibraryTrack(track) {
  if (!track) return null;
  const lib = typeof musicLibrary !== 'undefined' ? musicLibrary : null;
  if (!lib || typeof lib.canonical !== 'function') return null;
  try {
    return lib.canonical(track) || null;
  } catch (_) {
    return null;
  }
}

// A test for Trash that reads the stored list once for a whole batch of tracks.
function _filterTrashTest() {
  if (typeof getTrashBin !== 'function' || typeof sameTrack !== 'function') return () => false;
  let bin;
  try {
    bin = getTrashBin();
  } catch (_) {
    return () => false;
  }
  if (!bin.length) return () => false;
  return (track) => bin.some((entry) => sameTrack(entry, track));
}

function filterContext(segment, track) {
  const exempt = !!(segment && segment.isUserPlaylist) || (!!track && typeof track === 'object' && _filterExempt.has(track));
  const current = typeof currentSegment !== 'undefined' ? currentSegment : null;
  const sameSession = !!segment && !!current && segment.id === current.id && !segment.isPlaylist;
  return {
    global: exempt ? [] : personalFilters.global(),
    advanced: exempt ? _filterEmptyRecord() : personalFilters.advanced(),
    session: sameSession ? personalFilters.session() : _filterEmptyRecord(),
    include: segment && segment.includeFilters ? segment.includeFilters : null,
  };
}

function _filterReasonWith(track, segment, inTrash) {
  if (!track) return FILTER_UNAVAILABLE_TEXT;
  if (track.isLive) return '';
  const canon = _filterLibraryTrack(track);
  if (!canon || !RararodVisibility.available(canon)) return FILTER_UNAVAILABLE_TEXT;
  if (_isPartyListener()) return '';
  const options = filterContext(segment, track);
  options.trashed = inTrash(canon);
  return FilterRules.reason(canon, options);
}

// Why the track may not play in the segment (the current one by default); '' when it may.
function filterReason(track, segment = currentSegment) {
  return _filterReasonWith(track, segment, _filterTrashTest());
}

// `filterReason` with its text shown; false when the track may not play.
function filterGuard(track, segment = currentSegment) {
  const reason = filterReason(track, segment);
  if (!reason) return true;
  showToast(reason);
  return false;
}

// The visible tracks of the list that may play in the segment.
function filteredTracks(tracks, segment = currentSegment) {
  const inTrash = _filterTrashTest();
  return _visibleTracks(tracks).filter((t) => !_filterReasonWith(t, segment, inTrash));
}

// The catalogue track; an exempt queued occurrence gives an exempt copy, so the exemption
// survives when the queue is rebuilt from catalogue objects.
function filterCanonical(track) {
  const canon = _filterLibraryTrack(track);
  if (!canon || !_filterExempt.has(track)) return canon;
  const copy = Object.assign({}, canon);
  _filterExempt.add(copy);
  return copy;
}

function filterPlaylistContext(name, options) {
  const curated = !!(options && options.curated);
  let names = [];
  try {
    names = typeof getPlaylistNames === 'function' ? getPlaylistNames() : [];
  } catch (_) {
    names = [];
  }
  return { isPlaylist: true, isUserPlaylist: !curated && names.includes(name) };
}

function filterPlaylistEntry(track) {
  const copy = Object.assign({}, track);
  _filterExempt.add(copy);
  return copy;
}

// --- the catalogue as the filters see it ---

// Every available catalogue track once (by id), in catalogue order.
function _filterAvailableTracks() {
  const cat = typeof catalog !== 'undefined' ? catalog : null;
  if (!cat || !Array.isArray(cat.segments)) return [];
  const seen = new Set();
  const out = [];
  for (const seg of cat.segments) {
    for (const t of seg && Array.isArray(seg.tracks) ? seg.tracks : []) {
      if (!t || !RararodVisibility.available(t)) continue;
      const key = typeof t.uuid === 'string' && t.uuid ? t.uuid.toLowerCase() : t.file;
      if (seen.has(key)) continue;
      seen.add(key);
      out.push(t);
    }
  }
  return out;
}

function _filterSegmentTracks() {
  const seg = currentSegment;
  return seg && Array.isArray(seg.tracks) ? _visibleTracks(seg.tracks) : [];
}

// [genre id, label] pairs; the label is the genre text of the last track seen with that id.
function _filterGenres(tracks) {
  const labels = new Map();
  for (const t of Array.isArray(tracks) ? tracks : _filterAvailableTracks()) {
    const id = t ? FilterRules.genreId(t.genre) : '';
    if (id) labels.set(id, String(t.genre).trim());
  }
  return Array.from(labels).sort((a, b) => a[1].localeCompare(b[1]));
}

function _filterValueCount(record) {
  return FilterRules.dimensions.reduce((n, dim) => n + (Array.isArray(record[dim]) ? record[dim].length : 0), 0);
}

// Available tracks passing the global exclusions, Trash and the criteria (no session). A song
// the catalogue lists in two segments (one file, an id in each) is one match: its first copy
// that passes.
function _filterCustomMatches(criteria) {
  const include = FilterRules.clean(criteria);
  const inTrash = _filterTrashTest();
  const options = { global: personalFilters.global(), advanced: personalFilters.advanced(), include };
  const files = new Set();
  return _filterAvailableTracks().filter((t) => {
    if (FilterRules.reason(t, Object.assign({ trashed: inTrash(t) }, options))) return false;
    if (typeof t.file !== 'string' || !t.file) return true;
    if (files.has(t.file)) return false;
    files.add(t.file);
    return true;
  });
}

// The current segment's visible tracks passing everything but with this session record.
function _filterSessionMatches(record) {
  const seg = currentSegment;
  if (!seg) return [];
  const session = FilterRules.clean(record);
  const inTrash = _filterTrashTest();
  return _filterSegmentTracks().filter((t) => {
    const options = filterContext(seg, t);
    options.session = session;
    options.trashed = inTrash(t);
    return !FilterRules.reason(t, options);
  });
}

// The pseudo-segment a saved Custom Segment plays as.
function _filterRunningCustom(saved) {
  return {
    id: 'custom-' + saved.id,
    presetId: saved.id,
    name: saved.name,
    tracks: _filterCustomMatches(saved.includeFilters),
    includeFilters: saved.includeFilters,
    isCustom: true,
  };
}

// A running Custom Segment's pool follows the global filters and the catalogue (its own
// criteria stay those it was started with).
function _filterRecomputePool() {
  if (currentSegment && currentSegment.isCustom) {
    currentSegment.tracks = _filterCustomMatches(currentSegment.includeFilters);
  }
}

// --- controls and views ---

function _filterUi() {
  return typeof FilterUI !== 'undefined' && FilterUI ? FilterUI : null;
}

function filterUpdateControls() {
  const seg = currentSegment;
  const applies = !!seg && !seg.isPlaylist && playerMode !== 'live' && !_isPartyListener();
  const btn = document.getElementById('btn-segment-filters');
  if (btn) {
    const count = applies ? _filterValueCount(personalFilters.session()) : 0;
    const label = 'Filter this segment' + (count > 0 ? ' (' + count + ' exclusions)' : '');
    btn.classList.toggle('hidden', !applies);
    btn.classList.toggle('has-filters', count > 0);
    btn.title = label;
    btn.setAttribute('aria-label', label);
  }
  const edit = document.getElementById('btn-edit-custom');
  if (edit) {
    const show = applies && !!seg.isCustom && !!savedCustomSegments.get(seg.presetId);
    edit.classList.toggle('hidden', !show);
  }
  const ui = _filterUi();
  const grid = document.getElementById('segment-cards');
  const cat = typeof catalog !== 'undefined' ? catalog : null;
  // Only a grid the catalogue's cards are drawn in (the Live Radio card always leads it).
  if (!ui || !grid || !cat || !grid.querySelector('.seg-card-live')) return;
  try {
    if (!grid.querySelector('.seg-card-custom, .custom-seg-card')) {
      if (typeof ui.appendCreateCard === 'function') ui.appendCreateCard(grid);
    } else if (typeof ui.updateCustomCards === 'function') {
      ui.updateCustomCards();
    }
  } catch (e) {
    console.warn('[VLQLibrary] Custom Segment cards could not be drawn:', e);
  }
}

// The controls, the open playlist page and the open search results, after a filter change.
function _filterRefreshViews() {
  filterUpdateControls();
  _callOptional('refreshSegmentCounts');
  const page = document.getElementById('view-playlist');
  if (typeof _openPlaylist !== 'undefined' && _openPlaylist && typeof openPlaylistPage === 'function' &&
      page && !page.classList.contains('hidden')) {
    _callOptional('openPlaylistPage', _openPlaylist.name, _openPlaylist.tracks, _openPlaylist.options);
  }
  const input = document.getElementById('tb-search-input');
  if (input) input.dispatchEvent(new Event('input'));
}

// --- stopping and re-filtering playback ---

const FILTER_EMPTY_TITLE = 'No songs match these filters';
const FILTER_EMPTY_ARTIST = 'Edit your filters to continue';

// Stops playback because nothing may play. False when a newer choice of what plays came first.
// `texts` ({title, artist}) replace the now-playing texts of the empty filters.
async function filterStopEmpty(texts) {
  const ticket = _takeTicket();
  filterRevision += 1;
  const shown = texts && typeof texts === 'object' ? texts : { title: FILTER_EMPTY_TITLE, artist: FILTER_EMPTY_ARTIST };
  const done = await endPlayback({
    ticket, reason: 'filters_changed', clearQueue: true, title: shown.title, artist: shown.artist,
  });
  if (!done) return false;
  filterUpdateControls();
  return true;
}

// Re-applies the filters to the running queue and playback. `recheck`: the catalogue changed,
// which is not a new choice of what plays (an operation waiting meanwhile then starts again from
// the re-checked state instead of giving up).
async function filterApplyPlayback(options) {
  const recheck = !!(options && options.recheck);
  const passes = (t) => !!t && !filterReason(t, currentSegment);
  if (currentSegment && currentSegment.isUserPlaylist && playerMode !== 'live' &&
      (!currentTrack || passes(currentTrack)) && queue.every(passes)) {
    filterUpdateControls();
    return;
  }
  filterRevision += 1;
  const generation = filterRevision;
  const moved = () => filterRevision !== generation;
  // Live Radio and shared playback are not filtered: a change must not cancel their own starts,
  // so no selection is taken for them.
  if (playerMode === 'live' || _isPartyListener() || !currentSegment) {
    filterUpdateControls();
    return;
  }
  if (recheck) _takeRecheckTicket(); else _takeTicket();

  const wasRunning = isPlaying && !isPaused;
  const oldQueue = queue.slice();
  const oldEnd = _manualQueueEnd;
  const crossfading = !!engine.isCrossfading || !!_pendingTitleTrack;
  const posMs = typeof currentPlayPosMs === 'function' ? currentPlayPosMs() : (Number(engine._pos) || 0) * 1000;
  const positionS = Number.isFinite(posMs) ? posMs / 1000 : 0;
  const current = currentTrack;
  // The entry of the track being heard: during a crossfade the pointer already holds the
  // incoming track while the outgoing one is still current.
  let currentAt = queueIndex;
  if (current && oldQueue[queueIndex] !== current) {
    const found = queueIndex > 0 && oldQueue[queueIndex - 1] === current ? queueIndex - 1 : oldQueue.indexOf(current);
    if (found >= 0) currentAt = found;
  }

  // The kept queue, in the old order, as catalogue tracks (exemptions kept).
  const kept = [];
  const keptAt = new Array(oldQueue.length).fill(-1);
  let keptEnd = -1;
  oldQueue.forEach((t, i) => {
    if (!passes(t)) return;
    const canon = filterCanonical(t);
    if (!canon) return;
    keptAt[i] = kept.length;
    kept.push(canon);
    if (i <= oldEnd) keptEnd = kept.length - 1;
  });
  const allowed = passes(current);

  let resume = false;
  if (crossfading) {
    try { await engine.stop(); } catch (_) { /* the engine logs its own failures */ }
    _pendingTitleTrack = null;
    resume = allowed;
  } else {
    try { await engine.invalidatePreload(); } catch (_) { /* nothing was preloaded */ }
  }
  if (moved()) return;

  queue = kept;
  _manualQueueEnd = keptEnd;
  const currentKept = currentAt >= 0 && currentAt < keptAt.length ? keptAt[currentAt] : -1;

  if (!crossfading && allowed && currentKept >= 0) {
    queueIndex = currentKept;
    currentTrack = queue[currentKept];
    renderQueue();
    preloadTrack(peekNext());
    filterUpdateControls();
    return;
  }

  if (!crossfading) {
    engine.softFadeOut(FADE_OUT_DUR());
    await _wait((FADE_OUT_DUR() + 0.06) * 1000);
    if (moved()) return;
    try { await engine.stop(); } catch (_) { /* the engine logs its own failures */ }
    if (moved()) return;
  }

  let target = resume ? currentKept : -1;
  if (target < 0) {
    resume = false;
    for (let i = Math.max(0, allowed ? currentAt : currentAt + 1); i < oldQueue.length; i++) {
      if (keptAt[i] >= 0) {
        target = keptAt[i];
        break;
      }
    }
  }
  if (target < 0) {
    const tracks = Array.isArray(currentSegment.tracks) ? currentSegment.tracks : [];
    queue = _orderedMode ? buildOrderedQueue(tracks, currentSegment) : buildShuffledQueue(tracks, currentSegment);
    resetManualQueueRun();
    target = 0;
  }
  if (!queue.length) {
    await filterStopEmpty();
    return;
  }

  await jumpTo(target);
  if (moved()) return;
  if (resume && positionS > 0) {
    try { await engine.seekTo(positionS); } catch (_) { /* the engine reports a failed seek itself */ }
    if (moved()) return;
  }
  if (!wasRunning) {
    engine.pause();
    isPlaying = false;
    isPaused = true;
    setPlayIcon(false);
    // The sound may not have started before the pause, and the overlays wait for it to show a
    // new track: they show the entry at once, where the page stands.
    if (!(resume && positionS > 0)) pushNowPlayingToOverlay(currentTrack, true);
    pushPlayStateToOverlay(false);
  } else {
    engine.softFadeIn(FADE_IN_DUR());
  }
  filterUpdateControls();
}

// Stops as for empty filters, then leaves the segment; nothing was filtered away, so the
// now-playing area is left empty. False when something newer started.
async function _filterStopAndDrop() {
  if (!(await filterStopEmpty({ title: '', artist: '' }))) return false;
  currentSegment = null;
  filterUpdateControls();
  return true;
}

// --- saving and playing ---

// Stores a change of exclusions (errors reach the caller before anything else happens), then
// re-applies the filters and refreshes the views.
async function _filterSave(store, affectsPool) {
  store();
  if (affectsPool) _filterRecomputePool();
  const applied = filterApplyPlayback();
  _filterRefreshViews();
  await applied;
}

async function filterPlaySaved(id) {
  const saved = savedCustomSegments.get(id);
  if (!saved) {
    showToast('This saved segment no longer exists.');
    return false;
  }
  if (_isPartyListener()) {
    showToast('Leave shared playback to play your Custom Segment.');
    return false;
  }
  const segment = _filterRunningCustom(saved);
  const session = personalFilters.session();
  const before = currentSegment;
  const counter = _playSelection;
  personalFilters.resetSession();
  let started = false;
  try {
    started = (await startSegment(segment)) === true;
  } catch (e) {
    console.warn('[VLQLibrary] Custom Segment start failed:', e);
  }
  if (!started && currentSegment === before && _playSelection === counter + 1) {
    personalFilters.setSession(session);
  }
  filterUpdateControls();
  return started;
}

async function _filterSaveCustom(id, name, criteria, play, openedFor, color) {
  if (openedFor !== undefined && openedFor !== null && openedFor !== filterAccount()) {
    throw new Error('Your account changed. Reopen the Custom Segment builder.');
  }
  const saved = savedCustomSegments.save({ id, name, includeFilters: criteria, color });
  filterUpdateControls();
  if (play) await filterPlaySaved(saved.id);
  else showToast('Custom Segment saved.');
  return saved;
}

function _filterDuplicateCustom(id) {
  const copy = savedCustomSegments.duplicate(id);
  filterUpdateControls();
  showToast('Custom Segment duplicated.');
  return copy;
}

function _filterDeleteCustom(id) {
  const playing = !!currentSegment && !!currentSegment.isCustom && currentSegment.presetId === id;
  savedCustomSegments.remove(id);
  filterUpdateControls();
  showToast(playing ? 'Segment deleted. Current playback continues.' : 'Custom Segment deleted.');
}

var filterApp = Object.freeze({
  languages: () => FilterRules.languages(_filterAvailableTracks()),
  sessionLanguages: () => FilterRules.languages(_filterSegmentTracks()),
  genres: (tracks) => _filterGenres(tracks),
  sessionGenres: () => _filterGenres(_filterSegmentTracks()),
  sourceText: () => (_filterAvailableTracks().some((t) => t._filterSource === 'live')
    ? 'Song tags update with your library.'
    : 'Extra song tags are not available yet. Genre filtering is available.'),
  customMatches: (criteria) => _filterCustomMatches(criteria),
  getGlobal: () => personalFilters.global(),
  getAdvanced: () => personalFilters.advanced(),
  getSession: () => personalFilters.session(),
  getCurrent: () => currentSegment,
  getPresets: () => savedCustomSegments.list(),
  getPreset: (id) => savedCustomSegments.get(id),
  account: () => filterAccount(),
  sessionMatches: (record) => _filterSessionMatches(record),
  saveGlobal: (genres) => _filterSave(() => personalFilters.setGlobal(genres), true),
  saveAdvanced: (record) => _filterSave(() => personalFilters.setAdvanced(record), true),
  saveLanguages: (languages) => _filterSave(() => {
    const advanced = personalFilters.advanced();
    advanced.language = Array.isArray(languages) ? languages : [];
    personalFilters.setAdvanced(advanced);
  }, true),
  saveSession: (record) => _filterSave(() => personalFilters.setSession(record), false),
  saveCustom: (id, name, criteria, play, openedFor, color) => _filterSaveCustom(id, name, criteria, play, openedFor, color),
  playSaved: (id) => filterPlaySaved(id),
  duplicateCustom: (id) => _filterDuplicateCustom(id),
  deleteCustom: (id) => _filterDeleteCustom(id),
  hasFilters: () => personalFilters.hasFilters() || !!(currentSegment && currentSegment.isCustom),
  notify: (message) => showToast(message),
});

// --- reactions to the page's events ---

function _filterOnCatalogUpdated() {
  const seg = currentSegment;
  if (seg && seg.isCustom) {
    _filterRecomputePool();
  } else if (seg && !seg.isPlaylist && catalog && Array.isArray(catalog.segments)) {
    const fresh = catalog.segments.find((s) => s && s.id === seg.id);
    if (fresh) currentSegment = fresh;
  }
  // Re-filter only when the new catalogue leaves something in the queue that may not play: a
  // re-check that changed nothing for the filters must not cut into a crossfade or a fade.
  const passes = (t) => !filterReason(t, currentSegment);
  if (playerMode !== 'live' && currentSegment && !((!currentTrack || passes(currentTrack)) && queue.every(passes))) {
    filterApplyPlayback({ recheck: true }).catch((e) => console.warn('[VLQLibrary] re-filter failed:', e));
  }
  _filterRefreshViews();
  const ui = _filterUi();
  if (ui && typeof ui.refresh === 'function') {
    try { ui.refresh(); } catch (e) { console.warn('[VLQLibrary] filter dialog refresh failed:', e); }
  }
}

function _filterOnPartyMode() {
  const listener = _isPartyListener();
  const left = _filterWasListener && !listener;
  _filterWasListener = listener;
  if (left) {
    personalFilters.resetSession();
    _filterStopAndDrop().then((done) => {
      if (!done) return;
      showView('browse');
      showToast('Personal filters restored. Choose a segment to continue.');
    }).catch((e) => console.warn('[VLQLibrary] leaving shared playback failed:', e));
  }
  filterUpdateControls();
}

function _filterOnAuthChange() {
  const account = filterAccount();
  const changed = account !== _filterKnownAccount;
  _filterKnownAccount = account;
  personalFilters.sync();
  savedCustomSegments.sync(true);
  if (!changed) {
    filterUpdateControls();
    return;
  }
  const ui = _filterUi();
  if (ui && typeof ui.close === 'function') {
    try { ui.close(); } catch (_) { /* the dialog is gone */ }
  }
  _filterStopAndDrop()
    .then(() => _filterRefreshViews())
    .catch((e) => console.warn('[VLQLibrary] account change failed:', e));
}

// Another window of the page changed the saved Custom Segments.
function _filterOnStorage(event) {
  if (!event || typeof event.key !== 'string' || !event.key.startsWith(FILTER_CUSTOM_KEY_PREFIX)) return;
  savedCustomSegments.sync(true);
  filterUpdateControls();
}

function _filterInit() {
  _filterKnownAccount = filterAccount();
  _filterWasListener = _isPartyListener();
  window.addEventListener('rararod-catalog-updated', () => _filterOnCatalogUpdated());
  window.addEventListener('rararod-party-mode', () => _filterOnPartyMode());
  window.addEventListener('rararod-auth-change', () => _filterOnAuthChange());
  window.addEventListener('storage', (event) => _filterOnStorage(event));
  const filters = document.getElementById('btn-segment-filters');
  if (filters) {
    filters.addEventListener('click', () => {
      const ui = _filterUi();
      if (ui && typeof ui.openSession === 'function') ui.openSession();
    });
  }
  const edit = document.getElementById('btn-edit-custom');
  if (edit) {
    edit.addEventListener('click', () => {
      const ui = _filterUi();
      const seg = currentSegment;
      const saved = seg && seg.isCustom ? savedCustomSegments.get(seg.presetId) : null;
      if (ui && saved && typeof ui.openCustom === 'function') ui.openCustom(saved);
    });
  }
  filterUpdateControls();
}

_filterInit();
