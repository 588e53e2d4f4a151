/* Personal library: liked songs, the never-play list and named playlists in page storage, their
 * dialogs and menus, share codes, and the now-playing action row (heart, plus, dots). */
/* global musicLibrary, RararodVisibility, CONFIG, AUTH, currentTrack, currentSegment,
   playerMode, showToast, doAdvance, filterApplyPlayback, PL_SHUFFLE_KEY, filterCanonical, statsHook,
   renderPlaylists, openPlaylistPage, _openPlaylist, liveCatalogTrackByUuid, _radioData,
   updateLiveVoteButtons, burstIfLiked, openArtistProfile, openReportModal, showView,
   liveCardTrack, modalOpened, modalClosed, refreshSegmentCounts */
/* exported LIKED_SONGS, textWellFormed, textChars, cutChars, limitNameInput, _libStoredNames, _libNameKey, _libNameKeys,
   _libFoundKey, _libShuffleKeysOf, _libMenuTrack, trackMeta, sameTrack, visibleSavedTracks, getFavorites, saveFavorites,
   getTrashBin, saveTrashBin, getPlaylistNames, savePlaylistNames, getPlaylist, savePlaylist,
   getPlaylistColor, playlistIconFor, isFavorite, isInTrash, toggleFavorite, trashTrack,
   addToPlaylist, reconcileSavedTracks, reconcileSavedLists, playlistNameError, renameNameCheck,
   importPlaylistName, shapeImportCode, importCodeLength, openCreatePlaylistModal,
   openConfirmDeleteModal, deletePlaylist, openRenamePlaylistModal, renamePlaylist, openDotsMenu,
   closeDotsMenu, openPlaylistDotsMenu, closePlaylistDotsMenu, sharePlaylist, openImportCodeModal,
   initCreatePlaylistModal, initConfirmDeleteModal, initRenamePlaylistModal, updateActionButtons,
   initActionRow, libraryStatEvent, _libTrackCount, _libReservedKeyName, _libCleanName, _libReadJson, _libReadList,
   _libShuffleKey, _libReadShuffleMap, _libWriteAll, _libRedraw, _libStorageFailed,
   _libPlaylistViewShown, _libArtistTitleKey, _libEl, _libOpen, _libClose, _libOnClick,
   _libBackdropCloses, _libMake, _libCloseCreate, _libConfirmCreate, _libCloseDelete,
   _libCloseRename, _libRenameError, _libSubmitRename, _libMenuItem, _libBuildDotsMenu,
   _libBuildPlaylistMenu, _libPost, _libToken, _libErrorText, _libCloseShare, _libBuildShareModal,
   _libShareText, _libShareError, _libCopyCode, _libBuildImportModal, _libImportBusy,
   _libStoreImport, _libSubmitImport, _libInLive, _libLiveData, _libLiveTrack, _libBurst, _libHeart,
   _libPlus, _libDots, _libMenuFocusBack */
'use strict';

const LIKED_SONGS = 'Liked Songs';
const LIB_FAVORITES_KEY = 'vlq_favorites';
const LIB_TRASH_KEY = 'vlq_trash';
const LIB_NAMES_KEY = 'vlq_playlist_names';
const LIB_LIST_PREFIX = 'vlq_pl_';
const LIB_COLOR_PREFIX = 'vlq_pl_color_';
const LIB_SHUFFLE_KEY_FALLBACK = 'vlq_pl_shuffle';
const PLAYLIST_NAME_MAX = 40;
const IMPORT_SUFFIX_KEEP = 36;          // characters of a colliding imported name kept before " (n)"
const IMPORTED_NAME = 'Imported playlist';
const SHARE_REQUEST_TIMEOUT_MS = 15000;  // a share or import request that never ends still settles
const LIB_STORAGE_ERROR = 'Could not save your library: ';

// ---------------------------------------------------------------------------------------------
// Saved tracks and identity (pure)
// ---------------------------------------------------------------------------------------------

// The saved form of any track: exactly the six members, each of its type.
function trackMeta(track) {
  const t = track && typeof track === 'object' ? track : {};
  const text = (v) => (typeof v === 'string' ? v : '');
  const duration = Number(t.duration);
  return {
    file: text(t.file),
    title: text(t.title),
    artist: text(t.artist),
    genre: text(t.genre),
    duration: Number.isFinite(duration) && duration > 0 ? duration : 0,
    uuid: typeof t.uuid === 'string' && t.uuid ? t.uuid.toLowerCase() : null,
  };
}

// One track: equal ids when both have one, else equal files.
function sameTrack(a, b) {
  if (!a || !b) return false;
  if (a.uuid && b.uuid) return String(a.uuid).toLowerCase() === String(b.uuid).toLowerCase();
  return typeof a.file === 'string' && a.file !== '' && a.file === b.file;
}

