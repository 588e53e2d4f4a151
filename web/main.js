/* The player program: shared helpers, the page frame (window controls, compact mode, views,
 * return buttons) and the start-up sequence behind the sign-in gate.
 *
 * The file is laid out in sections. The player's own sections (catalogue and segments; play
 * state and queue; transport, cues, scrubber, volume and levelling; overlay, remote-control and
 * media-key bridge) sit between the frame and the start-up; the start-up at the end of the file
 * calls their set-up functions only when they are defined, so each section can be added without
 * touching the start-up code.
 */
/* global AudioEngine, AUTH, LIBRARY_CONFIG, VLQ_ENDPOINTS, LibraryAccess */
/* exported qs, esc, fmtTime, fmtDur, showToast, showView, recomputeReturn, syncCompactBar,
   resolvePlayUrl, playIdentityUrl, preloadTrack, musicPlaybackError, engine, musicLibrary */
'use strict';

// ===================================================================================
// Configuration
// ===================================================================================

// The page's outside endpoints. The addresses are build settings (library-config.js); the
// paths and the stream port are the service's own.
const CONFIG = (() => {
  const ep = (typeof VLQ_ENDPOINTS !== 'undefined' && VLQ_ENDPOINTS) || {};
  const trim = (s) => String(s || '').replace(/\/+$/, '');
  const staticBase = trim(ep.staticBase);
  const siteBase = trim(ep.siteBase);
  return Object.freeze({
    seasonalUrl: staticBase + '/seasonal/seasonal.json',
    artistsUrl: staticBase + '/artists.json',
    streamUrl: ep.liveStreamUrl || '',
    nowPlayingUrl: siteBase + '/api/nowplaying',
    voteApi: trim(ep.api || (typeof LIBRARY_CONFIG !== 'undefined' ? LIBRARY_CONFIG.api : '')),
    staticBase,
    siteBase,
  });
})();

// The page build named in the start line of the log.
const PAGE_BUILD = 'v1.0.5';

// The display version read from the back end at start; null until then.
let _appVer = null;

// ===================================================================================
// Shared helpers (used by every section and by the scripts loaded after this one)
// ===================================================================================

function qs(selector) {
  return document.querySelector(selector);
}

