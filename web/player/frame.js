/* The page frame: the views and the return-to-playback pill, the title-bar window controls,
 * compact mode and the Twitch renew pill. */
/* global _overlayInvoke, currentShellWindow, engine, initArtViewer, inShell, openFeedbackModal,
  scrubberSeenAgain, startSeasonalPolling, statsHook, vlqBridge */
/* exported _appVer, showView, recomputeReturn, isCompact, syncCompactBar, applyCompactMode,
  toggleCompact, windowMinimize, windowClose, windowToggleMaximize, _onClick, initWindow,
  initReturnButton, twitchNeedsRenew, refreshTwitchRenew, initTwitchRenew */
'use strict';

// The display version read from the back end at start; null until then.
let _appVer = null;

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
  // The compact bar shows no position: one report a second keeps the cues and the stats going,
  // and the scrubber is brought up to date when the window returns.
  if (engine && typeof engine.setProgressSparse === 'function') engine.setProgressSparse(compact);
  if (!compact && typeof scrubberSeenAgain === 'function') scrubberSeenAgain();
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
    openFeedbackModal();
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
        statsHook((c) => c.track('session', { mode: 'rararod', ver, vol: engine ? engine.volume : 0 }));
      }
    } catch (_) { /* the label keeps its text */ }
  }

  try {
    initArtViewer();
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