// The playable catalogue tracks of a saved list; entries the catalogue no longer holds (or that
// are not available now) drop out here and stay in storage.
function visibleSavedTracks(list) {
  const out = [];
  const lib = typeof musicLibrary !== 'undefined' ? musicLibrary : null;
  const canon = typeof filterCanonical === 'function'
    ? filterCanonical
    : (t) => (lib && typeof lib.canonical === 'function' ? lib.canonical(t) : null);
  for (const entry of Array.isArray(list) ? list : []) {
    if (!entry || typeof entry !== 'object') continue;
    const track = canon(entry);
    if (track && RararodVisibility.available(track)) out.push(track);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Names and codes (pure)
// ---------------------------------------------------------------------------------------------

// Names whose storage key would collide with the shuffle map or another playlist's colour key.
function _libReservedKeyName(name) {
  return name === 'shuffle' || name.startsWith('color_');
}

// The error text for a new playlist's name, or '' when it may be used.
function playlistNameError(name) {
  if (!name) return 'Enter a playlist name.';
  if (_libReservedKeyName(name)) return 'That name is reserved.';
  return '';
}

// The text with every lone surrogate (half of a character, as a cut inside a pair leaves it)
// replaced by U+FFFD, which is what page storage and the back end make of it anyway.
function textWellFormed(text) {
  return String(text).replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
}

// The characters of the text as a person sees them: grapheme clusters, so a joined emoji, a flag or
// a letter with its marks counts once and is never cut apart (code points where the page has no
// segmenter).
const _libGraphemes = typeof Intl !== 'undefined' && typeof Intl.Segmenter === 'function'
  ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null;

function textChars(text) {
  const s = String(text);
  return _libGraphemes ? Array.from(_libGraphemes.segment(s), (g) => g.segment) : Array.from(s);
}

// The first `max` characters (whole characters, never half of one) of the well-formed text.
function cutChars(text, max) {
  const chars = textChars(textWellFormed(text));
  return chars.length <= max ? chars.join('') : chars.slice(0, max).join('');
}

// Holds a name box to `max` characters as it is typed or pasted into: what goes past the limit is
// dropped from the text just put in (before the caret), so the name already there stays whole.
function limitNameInput(input, max) {
  if (!input || input.__vlqNameLimit) return;
  input.__vlqNameLimit = true;
  input.removeAttribute('maxlength');
  input.addEventListener('input', (e) => {
    if (e.isComposing) return;
    const value = textWellFormed(input.value);
    const chars = textChars(value);
    if (chars.length <= max && value === input.value) return;
    let kept = chars;
    if (chars.length > max) {
      const caretAt = input.selectionStart === null ? value.length : input.selectionStart;
      let caret = 0;
      let units = 0;
      while (caret < chars.length && units < caretAt) units += chars[caret++].length;
      const over = chars.length - max;
      kept = caret >= over ? chars.slice(0, caret - over).concat(chars.slice(caret)) : chars.slice(0, max);
      caret = Math.min(Math.max(caret - over, 0), max);
      input.value = kept.join('');
      const at = kept.slice(0, caret).join('').length;
      try { input.setSelectionRange(at, at); } catch (_) { /* not focused */ }
      return;
    }
    input.value = value;
  });
}

function _libCleanName(raw) {
  return cutChars(String(raw === undefined || raw === null ? '' : raw).trim(), PLAYLIST_NAME_MAX);
}

// Checks a rename: { name } to rename to, { unchanged: true }, or { error }.
function renameNameCheck(oldName, input, names) {
  const name = _libCleanName(input);
  if (!name) return { error: 'Enter a playlist name.' };
  if (name === oldName) return { unchanged: true };
  if (name === LIKED_SONGS || _libReservedKeyName(name)) return { error: 'That name is reserved.' };
  if ((names || []).some((n) => n === name && n !== oldName)) return { error: 'A playlist with that name already exists.' };
  return { name };
}

// The name an imported playlist is stored under: never one that exists, never a reserved one.
function importPlaylistName(rawName, names) {
  let base = typeof rawName === 'string' ? _libCleanName(rawName) : '';
  if (!base || _libReservedKeyName(base)) base = IMPORTED_NAME;
  const taken = new Set(names || []);
  if (!taken.has(base)) return base;
  for (let n = 2; n <= 99; n++) {
    const candidate = cutChars(base, IMPORT_SUFFIX_KEEP) + ' (' + n + ')';
    if (!taken.has(candidate)) return candidate;
  }
  // All 98 suffixes are taken: keep counting, cutting the base so the name stays within bounds.
  for (let n = 100; ; n++) {
    const suffix = ' (' + n + ')';
    const candidate = cutChars(base, PLAYLIST_NAME_MAX - suffix.length) + suffix;
    if (!taken.has(candidate)) return candidate;
  }
}

// A share code as typed into the import box, reshaped to XXXX-XXXX.
function shapeImportCode(raw) {
  const chars = String(raw || '').toUpperCase().replace(/[^A-Z2-9]/g, '');
  if (chars.length <= 4) return chars;
  return chars.slice(0, 4) + '-' + chars.slice(4, 8);
}

function importCodeLength(code) {
  return String(code || '').replace(/-/g, '').length;
}

// ---------------------------------------------------------------------------------------------
// Storage
// ---------------------------------------------------------------------------------------------

function _libReadJson(key) {
  try {
    const raw = localStorage.getItem(key);
    return raw === null ? null : JSON.parse(raw);
  } catch (_) {
    return null;
  }
}

function _libReadList(key) {
  const v = _libReadJson(key);
  return Array.isArray(v) ? v.filter((e) => e && typeof e === 'object' && !Array.isArray(e)) : [];
}

function _libShuffleKey() {
  return typeof PL_SHUFFLE_KEY === 'string' ? PL_SHUFFLE_KEY : LIB_SHUFFLE_KEY_FALLBACK;
}

function _libReadShuffleMap() {
  const v = _libReadJson(_libShuffleKey());
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

// Applies several writes as one: [key, text] sets, [key, null] removes. When one throws (storage
// full) every key already touched gets its old value back and the error goes on to the caller.
function _libWriteAll(changes) {
  const done = [];
  try {
    for (const [key, value] of changes) {
      const before = localStorage.getItem(key);
      if (value === null) localStorage.removeItem(key);
      else localStorage.setItem(key, value);
      done.push([key, before]);
    }
  } catch (e) {
    for (const [key, before] of done.reverse()) {
      try {
        localStorage.removeItem(key);  // frees the new value's space first
        if (before !== null) localStorage.setItem(key, before);
      } catch (_) { /* nothing more can be done */ }
    }
    throw e;
  }
}

function getFavorites() { return _libReadList(LIB_FAVORITES_KEY); }
function getTrashBin() { return _libReadList(LIB_TRASH_KEY); }

// The names list as stored. A release that cut names inside a character could store half of
// one; the page reads such a name well formed (getPlaylistNames).
function _libStoredNames() {
  const v = _libReadJson(LIB_NAMES_KEY);
  return Array.isArray(v) ? v.filter((n) => typeof n === 'string' && n) : [];
}

function getPlaylistNames() {
  const out = [];
  for (const raw of _libStoredNames()) {
    const n = textWellFormed(raw);
    if (!out.includes(n)) out.push(n);
  }
  return out;
}

// Where a name-keyed value is written: under the well-formed name, the only form a storage key
// keeps (a key holding half a character comes back with U+FFFD in its place after a restart).
function _libNameKey(prefix, name) {
  return prefix + textWellFormed(name);
}

// Where a name-keyed value may be found: its own key, then the keys written under a stored name
// that carried half a character and reads as this name (kept as they are until the playlist is
// written again).
function _libNameKeys(prefix, name) {
  const own = _libNameKey(prefix, name);
  const keys = [own];
  if (own.includes('\uFFFD')) {
    for (const raw of _libStoredNames()) {
      const key = prefix + raw;
      if (key !== own && !keys.includes(key) && textWellFormed(raw) === textWellFormed(name)) keys.push(key);
    }
  }
  return keys;
}

// The first of the name's keys that holds something, or null.
function _libFoundKey(prefix, name) {
  for (const key of _libNameKeys(prefix, name)) {
    try {
      if (localStorage.getItem(key) !== null) return key;
    } catch (_) {
      return null;
    }
  }
  return null;
}

function getPlaylist(name) {
  const key = _libFoundKey(LIB_LIST_PREFIX, name);
  return key === null ? [] : _libReadList(key);
}

function saveFavorites(list) { localStorage.setItem(LIB_FAVORITES_KEY, JSON.stringify(list)); }
function saveTrashBin(list) { localStorage.setItem(LIB_TRASH_KEY, JSON.stringify(list)); }
function savePlaylistNames(names) { localStorage.setItem(LIB_NAMES_KEY, JSON.stringify(names)); }
function savePlaylist(name, list) { localStorage.setItem(_libNameKey(LIB_LIST_PREFIX, name), JSON.stringify(list)); }

function getPlaylistColor(name) {
  try {
    const key = _libFoundKey(LIB_COLOR_PREFIX, name);
    return (key !== null && localStorage.getItem(key)) || 'orange';
  } catch (_) {
    return 'orange';
  }
}

// Every playlist shows the orange icon, whatever its colour key holds.
function playlistIconFor(_name) {
  return 'icons/playlist-orange.png';
}

function isFavorite(track) {
  return !!track && getFavorites().some((e) => sameTrack(e, track));
}

function isInTrash(track) {
  return !!track && getTrashBin().some((e) => sameTrack(e, track));
}

// ---------------------------------------------------------------------------------------------
// Changes
// ---------------------------------------------------------------------------------------------

// Records one library telemetry event for a track that has a file and is not live.
function libraryStatEvent(kind, track, playlist) {
  if (typeof statsHook !== 'function' || !track || !track.file || track.isLive) return;
  const fields = { file: track.file };
  if (playlist !== undefined) fields.pl = playlist;
  fields.uuid = track.uuid || null;
  try {
    statsHook((client) => client.track(kind, fields));
  } catch (_) { /* telemetry never gets in the way */ }
}

function _libRedraw() {
  if (typeof renderPlaylists === 'function') {
    try { renderPlaylists(); } catch (e) { console.warn('[VLQLibrary] playlist redraw failed:', e); }
  }
  // Don't Play Again changes what the segments can play.
  if (typeof refreshSegmentCounts === 'function') {
    try { refreshSegmentCounts(); } catch (e) { console.warn('[VLQLibrary] segment counts failed:', e); }
  }
}

function _libStorageFailed(e) {
  console.warn('[VLQLibrary] library write failed:', e);
  showToast(LIB_STORAGE_ERROR + (e && e.message ? e.message : String(e)));
}

// Likes or unlikes a track; true when it is liked afterwards.
function toggleFavorite(track) {
  if (!track) return false;
  const favs = getFavorites();
  const liked = favs.some((e) => sameTrack(e, track));
  try {
    saveFavorites(liked ? favs.filter((e) => !sameTrack(e, track)) : favs.concat([trackMeta(track)]));
  } catch (e) {
    _libStorageFailed(e);
    return liked;
  }
  libraryStatEvent(liked ? 'unlike' : 'like', track);
  updateActionButtons();
  _libRedraw();
  return !liked;
}

// Never play again: lists the track and skips away from it with a hard cut.
function trashTrack(track) {
  if (!track) return;
  closeDotsMenu();
  if (!isInTrash(track)) {
    try {
      saveTrashBin(getTrashBin().concat([trackMeta(track)]));
    } catch (e) {
      _libStorageFailed(e);
      return;
    }
    libraryStatEvent('trash', track);
  }
  _libRedraw();
  if (!currentTrack || !sameTrack(currentTrack, track)) return;
  // The playing track leaves the queue wherever it stands in it, and playback moves on to the
  // next track that may play (or stops when none is left), as after any other filter change.
  const moveOn = typeof filterApplyPlayback === 'function' ? filterApplyPlayback
    : typeof doAdvance === 'function' ? () => doAdvance(false) : null;
  if (moveOn) Promise.resolve(moveOn()).catch((e) => console.warn('[VLQLibrary] skip after trash failed:', e));
}

// Adds a track to a playlist (creating it); true when stored.
function addToPlaylist(name, track) {
  const err = playlistNameError(name);
  if (err) {
    showToast(err);
    return false;
  }
  const list = getPlaylist(name);
  const added = !list.some((e) => sameTrack(e, track));
  const names = getPlaylistNames();
  const changes = [];
  if (added) changes.push([_libNameKey(LIB_LIST_PREFIX, name), JSON.stringify(list.concat([trackMeta(track)]))]);
  if (!names.includes(name)) changes.push([LIB_NAMES_KEY, JSON.stringify(names.concat([name]))]);
  try {
    _libWriteAll(changes);
  } catch (e) {
    _libStorageFailed(e);
    return false;
  }
  if (added) libraryStatEvent('pl_add', track, name);
  _libRedraw();
  showToast('Added to "' + name + '"');
  return true;
}

// The shuffle map's keys that belong to the name (its own, and one stored with half a character
// that reads as it).
function _libShuffleKeysOf(shuffle, name) {
  const own = textWellFormed(name);
  return Object.keys(shuffle).filter((k) => k === name || textWellFormed(k) === own);
}

function deletePlaylist(name) {
  const entries = getPlaylist(name);
  const shuffle = _libReadShuffleMap();
  const gone = textWellFormed(name);
  const changes = [[LIB_NAMES_KEY, JSON.stringify(getPlaylistNames().filter((n) => n !== gone))]];
  for (const key of _libNameKeys(LIB_LIST_PREFIX, name)) changes.push([key, null]);
  for (const key of _libNameKeys(LIB_COLOR_PREFIX, name)) changes.push([key, null]);
  const shuffleKeys = _libShuffleKeysOf(shuffle, name);
  if (shuffleKeys.length) {
    for (const k of shuffleKeys) delete shuffle[k];
    changes.push([_libShuffleKey(), JSON.stringify(shuffle)]);
  }
  try {
    _libWriteAll(changes);
  } catch (e) {
    _libStorageFailed(e);
    return false;
  }
  for (const t of entries) libraryStatEvent('pl_remove', t, name);
  // The page of a playlist that no longer exists is not left open to play or shuffle it.
  if (typeof _openPlaylist !== 'undefined' && _openPlaylist && textWellFormed(_openPlaylist.name) === gone &&
      !(_openPlaylist.options && _openPlaylist.options.curated) && _libPlaylistViewShown() &&
      typeof showView === 'function') {
    showView('browse');
  }
  _libRedraw();
  showToast('"' + name + '" deleted');
  return true;
}

function _libPlaylistViewShown() {
  const view = document.getElementById('view-playlist');
  return !!view && !view.classList.contains('hidden');
}

// Moves every name-keyed store to the new name: everything is written under the new name before
// anything under the old one goes, and a failed write leaves the old playlist whole. Throws then.
function renamePlaylist(oldName, newName) {
  const entries = getPlaylist(oldName);
  const colorKey = _libFoundKey(LIB_COLOR_PREFIX, oldName);
  const color = colorKey === null ? null : localStorage.getItem(colorKey);
  const shuffle = _libReadShuffleMap();
  const oldShuffleKeys = _libShuffleKeysOf(shuffle, oldName).filter((k) => k !== newName);
  const hasShuffle = oldShuffleKeys.length > 0;
  const old = textWellFormed(oldName);
  const names = getPlaylistNames().map((n) => (n === old ? newName : n));
  const withNew = Object.assign({}, shuffle);
  if (hasShuffle) withNew[newName] = shuffle[oldShuffleKeys.includes(oldName) ? oldName : oldShuffleKeys[0]];
  const withoutOld = Object.assign({}, withNew);
  for (const k of oldShuffleKeys) delete withoutOld[k];

  const newListKey = _libNameKey(LIB_LIST_PREFIX, newName);
  const newColorKey = _libNameKey(LIB_COLOR_PREFIX, newName);
  const changes = [[newListKey, JSON.stringify(entries)]];
  if (color !== null) changes.push([newColorKey, color]);
  if (hasShuffle) changes.push([_libShuffleKey(), JSON.stringify(withNew)]);
  changes.push([LIB_NAMES_KEY, JSON.stringify(names)]);
  for (const key of _libNameKeys(LIB_LIST_PREFIX, oldName)) if (key !== newListKey) changes.push([key, null]);
  for (const key of _libNameKeys(LIB_COLOR_PREFIX, oldName)) if (key !== newColorKey) changes.push([key, null]);
  if (hasShuffle) changes.push([_libShuffleKey(), JSON.stringify(withoutOld)]);
  _libWriteAll(changes);

  for (const t of entries) {
    libraryStatEvent('pl_remove', t, oldName);
    libraryStatEvent('pl_add', t, newName);
  }
  if (typeof currentSegment !== 'undefined' && currentSegment && currentSegment.isPlaylist &&
      currentSegment.name === oldName) {
    currentSegment.name = newName;
    currentSegment.id = 'pl-' + newName.toLowerCase().replace(/\s+/g, '-');
    const heading = document.getElementById('np-seg-name');
    if (heading) heading.textContent = newName;
  }
  if (typeof _openPlaylist !== 'undefined' && _openPlaylist && _openPlaylist.name === oldName &&
      _libPlaylistViewShown() && typeof openPlaylistPage === 'function') {
    openPlaylistPage(newName, getPlaylist(newName));
  }
  _libRedraw();
  showToast('Renamed to "' + newName + '"');
}

// ---------------------------------------------------------------------------------------------
// Self-healing against a new catalogue
// ---------------------------------------------------------------------------------------------

function _libArtistTitleKey(t) {
  const artist = typeof t.artist === 'string' ? t.artist : '';
  const title = typeof t.title === 'string' ? t.title : '';
  if (!artist && !title) return null;
  return (artist + ' ' + title).toLowerCase();
}

// Heals saved lists against a catalogue: `lists` maps a name to its entries; answers the lists
// that changed, as new arrays (the given ones are left untouched).
function reconcileSavedLists(lists, cat) {
  const byId = new Map();
  const byFile = new Map();
  const byArtistTitle = new Map();
  for (const seg of cat && Array.isArray(cat.segments) ? cat.segments : []) {
    for (const t of seg && Array.isArray(seg.tracks) ? seg.tracks : []) {
      if (!t || typeof t !== 'object') continue;
      if (typeof t.uuid === 'string' && t.uuid && !byId.has(t.uuid.toLowerCase())) byId.set(t.uuid.toLowerCase(), t);
      if (typeof t.file === 'string' && t.file) byFile.set(t.file, t);
      const key = _libArtistTitleKey(t);
      if (key !== null) byArtistTitle.set(key, t);
    }
  }
  const moves = cat && cat.moves && typeof cat.moves === 'object' ? cat.moves : {};
  const moved = (file) => {
    if (typeof file !== 'string' || !Object.prototype.hasOwnProperty.call(moves, file)) return null;
    const id = moves[file];
    return typeof id === 'string' ? byId.get(id.toLowerCase()) || null : null;
  };

  const changed = {};
  for (const [name, list] of Object.entries(lists)) {
    let dirty = false;
    const healed = (Array.isArray(list) ? list : []).map((entry) => {
      if (!entry || typeof entry !== 'object') return entry;
      let track;
      const out = Object.assign({}, entry);
      if (entry.uuid) {
        track = byId.get(String(entry.uuid).toLowerCase());
        if (!track) return entry;
      } else {
        const key = _libArtistTitleKey(entry);
        track = byFile.get(entry.file) || (key !== null ? byArtistTitle.get(key) : null) || moved(entry.file);
        if (!track) return entry;
        if (track.uuid) out.uuid = track.uuid;
      }
      for (const k of ['file', 'title', 'artist', 'genre', 'duration']) {
        if (track[k] !== undefined && out[k] !== track[k]) out[k] = track[k];
      }
      if (['uuid', 'file', 'title', 'artist', 'genre', 'duration'].some((k) => out[k] !== entry[k])) {
        dirty = true;
        return out;
      }
      return entry;
    });
    if (dirty) changed[name] = healed;
  }
  return changed;
}

// Heals Liked Songs, the never-play list and every playlist; writes only the lists that changed,
// all or none.
function reconcileSavedTracks(cat) {
  try {
    const lists = { [LIB_FAVORITES_KEY]: getFavorites(), [LIB_TRASH_KEY]: getTrashBin() };
    for (const name of getPlaylistNames()) lists[_libNameKey(LIB_LIST_PREFIX, name)] = getPlaylist(name);
    const changed = reconcileSavedLists(lists, cat);
    _libWriteAll(Object.entries(changed).map(([key, list]) => [key, JSON.stringify(list)]));
  } catch (e) {
    console.warn('[VLQLibrary] reconcileSavedTracks failed:', e);
  }
}

// ---------------------------------------------------------------------------------------------
// Dialog helpers
// ---------------------------------------------------------------------------------------------

function _libEl(id) {
  return document.getElementById(id);
}

// Shows a dialog with focus in it (on `focusTo` when given); closing gives focus back.
function _libOpen(modal, focusTo) {
  if (!modal) return;
  modal.classList.add('open');
  if (typeof modalOpened === 'function') modalOpened(modal, focusTo);
}

function _libClose(modal) {
  if (!modal || !modal.classList.contains('open')) return;
  modal.classList.remove('open');
  if (typeof modalClosed === 'function') modalClosed(modal);
}

function _libOnClick(id, handler) {
  const el = _libEl(id);
  if (el) el.addEventListener('click', handler);
}

// A click on the dark backdrop itself (not inside the box) closes the dialog.
function _libBackdropCloses(modal, close) {
  if (!modal) return;
  modal.addEventListener('click', (e) => { if (e.target === modal) close(); });
}

function _libMake(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

const _LIB_PLAYLIST_GLYPH = '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M2 4h8M2 8h8M2 12h5" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/><circle cx="12" cy="11.5" r="1.8" fill="none" stroke="currentColor" stroke-width="1.4"/><path d="M13.8 11.5V4.5l1.7.8" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round"/></svg>';

// ---------------------------------------------------------------------------------------------
// Create / add-to-playlist dialog
// ---------------------------------------------------------------------------------------------

let _libCreateTrack = null;

function _libCloseCreate() {
  _libClose(_libEl('create-playlist-modal'));
  _libCreateTrack = null;
}

// "1 track", "2 tracks".
function _libTrackCount(n) {
  return n + (n === 1 ? ' track' : ' tracks');
}

function openCreatePlaylistModal(track) {
  const modal = _libEl('create-playlist-modal');
  if (!modal || !track) return;
  _libCreateTrack = track;
  const nameEl = _libEl('cpm-track-name');
  if (nameEl) nameEl.textContent = track.title ? String(track.title) : 'this track';
  const input = _libEl('cpm-name-input');
  if (input) input.value = '';
  const box = _libEl('cpm-existing');
  const names = getPlaylistNames();
  if (box) {
    box.replaceChildren();
    for (const name of names) {
      const item = _libMake('button', 'cpm-existing-item');
      item.type = 'button';
      item.insertAdjacentHTML('afterbegin', _LIB_PLAYLIST_GLYPH);
      item.append(_libMake('span', 'cpm-existing-name', name),
        _libMake('span', 'cpm-existing-count', _libTrackCount(getPlaylist(name).length)));
      item.addEventListener('click', () => {
        const t = _libCreateTrack;
        _libCloseCreate();
        if (t) addToPlaylist(name, t);
      });
      box.append(item);
    }
  }
  const label = _libEl('cpm-new-label');
  if (label) label.classList.toggle('hidden', names.length === 0);
  _libOpen(modal, input);
}

function _libConfirmCreate() {
  const input = _libEl('cpm-name-input');
  const name = _libCleanName(input ? input.value : '');
  if (!name || !_libCreateTrack) return;
  const err = playlistNameError(name);
  if (err) {
    showToast(err);  // the dialog has no error line: it stays open for another name
    return;
  }
  if (addToPlaylist(name, _libCreateTrack)) _libCloseCreate();
}

function initCreatePlaylistModal() {
  const modal = _libEl('create-playlist-modal');
  if (!modal) return;
  _libOnClick('cpm-confirm', _libConfirmCreate);
  _libOnClick('cpm-cancel', _libCloseCreate);
  _libOnClick('cpm-close', _libCloseCreate);
  _libBackdropCloses(modal, _libCloseCreate);
  const input = _libEl('cpm-name-input');
  limitNameInput(input, PLAYLIST_NAME_MAX);
  if (input) {
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); _libConfirmCreate(); }
      if (e.key === 'Escape') { e.preventDefault(); _libCloseCreate(); }
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Delete dialog
// ---------------------------------------------------------------------------------------------

let _libDeleteName = null;

function _libCloseDelete() {
  _libClose(_libEl('confirm-delete-modal'));
  _libDeleteName = null;
}

function openConfirmDeleteModal(name) {
  const modal = _libEl('confirm-delete-modal');
  if (!modal || !name) return;
  _libDeleteName = name;
  const nameEl = _libEl('cdm-playlist-name');
  if (nameEl) nameEl.textContent = name;
  _libOpen(modal);
}

function initConfirmDeleteModal() {
  const modal = _libEl('confirm-delete-modal');
  if (!modal) return;
  _libOnClick('cdm-confirm', () => {
    const name = _libDeleteName;
    _libCloseDelete();
    if (name) deletePlaylist(name);
  });
  _libOnClick('cdm-cancel', _libCloseDelete);
  _libOnClick('cdm-close', _libCloseDelete);
  _libBackdropCloses(modal, _libCloseDelete);
}

// ---------------------------------------------------------------------------------------------
// Rename dialog
// ---------------------------------------------------------------------------------------------

let _libRenameName = null;

function _libCloseRename() {
  _libClose(_libEl('rename-playlist-modal'));
  _libRenameName = null;
}

function _libRenameError(text) {
  const err = _libEl('rpm-error');
  if (err) err.textContent = text;
}

function openRenamePlaylistModal(name) {
  const modal = _libEl('rename-playlist-modal');
  if (!modal || !name || name === LIKED_SONGS) return;
  _libRenameName = name;
  _libRenameError('');
  const input = _libEl('rpm-name-input');
  if (input) input.value = name;
  _libOpen(modal, input);
  if (input && document.activeElement === input) input.select();
}

function _libSubmitRename() {
  const oldName = _libRenameName;
  const input = _libEl('rpm-name-input');
  if (!oldName || !input) return;
  const check = renameNameCheck(oldName, input.value, getPlaylistNames());
  if (check.unchanged) {
    _libCloseRename();
    return;
  }
  if (check.error) {
    _libRenameError(check.error);
    return;
  }
  try {
    renamePlaylist(oldName, check.name);
  } catch (e) {
    // Nothing under the old name was touched: the dialog stays open for another try.
    console.warn('[VLQLibrary] rename failed:', e);
    _libRenameError(LIB_STORAGE_ERROR + (e && e.message ? e.message : String(e)));
    return;
  }
  _libCloseRename();
}

function initRenamePlaylistModal() {
  const modal = _libEl('rename-playlist-modal');
  if (!modal) return;
  _libOnClick('rpm-confirm', _libSubmitRename);
  _libOnClick('rpm-cancel', _libCloseRename);
  _libOnClick('rpm-close', _libCloseRename);
  _libBackdropCloses(modal, _libCloseRename);
  const input = _libEl('rpm-name-input');
  limitNameInput(input, PLAYLIST_NAME_MAX);
  if (input) {
    input.addEventListener('input', () => _libRenameError(''));
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); _libSubmitRename(); }
      if (e.key === 'Escape') { e.preventDefault(); _libCloseRename(); }
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Track menu and playlist menu
// ---------------------------------------------------------------------------------------------

let _libDotsMenu = null;
let _libDotsTrack = null;
let _libPlMenu = null;
let _libPlMenuName = null;
let _libDotsAnchor = null;
let _libPlMenuAnchor = null;

function _libMenuItem(id, text, className, onClick) {
  const b = _libMake('button', className || '', text);
  b.type = 'button';
  b.id = id;
  b.addEventListener('click', onClick);
  return b;
}

// The track the menu acts on. For Live Radio it is what the card shows at the moment of the
// click: the song on air may have changed since the menu opened.
function _libMenuTrack() {
  const t = _libDotsTrack;
  if (t && t.isLive && _libInLive() && typeof liveCardTrack === 'function') return liveCardTrack();
  return t;
}

function _libBuildDotsMenu() {
  if (_libDotsMenu) return _libDotsMenu;
  const menu = _libMake('div', 'dots-menu');
  menu.id = 'dots-menu';
  menu.setAttribute('role', 'menu');
  menu.append(
    _libMenuItem('dots-artist', 'View Artist Profile', '', () => {
      const t = _libMenuTrack();
      closeDotsMenu();
      if (t && typeof openArtistProfile === 'function') openArtistProfile(t);
    }),
    _libMenuItem('dots-report', 'Report Issue', '', () => {
      const t = _libMenuTrack();
      closeDotsMenu();
      if (t && typeof openReportModal === 'function') openReportModal(t);
    }),
    _libMenuItem('dots-trash', "Don't Play Again", 'dots-danger', () => {
      const t = _libDotsTrack;
      if (t) trashTrack(t);
      else closeDotsMenu();
    }),
  );
  document.body.append(menu);
  document.addEventListener('click', (e) => {
    if (!menu.classList.contains('open')) return;
    const dots = _libEl('action-dots');
    if (menu.contains(e.target) || (dots && dots.contains(e.target))) return;
    closeDotsMenu();
  }, true);
  _libDotsMenu = menu;
  return menu;
}

// A menu that closes with focus on one of its items gives it back to the button it opened from.
function _libMenuFocusBack(menu, anchor) {
  if (!menu || !menu.contains(document.activeElement)) return;
  if (anchor && anchor.isConnected) anchor.focus();
}

function closeDotsMenu() {
  if (_libDotsMenu) {
    _libDotsMenu.classList.remove('open');
    _libMenuFocusBack(_libDotsMenu, _libDotsAnchor);
  }
  _libDotsTrack = null;
}

function openDotsMenu(track, anchor) {
  if (!track || !anchor) return;
  const menu = _libBuildDotsMenu();
  const show = {
    'dots-artist': !!(track.artist && typeof openArtistProfile === 'function'),
    'dots-report': typeof openReportModal === 'function',
    'dots-trash': !track.isLive,
  };
  if (!Object.values(show).some(Boolean)) return;
  for (const [id, on] of Object.entries(show)) {
    const item = menu.querySelector('#' + id);
    if (item) item.hidden = !on;
  }
  _libDotsTrack = track;
  _libDotsAnchor = anchor;
  const rect = anchor.getBoundingClientRect();
  menu.style.left = Math.round(rect.left) + 'px';
  menu.style.top = Math.round(rect.top - 8) + 'px';
  menu.classList.add('open');
  // Opens upwards: moved by its own height once it has been laid out.
  requestAnimationFrame(() => {
    menu.style.top = Math.round(rect.top - 8 - menu.offsetHeight) + 'px';
  });
}

function _libBuildPlaylistMenu() {
  if (_libPlMenu) return _libPlMenu;
  const menu = _libMake('div', 'dots-menu');
  menu.id = 'playlist-dots-menu';
  menu.setAttribute('role', 'menu');
  const act = (fn) => () => {
    const name = _libPlMenuName;
    closePlaylistDotsMenu();
    if (name) fn(name);
  };
  menu.append(
    _libMenuItem('pl-dots-share', 'Share', '', act((n) => { sharePlaylist(n); })),
    _libMenuItem('pl-dots-rename', 'Rename', '', act(openRenamePlaylistModal)),
    _libMenuItem('pl-dots-delete', 'Delete', 'dots-danger', act(openConfirmDeleteModal)),
  );
  document.body.append(menu);
  document.addEventListener('click', (e) => {
    if (!menu.classList.contains('open')) return;
    if (menu.contains(e.target)) return;
    if (e.target && typeof e.target.closest === 'function' && e.target.closest('.pl-menu-btn')) return;
    closePlaylistDotsMenu();
  }, true);
  _libPlMenu = menu;
  return menu;
}

function closePlaylistDotsMenu() {
  if (_libPlMenu) {
    _libPlMenu.classList.remove('open');
    _libMenuFocusBack(_libPlMenu, _libPlMenuAnchor);
  }
  _libPlMenuName = null;
}

function openPlaylistDotsMenu(name, anchor) {
  if (!name || !anchor) return;
  const menu = _libBuildPlaylistMenu();
  _libPlMenuName = name;
  _libPlMenuAnchor = anchor;
  const rect = anchor.getBoundingClientRect();
  menu.style.left = Math.round(rect.left - 110) + 'px';
  menu.style.top = Math.round(rect.bottom + 4) + 'px';
  menu.classList.add('open');
}

// ---------------------------------------------------------------------------------------------
// Share codes
// ---------------------------------------------------------------------------------------------

// POSTs a JSON body to the service; answers { ok, data } with an unreadable body read as {}.
// Rejects on a network failure or when no answer came within the time limit.
async function _libPost(path, body) {
  const controller = typeof AbortController === 'function' ? new AbortController() : null;
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    if (controller) controller.abort();
  }, SHARE_REQUEST_TIMEOUT_MS);
  try {
    const res = await fetch(CONFIG.voteApi + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      signal: controller ? controller.signal : undefined,
    });
    let data = {};
    try {
      const parsed = await res.json();
      if (parsed && typeof parsed === 'object') data = parsed;
    } catch (_) { /* an unreadable answer reads as empty */ }
    return { ok: res.ok, data };
  } catch (e) {
    if (timedOut) throw new Error('the service did not answer in time');
    throw e;
  } finally {
    clearTimeout(timer);
  }
}

function _libToken() {
  try {
    return typeof AUTH !== 'undefined' && AUTH && typeof AUTH.getToken === 'function' ? AUTH.getToken() || null : null;
  } catch (_) {
    return null;
  }
}

function _libErrorText(e) {
  return 'Network error: ' + (e && e.message ? e.message : String(e));
}

let _libShareModal = null;
let _libShareRun = 0;

function _libCloseShare() {
  _libShareRun += 1;
  _libClose(_libShareModal);
}

function _libBuildShareModal() {
  if (_libShareModal) return _libShareModal;
  const modal = _libMake('div', 'modal-overlay share-modal');
  modal.id = 'share-modal';
  const box = _libMake('div', 'modal-box');
  const close = _libMake('button', 'modal-close', '✕');
  close.type = 'button';
  close.id = 'share-close';
  close.title = 'Close';
  const body = _libMake('div', 'share-body');
  body.id = 'share-body';
  const actions = _libMake('div', 'modal-actions');
  const done = _libMake('button', 'modal-btn modal-btn-confirm', 'DONE');
  done.type = 'button';
  done.id = 'share-done';
  actions.append(done);
  box.append(close, _libMake('div', 'modal-title', 'SHARE PLAYLIST'), body, actions);
  modal.append(box);
  document.body.append(modal);
  close.addEventListener('click', _libCloseShare);
  done.addEventListener('click', _libCloseShare);
  _libShareModal = modal;
  return modal;
}

function _libShareText(before, name, after) {
  const p = _libMake('p', 'modal-text');
  p.append(before, _libMake('strong', '', name), after);
  return p;
}

function _libShareError(body, text) {
  body.replaceChildren(_libMake('p', 'modal-error share-error', text || 'Something went wrong.'));
}

function _libCopyCode(button, codeEl, code) {
  const selectCode = () => {
    const range = document.createRange();
    range.selectNodeContents(codeEl);
    const sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(range);
  };
  const clip = typeof navigator !== 'undefined' ? navigator.clipboard : null;
  if (!clip || typeof clip.writeText !== 'function') {
    selectCode();
    return;
  }
  clip.writeText(code).then(() => {
    button.textContent = 'COPIED ✓';
    button.classList.add('copied');
    setTimeout(() => {
      button.textContent = 'COPY CODE';
      button.classList.remove('copied');
    }, 1500);
  }).catch(() => selectCode());
}

async function sharePlaylist(name) {
  const tracks = visibleSavedTracks(getPlaylist(name));
  if (!tracks.length) {
    showToast('Playlist is empty');
    return;
  }
  const token = _libToken();
  if (!token) {
    showToast('Sign in to share playlists');
    return;
  }
  const modal = _libBuildShareModal();
  const body = _libEl('share-body');
  const run = ++_libShareRun;
  body.replaceChildren(_libShareText('Creating code for ', name, '…'));
  _libOpen(modal);

  let answer;
  try {
    answer = await _libPost('/auth/rararod/playlist-share/create', { token, name, tracks });
  } catch (e) {
    if (run === _libShareRun) _libShareError(body, _libErrorText(e));
    return;
  }
  if (run !== _libShareRun) return;
  const { ok, data } = answer;
  if (!ok || data.ok !== true || typeof data.code !== 'string' || !data.code) {
    _libShareError(body, typeof data.error === 'string' && data.error ? data.error : 'Could not create share code.');
    return;
  }
  const code = data.code;
  const codeEl = _libMake('div', 'share-code-value', code);
  codeEl.id = 'share-code-value';
  const copy = _libMake('button', 'modal-btn modal-btn-confirm share-copy', 'COPY CODE');
  copy.type = 'button';
  copy.id = 'share-copy';
  copy.addEventListener('click', () => _libCopyCode(copy, codeEl, code));
  const row = _libMake('div', 'share-code-row');
  row.append(codeEl, copy);
  body.replaceChildren(
    _libShareText('Share this code with a friend. They paste it in their Vuzaroz app to get a copy of ', name, '.'),
    row,
  );
  const expires = data.expiresAt ? new Date(data.expiresAt) : null;
  if (expires && !Number.isNaN(expires.getTime())) {
    const when = expires.toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
    body.append(_libMake('p', 'modal-text share-expiry', 'Code expires ' + when + '.'));
  }
}

let _libImportModal = null;
let _libImporting = false;
let _libImportRun = 0;  // raised by every opening and closing: an answer for an earlier one is dropped

function _libBuildImportModal() {
  if (_libImportModal) return _libImportModal;
  const modal = _libMake('div', 'modal-overlay import-code-modal');
  modal.id = 'import-code-modal';
  const box = _libMake('div', 'modal-box');
  const close = _libMake('button', 'modal-close', '✕');
  close.type = 'button';
  close.id = 'ic-close';
  close.title = 'Close';
  const input = _libMake('input', 'modal-input ic-input');
  input.id = 'ic-input';
  input.type = 'text';
  input.placeholder = 'XXXX-XXXX';
  input.maxLength = 9;
  input.autocomplete = 'off';
  input.spellcheck = false;
  const error = _libMake('p', 'modal-error');
  error.id = 'ic-error';
  const actions = _libMake('div', 'modal-actions');
  const cancel = _libMake('button', 'modal-btn modal-btn-cancel', 'CANCEL');
  cancel.type = 'button';
  cancel.id = 'ic-cancel';
  const submit = _libMake('button', 'modal-btn modal-btn-confirm', 'IMPORT');
  submit.type = 'button';
  submit.id = 'ic-submit';
  actions.append(cancel, submit);
  box.append(close, _libMake('div', 'modal-title', 'IMPORT PLAYLIST'),
    _libMake('p', 'modal-text', 'Paste a share code from a friend to add their playlist to your library.'),
    input, error, actions);
  modal.append(box);
  document.body.append(modal);
  const closeIt = () => {
    _libImportRun += 1;
    _libImportBusy(false);
    _libClose(modal);
  };
  close.addEventListener('click', closeIt);
  cancel.addEventListener('click', closeIt);
  _libBackdropCloses(modal, closeIt);
  input.addEventListener('input', () => {
    const shaped = shapeImportCode(input.value);
    if (input.value !== shaped) input.value = shaped;
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); _libSubmitImport(); }
    if (e.key === 'Escape') { e.preventDefault(); closeIt(); }
  });
  submit.addEventListener('click', () => { _libSubmitImport(); });
  _libImportModal = modal;
  return modal;
}