// Escapes text for use inside markup (element content or a double-quoted attribute).
function esc(text) {
  if (text === undefined || text === null || text === '') return '';
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

// Seconds as m:ss; minutes grow past 59 (3725 s -> "62:05").
function fmtTime(seconds) {
  const s = Number(seconds);
  if (!s || !Number.isFinite(s) || s < 0) return '0:00';
  const whole = Math.floor(s);
  const m = Math.floor(whole / 60);
  const rest = whole % 60;
  return m + ':' + (rest < 10 ? '0' : '') + rest;
}

function fmtDur(seconds) {
  const s = Number(seconds);
  return s && Number.isFinite(s) ? fmtTime(s) : '—';
}

const TOAST_HIDE_MS = 2200;

// The one notice line of the page: a new call replaces the text at once; the line hides
// TOAST_HIDE_MS after the last call.
function showToast(message) {
  let el = document.getElementById('toast');
  if (!el) {
    el = document.createElement('div');
    el.id = 'toast';
    el.className = 'toast';
    el.setAttribute('role', 'status');
    document.body.appendChild(el);
  }
  el.textContent = message == null ? '' : String(message);
  el.classList.add('show');
  clearTimeout(el._hideTimer);
  el._hideTimer = setTimeout(() => el.classList.remove('show'), TOAST_HIDE_MS);
}

const VIEW_IDS = { browse: 'view-browse', nowplaying: 'view-nowplaying', playlist: 'view-playlist' };

function showView(name) {
  for (const [key, id] of Object.entries(VIEW_IDS)) {
    const el = document.getElementById(id);
    if (!el) continue;
    el.classList.toggle('hidden', key !== name);
  }
  recomputeReturn();
}

// The title-bar twin of the in-content "now playing" pill shows only on the browse view, only
// while the pill itself is shown (something plays) and only once it has scrolled out of sight.
function recomputeReturn() {
  const twin = document.getElementById('tb-return-playback');
  const pill = document.getElementById('btn-np-return');
  const browse = document.getElementById('view-browse');
  if (!twin || !pill || !browse) return;
  let show = false;
  if (!pill.classList.contains('hidden') && !pill.hidden && !browse.classList.contains('hidden')) {
    const pillBottom = pill.getBoundingClientRect().bottom;
    const viewTop = browse.getBoundingClientRect().top;
    show = !(pillBottom > viewTop + 4);
  }
  twin.classList.toggle('hidden', !show);
}

// ===================================================================================
// Bridge helpers
// ===================================================================================

// The shell's global script object, or null outside the program's web view.
function vlqBridge() {
  return window.__VLQ__ || null;
}

// True inside the program's own web view (the shell's internal bridge object is present).
function inShell() {
  return !!window.__VLQ_INTERNALS__ && !!vlqBridge();
}

// Best-effort command call: resolves to the result, or to nothing when the bridge is missing
// or the command fails. Never rejects.
function _overlayInvoke(cmd, args) {
  const bridge = vlqBridge();
  const invoke = bridge && bridge.core && bridge.core.invoke;
  if (typeof invoke !== 'function') return Promise.resolve();
  try {
    return Promise.resolve(invoke(cmd, args || {})).catch(() => undefined);
  } catch (_) {
    return Promise.resolve();
  }
}

// Best-effort event to the back end's event bus. Never throws or rejects.
function _emitShellEvent(name, payload) {
  const bridge = vlqBridge();
  const emit = bridge && bridge.event && bridge.event.emit;
  if (typeof emit !== 'function') return;
  try {
    Promise.resolve(emit(name, payload)).catch(() => {});
  } catch (_) { /* the bus is gone */ }
}

function currentShellWindow() {
  const bridge = vlqBridge();
  if (!bridge || !bridge.window || typeof bridge.window.getCurrentWindow !== 'function') return null;
  try {
    return bridge.window.getCurrentWindow();
  } catch (_) {
    return null;
  }
}

// ===================================================================================
// Engine facade and library access (the glue around AudioEngine and LibraryAccess)
// ===================================================================================

// The one engine facade of the page; created at load (see Start-up).
let engine = null;
// The one library gateway; created at load (see Start-up).
let musicLibrary = null;

function createMusicLibrary() {
  if (typeof LibraryAccess === 'undefined' || typeof AUTH === 'undefined') return null;
  return LibraryAccess.create({
    api: LIBRARY_CONFIG.api,
    rararodApi: CONFIG.voteApi,
    auth: AUTH,
  });
}

// The track may not play in this context: the reason to show, or '' when it may.
function _filterBlock(track, context) {
  if (typeof filterReason !== 'function') return '';
  try {
    return filterReason(track, context) || '';
  } catch (_) {
    return '';
  }
}

// Whether the track is currently offered to the listener (catalogue visibility and saved
// entries); true while the visibility module is not part of the page.
function _trackVisible(track) {
  if (typeof visibleSavedTracks !== 'function') return true;
  try {
    return visibleSavedTracks([track]).length > 0;
  } catch (_) {
    return false;
  }
}

const UNAVAILABLE_TEXT = 'This song is currently unavailable.';

// The signed URL to play `track` in `context` (the playing segment by default), checked against
// the filters and visibility both before and after the request.
async function resolvePlayUrl(track, context) {
  const ctx = context === undefined
    ? (typeof currentSegment !== 'undefined' ? currentSegment : null)
    : context;
  const check = () => {
    const reason = _filterBlock(track, ctx);
    if (reason) throw new Error(reason);
    if (!_trackVisible(track)) throw new Error(UNAVAILABLE_TEXT);
  };
  check();
  if (!musicLibrary) throw new Error('Music could not be loaded. Please try again.');
  const url = await musicLibrary.resolve(track);
  check();
  return url;
}

function playIdentityUrl(track) {
  return musicLibrary ? musicLibrary.identity(track) : '';
}

function _filterRevisionNow() {
  return typeof filterRevision !== 'undefined' ? filterRevision : 0;
}

// Asks the engine to preload `track`, but only while it is still the next track, still visible
// and still allowed once its URL is signed. Failures are ignored: the later start shows its own.
async function preloadTrack(track) {
  if (!track || !engine) return;
  const ctx = typeof currentSegment !== 'undefined' ? currentSegment : null;
  if (_filterBlock(track, ctx)) return;
  const revision = _filterRevisionNow();
  try {
    const url = await resolvePlayUrl(track, ctx);
    if (_filterRevisionNow() !== revision) return;
    if (_filterBlock(track, ctx) || !_trackVisible(track)) return;
    if (typeof peekNext === 'function' && peekNext() !== track) return;
    const gain = typeof trackGain === 'function' ? trackGain(track) : 1.0;
    engine.preloadNext(url, Number(track.duration) || 0, gain);
  } catch (_) { /* playback retries with a visible message */ }
}

function musicPlaybackError(error) {
  const msg = error && error.message;
  showToast(msg || 'Music could not be loaded. Please try again.');
}

// ===================================================================================
// Window controls, compact mode, return buttons and the Twitch renew pill
// ===================================================================================

const COMPACT_KEY = 'vlq_compact';

const ICON_MAXIMIZE =
  '<rect x="3" y="3" width="10" height="10" rx="1" fill="none" stroke="currentColor" stroke-width="1.5"/>';
const ICON_RESTORE =
  '<rect x="3" y="5" width="8" height="8" rx="1" fill="none" stroke="currentColor" stroke-width="1.5"/>' +
  '<rect x="5" y="3" width="8" height="8" rx="1" fill="var(--bg-panel, #0f0f25)" stroke="currentColor" stroke-width="1.5"/>';

function isCompact() {
  try {
    return localStorage.getItem(COMPACT_KEY) === '1';
  } catch (_) {
    return false;
  }
}

function syncCompactBar() {
  const pairs = [['np-title', 'cb-title', 'Velquist'], ['np-artist', 'cb-artist', '']];
  for (const [from, to, fallback] of pairs) {
    const src = document.getElementById(from);
    const dst = document.getElementById(to);
    if (!src || !dst) continue;
    dst.textContent = (src.textContent || '').trim() || fallback;
  }
}

function applyCompactMode(on) {
  const compact = !!on;
  if (compact) syncCompactBar();
  document.body.classList.toggle('compact', compact);
  const btn = document.getElementById('btn-compact');
  if (btn) btn.classList.toggle('active', compact);
  return _overlayInvoke('set_compact_window', { compact });
}

function toggleCompact() {
  const next = !isCompact();
  try {
    localStorage.setItem(COMPACT_KEY, next ? '1' : '0');
  } catch (_) { /* storage refused: the mode still switches for this run */ }
  return applyCompactMode(next);
}

function windowMinimize() {
  if (!inShell()) return;
  const win = currentShellWindow();
  if (!win) return;
  Promise.resolve().then(() => win.minimize()).catch(() => {});
}

function windowClose() {
  const win = inShell() ? currentShellWindow() : null;
  if (!win) {
    window.close();
    return;
  }
  Promise.resolve().then(() => win.close()).catch(() => window.close());
}

async function windowToggleMaximize() {
  if (!inShell()) return;
  const win = currentShellWindow();
  if (!win) return;
  const icon = document.getElementById('icon-maximize');
  try {
    if (await win.isMaximized()) {
      await win.unmaximize();
      if (icon) icon.innerHTML = ICON_MAXIMIZE;
    } else {
      await win.maximize();
      if (icon) icon.innerHTML = ICON_RESTORE;
    }
  } catch (_) { /* the window refused; the icon stays as it was */ }
}

function _onClick(id, handler) {
  const el = document.getElementById(id);
  if (el) el.addEventListener('click', handler);
}

async function initWindow() {
  _onClick('btn-minimize', windowMinimize);
  _onClick('btn-maximize', windowToggleMaximize);
  _onClick('btn-close', windowClose);
  _onClick('btn-compact', toggleCompact);
  _onClick('btn-feedback', () => {
    if (typeof openFeedbackModal === 'function') openFeedbackModal();
  });
  _onClick('cb-expand', toggleCompact);
  _onClick('cb-minimize', windowMinimize);
  _onClick('cb-close', windowClose);
  _onClick('cb-mute', () => {
    const mute = document.getElementById('btn-mute');
    if (mute) mute.click();
  });

  // Compact mode never carries over from an earlier run.
  try {
    localStorage.removeItem(COMPACT_KEY);
  } catch (_) { /* ignore */ }
  applyCompactMode(false);

  if (inShell()) {
    try {
      const ver = await vlqBridge().core.invoke('get_display_version');
      if (typeof ver === 'string' && ver) {
        _appVer = ver;
        const label = document.getElementById('version-label');
        if (label) label.textContent = 'v' + ver;
        if (typeof statsHook === 'function') {
          statsHook((c) => c.track('session', { mode: 'rararod', ver, vol: engine ? engine.volume : 0 }));
        }
      }
    } catch (_) { /* the label keeps its text */ }
  }

  try {
    if (typeof initArtViewer === 'function') initArtViewer();
  } catch (e) {
    console.warn('[art-viewer] init failed', e);
  }
  try {
    if (typeof startSeasonalPolling === 'function') startSeasonalPolling();
  } catch (e) {
    console.warn('[season] init failed', e);
  }
}

function initReturnButton() {
  _onClick('tb-return-playback', () => showView('nowplaying'));
  const browse = document.getElementById('view-browse');
  if (browse) browse.addEventListener('scroll', recomputeReturn, { passive: true });
  window.addEventListener('resize', recomputeReturn);
  recomputeReturn();
}

const TWITCH_RENEW_POLL_MS = 60000;

function twitchNeedsRenew() {
  const tw = window.vlqTwitch;
  if (!tw) return false;
  try {
    return !!(typeof tw.isEnabled === 'function' && tw.isEnabled() &&
              typeof tw.needsReauth === 'function' && tw.needsReauth());
  } catch (_) {
    return false;
  }
}

function refreshTwitchRenew() {
  const pill = document.getElementById('tb-twitch-renew');
  if (pill) pill.classList.toggle('hidden', !twitchNeedsRenew());
}

function initTwitchRenew() {
  const pill = document.getElementById('tb-twitch-renew');
  if (!pill) return;
  pill.addEventListener('click', () => {
    if (typeof window.__vlqOpenSettings === 'function') window.__vlqOpenSettings('twitch');
  });
  window.addEventListener('vlq-twitch-reauth', refreshTwitchRenew);
  setInterval(refreshTwitchRenew, TWITCH_RENEW_POLL_MS);
  refreshTwitchRenew();
}

// ===================================================================================
// Catalogue and segments
// ===================================================================================
// #region player-catalogue
// Catalogue and segments: first load and periodic re-check of the catalogue, the segment card
// manifest, the sidebar list, the card grid and the Now Playing backdrop.

let catalog = null;
let _catalogKey = null;          // change key of the catalogue last accepted
let _catalogRefreshing = false;  // a re-check is running
let _deferFirstRender = false;   // start-up paints once after catalogue and manifest are in

const PALETTES = [
  { bg: '#0d2238', fg: '#3b9eff', icon: 'bars' },
  { bg: '#2d1400', fg: '#ff6e1f', icon: 'bolt' },
  { bg: '#1c0b35', fg: '#a855f7', icon: 'cloud' },
  { bg: '#2d0a0f', fg: '#f43f5e', icon: 'pulse' },
  { bg: '#2d1e00', fg: '#f59e0b', icon: 'hex' },
  { bg: '#00201a', fg: '#10b981', icon: 'chart' },
  { bg: '#0d1a2d', fg: '#60a5fa', icon: 'wave' },
];

// Palette glyphs: constant markup of our own, 16 by 16, drawn in the current text colour.
const ICON_SVG = {
  bars: '<svg viewBox="0 0 16 16" width="16" height="16" fill="currentColor" aria-hidden="true">' +
    '<rect x="1" y="6" width="2.6" height="9" rx="1.3"/><rect x="4.8" y="3" width="2.6" height="12" rx="1.3"/>' +
    '<rect x="8.6" y="5" width="2.6" height="10" rx="1.3"/><rect x="12.4" y="8" width="2.6" height="7" rx="1.3"/></svg>',
  bolt: '<svg viewBox="0 0 16 16" width="16" height="16" fill="currentColor" aria-hidden="true">' +
    '<path d="M9.5 1 3 9h4.2L6 15l7-8.5H8.7L9.5 1z"/></svg>',
  cloud: '<svg viewBox="0 0 16 16" width="16" height="16" fill="currentColor" aria-hidden="true">' +
    '<path d="M4.5 13h7.3a3.2 3.2 0 0 0 .4-6.4A4.3 4.3 0 0 0 4 7.2 2.9 2.9 0 0 0 4.5 13z"/></svg>',
  pulse: '<svg viewBox="0 0 16 16" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.6" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M1 8.5h3l1.8-4 2.6 8 2-5.5 1 1.5H15"/></svg>',
  hex: '<svg viewBox="0 0 16 16" width="16" height="16" fill="currentColor" aria-hidden="true">' +
    '<path d="M8 1.2 13.9 4.6v6.8L8 14.8 2.1 11.4V4.6z"/></svg>',
  chart: '<svg viewBox="0 0 16 16" width="16" height="16" fill="currentColor" aria-hidden="true">' +
    '<rect x="1" y="9" width="2.6" height="6" rx="1.3"/><rect x="4.8" y="5" width="2.6" height="10" rx="1.3"/>' +
    '<rect x="8.6" y="7" width="2.6" height="8" rx="1.3"/><rect x="12.4" y="3" width="2.6" height="12" rx="1.3"/></svg>',
  wave: '<svg viewBox="0 0 16 16" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.6" ' +
    'stroke-linecap="round" aria-hidden="true"><path d="M1 8c1.7-3.5 3.3-3.5 5 0s3.3 3.5 5 0 2.6-3 4-1"/></svg>',
};

// Built-in art for segments the service publishes no card for.
const SEGMENT_ICONS = (() => {
  const entry = (id, accent, glow) => ({ img: `icons/${id}.png`, glyph: `icons/${id}-glyph.png`, accent, glow });
  return {
    'neon-drift': entry('neon-drift', '#3b9eff', '59,158,255'),
    'lofi-lounge': entry('lofi-lounge', '#ff6e1f', '255,110,31'),
    'bass-garage': entry('bass-garage', '#a855f7', '168,85,247'),
    'cloud-nine': entry('cloud-nine', '#f43f5e', '244,63,94'),
    'pulse-room': entry('pulse-room', '#f59e0b', '245,158,11'),
    'golden-hour': entry('golden-hour', '#10b981', '16,185,129'),
    'deep-green': entry('deep-green', '#60a5fa', '96,165,250'),
    'after-dark': entry('after-dark', '#e879f9', '232,121,249'),
  };
})();

const LIVE_RADIO_ID = 'live-radio';
const LIVE_ACCENT = '#ff4a5e';
const LIVE_GLOW = '255,58,77';
const SEG_CARD_SIZE = 500;
const SEG_ICON_SIZE = 160;
const SEG_NP_SIZE = 256;
const SEG_MANIFEST_TIMEOUT_MS = 5000;  // a static host that never answers must not hold the first paint
const CATALOG_RECHECK_MS = 60000;

let _segCardsById = new Map();
let _segCardsByName = new Map();
let _segCardsVersion;            // undefined until the first manifest
let _segCardsLoaded = false;
let _npBgSlug = null;            // backdrop slug shown; null = none

function getPalette(index) {
  const n = PALETTES.length;
  const i = Number.isFinite(index) ? ((Math.trunc(index) % n) + n) % n : 0;
  return PALETTES[i];
}

function getSegmentIcon(id) {
  return Object.prototype.hasOwnProperty.call(SEGMENT_ICONS, id) ? SEGMENT_ICONS[id] : null;
}

// Manifest colours become CSS values: only "#rrggbb" and "r,g,b" (0..255 each) are accepted.
function safeHexColor(value) {
  return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value) ? value : null;
}

