/* Curated playlists and the playlist page: the service's curated lists pinned in the sidebar, the
 * MY PLAYLISTS section (Liked Songs and the custom playlists), and the page that shows one list. */
/* global CONFIG, catalog, RararodVisibility, currentTrack, currentSegment, playerMode, showView,
   showToast, fmtDur, startPlaylist, queuePlaylist, getPlaylistShuffle, setPlaylistShuffle,
   playlistSegmentFor, filterReason, pushControlQueryState, visibleSavedTracks, getFavorites,
   getPlaylistNames, getPlaylist, savePlaylist, playlistIconFor, toggleFavorite, isFavorite,
   openPlaylistDotsMenu, sameTrack, libraryStatEvent, LIKED_SONGS */
/* exported CURATED_ORDER, _openPlaylist, curatedTracksFor, curatedTitle, fmtRuntime,
   loadCuratedPlaylists, _plEl, _plIconButton, _plCountText, _plRow, _plImageIcon, renderCurated,
   renderPlaylists, _plWirePage, _plPaintShuffle, _plTrackRow, openPlaylistPage,
   removeTrackFromPlaylistPage */
'use strict';

const CURATED_ORDER = ['staff-picks', 'just-added'];
const CURATED_TIMEOUT_MS = 10000;  // the catalogue re-check awaits this request: it must end
const CURATED_FALLBACK_TITLES = { 'staff-picks': 'Staff Picks', 'just-added': 'New Tracks' };
const CURATED_SUBTITLES = { 'staff-picks': 'Curated by Velquist' };

let _curated = null;        // the service's curated lists by id, or null
let _curatedRun = 0;        // only the newest request's answer is applied
let _openPlaylist = null;   // { name, tracks, options } of the playlist page last opened
let _plPageWired = false;

// ---------------------------------------------------------------------------------------------
// Curated lists
// ---------------------------------------------------------------------------------------------

// The catalogue tracks of a curated list, in its order (repeats kept, unknown uuids skipped).
function curatedTracksFor(id, lists = _curated, cat = (typeof catalog !== 'undefined' ? catalog : null)) {
  const list = lists && Object.prototype.hasOwnProperty.call(lists, id) ? lists[id] : null;
  if (!list || !Array.isArray(list.uuids) || !cat || !Array.isArray(cat.segments)) return [];
  const justAdded = id === 'just-added';
  const index = new Map();
  for (const segment of cat.segments) {
    for (const track of segment && Array.isArray(segment.tracks) ? segment.tracks : []) {
      if (!track || typeof track.uuid !== 'string' || !track.uuid) continue;
      if (!RararodVisibility.available(track)) continue;
      if (justAdded && !RararodVisibility.newTrack(segment, track)) continue;
      index.set(track.uuid.toLowerCase(), track);
    }
  }
  const out = [];
  for (const uuid of list.uuids) {
    const track = typeof uuid === 'string' ? index.get(uuid.toLowerCase()) : undefined;
    if (track) out.push(track);
  }
  return out;
}

function curatedTitle(id, lists = _curated) {
  const list = lists && Object.prototype.hasOwnProperty.call(lists, id) ? lists[id] : null;
  if (list && typeof list.title === 'string' && list.title) return list.title;
  return CURATED_FALLBACK_TITLES[id] || String(id);
}

// Total running time: "47m", or "1h 12m" from an hour on.
function fmtRuntime(tracks) {
  let seconds = 0;
  for (const t of Array.isArray(tracks) ? tracks : []) {
    const d = Number(t && t.duration);
    if (Number.isFinite(d) && d > 0) seconds += d;
  }
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return minutes + 'm';
  return Math.floor(minutes / 60) + 'h ' + (minutes % 60) + 'm';
}

async function loadCuratedPlaylists() {
  const run = ++_curatedRun;
  const controller = typeof AbortController === 'function' ? new AbortController() : null;
  const timer = setTimeout(() => { if (controller) controller.abort(); }, CURATED_TIMEOUT_MS);
  let lists = null;
  try {
    const res = await fetch(CONFIG.voteApi + '/rararod/curated?seasonal=1', {
      cache: 'no-store',
      signal: controller ? controller.signal : undefined,
    });
    if (!res.ok) throw new Error('HTTP ' + res.status);
    const doc = await res.json();
    if (doc && doc.ok === true && doc.playlists && typeof doc.playlists === 'object') lists = doc.playlists;
  } catch (_) {
    lists = null;  // missing, failing, slow or refusing: no curated section
  } finally {
    clearTimeout(timer);
  }
  if (run !== _curatedRun) return;
  _curated = lists;
  renderCurated();
}