function openImportCodeModal() {
  const modal = _libBuildImportModal();
  _libImportRun += 1;
  _libImportBusy(false);
  const input = _libEl('ic-input');
  input.value = '';
  _libEl('ic-error').textContent = '';
  _libOpen(modal, input);
}

function _libImportBusy(busy) {
  const submit = _libEl('ic-submit');
  _libImporting = busy;
  if (!submit) return;
  submit.disabled = busy;
  submit.textContent = busy ? 'IMPORTING…' : 'IMPORT';
}

// Stores an imported playlist under a free name; answers that name. Throws when storage fails,
// with nothing written.
function _libStoreImport(rawName, tracks) {
  const names = getPlaylistNames();
  const name = importPlaylistName(rawName, names);
  const entries = tracks.map(trackMeta).filter((t) => t.uuid || t.file);
  _libWriteAll([
    [_libNameKey(LIB_LIST_PREFIX, name), JSON.stringify(entries)],
    [LIB_NAMES_KEY, JSON.stringify(names.concat([name]))],
  ]);
  for (const t of entries) libraryStatEvent('pl_add', t, name);
  return name;
}

async function _libSubmitImport() {
  if (_libImporting) return;
  const input = _libEl('ic-input');
  const error = _libEl('ic-error');
  const code = input.value.trim();
  if (importCodeLength(code) < 8) {
    error.textContent = 'Please paste the full 8-character code.';
    return;
  }
  error.textContent = '';
  const run = _libImportRun;
  _libImportBusy(true);
  try {
    let answer;
    try {
      answer = await _libPost('/auth/rararod/playlist-share/import', { token: _libToken(), code });
    } catch (e) {
      if (run === _libImportRun) error.textContent = _libErrorText(e);
      return;
    }
    // The dialog this request was made from was closed meanwhile: its answer is not used.
    if (run !== _libImportRun) return;
    const { ok, data } = answer;
    if (!ok || data.ok !== true) {
      error.textContent = typeof data.error === 'string' && data.error ? data.error : 'Could not import.';
      return;
    }
    const tracks = data.tracks;
    if (!Array.isArray(tracks) || !tracks.every((t) => t && typeof t === 'object' && !Array.isArray(t))) {
      error.textContent = 'Could not import.';
      return;
    }
    let name;
    try {
      name = _libStoreImport(data.name, tracks);
    } catch (e) {
      console.warn('[VLQLibrary] import could not be stored:', e);
      error.textContent = LIB_STORAGE_ERROR + (e && e.message ? e.message : String(e));
      return;
    }
    _libRedraw();
    showToast('Imported "' + name + '"');
    _libClose(_libImportModal);
    input.value = '';
  } finally {
    if (run === _libImportRun) _libImportBusy(false);
  }
}