function safeRgbTriple(value) {
  if (typeof value !== 'string') return null;
  const m = /^\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*$/.exec(value);
  if (!m) return null;
  const parts = m.slice(1).map(Number);
  return parts.every((v) => v <= 255) ? parts.join(',') : null;
}

function staticHostUrl(path) {
  return CONFIG.staticBase + path;
}

function segCardFor(segment) {
  if (!segment) return null;
  return _segCardsById.get(segment.id) ||
    (typeof segment.name === 'string' ? _segCardsByName.get(segment.name.toLowerCase()) : null) || null;
}

function segCardArtUrl(entry, size = SEG_CARD_SIZE) {
  if (!entry || typeof entry.slug !== 'string' || !entry.slug) return '';
  const v = entry.v === undefined || entry.v === null || entry.v === '' ? '0' : String(entry.v);
  return staticHostUrl(`/track-art/placeholders/${encodeURIComponent(entry.slug)}-${size}.jpg?v=${encodeURIComponent(v)}`);
}

function segNpArtUrl(entry) {
  return staticHostUrl(`/track-art/np/${encodeURIComponent(entry.slug)}-${SEG_NP_SIZE}.jpg?v=${encodeURIComponent(String(entry.npv))}`);
}

function _dispatchWindowEvent(name) {
  try { window.dispatchEvent(new Event(name)); } catch (e) { console.warn('[VLQLibrary] event listener failed:', name, e); }
}

// Calls an optional page function of a module that may not be loaded; its failure stays local.
function _callOptional(name, ...args) {
  const fn = typeof window !== 'undefined' ? window[name] : undefined;
  if (typeof fn !== 'function') return undefined;
  try {
    const r = fn(...args);
    if (r && typeof r.catch === 'function') r.catch((e) => console.warn(`[VLQLibrary] ${name} failed:`, e));
    return r;
  } catch (e) {
    console.warn(`[VLQLibrary] ${name} failed:`, e);
    return undefined;
  }
}

function _catalogChangeKey(cat) {
  return JSON.stringify([cat, RararodVisibility.includesSeasonal()]);
}

function visibleSegments() {
  if (!catalog || !Array.isArray(catalog.segments)) return [];
  const shown = catalog.segments.filter((s) => RararodVisibility.hasCard(s));
  const orderOf = (s) => {
    const e = segCardFor(s);
    return e && typeof e.order === 'number' && Number.isFinite(e.order) ? e.order : null;
  };
  const ranked = shown.map((s, i) => ({ s, i, o: orderOf(s) }));
  ranked.sort((a, b) => {
    if (a.o !== null && b.o !== null && a.o !== b.o) return a.o - b.o;
    if (a.o !== null && b.o === null) return -1;
    if (a.o === null && b.o !== null) return 1;
    return a.i - b.i;
  });
  const ordered = ranked.map((r) => r.s);
  return ordered.filter((s) => s.seasonActive).concat(ordered.filter((s) => !s.seasonActive));
}

function _setLoadingOverlay(loading, errorText) {
  const load = qs('#overlay-loading');
  const err = qs('#overlay-error');
  if (load) load.classList.toggle('hidden', !loading);
  if (err) {
    err.classList.toggle('hidden', errorText == null);
    const msg = qs('#error-msg');
    if (msg && errorText != null) msg.textContent = errorText;
  }
}

async function loadCatalog() {
  _setLoadingOverlay(true, null);
  const grid = qs('#segment-cards');
  if (grid) grid.replaceChildren();
  const list = qs('#segment-list');
  if (list) {
    const placeholder = document.createElement('div');
    placeholder.className = 'sidebar-placeholder';
    placeholder.textContent = 'Loading…';
    list.replaceChildren(placeholder);
  }
  try {
    const data = await musicLibrary.loadCatalog();
    if (!data || !Array.isArray(data.segments)) throw new Error('Invalid catalogue');
    catalog = data;
    _catalogKey = _catalogChangeKey(data);
    _dispatchWindowEvent('rararod-catalog-updated');
    _callOptional('reconcileSavedTracks', catalog);
    _callOptional('renderPlaylists');
    fetchTrackLevels();
    if (!_deferFirstRender) {
      renderSidebar();
      renderCards();
    }
    _callOptional('loadCuratedPlaylists');
    _callOptional('pushControlQueryState');
    _setLoadingOverlay(false, null);
  } catch (e) {
    console.error('[VLQLibrary] Catalog load failed:', e);
    const message = e && e.message ? e.message : String(e);
    _setLoadingOverlay(false, 'Cannot reach music server (' + message + ').');
  }
}

// Stops playback because tracks it relied on are no longer visible.
async function _stopForAvailabilityChange() {
  try { await engine.stop(); } catch (e) { console.warn('[VLQLibrary] stop failed:', e); }
  _statsEnd('stop', 'availability_changed');
  queue = [];
  queueIndex = -1;
  resetManualQueueRun();
  currentTrack = null;
  currentSegment = null;
  isPlaying = false;
  isPaused = false;
  setPlayIcon(false);
  setControlsEnabled(false);
  _pendingTitleTrack = null;
  _callOptional('_overlayInvoke', 'clear_now_playing', {});
  _callOptional('pushPlayStateToOverlay', false);
  _callOptional('_emitShellEvent', 'smtc-track-update', { title: '', artist: '', genre: '', duration: 0 });
  _callOptional('setTrackArt', null);
  const title = qs('#np-title');
  if (title) title.textContent = 'Library updated';
  const artist = qs('#np-artist');
  if (artist) artist.textContent = '';
  const genre = qs('#np-genre');
  if (genre) genre.textContent = '';
  _callOptional('syncCompactBar');
  showView('browse');
  showToast('Song availability changed. Choose a song to continue.');
}

async function refreshVisibility(preferenceOnly = false) {
  if (!catalog || _catalogRefreshing) return;
  _catalogRefreshing = true;
  try {
    let next = catalog;
    if (!preferenceOnly) {
      next = await musicLibrary.loadCatalog();
      if (!next || !Array.isArray(next.segments)) throw new Error('Invalid catalogue');
    }
    const key = _catalogChangeKey(next);
    if (key === _catalogKey) return;
    _catalogKey = key;
    catalog = next;
    _playSelection++;

    if (playerMode !== 'live') {
      const visible = _visibleTracks(queue);
      if (visible.length !== queue.length) {
        await _stopForAvailabilityChange();
      } else {
        queue = visible;
        const inRange = queueIndex >= 0 && queueIndex < visible.length;
        if (_pendingTitleTrack && inRange && _sameTrack(visible[queueIndex], _pendingTitleTrack)) {
          // Mid-crossfade the pointer already holds the incoming track while the outgoing one is
          // still shown: keep the pointer, and swap both for the new catalogue's objects.
          _pendingTitleTrack = visible[queueIndex];
          const before = queueIndex > 0 && _sameTrack(visible[queueIndex - 1], currentTrack)
            ? visible[queueIndex - 1] : visible.find((t) => _sameTrack(t, currentTrack));
          if (before) currentTrack = before;
        } else {
          const at = currentTrack ? visible.findIndex((t) => _sameTrack(t, currentTrack)) : -1;
          if (at >= 0) {
            // Keep the pointer on the playing occurrence when the track stands in the queue twice.
            const idx = inRange && _sameTrack(visible[queueIndex], currentTrack) ? queueIndex : at;
            queueIndex = idx;
            currentTrack = visible[idx];
          } else {
            queueIndex = -1;
          }
        }
      }
    }

    renderSidebar();
    renderCards();
    _callOptional('renderPlaylists');
    _callOptional('renderCurated');
    if (playerMode !== 'live') renderQueue();
    else _callOptional('fetchRadioNowPlaying');
    if (typeof _openPlaylist !== 'undefined' && _openPlaylist && typeof openPlaylistPage === 'function' &&
        !qs('#view-playlist')?.classList.contains('hidden')) {
      _callOptional('openPlaylistPage', _openPlaylist.name, _openPlaylist.tracks, _openPlaylist.options);
    }
    _callOptional('rerunSearch');
    _dispatchWindowEvent('rararod-catalog-updated');
    _callOptional('closeDotsMenu');
    _callOptional('closeReportIfTrackGone');
    _callOptional('pushControlQueryState');
    if (!preferenceOnly && typeof loadCuratedPlaylists === 'function') {
      try { await loadCuratedPlaylists(); } catch (_) { /* the curated lists keep their last view */ }
    }
  } catch (e) {
    // Offline or refused: the last checked view stays.
    console.warn('[VLQLibrary] catalogue re-check failed:', e && e.message ? e.message : e);
  } finally {
    _catalogRefreshing = false;
  }
}

function initVisibilityRefresh() {
  setInterval(() => { refreshVisibility(false); }, CATALOG_RECHECK_MS);
  window.addEventListener('online', () => { refreshVisibility(false); });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refreshVisibility(false);
  });
  window.addEventListener('rararod-visibility-change', () => { refreshVisibility(true); });
}

