/* What every page script shares: the page's configuration (`CONFIG`), the small text and notice
 * helpers, the bridge helpers, the engine facade and library glue (signed URLs, preload, playback
 * errors) and the guarded calls into features that may not be part of the page. */
/* global AUTH, currentSegment, filterReason, filterRevision, LIBRARY_CONFIG, LibraryAccess,
  peekNext, statsEnd, trackGain, visibleSavedTracks, VLQ_ENDPOINTS */
/* exported CONFIG, qs, esc, fmtTime, fmtDur, showToast, vlqBridge, inShell, _overlayInvoke,
  _emitShellEvent, currentShellWindow, engine, musicLibrary, createMusicLibrary, _filterBlock,
  _trackVisible, resolvePlayUrl, playIdentityUrl, _filterRevisionNow, preloadTrack,
  musicPlaybackError, _callOptional, staticHostUrl, _statsEnd, _statsCall, topModalDialog, isTabKey,
  modalFocusables, _trapModalFocus, _canTakeFocus, _modalCoversPage, modalOpened, modalClosed, _escapeModal,
  _keepTypingFocus */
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

// ===================================================================================
// Modal dialogs
// ===================================================================================

// The modal dialog in front, or null: the sign-in screen while it shows, a filter dialog, the
// page's own dialogs (`.modal-overlay.open`) and the settings dialog, whichever is stacked highest
// (the later one on a tie).
function topModalDialog() {
  const open = [
    ...document.querySelectorAll('#login-screen:not(.hidden)'),
    ...document.querySelectorAll('.filters-modal'),
    ...document.querySelectorAll('.modal-overlay.open'),
    ...document.querySelectorAll('#settings-modal.open'),
  ];
  let top = null;
  let topLevel = -Infinity;
  for (const dialog of open) {
    if (!dialog.isConnected || dialog.getClientRects().length === 0) continue;
    const level = Number.parseInt(getComputedStyle(dialog).zIndex, 10);
    const z = Number.isFinite(level) ? level : 0;
    if (z >= topLevel) {
      top = dialog;
      topLevel = z;
    }
  }
  return top;
}

// The Tab key, however the platform names it: WebKitGTK reports Shift+Tab by its own key name.
function isTabKey(e) {
  return e.key === 'Tab' || e.code === 'Tab' || e.keyCode === 9 || e.key === 'ISO_Left_Tab';
}

// The controls of a dialog that Tab moves between, in document order.
function modalFocusables(dialog) {
  const selector = 'button, input, select, textarea, a[href], summary, [tabindex]:not([tabindex="-1"])';
  return Array.from(dialog.querySelectorAll(selector)).filter((n) =>
    !n.disabled && n.type !== 'hidden' && !n.closest('[inert]') && n.tabIndex >= 0 &&
    n.getClientRects().length > 0 && getComputedStyle(n).visibility !== 'hidden');
}

// Tab and Shift+Tab go round the controls of the dialog in front and never leave it. A handler
// of the dialog itself that has taken the key (preventDefault) is left to it.
function _trapModalFocus(e) {
  if (e.defaultPrevented || !isTabKey(e) || e.altKey || e.ctrlKey || e.metaKey) return;
  const dialog = topModalDialog();
  if (!dialog) return;
  e.preventDefault();
  const items = modalFocusables(dialog);
  if (!items.length) return;
  const at = items.indexOf(document.activeElement);
  const back = e.shiftKey || e.key === 'ISO_Left_Tab';
  const next = at < 0 ? (back ? items.length - 1 : 0) : (at + (back ? -1 : 1) + items.length) % items.length;
  items[next].focus();
}

// The open dialogs, each with the control that had focus when it opened.
const _modalOpeners = new Map();

function _canTakeFocus(node) {
  return !!node && node.isConnected && typeof node.focus === 'function' && !node.disabled &&
    !node.closest('[inert]') && node.getClientRects().length > 0;
}

// While a dialog is open, what moves behind it rests (PageMotion), so that the keys typed into
// the dialog are handled as they come and a click never overtakes them.
function _modalCoversPage() {
  const motion = typeof window !== 'undefined' ? window.PageMotion : null;
  if (motion && typeof motion.setDialogOpen === 'function') motion.setDialogOpen(!!topModalDialog());
}

// A dialog has just been shown: focus moves into it (to `focusTo` when given, else its first
// control) unless it is already inside, and the control that had it is kept for modalClosed.
function modalOpened(dialog, focusTo) {
  if (!dialog) return;
  const active = document.activeElement;
  if (!_modalOpeners.has(dialog)) {
    const opener = active && active !== document.body && !dialog.contains(active) ? active : null;
    _modalOpeners.set(dialog, opener);
  }
  _modalCoversPage();
  if (dialog.contains(document.activeElement) && document.activeElement !== dialog) return;
  const target = _canTakeFocus(focusTo) ? focusTo : modalFocusables(dialog)[0];
  if (target) target.focus();
}