const _PL_ICONS = {
  star: '<svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"><path d="M8 1.8l1.9 3.9 4.3.6-3.1 3 .7 4.3L8 11.6l-3.8 2 .7-4.3-3.1-3 4.3-.6z" fill="currentColor"/></svg>',
  sparkle: '<svg viewBox="0 0 16 16" width="16" height="16" aria-hidden="true"><path d="M8 1.5c.5 3.4 1.6 5.5 6.5 6.5-4.9 1-6 3.1-6.5 6.5-.5-3.4-1.6-5.5-6.5-6.5 4.9-1 6-3.1 6.5-6.5z" fill="currentColor"/></svg>',
  play: '<svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true"><path d="M5 3l8 5-8 5z" fill="currentColor"/></svg>',
  queue: '<svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true"><path d="M2 4h9M2 8h9M2 12h6M13 10v4M11 12h4" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/></svg>',
  dots: '<svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true"><circle cx="3.5" cy="8" r="1.4" fill="currentColor"/><circle cx="8" cy="8" r="1.4" fill="currentColor"/><circle cx="12.5" cy="8" r="1.4" fill="currentColor"/></svg>',
  shield: '<svg viewBox="0 0 16 16" width="11" height="11" aria-hidden="true"><path d="M8 1.5l5 2v4c0 3.2-2.1 5.6-5 7-2.9-1.4-5-3.8-5-7v-4z" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linejoin="round"/><path d="M5.5 8l1.8 1.8L10.8 6.3" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round"/></svg>',
  remove: '<svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true"><path d="M4 4l8 8M12 4l-8 8" stroke="currentColor" stroke-width="1.6" stroke-linecap="round"/></svg>',
};

function _plEl(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function _plIconButton(className, icon, title, label, onClick) {
  const b = _plEl('button', className);
  b.type = 'button';
  b.title = title;
  b.setAttribute('aria-label', label);
  b.insertAdjacentHTML('afterbegin', icon);  // constant markup
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    Promise.resolve(onClick(b)).catch((err) => console.warn('[VLQLibrary] playlist action failed:', err));
  });
  return b;
}

function _plCountText(n) {
  return n + (n === 1 ? ' TRACK' : ' TRACKS');
}

// A sidebar row: icon, then name over the count line, then its buttons.
function _plRow(id, icon, nameNodes, sub, buttons, onOpen) {
  const row = _plEl('div', 'seg-item');
  row.dataset.id = id;
  const text = _plEl('div', 'seg-text');
  const name = _plEl('div', 'seg-name');
  name.append(...nameNodes);
  text.append(name, _plEl('div', 'seg-sub', sub));
  row.append(icon, text, ...buttons);
  row.addEventListener('click', onOpen);
  if (typeof currentSegment !== 'undefined' && currentSegment && currentSegment.id === id) row.classList.add('active');
  return row;
}

function _plImageIcon(src) {
  const box = _plEl('div', 'seg-icon');
  const img = _plEl('img', 'seg-icon-img');
  img.src = src;
  img.alt = '';
  img.draggable = false;
  box.append(img);
  return box;
}