// ---------------------------------------------------------------------------------------------
// Now-playing action row
// ---------------------------------------------------------------------------------------------

const LIB_LIVE_ONLY_TEXT = 'Only available for tracks in the library';

function _libInLive() {
  return typeof playerMode !== 'undefined' && playerMode === 'live';
}

function _libLiveData() {
  return typeof _radioData !== 'undefined' && _radioData ? _radioData : null;
}

// The catalogue track of the song on air, or null.
function _libLiveTrack() {
  const data = _libLiveData();
  if (!data || !data.uuid || typeof liveCatalogTrackByUuid !== 'function') return null;
  try {
    return liveCatalogTrackByUuid(data.uuid) || null;
  } catch (_) {
    return null;
  }
}

function _libBurst() {
  if (typeof burstIfLiked !== 'function') return;
  try { burstIfLiked(); } catch (_) { /* decoration only */ }
}

// The heart shows whether the current library track is liked (Live Radio paints its own).
function updateActionButtons() {
  if (_libInLive()) {
    if (typeof updateLiveVoteButtons === 'function') {
      try { updateLiveVoteButtons(); } catch (_) { /* the live row keeps its last state */ }
    }
    return;
  }
  const heart = _libEl('action-heart');
  if (!heart) return;
  const liked = typeof currentTrack !== 'undefined' && !!currentTrack && isFavorite(currentTrack);
  heart.classList.toggle('active', liked);
  heart.classList.remove('disabled');  // Live Radio disables it for songs outside the catalogue
  heart.setAttribute('aria-pressed', liked ? 'true' : 'false');
  heart.title = liked ? 'Unlike' : 'Like';
}