async function loadSegmentCards() {
  try {
    const res = await fetch(staticHostUrl('/track-art/segments.json'), {
      cache: 'no-store',
      signal: AbortSignal.timeout(SEG_MANIFEST_TIMEOUT_MS),
    });
    if (!res.ok) return;
    const doc = await res.json();
    if (!doc || !Array.isArray(doc.segments)) return;
    const byId = new Map();
    const byName = new Map();
    for (const e of doc.segments) {
      if (!e || typeof e !== 'object') continue;
      if (typeof e.id === 'string' && e.id) byId.set(e.id, e);
      if (typeof e.name === 'string' && e.name) byName.set(e.name.toLowerCase(), e);
    }
    const changed = !_segCardsLoaded || doc.version !== _segCardsVersion;
    _segCardsById = byId;
    _segCardsByName = byName;
    _segCardsVersion = doc.version;
    _segCardsLoaded = true;
    if (!changed) return;
    if (catalog && !_deferFirstRender) {
      renderCards();
      renderSidebar();
    }
    _npBgSlug = undefined;
    if (playerMode === 'live') {
      setNpBackgroundForLive(typeof _radioData !== 'undefined' && _radioData ? _radioData.segment : null);
    } else if (currentTrack) {
      setNpBackgroundForTrack(currentTrack);
    }
  } catch (e) {
    // The built-in art carries on.
    console.warn('[VLQLibrary] segment cards unavailable:', e && e.message ? e.message : e);
  }
}

function _makeImg(src, className) {
  const img = document.createElement('img');
  img.className = className;
  img.alt = '';
  img.decoding = 'async';
  img.draggable = false;
  img.src = src;
  return img;
}

function _paletteGlyph(palette) {
  const span = document.createElement('span');
  span.className = 'seg-glyph';
  span.style.setProperty('background', palette.bg);
  span.style.setProperty('color', palette.fg);
  span.innerHTML = ICON_SVG[palette.icon];  // constant markup of our own
  return span;
}

function _sidebarRow(id, name, subline, onClick) {
  const li = document.createElement('div');
  li.className = 'seg-item';
  li.dataset.id = id;
  const icon = document.createElement('div');
  icon.className = 'seg-icon';
  const text = document.createElement('div');
  text.className = 'seg-text';
  const n = document.createElement('div');
  n.className = 'seg-name';
  n.textContent = name;
  const sub = document.createElement('div');
  sub.className = 'seg-sub';
  sub.textContent = subline;
  text.append(n, sub);
  li.append(icon, text);
  li.addEventListener('click', onClick);
  if (currentSegment && currentSegment.id === id) li.classList.add('active');
  if (playerMode === 'live' && id === LIVE_RADIO_ID) li.classList.add('active');
  return { li, icon };
}

function _startLiveRadioFromUi() {
  if (typeof startLiveRadio === 'function') {
    Promise.resolve(startLiveRadio()).catch((e) => console.warn('[live] start failed:', e));
  } else {
    showToast('Live Radio is not available in this build');
  }
}

function _startSegmentFromUi(segment) {
  startSegment(segment).catch((e) => console.warn('[VLQLibrary] segment start failed:', e));
}

function renderSidebar() {
  const list = qs('#segment-list');
  if (!list) return;
  const rows = [];

  const live = _sidebarRow(LIVE_RADIO_ID, 'Live Radio', 'ON AIR 24/7', _startLiveRadioFromUi);
  const liveEntry = _segCardsById.get(LIVE_RADIO_ID);
  if (liveEntry && segCardArtUrl(liveEntry, SEG_ICON_SIZE)) {
    live.icon.append(_makeImg(segCardArtUrl(liveEntry, SEG_ICON_SIZE), 'seg-icon-img'));
  } else {
    live.icon.append(_makeImg('icons/live-radio-glyph.png', 'seg-icon-img'));
  }
  live.icon.style.setProperty('--glow', LIVE_GLOW);
  rows.push(live.li);

  visibleSegments().forEach((seg, i) => {
    const row = _sidebarRow(seg.id, String(seg.name ?? ''), `${seg.trackCount} TRACKS`, () => _startSegmentFromUi(seg));
    const entry = segCardFor(seg);
    const builtIn = getSegmentIcon(seg.id);
    if (entry && segCardArtUrl(entry, SEG_ICON_SIZE)) {
      row.icon.append(_makeImg(segCardArtUrl(entry, SEG_ICON_SIZE), 'seg-icon-img'));
      const glow = safeRgbTriple(entry.rgb);
      if (glow) row.icon.style.setProperty('--glow', glow);
    } else if (builtIn) {
      row.icon.append(_makeImg(builtIn.glyph || builtIn.img, 'seg-icon-img'));
      row.icon.style.setProperty('--glow', builtIn.glow);
    } else {
      row.icon.append(_paletteGlyph(getPalette(i)));
    }
    rows.push(row.li);
  });
  list.replaceChildren(...rows);
}

function _playButton(title, onClick) {
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.className = 'seg-play';
  btn.title = title;
  btn.setAttribute('aria-label', title);
  btn.innerHTML = '<svg viewBox="0 0 16 16" width="14" height="14" fill="currentColor" aria-hidden="true"><path d="M4 2.5v11l9-5.5z"/></svg>';
  btn.addEventListener('click', (ev) => { ev.stopPropagation(); onClick(); });
  return btn;
}

function _cardFoot(countText, playTitle, onPlay, live) {
  const foot = document.createElement('div');
  foot.className = 'seg-card-foot';
  const label = document.createElement('span');
  label.className = live ? 'seg-card-live-badge' : 'seg-card-count';
  if (live) {
    const dot = document.createElement('span');
    dot.className = 'live-dot';
    label.append(dot);
  }
  label.append(document.createTextNode(countText));
  foot.append(label, _playButton(playTitle, onPlay));
  return foot;
}

function renderCards() {
  const grid = qs('#segment-cards');
  if (!grid) return;

  // Custom Segment cards belong to the filter UI: keep them and their focus across the redraw.
  const customCards = Array.from(grid.querySelectorAll('.custom-seg-card, .seg-card-custom'));
  const focused = customCards.some((c) => c.contains(document.activeElement)) ? document.activeElement : null;
  customCards.forEach((c) => c.remove());
  grid.replaceChildren();

  const live = document.createElement('div');
  live.className = 'seg-card seg-card-live';
  live.dataset.id = LIVE_RADIO_ID;
  live.style.setProperty('--accent', LIVE_ACCENT);
  live.style.setProperty('--glow', LIVE_GLOW);
  const liveEntry = _segCardsById.get(LIVE_RADIO_ID);
  if (liveEntry && segCardArtUrl(liveEntry)) {
    live.classList.add('has-published-art');
    live.append(_makeImg(segCardArtUrl(liveEntry), 'seg-card-img'));
  } else {
    live.append(_makeImg('icons/live-radio.png', 'seg-card-img'));
    const cap = document.createElement('div');
    cap.className = 'seg-card-name';
    cap.textContent = 'Live Radio';
    live.append(cap);
  }
  live.append(_cardFoot('ON AIR', 'Listen live', _startLiveRadioFromUi, true));
  live.addEventListener('click', _startLiveRadioFromUi);
  grid.append(live);

  visibleSegments().forEach((seg, i) => {
    const name = String(seg.name ?? '');
    const entry = segCardFor(seg);
    const builtIn = getSegmentIcon(seg.id);
    const palette = getPalette(i);
    const card = document.createElement('div');
    card.className = 'seg-card';
    card.dataset.id = seg.id;
    const accent = safeHexColor(entry && entry.color) || (builtIn && builtIn.accent) || palette.fg;
    card.style.setProperty('--accent', accent);
    const glow = safeRgbTriple(entry && entry.rgb) || (builtIn && builtIn.glow) || null;
    if (glow) card.style.setProperty('--glow', glow);
    const published = entry ? segCardArtUrl(entry) : '';
    if (published) {
      card.classList.add('has-published-art');
      card.append(_makeImg(published, 'seg-card-img'));
    } else {
      if (builtIn) {
        card.append(_makeImg(builtIn.img, 'seg-card-img'));
      } else {
        const fb = document.createElement('div');
        fb.className = 'seg-card-fallback';
        fb.style.setProperty('background', palette.bg);
        fb.style.setProperty('color', palette.fg);
        fb.append(_paletteGlyph(palette));
        card.append(fb);
      }
      const cap = document.createElement('div');
      cap.className = 'seg-card-name';
      cap.textContent = name;
      card.append(cap);
    }
    card.append(_cardFoot(`${seg.trackCount} TRACKS`, 'Play ' + name, () => _startSegmentFromUi(seg), false));
    card.addEventListener('click', () => _startSegmentFromUi(seg));
    grid.append(card);
  });

  if (customCards.length) {
    grid.append(...customCards);
    _callOptional('filterUpdateControls');
    if (focused && typeof focused.focus === 'function') focused.focus();
  } else {
    _callOptional('filterUpdateControls');
  }
  _callOptional('decorateCards');
  // The remote control offers the segments in card order, which the cards manifest can change.
  _callOptional('pushControlQueryState');
}

function _showNpBackdropEntry(entry) {
  const el = qs('#np-bg');
  const slug = entry && typeof entry.slug === 'string' && entry.slug && entry.npv !== undefined && entry.npv !== null
    ? entry.slug : null;
  if (slug === _npBgSlug) return;
  _npBgSlug = slug;
  if (!el) return;
  if (!slug) {
    el.classList.remove('on');
    el.style.removeProperty('background-image');
    return;
  }
  el.style.setProperty('background-image', `url("${segNpArtUrl(entry)}")`);
  el.classList.add('on');
}

function setNpBackgroundForTrack(track) {
  if (!_segCardsLoaded) return;
  const file = track && typeof track.file === 'string' ? track.file : '';
  const slash = file.indexOf('/');
  const segName = slash > 0 ? file.slice(0, slash) : '';
  let entry = segName ? _segCardsByName.get(segName.toLowerCase()) : null;
  if (!entry && currentSegment) entry = _segCardsById.get(currentSegment.id) || null;
  _showNpBackdropEntry(entry || null);
}

function setNpBackgroundForLive(segmentName) {
  if (!_segCardsLoaded) return;
  let entry = typeof segmentName === 'string' && segmentName ? _segCardsByName.get(segmentName.toLowerCase()) : null;
  if (!entry || entry.npv === undefined || entry.npv === null) entry = _segCardsById.get(LIVE_RADIO_ID) || null;
  _showNpBackdropEntry(entry);
}
// #endregion player-catalogue
// ===================================================================================
// Play state and queue
// ===================================================================================
// #region player-queue
// Play state and queue: the player's shared state, queue building, the hand-queued run, the
// steps that start, advance and jump, and the Up Next panel.
//
// Every operation that chooses what plays takes a ticket (`_playSelection`) first and drops its
// result after any wait when a newer selection has been made meanwhile.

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
let _qDragFrom = null;