function renderCurated() {
  const section = document.getElementById('curated-section');
  const list = document.getElementById('curated-list');
  if (!list) return;
  list.replaceChildren();
  for (const id of CURATED_ORDER) {
    const tracks = curatedTracksFor(id);
    if (!tracks.length) continue;
    const title = curatedTitle(id);
    const icon = _plEl('div', 'seg-icon pl-curated-icon');
    icon.insertAdjacentHTML('afterbegin', id === 'just-added' ? _PL_ICONS.sparkle : _PL_ICONS.star);
    const play = _plIconButton('pl-play-btn', _PL_ICONS.play, 'Play ' + title, 'Play ' + title,
      () => startPlaylist(title, tracks, { curated: true }));
    const row = _plRow('pl-curated-' + id, icon,
      [document.createTextNode(title), _plEl('span', 'pl-vlq-tag', 'VLQ')],
      _plCountText(tracks.length) + ' · ' + fmtRuntime(tracks).toUpperCase(), [play],
      () => openPlaylistPage(title, curatedTracksFor(id), { curated: true, subtitle: CURATED_SUBTITLES[id] || '' }));
    row.classList.add('pl-curated');
    list.append(row);
  }
  if (section) section.classList.toggle('hidden', list.childElementCount === 0);
}

// ---------------------------------------------------------------------------------------------
// MY PLAYLISTS
// ---------------------------------------------------------------------------------------------

function renderPlaylists() {
  const list = document.getElementById('playlist-list');
  if (!list) return;
  list.replaceChildren();
  const liked = getFavorites();
  list.append(_plRow('pl-liked-songs', _plImageIcon('icons/heart.png'), [document.createTextNode(LIKED_SONGS)],
    _plCountText(visibleSavedTracks(liked).length), [
      _plIconButton('pl-play-btn', _PL_ICONS.play, 'Play Liked Songs', 'Play Liked Songs',
        () => startPlaylist(LIKED_SONGS, getFavorites())),
      _plIconButton('pl-queue-btn', _PL_ICONS.queue, 'Add to queue', 'Add Liked Songs to queue',
        () => queuePlaylist(LIKED_SONGS, getFavorites())),
    ], () => openPlaylistPage(LIKED_SONGS, getFavorites())));
  for (const name of getPlaylistNames()) {
    const stored = getPlaylist(name);
    list.append(_plRow('pl-' + name, _plImageIcon(playlistIconFor(name)), [document.createTextNode(name)],
      _plCountText(visibleSavedTracks(stored).length), [
        _plIconButton('pl-play-btn', _PL_ICONS.play, 'Play', 'Play playlist', () => startPlaylist(name, getPlaylist(name))),
        _plIconButton('pl-queue-btn', _PL_ICONS.queue, 'Add to queue', 'Add playlist to queue',
          () => queuePlaylist(name, getPlaylist(name))),
        _plIconButton('pl-menu-btn', _PL_ICONS.dots, 'Playlist menu', 'Playlist menu', (b) => openPlaylistDotsMenu(name, b)),
      ], () => openPlaylistPage(name, getPlaylist(name))));
  }
  // Logs its own failure; the control interface keeps its last lists then.
  if (typeof pushControlQueryState === 'function') pushControlQueryState();
}

// ---------------------------------------------------------------------------------------------
// Playlist page
// ---------------------------------------------------------------------------------------------

function _plWirePage() {
  if (_plPageWired) return;
  _plPageWired = true;
  const on = (id, handler) => {
    const el = document.getElementById(id);
    if (el) {
      el.addEventListener('click', () => {
        Promise.resolve(handler()).catch((e) => console.warn('[VLQLibrary] ' + id + ' failed:', e));
      });
    }
  };
  const shown = () => _openPlaylist || { name: '', tracks: [], options: {} };
  on('pl-page-back', () => showView('browse'));
  on('pl-page-return', () => showView('nowplaying'));
  on('pl-page-play', () => {
    const p = shown();
    return startPlaylist(p.name, visibleSavedTracks(p.tracks), p.options);
  });
  on('pl-page-queue', () => {
    const p = shown();
    return queuePlaylist(p.name, visibleSavedTracks(p.tracks), p.options);
  });
  on('pl-page-shuffle', () => {
    const p = shown();
    if (!p.name) return;
    setPlaylistShuffle(p.name, !getPlaylistShuffle(p.name));
    _plPaintShuffle(p.name);
  });
}

function _plPaintShuffle(name) {
  const btn = document.getElementById('pl-page-shuffle');
  if (!btn) return;
  const on = !!getPlaylistShuffle(name);
  btn.classList.toggle('on', on);
  btn.setAttribute('aria-pressed', on ? 'true' : 'false');
}