function _libHeart() {
  if (_libInLive()) {
    const t = _libLiveTrack();
    if (!t) {
      showToast(LIB_LIVE_ONLY_TEXT);
      return;
    }
    toggleFavorite(t);
    _libBurst();
    return;
  }
  if (typeof currentTrack === 'undefined' || !currentTrack) return;
  toggleFavorite(currentTrack);
  _libBurst();
}

function _libPlus() {
  if (_libInLive()) {
    const t = _libLiveTrack();
    if (!t) showToast(LIB_LIVE_ONLY_TEXT);
    else openCreatePlaylistModal(t);
    return;
  }
  if (typeof currentTrack !== 'undefined' && currentTrack) openCreatePlaylistModal(currentTrack);
}

function _libDots(anchor) {
  if (_libDotsMenu && _libDotsMenu.classList.contains('open')) {
    closeDotsMenu();
    return;
  }
  if (_libInLive()) {
    if (typeof liveCardTrack === 'function') openDotsMenu(liveCardTrack(), anchor);
    return;
  }
  if (typeof currentTrack !== 'undefined' && currentTrack) openDotsMenu(currentTrack, anchor);
}

function initActionRow() {
  const heart = _libEl('action-heart');
  const plus = _libEl('action-plus');
  const dots = _libEl('action-dots');
  if (heart) heart.addEventListener('click', _libHeart);
  if (plus) plus.addEventListener('click', _libPlus);
  if (dots) dots.addEventListener('click', () => _libDots(dots));
  updateActionButtons();
}
