/* The player's side of the Halloween event: the hunt's service requests, the pumpkin button on the Now Playing card, the rules button and the reactions to the launch gate. */
/* Reads at call time: `VLQ_ENDPOINTS` (api, siteBase), `AUTH.getToken`, the launch gate
 * `HalloweenLaunch`, the hunt `HalloweenHunt`, `RararodVisibility.includesSeasonal`, the player
 * state (playerMode, currentTrack, isPlaying, isPaused, catalog), `showToast`, `vlqBridge`,
 * `renderSidebar` and `renderCards`.
 *
 * The gate announces every verdict, changed or not, every 15 s all year. The rules button and the
 * season follow each announcement; the sidebar and the Browse grid are drawn again only when the
 * verdict changed, because a redraw rebuilds every card (keyboard focus and hover are lost and the
 * pictures reloaded). */
/* global VLQ_ENDPOINTS, AUTH, HalloweenLaunch, HalloweenHunt, RararodVisibility, playerMode,
  currentTrack, isPlaying, isPaused, catalog, showToast, vlqBridge, renderSidebar, renderCards */
/* exported pumpkinHunt, huntRequest, huntRulesShown, updateHuntRules, openHuntRules, ensureHalloweenHunt,
  initHalloweenGlue, _huntGateActive, _huntRulesBound, _huntDrawnVerdict, _onHalloweenLaunchChange,
  _endHalloweenSession */
'use strict';

const HUNT_REQUEST_TIMEOUT_MS = 10000;

// The page's one hunt (null before set-up and after sign-out). Live Radio passes it the mode.
let pumpkinHunt = null;
// The rules button's click handler is bound while a session runs.
let _huntRulesBound = false;
// The gate's verdict the sidebar and the grid were last drawn for.
let _huntDrawnVerdict = false;

// One hunt request: `action` "status" or "claim". Resolves with the answer's JSON body.
async function huntRequest(action, requestId, preview) {
  if (action !== 'status' && action !== 'claim') throw new Error('Halloween service unavailable');
  const token = typeof AUTH !== 'undefined' && AUTH && typeof AUTH.getToken === 'function' ? AUTH.getToken() : null;
  if (!token) throw new Error('Authenticated account required');
  const body = { token, previewVersion: 1, previewOnly: action === 'claim' ? preview === true : false };
  if (action === 'claim') body.requestId = requestId;
  const res = await fetch(VLQ_ENDPOINTS.api + '/auth/rararod/halloween/' + action, {
    method: 'POST',
    cache: 'no-store',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    signal: AbortSignal.timeout(HUNT_REQUEST_TIMEOUT_MS),
  });
  if (!res.ok) throw new Error('Halloween service unavailable');
  return res.json();
}

function _huntGateActive() {
  try {
    return typeof HalloweenLaunch !== 'undefined' && !!HalloweenLaunch && HalloweenLaunch.isActive() === true;
  } catch (_) {
    return false;
  }
}

// Whether the rules button shows: the event is open, the listener includes seasonal tracks, and
// live radio is on or a track under a "halloween" folder plays unpaused.
function huntRulesShown({ gateActive, includesSeasonal, mode, playing, file }) {
  if (!gateActive || !includesSeasonal) return false;
  if (mode === 'live') return true;
  return !!playing && typeof file === 'string' && /^halloween[\\/]/i.test(file);
}

function updateHuntRules() {
  ensureHalloweenHunt();
  const btn = document.getElementById('pb-hunt-rules');
  if (!btn) return false;
  let includes = false;
  try {
    includes = typeof RararodVisibility !== 'undefined' && RararodVisibility.includesSeasonal() === true;
  } catch (_) { /* no visibility rules: no seasonal tracks */ }
  const shown = _huntRulesBound && huntRulesShown({
    gateActive: _huntGateActive(),
    includesSeasonal: includes,
    mode: playerMode,
    playing: isPlaying && !isPaused,
    file: currentTrack ? currentTrack.file : null,
  });
  btn.classList.toggle('hidden', !shown);
  return shown;
}

function openHuntRules() {
  if (!updateHuntRules()) return;
  const url = VLQ_ENDPOINTS.siteBase + '/halloween/';
  const bridge = vlqBridge();
  if (bridge) {
    // Inside the program an outside page always opens in the system browser.
    const open = bridge.shell && bridge.shell.open;
    const failed = () => showToast('Could not open the rules page.');
    if (typeof open !== 'function') {
      failed();
      return;
    }
    try {
      Promise.resolve(open.call(bridge.shell, url)).catch(failed);
    } catch (_) {
      failed();
    }
    return;
  }
  const win = window.open(url, '_blank', 'noopener');
  if (win) {
    try { win.opener = null; } catch (_) { /* already without an opener */ }
  }
}

// Creates the hunt and binds the rules button once a session runs (again after a new sign-in).
function ensureHalloweenHunt() {
  if (_huntRulesBound) return;
  const token = typeof AUTH !== 'undefined' && AUTH && typeof AUTH.getToken === 'function' ? AUTH.getToken() : null;
  if (!token) return;
  const container = document.getElementById('action-pumpkin-container');
  const rules = document.getElementById('pb-hunt-rules');
  if (!container && !rules) return;
  _huntRulesBound = true;
  if (rules) rules.addEventListener('click', openHuntRules);
  if (container && typeof HalloweenHunt !== 'undefined') {
    try {
      pumpkinHunt = HalloweenHunt.create({
        container,
        button: document.getElementById('action-pumpkin'),
        timer: document.getElementById('action-pumpkin-timer'),
        getStatus: () => huntRequest('status'),
        claim: (requestId, preview) => huntRequest('claim', requestId, preview),
        notify: (text) => showToast(text),
        mode: playerMode,
      });
    } catch (e) {
      console.warn('[VLQLibrary] the Halloween hunt is unavailable:', e);
    }
  }
}

function _endHalloweenSession() {
  if (pumpkinHunt) {
    try { pumpkinHunt.destroy(); } catch (_) { /* already gone */ }
    pumpkinHunt = null;
  }
  const rules = document.getElementById('pb-hunt-rules');
  if (rules) {
    rules.removeEventListener('click', openHuntRules);
    rules.classList.add('hidden');
  }
  _huntRulesBound = false;
}

// The season follows the gate through the seasonal module's own listener of the same event.
function _onHalloweenLaunchChange() {
  updateHuntRules();
  const active = _huntGateActive();
  if (active === _huntDrawnVerdict) return;
  _huntDrawnVerdict = active;
  if (!catalog) return;  // the first drawing of the catalogue reads the gate itself
  try {
    renderSidebar();
    renderCards();
  } catch (e) {
    console.warn('[VLQLibrary] redraw after the Halloween gate failed:', e);
  }
}

// Registered at load; the handlers run only after the page's scripts have all loaded.
function initHalloweenGlue() {
  window.addEventListener('halloween-launch-change', () => { _onHalloweenLaunchChange(); });
  window.addEventListener('rararod-visibility-change', () => { updateHuntRules(); });
  window.addEventListener('rararod-catalog-updated', () => { updateHuntRules(); });
  window.addEventListener('vlq-before-signout', () => { _endHalloweenSession(); });
}

initHalloweenGlue();