const PL_SHUFFLE_KEY = 'vlq_pl_shuffle';

// --- identity and visibility, through the personal-library and filter modules when loaded ---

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

function _statsEnd(kind, reason) {
  if (typeof statsEnd === 'function') {
    try { statsEnd(kind, reason); } catch (_) { /* telemetry never stops playback */ }
  }
}

function _takeTicket() {
  _playSelection += 1;
  return _playSelection;
}

function _isStale(ticket) {
  return ticket !== _playSelection;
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
  const v = Object.prototype.hasOwnProperty.call(overrides, name) ? overrides[name] : undefined;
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

// A track whose URL can never be signed (no longer in the library, unavailable, refused by the
// service for good) is skipped by advancing instead of failing on it again at every cue, Next
// or track end. Network failures, 401, 408 and 429 are worth another try and stop the advance.
function _isDefiniteRefusal(err) {
  if (!err) return false;
  const s = err.status;
  if (s === undefined || s === null) return true;  // refused by the page's own checks
  return s >= 400 && s < 500 && s !== 401 && s !== 408 && s !== 429;
}

const MAX_REFUSED_SKIPS = 25;

async function doAdvance(withCrossfade) {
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
      if (_isStale(ticket)) return;
      if (!_isDefiniteRefusal(err) || skips >= MAX_REFUSED_SKIPS) {
        musicPlaybackError(err);
        return;
      }
      console.warn('[VLQLibrary] skipping a track that cannot be played:', err && err.message);
    }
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
  engine._trackDuration = Number(track.duration) > 0 ? Number(track.duration) : 0;

  if (withCrossfade) {
    _callOptional('pushNowPlayingToOverlay', track);
    _pendingTitleTrack = track;
    await engine.crossfadeTo(url, engine._trackDuration, trackGain(track));
    const delayMs = (Number(engine.crossfadeDuration) + 1.0) * 1000;
    setTimeout(() => { preloadTrack(peekNext()); }, delayMs);
  } else {
    currentTrack = track;
    updateNowPlaying(track);
    renderQueue();
    resetScrubberForNewTrack(track.duration);
    await engine.play(url, trackGain(track));
    preloadTrack(peekNext());
  }
  isPlaying = true;
  isPaused = false;
  setPlayIcon(true);
  setXfadeBadge(true);
}

// Nothing in the context may play any more: stop cleanly (used when no filter runtime is loaded).
async function _stopEmpty() {
  try { await engine.stop(); } catch (_) { /* the engine logs its own failures */ }
  queue = [];
  queueIndex = -1;
  resetManualQueueRun();
  currentTrack = null;
  isPlaying = false;
  isPaused = false;
  setPlayIcon(false);
  setControlsEnabled(false);
  renderQueue();
}

async function jumpTo(index) {
  const ticket = _takeTicket();
  const track = queue[index];
  if (!track) return;
  let url;
  try {
    url = await resolvePlayUrl(track, currentSegment);
  } catch (err) {
    if (!_isStale(ticket)) musicPlaybackError(err);
    return;
  }
  if (_isStale(ticket) || queue[index] !== track) return;
  if (index >= _manualQueueEnd) resetManualQueueRun();
  queueIndex = index;
  currentTrack = track;
  updateNowPlaying(track);
  renderQueue();
  engine._trackDuration = Number(track.duration) > 0 ? Number(track.duration) : 0;
  resetScrubberForNewTrack(track.duration);
  await engine.play(url, trackGain(track));
  isPlaying = true;
  isPaused = false;
  setPlayIcon(true);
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
    if (!_isStale(ticket)) musicPlaybackError(err);
    return false;
  }
  if (_isStale(ticket)) return false;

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
  setControlsEnabled(true);
  engine._trackDuration = Number(first.duration) > 0 ? Number(first.duration) : 0;
  resetScrubberForNewTrack(first.duration);

  if (wasPlaying) {
    engine.softFadeOut(FADE_OUT_DUR());
    await _wait((FADE_OUT_DUR() + 0.06) * 1000);
    if (_isStale(ticket)) return false;
  }
  try {
    await engine.play(url, trackGain(currentTrack));
  } catch (err) {
    musicPlaybackError(err);
    isPlaying = false;
    isPaused = false;
    setPlayIcon(false);
    return false;
  }
  if (wasPlaying) engine.softFadeIn(FADE_IN_DUR());
  isPlaying = true;
  isPaused = false;
  setPlayIcon(true);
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
// #endregion player-queue

// #region player-upnext
// Up Next panel and eased wheel scrolling.

function _playingRow() {
  if (!currentTrack) return -1;
  if (queue[queueIndex] === currentTrack) return queueIndex;
  if (queueIndex > 0 && queue[queueIndex - 1] === currentTrack) return queueIndex - 1;
  return queue.indexOf(currentTrack);
}

function _clearDropMarks(list) {
  list.querySelectorAll('.q-drop-before, .q-drop-after, .q-dragging').forEach((el) => {
    el.classList.remove('q-drop-before', 'q-drop-after', 'q-dragging');
  });
}

function _emptyFiltersBlock() {
  const box = document.createElement('div');
  box.className = 'q-empty';
  const p = document.createElement('p');
  p.textContent = 'No songs match these filters.';
  const edit = document.createElement('button');
  edit.type = 'button';
  edit.id = 'filter-empty-edit';
  edit.className = 'link-btn';
  edit.textContent = 'Edit filters';
  edit.addEventListener('click', () => {
    if (isPlaylistContext()) _callOptional('__vlqOpenSettings', 'general');
    else if (typeof FilterUI !== 'undefined' && FilterUI && FilterUI.openSession) FilterUI.openSession();
  });
  const global = document.createElement('button');
  global.type = 'button';
  global.id = 'filter-empty-global';
  global.className = 'link-btn';
  global.textContent = 'Global filter settings';
  global.addEventListener('click', () => _callOptional('__vlqOpenSettings', 'general'));
  box.append(p, edit, global);
  return box;
}

const _Q_PLAY_GLYPH = '<svg class="q-play" viewBox="0 0 16 16" width="10" height="10" fill="currentColor" aria-hidden="true"><path d="M4 2.5v11l9-5.5z"/></svg>' +
  '<span class="q-eq" aria-hidden="true"><i></i><i></i><i></i></span>';

function renderQueue() {
  _callOptional('filterUpdateControls');
  const list = qs('#queue-list');
  if (!list) return;
  list.replaceChildren();
  if (typeof _lastUpNextSig !== 'undefined') _lastUpNextSig = null;

  if (!queue.length && currentSegment) {
    list.append(_emptyFiltersBlock());
  }
  const from = Math.max(0, queueIndex - 2);
  const to = Math.min(queue.length, queueIndex + 30);
  const playing = _playingRow();
  const firstEditable = Math.max(playing, queueIndex) + 1;
  let currentEl = null;
  for (let i = from; i < to; i++) {
    const t = queue[i];
    const row = document.createElement('div');
    row.className = 'q-item';
    row.dataset.idx = String(i);
    if (i === playing) {
      row.classList.add('current');
      currentEl = row;
    }
    const ind = document.createElement('span');
    ind.className = 'q-ind';
    ind.innerHTML = _Q_PLAY_GLYPH;  // constant markup
    const text = document.createElement('div');
    text.className = 'q-text';
    const title = document.createElement('div');
    title.className = 'q-title';
    title.textContent = String(t.title ?? '');
    const meta = document.createElement('div');
    meta.className = 'q-meta';
    const genre = t.genre ? String(t.genre) : '';
    const hasDur = Number(t.duration) > 0;
    meta.textContent = genre + (genre && hasDur ? ' · ' : '') + fmtDur(hasDur ? Number(t.duration) : 0);
    text.append(title, meta);
    row.append(ind, text);
    row.addEventListener('click', () => {
      if (_qDragFrom !== null) return;
      jumpTo(i).catch((e) => console.warn('[VLQLibrary] jump failed:', e));
    });
    if (i >= firstEditable) {
      row.classList.add('q-editable');
      row.draggable = true;
      const rm = document.createElement('button');
      rm.type = 'button';
      rm.className = 'q-remove';
      rm.title = 'Remove from Up Next';
      rm.setAttribute('aria-label', 'Remove ' + String(t.title ?? '') + ' from Up Next');
      rm.textContent = '✕';
      rm.addEventListener('click', (ev) => {
        ev.stopPropagation();
        removeFromQueue(i);
      });
      row.append(rm);
      _wireQueueDrag(list, row, i);
    }
    list.append(row);
  }
  if (currentEl) _scrollRowToMiddle(list, currentEl);
  _callOptional('pushControlQueryState');
}

// Scrolls only the list's own scroll box (never the views around it) so that the row sits in the
// middle.
function _scrollRowToMiddle(list, row) {
  let box = list;
  while (box && box !== document.body && box.scrollHeight <= box.clientHeight) box = box.parentElement;
  if (!box || box === document.body || typeof box.scrollTo !== 'function') return;
  const rowTop = row.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
  box.scrollTo({ top: rowTop - (box.clientHeight - row.offsetHeight) / 2, behavior: 'smooth' });
}

