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
// (loadCatalog, loadSegmentCards, renderSidebar, renderCards, refreshVisibility, ...)

// ===================================================================================
// Play state and queue
// ===================================================================================
// (catalog, currentSegment, queue, queueIndex, currentTrack, _playSelection, ...,
//  initEngineCallbacks, initSmoothScroll)

// ===================================================================================
// Transport, cues, scrubber, volume and levelling
// ===================================================================================
// (initTransport, initScrubber, startScrubberLoop, initVolume, window.vlqApplyAudioSettings)

// ===================================================================================
// Overlay, remote-control and media-key bridge
// ===================================================================================
// (pushNowPlayingToOverlay, pushPlayStateToOverlay, initRemoteControl; the best-effort
//  _overlayInvoke and _emitShellEvent are defined with the bridge helpers above)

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

// Tagged console lines also go to the back end's log as `js-console`.
function initConsoleForwarding() {
  const bridge = vlqBridge();
  if (!bridge || !bridge.event || typeof bridge.event.emit !== 'function') return;
  for (const level of ['log', 'warn', 'error']) {
    const original = console[level];
    console[level] = function (...args) {
      try {
        const msg = _consoleText(args);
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
    'initSmoothScroll', 'renderPlaylists',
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
