/* The page's start-up: what runs at load and the start-up sequence behind the sign-in gate. The
 * player itself lives in web/player/ (one file per feature, loaded before this one in the order of
 * index.html); this file only calls their set-up steps, in the order the page needs them.
 *
 * Features that may not be part of the page are looked up by name on the window (`optional`
 * below, `_callOptional` in player/core.js) and skipped when absent. Such a name must stay a
 * top-level `function` declaration (or an explicit `window.name = …`): a top-level `const` or `let`
 * is not a property of the window, so the lookup would silently find nothing. A feature whose
 * file is on the page is called directly, not looked up.
 */
/* global _deferFirstRender:writable, _onClick, AudioEngine, AUTH, catalog, createMusicLibrary,
  currentShellWindow, engine:writable, initActionRow, initConfirmDeleteModal,
  initCreatePlaylistModal, initEngineCallbacks, initLiveRadio, initRemoteControl,
  initRenamePlaylistModal, initReturnButton, initScrubber, initSearch, initSmoothScroll,
  initTelemetry, initTransport, initTwitchRenew, initVisibilityRefresh, initVolume, initWindow,
  inShell, loadCatalog, loadSegmentCards, musicLibrary:writable, openImportCodeModal, renderCards,
  renderPlaylists, renderSidebar, showView, startScrubberLoop, statsShutdown, syncMyVotes,
  vlqBridge */
/* exported optional, _runIfDefined, _consoleText, _withoutUrlQueries, initConsoleForwarding,
  initBlockedKeys, showSignedInName, waitForSignIn, startSilentUpdateCheck, loadCatalogueAtStart,
  onContentLoaded */
'use strict';

// The page build named in the start line of the log.
const PAGE_BUILD = 'v1.0.5';

// A feature's function when its script is part of the page, else null.
function optional(name) {
  const fn = window[name];
  return typeof fn === 'function' ? fn : null;
}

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
  _deferFirstRender = true;
  const cards = Promise.resolve().then(() => loadSegmentCards());
  try {
    await loadCatalog();
  } catch (e) {
    console.error('[VLQLibrary] catalogue load failed:', e);
  }
  try {
    await cards;
  } catch (_) { /* the cards fall back to built-in art */ }
  _deferFirstRender = false;
  if (catalog) {
    _runIfDefined('renderSidebar', renderSidebar);
    _runIfDefined('renderCards', renderCards);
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
    openImportCodeModal();
  });

  await initWindow();
  const steps = [
    ['initTransport', initTransport], ['initReturnButton', initReturnButton],
    ['initTwitchRenew', initTwitchRenew], ['initScrubber', initScrubber],
    ['startScrubberLoop', startScrubberLoop], ['initVolume', initVolume],
    ['initRemoteControl', initRemoteControl], ['registerPartyListener', optional('registerPartyListener')],
    ['initVisualizer', optional('initVisualizer')], ['initSearch', initSearch],
    ['initCreatePlaylistModal', initCreatePlaylistModal],
    ['initConfirmDeleteModal', initConfirmDeleteModal],
    ['initRenamePlaylistModal', initRenamePlaylistModal],
    ['initSmoothScroll', initSmoothScroll], ['renderPlaylists', renderPlaylists],
    ['initLiveRadio', initLiveRadio], ['initActionRow', initActionRow],
  ];
  for (const [name, fn] of steps) _runIfDefined(name, fn);
  showView('browse');

  if (window.vlqSettings && typeof window.vlqSettings.waitForReady === 'function') {
    Promise.resolve()
      .then(() => window.vlqSettings.waitForReady())
      .then((audio) => {
        window.vlqApplyAudioSettings(audio);
      })
      .catch((e) => console.warn('[settings] audio init failed', e));
  }

  await loadCatalogueAtStart();

  Promise.resolve().then(() => syncMyVotes()).catch(() => {});
}

// At load, before the document's content-loaded event.
(function atLoad() {
  _runIfDefined('initSeasonalListeners', optional('initSeasonalListeners'));

  engine = new AudioEngine();
  _runIfDefined('initEngineCallbacks', initEngineCallbacks, engine);

  _runIfDefined('initTelemetry', initTelemetry);
  const shutdown = () => { try { statsShutdown(); } catch (_) { /* never blocks closing */ } };
  window.addEventListener('pagehide', shutdown);
  window.addEventListener('vlq-before-signout', shutdown);
  const closeBtn = document.getElementById('btn-close');
  if (closeBtn) closeBtn.addEventListener('click', shutdown, true);
  const win = inShell() ? currentShellWindow() : null;
  if (win && typeof win.onCloseRequested === 'function') {
    Promise.resolve().then(() => win.onCloseRequested(shutdown)).catch(() => {});
  }

  _runIfDefined('initPartyBroadcast', optional('initPartyBroadcast'));

  try {
    musicLibrary = createMusicLibrary();
  } catch (e) {
    console.error('[VLQLibrary] library access unavailable:', e);
  }

  _runIfDefined('initVisibilityRefresh', initVisibilityRefresh);

  if (typeof AUTH === 'undefined') {
    console.error('[VLQLibrary] sign-in module missing; the player cannot start');
    return;
  }
  document.addEventListener('DOMContentLoaded', () => {
    onContentLoaded().catch((e) => console.error('[VLQLibrary] start-up failed:', e));
  });
})();