function _wireQueueDrag(list, row, index) {
  row.addEventListener('dragstart', (ev) => {
    _qDragFrom = index;
    row.classList.add('q-dragging');
    if (ev.dataTransfer) {
      ev.dataTransfer.effectAllowed = 'move';
      ev.dataTransfer.setData('text/plain', String(index));
    }
  });
  const accept = (ev) => {
    if (_qDragFrom === null) return false;
    ev.preventDefault();
    if (ev.dataTransfer) ev.dataTransfer.dropEffect = 'move';
    return true;
  };
  row.addEventListener('dragenter', accept);
  row.addEventListener('dragover', (ev) => {
    if (!accept(ev)) return;
    const r = row.getBoundingClientRect();
    const after = ev.clientY > r.top + r.height / 2;
    list.querySelectorAll('.q-drop-before, .q-drop-after').forEach((el) => el.classList.remove('q-drop-before', 'q-drop-after'));
    row.classList.add(after ? 'q-drop-after' : 'q-drop-before');
  });
  row.addEventListener('drop', (ev) => {
    if (_qDragFrom === null) return;
    ev.preventDefault();
    const r = row.getBoundingClientRect();
    const target = index + (ev.clientY > r.top + r.height / 2 ? 1 : 0);
    const from = _qDragFrom;
    _qDragFrom = null;
    _clearDropMarks(list);
    moveInQueue(from, target);
  });
  row.addEventListener('dragend', () => {
    _qDragFrom = null;
    _clearDropMarks(list);
  });
}

const _smoothWheelAttached = new WeakSet();

function attachSmoothWheel(el) {
  if (!el || _smoothWheelAttached.has(el)) return;
  _smoothWheelAttached.add(el);
  let target = el.scrollTop;
  let animating = false;
  const maxScroll = () => Math.max(0, el.scrollHeight - el.clientHeight);
  el.addEventListener('scroll', () => { if (!animating) target = el.scrollTop; }, { passive: true });
  el.addEventListener('wheel', (ev) => {
    if (ev.ctrlKey || el.scrollHeight <= el.clientHeight) return;
    let dy = ev.deltaY;
    if (ev.deltaMode === 1) dy *= 16;
    else if (ev.deltaMode === 2) dy *= el.clientHeight;
    const next = Math.min(maxScroll(), Math.max(0, target + dy * 0.6));
    if (next === target) return;  // at an edge: let the parent scroll
    ev.preventDefault();
    target = next;
    if (animating) return;
    animating = true;
    const step = () => {
      const remaining = target - el.scrollTop;
      if (Math.abs(remaining) < 0.5) {
        el.scrollTop = target;
        animating = false;
        return;
      }
      el.scrollTop += remaining * 0.2;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }, { passive: false });
}

function initSmoothScroll() {
  ['#segment-list', '#playlist-list', '#curated-list', '#queue-list', '#pl-page-list'].forEach((sel) => {
    attachSmoothWheel(qs(sel));
  });
}
// #endregion player-upnext
// ===================================================================================
// Transport, cues, scrubber, volume and levelling
// ===================================================================================
// #region player-transport
// Transport: engine cues, play/pause/previous/next with soft fades, the now-playing area, the
// scrubber, volume and mute, loudness levelling and live audio settings.

const audioCfg = { fadeOut: 0.22, fadeIn: 0.28 };
function FADE_OUT_DUR() { return audioCfg.fadeOut; }
function FADE_IN_DUR() { return audioCfg.fadeIn; }

let _lastProgressPos = 0;
let _lastProgressDur = 0;
let _lastProgressStamp = 0;      // performance.now() of the last progress event; 0 = do not extrapolate
let _scrubDragging = false;
let _stallReported = false;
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

const _PLAY_GLYPH = '<svg viewBox="0 0 24 24" width="22" height="22" fill="currentColor" aria-hidden="true"><path d="M8 5.5v13l11-6.5z"/></svg>';
const _PAUSE_GLYPH = '<svg viewBox="0 0 24 24" width="22" height="22" fill="currentColor" aria-hidden="true">' +
  '<rect x="6" y="5" width="4.2" height="14" rx="2.1"/><rect x="13.8" y="5" width="4.2" height="14" rx="2.1"/></svg>';

function _statsCall(name, ...args) {
  const fn = typeof window !== 'undefined' ? window[name] : undefined;
  if (typeof fn !== 'function') return;
  try { fn(...args); } catch (_) { /* telemetry never stops playback */ }
}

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
  _callOptional('syncCompactBar');
  const ret = qs('#btn-np-return');
  if (ret) {
    ret.hidden = false;
    ret.classList.remove('hidden');
  }
}