// A dialog has just been hidden or removed: focus goes back to the control that opened it, unless
// something has already taken it elsewhere. When that control has gone, the dialog still in front
// (if any) takes focus.
function modalClosed(dialog) {
  if (!dialog || !_modalOpeners.has(dialog)) return;
  const opener = _modalOpeners.get(dialog);
  _modalOpeners.delete(dialog);
  _modalCoversPage();
  const active = document.activeElement;
  if (active && active !== document.body && active !== document.documentElement && !dialog.contains(active)) return;
  if (_canTakeFocus(opener)) {
    opener.focus();
    return;
  }
  const top = topModalDialog();
  const first = top && modalFocusables(top)[0];
  if (first) first.focus();
  else if (active && dialog.contains(active)) active.blur();
}

// Escape closes the dialog in front, whatever control in it has focus, as its close control
// would. A handler inside the dialog that has taken the key (preventDefault) is left to it.
function _escapeModal(e) {
  if (e.key !== 'Escape' || e.defaultPrevented || e.isComposing) return;
  const dialog = topModalDialog();
  if (!dialog) return;
  e.preventDefault();
  const close = dialog.querySelector('.modal-close, .dialog-close');
  if (close) close.click();
}

// A press on a choice (a checkbox chip, a radio, their label) in the dialog in front leaves focus
// in the text box being typed into. The web view hands the page mouse presses on a queue of their
// own, so a click can come before keys typed just ahead of it; those keys must still reach the box.
// The press keeps focus where it is, and a click on a label flips its choice without focusing it.
function _keepTypingFocus(e) {
  if (e.button !== 0) return;
  const dialog = topModalDialog();
  const active = document.activeElement;
  const typing = (n) => !!n && (n.tagName === 'TEXTAREA' ||
    (n.tagName === 'INPUT' && ['text', 'search', ''].includes(n.getAttribute('type') || '')));
  if (!dialog || !typing(active) || !dialog.contains(active)) return;
  const target = e.target instanceof Element ? e.target : null;
  if (!target || typing(target) || !dialog.contains(target)) return;
  const choice = target.closest('label, input[type="checkbox"], input[type="radio"]');
  if (!choice || !dialog.contains(choice)) return;
  const control = choice.tagName === 'LABEL' ? choice.control : choice;
  if (!control || !['checkbox', 'radio'].includes(control.type) || control.disabled) return;
  if (e.type === 'mousedown') {
    e.preventDefault();
  } else if (e.type === 'click' && control !== target) {
    e.preventDefault();
    control.click();
  }
}

if (typeof document !== 'undefined') {
  document.addEventListener('keydown', _trapModalFocus, true);
  document.addEventListener('keydown', _escapeModal);
  document.addEventListener('mousedown', _keepTypingFocus, true);
  document.addEventListener('click', _keepTypingFocus, true);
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
  const ctx = context === undefined ? currentSegment : context;
  // The page's own refusals are final for this track (`refused`), unlike a failed request.
  const refuse = (text) => Object.assign(new Error(text), { refused: true });
  const check = () => {
    const reason = _filterBlock(track, ctx);
    if (reason) throw refuse(reason);
    if (!_trackVisible(track)) throw refuse(UNAVAILABLE_TEXT);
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
  const ctx = currentSegment;
  if (_filterBlock(track, ctx)) return;
  const revision = _filterRevisionNow();
  try {
    const url = await resolvePlayUrl(track, ctx);
    if (_filterRevisionNow() !== revision) return;
    if (_filterBlock(track, ctx) || !_trackVisible(track)) return;
    if (peekNext() !== track) return;
    engine.preloadNext(url, Number(track.duration) || 0, trackGain(track));
  } catch (_) { /* playback retries with a visible message */ }
}

const SERVICE_UNREACHABLE_TEXT = 'Cannot reach the music service. Check your connection and try again.';

// The notice for a play that could not start: a network failure (the service or the sign-in
// service could not be reached) says so; otherwise the error's own text or the general one.
function musicPlaybackError(error) {
  if (error && error.network) {
    showToast(SERVICE_UNREACHABLE_TEXT);
    return;
  }
  const msg = error && error.message;
  showToast(msg || 'Music could not be loaded. Please try again.');
}

// ===================================================================================
// Guarded calls into features that may not be part of the page
// ===================================================================================

// Calls an optional page function of a module that may not be loaded; its failure stays local.
// The name must be a top-level function declaration (or a window property) of that module.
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

function staticHostUrl(path) {
  return CONFIG.staticBase + path;
}

function _statsEnd(kind, reason) {
  if (typeof statsEnd === 'function') {
    try { statsEnd(kind, reason); } catch (_) { /* telemetry never stops playback */ }
  }
}

function _statsCall(name, ...args) {
  const fn = typeof window !== 'undefined' ? window[name] : undefined;
  if (typeof fn !== 'function') return;
  try { fn(...args); } catch (_) { /* telemetry never stops playback */ }
}