function _plTrackRow(name, track, index, options, context) {
  const row = _plEl('div', 'pl-track');
  row.dataset.file = typeof track.file === 'string' ? track.file : '';
  const reason = typeof filterReason === 'function' ? filterReason(track, context) || '' : '';
  if (reason) row.classList.add('filter-blocked');
  const glyph = _plEl('span', 'pl-track-glyph');
  glyph.insertAdjacentHTML('afterbegin', _PL_ICONS.play);
  const main = _plEl('div', 'pl-track-main');
  main.append(_plEl('div', 'pl-track-title', track.title || ''));
  if (reason) main.append(_plEl('div', 'filter-blocked-reason', reason));
  const artist = track.artist || '';
  const genre = track.genre || '';
  main.append(_plEl('div', 'pl-track-meta', artist + (artist && genre ? ' · ' : '') + genre));
  row.append(_plEl('span', 'pl-track-num', String(index + 1)), glyph, main, _plEl('span', 'pl-track-dur', fmtDur(track.duration)));
  if (!options.curated) {
    row.append(_plIconButton('pl-track-remove', _PL_ICONS.remove, 'Remove from playlist', 'Remove from playlist',
      () => removeTrackFromPlaylistPage(name, track)));
  }
  row.addEventListener('click', () => {
    const visible = visibleSavedTracks(_openPlaylist ? _openPlaylist.tracks : []);
    Promise.resolve(startPlaylist(name, visible, Object.assign({}, options, { startFile: track.file })))
      .catch((e) => console.warn('[VLQLibrary] playlist start failed:', e));
  });
  return row;
}

function openPlaylistPage(name, tracks, options = {}) {
  const opts = options && typeof options === 'object' ? options : {};
  _openPlaylist = { name, tracks, options: opts };
  const visible = visibleSavedTracks(tracks);
  const context = playlistSegmentFor(name, visible, opts);
  const nameEl = document.getElementById('pl-page-name');
  const list = document.getElementById('pl-page-list');
  if (!nameEl || !list) return;
  _plWirePage();
  nameEl.textContent = String(name);
  const count = document.getElementById('pl-page-count');
  if (count) {
    count.textContent = visible.length + (visible.length === 1 ? ' track' : ' tracks') +
      (opts.curated ? ' · ' + fmtRuntime(visible) : '');
  }
  const badge = document.getElementById('pl-page-badge');
  if (badge) {
    badge.replaceChildren();
    const show = !!(opts.curated && opts.subtitle);
    if (show) {
      badge.insertAdjacentHTML('afterbegin', _PL_ICONS.shield);
      badge.append(_plEl('span', '', String(opts.subtitle)));
    }
    badge.classList.toggle('hidden', !show);
  }
  const ret = document.getElementById('pl-page-return');
  if (ret) ret.classList.toggle('hidden', !(playerMode === 'live' || currentTrack));
  _plPaintShuffle(name);
  list.replaceChildren();
  if (!visible.length) {
    list.append(_plEl('div', 'queue-empty', 'This playlist is empty. Add songs with the “+” on the player.'));
  } else {
    visible.forEach((t, i) => list.append(_plTrackRow(name, t, i, opts, context)));
  }
  showView('playlist');
}

// Removes a track from the list the page shows: every entry of that identity (id, else file),
// so an entry stored under a file the service has since renamed goes too.
function removeTrackFromPlaylistPage(name, trackOrFile) {
  const track = typeof trackOrFile === 'string' ? { file: trackOrFile } : trackOrFile;
  if (!track) return;
  let fresh;
  if (name === LIKED_SONGS) {
    if (isFavorite(track)) toggleFavorite(track);
    fresh = getFavorites();
  } else {
    const stored = getPlaylist(name);
    const gone = stored.find((e) => sameTrack(e, track));
    fresh = stored;
    if (gone) {
      const kept = stored.filter((e) => !sameTrack(e, track));
      try {
        savePlaylist(name, kept);
        fresh = kept;
        libraryStatEvent('pl_remove', gone, name);
      } catch (e) {
        console.warn('[VLQLibrary] playlist write failed:', e);
        showToast('Could not save your library: ' + (e && e.message ? e.message : String(e)));
      }
      renderPlaylists();
    }
  }
  openPlaylistPage(name, fresh);
}