function updateNowPlaying(track) {
  updateNowPlayingDOM(track);
  _callOptional('pushNowPlayingToOverlay', track);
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

// Set when the engine reported that the current entry could not start; any new start clears it.
let _playStartFailed = false;

function initEngineCallbacks(eng) {
  eng.onSeekStart = () => { _playSelection += 1; };
  eng.onSeekError = (message) => { showToast(message); };
  eng.onSeekState = (busy) => {
    const bar = qs('#scrub-track');
    if (!bar) return;
    bar.setAttribute('aria-busy', busy ? 'true' : 'false');
    bar.title = busy ? 'Preparing seek...' : '';
  };
  eng.onPreloadNeeded = () => {
    if (isPaused) return;
    preloadTrack(peekNext());
  };
  eng.onCrossfadeNeeded = () => {
    if (isPaused) return;
    _statsCall('statsComplete');
    doAdvance(true).catch((e) => console.warn('[VLQLibrary] crossfade advance failed:', e));
  };
  eng.onTrackEnded = () => {
    if (eng.isCrossfading || isPaused) return;
    _statsCall('statsComplete');
    doAdvance(false).catch((e) => console.warn('[VLQLibrary] advance failed:', e));
  };
  eng.onTrackStarted = () => {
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
    _callOptional('broadcastMasterPlay', 0);
    _statsCall('statsPlay', currentTrack);
  };
  // A track the engine could not start: the player stops showing a playing state and says so.
  // The queue stays where it is, so a dead network never skips through it; Play tries the same
  // entry again.
  eng.onPlayError = (message) => {
    if (playerMode === 'live' && typeof onLiveStreamError === 'function') return onLiveStreamError(message);
    console.warn('[VLQLibrary] playback could not start:', message);
    clearTimeout(_pauseTimer);
    _pauseTimer = null;
    eng.isPlaying = false;
    isPlaying = false;
    isPaused = true;
    _playStartFailed = true;
    setPlayIcon(false);
    _callOptional('pushPlayStateToOverlay', false);
    musicPlaybackError(null);
  };
  eng.onProgress = (pos, dur) => {
    _statsCall('statsObserve', currentTrack, pos, dur, isPlaying && !isPaused);
    _lastProgressPos = pos;
    _lastProgressDur = dur;
    _lastProgressStamp = performance.now();
    _stallReported = false;
    updateScrubber(pos, dur);
  };
}

// --- transport buttons ---

async function togglePlayPause() {
  if (!currentTrack) return;
  if (isPlaying) {
    engine.softFadeOut(FADE_OUT_DUR());
    engine.isPlaying = false;
    isPlaying = false;
    isPaused = true;
    _statsCall('statsSuspend');
    setPlayIcon(false);
    _callOptional('pushPlayStateToOverlay', false);
    clearTimeout(_pauseTimer);
    _pauseTimer = setTimeout(() => {
      _pauseTimer = null;
      if (isPaused) engine._invoke('audio_pause', {});
    }, (FADE_OUT_DUR() + 0.06) * 1000);
    try { if (_isPartyHost() && vlqParty.onMasterPaused) vlqParty.onMasterPaused(); } catch (_) { /* party is optional */ }
    return;
  }
  if (typeof filterGuard === 'function' && !filterGuard(currentTrack, currentSegment)) return;
  clearTimeout(_pauseTimer);
  _pauseTimer = null;
  if (_playStartFailed && playerMode === 'segment' && queue[queueIndex]) {
    // Nothing is loaded in the engine: start the entry again rather than resume silence.
    await jumpTo(queueIndex);
    return;
  }
  await engine.resume();
  engine.isPlaying = true;
  engine.softFadeIn(FADE_IN_DUR());
  isPlaying = true;
  isPaused = false;
  setPlayIcon(true);
  _callOptional('pushPlayStateToOverlay', true);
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
  const pos = Number(engine._pos) || 0;
  const restart = pos > 3 || queueIndex <= 0;
  const target = restart ? queueIndex : Math.max(0, queueIndex - 1);
  const track = queue[target];
  if (!track) return;
  let url;
  try {
    url = await resolvePlayUrl(track, currentSegment);
  } catch (err) {
    if (!_isStale(ticket)) musicPlaybackError(err);
    return;
  }
  if (_isStale(ticket) || queue[target] !== track) return;
  engine.softFadeOut(FADE_OUT_DUR());
  await _wait((FADE_OUT_DUR() + 0.06) * 1000);
  if (_isStale(ticket)) return;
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
  await engine.play(url, trackGain(track));
  engine.softFadeIn(FADE_IN_DUR());
  isPlaying = true;
  isPaused = false;
  setPlayIcon(true);
  setXfadeBadge(true);
}

async function playNext() {
  if (_isPartyListener() || !currentSegment) return;
  _statsCall('statsSkip');
  engine.softFadeOut(FADE_OUT_DUR());
  await _wait((FADE_OUT_DUR() + 0.06) * 1000);
  await doAdvance(false);
  engine.softFadeIn(FADE_IN_DUR());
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

function _paintScrubber(fraction, pos, dur) {
  const pct = Math.max(0, Math.min(100, fraction * 100));
  const fill = qs('#scrub-fill');
  const thumb = qs('#scrub-thumb');
  if (fill) fill.style.width = pct + '%';
  if (thumb) thumb.style.left = pct + '%';
  const cur = qs('#time-cur');
  const tot = qs('#time-tot');
  if (cur) cur.textContent = fmtTime(pos);
  if (tot) tot.textContent = fmtTime(dur);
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
  const loop = () => {
    try { _scrubberFrame(); } catch (e) { console.warn('[scrubber] frame failed:', e); }
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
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
    if (btn) btn.classList.toggle('muted', muted);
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
      _callOptional('pushVolumeStateToOverlay');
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
  _callOptional('pushVolumeStateToOverlay');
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
      _callOptional('pushVolumeStateToOverlay');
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
  _callOptional('pushVolumeStateToOverlay');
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
      _callOptional('pushVolumeStateToOverlay');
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
// #endregion player-transport
// ===================================================================================
// Overlay, remote-control and media-key bridge
// ===================================================================================
// #region overlay-bridge
// The page mirrors what plays into the overlay hub, the remote-control store and the media
// controls, and lets the remote control and the media keys drive it. Every call here is best
// effort: a missing bridge, a failed command or a broken push never reaches playback.

// The remote control's catalogue index: built once per accepted catalogue (and per change of
// what is visible), reused by every later push. Setting it to null forces a rebuild.
let _ctrlCatalogIdx = null;
let _ctrlCatalogIdxFor = null;   // { catalog, key } the index was built from

const LIKED_SONGS_NAME = 'Liked Songs';
const CTRL_QUEUE_MAX = 10;

function _ctrlText(v) {
  return v === undefined || v === null ? '' : String(v);
}

function _ctrlNum(v) {
  const n = Number(v);
  return typeof v === 'number' && Number.isFinite(n) ? n : 0;
}

// The palette of the playing context: its place among the catalogue's segments, or null for a
// playlist (not in the catalogue) and when there is no catalogue.
function _playingPalette() {
  if (!currentSegment || currentSegment.isPlaylist) return null;
  if (!catalog || !Array.isArray(catalog.segments)) return null;
  let i = catalog.segments.indexOf(currentSegment);
  if (i < 0 && currentSegment.id !== undefined && currentSegment.id !== null) {
    i = catalog.segments.findIndex((s) => s && s.id === currentSegment.id);
  }
  if (i < 0) return null;
  const p = PALETTES[i % PALETTES.length];
  return { bg: p.bg, fg: p.fg, icon: p.icon };
}

function _trackTexts(track) {
  return {
    title: _ctrlText(track.title),
    artist: _ctrlText(track.artist),
    genre: _ctrlText(track.genre),
    duration: _ctrlNum(track.duration),
  };
}

function pushNowPlayingToOverlay(track) {
  if (!track) return;
  let texts;
  try {
    texts = _trackTexts(track);
    _overlayInvoke('set_now_playing', { track: Object.assign({}, texts, { segment: _playingPalette() }) });
  } catch (e) {
    console.warn('[VLQLibrary] now-playing push failed:', e);
    return;
  }
  _emitShellEvent('smtc-track-update', texts);
}

function pushPlayStateToOverlay(playing) {
  const on = !!playing;
  _overlayInvoke('set_play_state', { playing: on });
  _emitShellEvent('smtc-play-state', { state: on ? 'playing' : 'paused' });
}

function pushVolumeStateToOverlay() {
  let volume = 0;
  try {
    const v = engine ? engine.volume : 0;
    volume = typeof v === 'number' && Number.isFinite(v) ? v : 0;
  } catch (_) { /* an engine without a volume reports 0 */ }
  _overlayInvoke('push_volume_state', { volume, muted: !!isMuted });
}

function pushLiveStateToOverlay(live, track) {
  const on = !!live;
  const info = on && track ? {
    title: _ctrlText(track.title) || 'Live Radio',
    artist: _ctrlText(track.artist) || 'Velquist',
    genre: _ctrlText(track.genre) || 'LIVE',
    duration: 0,
    segment: null,
  } : null;
  _overlayInvoke('set_live_state', { live: on, track: info });
}

function _searchable(track) {
  try {
    return typeof RararodVisibility !== 'undefined' ? RararodVisibility.searchable(track) : !!track;
  } catch (_) {
    return false;
  }
}

function _controlCatalogIndex() {
  const key = typeof _catalogKey !== 'undefined' ? _catalogKey : null;
  const seasonal = typeof RararodVisibility !== 'undefined' && RararodVisibility.includesSeasonal
    ? RararodVisibility.includesSeasonal() : false;
  const built = _ctrlCatalogIdxFor;
  if (_ctrlCatalogIdx && built && built.catalog === catalog && built.key === key && built.seasonal === seasonal) {
    return _ctrlCatalogIdx;
  }
  const out = [];
  for (const seg of (catalog && Array.isArray(catalog.segments)) ? catalog.segments : []) {
    if (!seg || !Array.isArray(seg.tracks)) continue;
    const segment = _ctrlText(seg.name);
    for (const t of seg.tracks) {
      if (!_searchable(t)) continue;
      out.push({ title: _ctrlText(t.title), artist: _ctrlText(t.artist), genre: _ctrlText(t.genre), uuid: _ctrlText(t.uuid), segment });
    }
  }
  _ctrlCatalogIdx = out;
  _ctrlCatalogIdxFor = { catalog, key, seasonal };
  return out;
}

function _playlistNames() {
  const names = typeof getPlaylistNames === 'function' ? getPlaylistNames() : [];
  return Array.isArray(names) ? names.map(_ctrlText) : [];
}

function pushControlQueryState() {
  let state;
  try {
    const upcoming = queueIndex >= 0 ? queue.slice(queueIndex, queueIndex + CTRL_QUEUE_MAX) : [];
    state = {
      catalog: _controlCatalogIndex(),
      segments: typeof visibleSegments === 'function' ? visibleSegments().map((s) => _ctrlText(s.name)) : [],
      playlists: [LIKED_SONGS_NAME, ..._playlistNames()],
      queue: upcoming.filter(Boolean).map((t) => ({ title: _ctrlText(t.title), artist: _ctrlText(t.artist), genre: _ctrlText(t.genre) })),
    };
  } catch (e) {
    console.warn('[VLQLibrary] control state push skipped:', e);
    return;
  }
  _overlayInvoke('set_control_query_state', { state });
}

// The searchable track the remote control names: by exact uuid first, else the first whose
// title, artist or genre contains the query (trimmed, any letter case). Catalogue order.
function resolveCatalogTrack(uuid, query) {
  if (!catalog || !Array.isArray(catalog.segments)) return null;
  const each = function* () {
    for (const segment of catalog.segments) {
      if (!segment || !Array.isArray(segment.tracks)) continue;
      for (const track of segment.tracks) if (_searchable(track)) yield { track, segment };
    }
  };
  const id = _ctrlText(uuid);
  if (id) {
    for (const hit of each()) if (hit.track.uuid === id) return hit;
  }
  const q = _ctrlText(query).trim().toLowerCase();
  if (!q) return null;
  for (const hit of each()) {
    const t = hit.track;
    if ([t.title, t.artist, t.genre].some((f) => _ctrlText(f).toLowerCase().includes(q))) return hit;
  }
  return null;
}

function _normName(v) {
  return _ctrlText(v).trim().toLowerCase();
}

// A remote action does exactly what a click on the in-app control does.
function _clickControl(id) {
  const el = document.getElementById(id);
  if (el && !el.disabled) el.click();
}

function _remoteSetVolume(level) {
  if (typeof window.__vlqSetVolumeExternal === 'function') window.__vlqSetVolumeExternal(level);
}

function _remoteAdjustVolume(delta) {
  const current = engine && typeof engine.volume === 'number' && Number.isFinite(engine.volume) ? engine.volume : 0;
  const step = typeof delta === 'number' && Number.isFinite(delta) ? delta : 0;
  _remoteSetVolume(Math.min(1, Math.max(0, current + step)));
}

function _remoteVote(payload) {
  if (playerMode !== 'live') {
    showToast('Voting is only available on Live Radio');
    return;
  }
  const dir = payload && typeof payload === 'object' ? payload.dir : undefined;
  const value = dir === 'up' ? 'dope' : dir === 'down' ? 'nope' : null;
  if (value && typeof castVote === 'function') return castVote(value);
  return undefined;
}

function _remotePlayTrack(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  const hit = resolveCatalogTrack(p.uuid, p.query);
  if (!hit) {
    showToast('No match for "' + (_ctrlText(p.query) || _ctrlText(p.uuid)) + '"');
    return undefined;
  }
  if (typeof playSearchResult === 'function') return playSearchResult(hit.track, hit.segment);
  return startSegment(hit.segment, { startFile: hit.track.file });
}

function _remotePlaySegment(payload) {
  const raw = payload && typeof payload === 'object' ? _ctrlText(payload.name) : '';
  const wanted = _normName(raw);
  const segs = catalog && Array.isArray(catalog.segments) ? catalog.segments : [];
  const seg = segs.find((s) => s && _normName(s.name) === wanted);
  if (!seg) {
    showToast('No segment named "' + raw + '"');
    return undefined;
  }
  return startSegment(seg);
}

function _remotePlayPlaylist(payload) {
  const raw = payload && typeof payload === 'object' ? _ctrlText(payload.name) : '';
  const wanted = _normName(raw);
  if (wanted === LIKED_SONGS_NAME.toLowerCase()) {
    const liked = typeof getFavorites === 'function' ? getFavorites() : [];
    return startPlaylist(LIKED_SONGS_NAME, liked);
  }
  const name = _playlistNames().find((n) => _normName(n) === wanted);
  if (name === undefined) {
    showToast('No playlist named "' + raw + '"');
    return undefined;
  }
  const tracks = typeof getPlaylist === 'function' ? getPlaylist(name) : [];
  return startPlaylist(name, tracks);
}

function _remotePlayLive() {
  if (typeof startLiveRadio === 'function') return startLiveRadio();
  return undefined;
}

function initRemoteControl() {
  const bridge = vlqBridge();
  const listen = bridge && bridge.event && bridge.event.listen;
  if (typeof listen === 'function') {
    const togglePlay = () => _clickControl('btn-play');
    const toggleMute = () => _clickControl('btn-mute');
    const forcePlay = () => { if (!isPlaying) togglePlay(); };
    const forcePause = () => { if (isPlaying) togglePlay(); };
    const actions = {
      'ctrl-mute': () => { if (!isMuted) toggleMute(); },
      'ctrl-unmute': () => { if (isMuted) toggleMute(); },
      'ctrl-toggle-mute': toggleMute,
      'ctrl-play': forcePlay,
      'ctrl-pause': forcePause,
      'ctrl-toggle-play': togglePlay,
      'ctrl-next': () => _clickControl('btn-next'),
      'ctrl-previous': () => _clickControl('btn-prev'),
      'ctrl-volume': (payload) => _remoteSetVolume(Number(payload)),
      'ctrl-volume-adjust': (payload) => _remoteAdjustVolume(payload),
      'ctrl-like': () => _clickControl('action-heart'),
      'ctrl-vote': _remoteVote,
      'ctrl-play-track': _remotePlayTrack,
      'ctrl-play-segment': _remotePlaySegment,
      'ctrl-play-playlist': _remotePlayPlaylist,
      'ctrl-play-live': _remotePlayLive,
      'smtc-play': forcePlay,
      'smtc-pause': forcePause,
      'smtc-stop': forcePause,  // the player has no stop: a stop pauses
      'smtc-next': () => _clickControl('btn-next'),
      'smtc-previous': () => _clickControl('btn-prev'),
    };
    for (const [name, action] of Object.entries(actions)) {
      const handler = (event) => {
        try {
          Promise.resolve(action(event ? event.payload : undefined))
            .catch((e) => console.warn('[VLQLibrary] remote ' + name + ' failed:', e));
        } catch (e) {
          console.warn('[VLQLibrary] remote ' + name + ' failed:', e);
        }
      };
      try {
        Promise.resolve(listen(name, handler)).catch(() => {});
      } catch (_) { /* this action stays unavailable */ }
    }
  }
  pushVolumeStateToOverlay();
}
// #endregion overlay-bridge

// ===================================================================================
// Start-up
// ===================================================================================

// Calls a set-up function of a section when that section is part of the page.
function _runIfDefined(name, fn, ...args) {
  if (typeof fn !== 'function') return undefined;
  try {
    return fn(...args);
  } catch (e) {
    console.error('[VLQLibrary] ' + name + ' failed:', e);
    return undefined;
  }
}

const FORWARDED_PREFIXES = ['[engine]', '[scrubber]', '[VLQ'];

function _consoleText(args) {
  return args.map((a) => {
    if (typeof a === 'string') return a;
    try {
      const json = JSON.stringify(a);
      return json === undefined ? String(a) : json;
    } catch (_) {
      return String(a);
    }
  }).join(' ');
}

// Signed track URLs are bearer credentials: a line that leaves the page keeps only the address
// part of every http(s) URL, never its query string or fragment.
function _withoutUrlQueries(text) {
  return text.replace(/(https?:\/\/[^\s"'?#]*)[?#][^\s"']*/g, '$1');
}

// Tagged console lines also go to the back end's log as `js-console`.
function initConsoleForwarding() {
  const bridge = vlqBridge();
  if (!bridge || !bridge.event || typeof bridge.event.emit !== 'function') return;
  for (const level of ['log', 'warn', 'error']) {
    const original = console[level];
    console[level] = function (...args) {
      try {
        const msg = _withoutUrlQueries(_consoleText(args));
        if (FORWARDED_PREFIXES.some((p) => msg.startsWith(p))) {
          Promise.resolve(bridge.event.emit('js-console', { level, msg })).catch(() => {});
        }
      } catch (_) { /* forwarding never breaks logging */ }
      return original.apply(console, args);
    };
  }
}

// No browser reload and no context menu: registered in the capture phase on the window, so no
// element (a text field included) sees the event first.
function initBlockedKeys() {
  window.addEventListener('contextmenu', (e) => e.preventDefault(), true);
  window.addEventListener('keydown', (e) => {
    const isReload = e.key === 'F5' || (e.ctrlKey && (e.key === 'r' || e.key === 'R'));
    if (isReload) e.preventDefault();
  }, true);
}

function showSignedInName(user) {
  if (!user || !user.displayName) return;
  const name = document.getElementById('pb-user-name');
  const box = document.getElementById('pb-user');
  if (name) name.textContent = String(user.displayName);
  if (box) box.classList.remove('hidden');
}

// Resolves with the user record of the first confirmed sign-in; never rejects.
function waitForSignIn() {
  return new Promise((resolve) => {
    let first = true;
    AUTH.onReady((user) => {
      if (first) {
        first = false;
        resolve(user);
      } else {
        showSignedInName(user);
      }
    });
    Promise.resolve().then(() => AUTH.init()).catch((e) => console.error('[Auth] init failed:', e));
  });
}

function startSilentUpdateCheck() {
  if (typeof window.__vlqUpdateCheck !== 'function') return;
  Promise.resolve()
    .then(() => window.__vlqUpdateCheck(true))
    .then((update) => {
      if (!update || !update.version) return;
      window.__vlqPendingUpdate = update;
      for (const id of ['settings-tab-update-dot', 'btn-settings-dot']) {
        const dot = document.getElementById(id);
        if (dot) dot.hidden = false;
      }
      const btn = document.getElementById('pb-update-btn');
      if (btn) btn.classList.remove('hidden');
    })
    .catch((e) => console.warn('[updater] startup check skipped:', e));
}

async function loadCatalogueAtStart() {
  if (typeof loadCatalog !== 'function') return;
  if (typeof _deferFirstRender !== 'undefined') _deferFirstRender = true;
  const cards = typeof loadSegmentCards === 'function'
    ? Promise.resolve().then(() => loadSegmentCards())
    : Promise.resolve();
  try {
    await loadCatalog();
  } catch (e) {
    console.error('[VLQLibrary] catalogue load failed:', e);
  }
  try {
    await cards;
  } catch (_) { /* the cards fall back to built-in art */ }
  if (typeof _deferFirstRender !== 'undefined') _deferFirstRender = false;
  if (typeof catalog !== 'undefined' && catalog) {
    _runIfDefined('renderSidebar', typeof renderSidebar === 'function' ? renderSidebar : null);
    _runIfDefined('renderCards', typeof renderCards === 'function' ? renderCards : null);
  }
}

async function onContentLoaded() {
  initConsoleForwarding();
  console.log('[VLQLibrary] page ' + PAGE_BUILD + ' init');
  initBlockedKeys();

  // Nothing below runs before the sign-in is confirmed.
  const user = await waitForSignIn();
  if (typeof AUTH.hideLoginScreen === 'function') AUTH.hideLoginScreen();

  startSilentUpdateCheck();
  showSignedInName(user || (typeof AUTH.getUser === 'function' ? AUTH.getUser() : null));

  _onClick('btn-np-return', () => showView('nowplaying'));
  _onClick('btn-import-playlist', () => {
    if (typeof openImportCodeModal === 'function') openImportCodeModal();
  });

  await initWindow();
  const fn = (name) => (typeof window[name] === 'function' ? window[name] : null);
  const steps = [
    'initTransport', 'initReturnButton', 'initTwitchRenew', 'initScrubber', 'startScrubberLoop',
    'initVolume', 'initRemoteControl', 'registerPartyListener', 'initVisualizer', 'initSearch',
    'initCreatePlaylistModal', 'initConfirmDeleteModal', 'initRenamePlaylistModal',
    'initSmoothScroll', 'renderPlaylists', 'initLiveRadio',
  ];
  for (const name of steps) _runIfDefined(name, fn(name));
  showView('browse');

  if (window.vlqSettings && typeof window.vlqSettings.waitForReady === 'function') {
    Promise.resolve()
      .then(() => window.vlqSettings.waitForReady())
      .then((audio) => {
        if (typeof window.vlqApplyAudioSettings === 'function') window.vlqApplyAudioSettings(audio);
      })
      .catch((e) => console.warn('[settings] audio init failed', e));
  }

  await loadCatalogueAtStart();

  if (typeof syncMyVotes === 'function') {
    Promise.resolve().then(() => syncMyVotes()).catch(() => {});
  }
}

// At load, before the document's content-loaded event.
(function atLoad() {
  _runIfDefined('initSeasonalListeners', typeof initSeasonalListeners === 'function' ? initSeasonalListeners : null);

  if (typeof AudioEngine === 'function') engine = new AudioEngine();
  if (engine) _runIfDefined('initEngineCallbacks', typeof initEngineCallbacks === 'function' ? initEngineCallbacks : null, engine);
  // A track or stream the engine could not start is never silent, whoever plays it.
  if (engine && typeof engine.onPlayError !== 'function') {
    engine.onPlayError = (message) => {
      console.warn('[VLQLibrary] playback could not start:', message);
      musicPlaybackError(null);
    };
  }

  _runIfDefined('initTelemetry', typeof initTelemetry === 'function' ? initTelemetry : null);
  if (typeof statsShutdown === 'function') {
    const shutdown = () => { try { statsShutdown(); } catch (_) { /* never blocks closing */ } };
    window.addEventListener('pagehide', shutdown);
    window.addEventListener('vlq-before-signout', shutdown);
    const closeBtn = document.getElementById('btn-close');
    if (closeBtn) closeBtn.addEventListener('click', shutdown, true);
    const win = inShell() ? currentShellWindow() : null;
    if (win && typeof win.onCloseRequested === 'function') {
      Promise.resolve().then(() => win.onCloseRequested(shutdown)).catch(() => {});
    }
  }

  _runIfDefined('initPartyBroadcast', typeof initPartyBroadcast === 'function' ? initPartyBroadcast : null);

  try {
    musicLibrary = createMusicLibrary();
  } catch (e) {
    console.error('[VLQLibrary] library access unavailable:', e);
  }

  _runIfDefined('initVisibilityRefresh', typeof initVisibilityRefresh === 'function' ? initVisibilityRefresh : null);

  if (typeof AUTH === 'undefined') {
    console.error('[VLQLibrary] sign-in module missing; the player cannot start');
    return;
  }
  document.addEventListener('DOMContentLoaded', () => {
    onContentLoaded().catch((e) => console.error('[VLQLibrary] start-up failed:', e));
  });
})();
