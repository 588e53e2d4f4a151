/* The listener's session with the service: the sign-in screen, the browser sign-in with PKCE
 * (the result comes back through the loopback receiver or the vlq://auth link), the code
 * exchange, the session check with the service, background renewal with rotating refresh
 * tokens, sign-out, and the offline and update-required screens.
 *
 * The rule everything here follows: stored credentials are cleared only when the service
 * definitely refuses them, never because it could not be reached (no answer, a time-out, or a
 * busy answer: 5xx or 429).
 *
 * Defines `AUTH` (visible by name to the scripts after this one, not a window property).
 * Under node, `module.exports` carries the pure helpers for tests.
 */
/* global VLQ_ENDPOINTS, LIBRARY_CONFIG, module */
/* exported AUTH */
const AUTH = (function (root) {
  'use strict';

  const PENDING_MAX_MS = 1800000;
  const WAITING_SHOW_DELAY_MS = 600;
  const RENEW_MIN_S = 60;
  const RENEW_MAX_MS = 43200000;
  const RENEW_RETRY_MS = 900000;
  const RENEW_BEFORE_USE_S = 120;
  const PROFILE_TIMEOUT_MS = 10000;
  const LOGIN_HIDE_MS = 450;
  const COPY_LABEL_MS = 1800;

  const KEY_TOKEN = 'vlq_auth_token';
  const KEY_USER = 'vlq_auth_user';
  const KEY_REFRESH = 'vlq_auth_refresh';
  const KEY_VERIFIER = 'vlq_auth_pkce_verifier';
  const KEY_PENDING = 'vlq_auth_pending';
  const KEY_STATE = 'vlq_auth_state';

  const PROVIDER_LABELS = { twitch: 'Twitch', google: 'Google', discord: 'Discord' };

  // ---- pure helpers (also used by the tests) -------------------------------------------

  // Milliseconds until the renewal of a token that lives `seconds` more; null for none.
  function refreshDelayMs(seconds) {
    const s = Number(seconds);
    if (typeof seconds !== 'number' || !Number.isFinite(s) || !(s > 0)) return null;
    return Math.min(Math.max(RENEW_MIN_S, Math.floor(0.8 * s)) * 1000, RENEW_MAX_MS);
  }

  function base64UrlToText(part) {
    let b64 = String(part).replace(/-/g, '+').replace(/_/g, '/');
    while (b64.length % 4) b64 += '=';
    const binary = root.atob(b64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return new TextDecoder().decode(bytes);
  }

  function bytesToBase64Url(bytes) {
    let binary = '';
    for (let i = 0; i < bytes.length; i++) binary += String.fromCharCode(bytes[i]);
    return root.btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  function tokenPayload(token) {
    try {
      return JSON.parse(base64UrlToText(String(token).split('.')[1]));
    } catch (_) {
      return null;
    }
  }

  // Whole seconds the token has left by its `exp` claim; null when unknown. Nothing read here
  // decides access: the service does.
  function secondsUntilExpiry(token, nowMs) {
    const payload = tokenPayload(token);
    const exp = payload ? payload.exp : undefined;
    if (typeof exp !== 'number' || !Number.isFinite(exp)) return null;
    const now = nowMs === undefined ? Date.now() : nowMs;
    return Math.floor(exp - now / 1000);
  }

  function friendlyOAuthError(code) {
    if (code === 'auth_failed') return 'That sign-in did not complete. Please try again.';
    if (code === 'server_error') return 'Something went wrong on our end. Please try again.';
    return 'Sign-in failed. Please try again.';
  }

  // An address from the service is opened only over https, or plain http on this machine.
  function isSafeExternalUrl(text) {
    let url;
    try {
      url = new URL(String(text));
    } catch (_) {
      return false;
    }
    if (url.username || url.password) return false;
    if (url.protocol === 'https:') return true;
    return url.protocol === 'http:' &&
      (url.hostname === '127.0.0.1' || url.hostname === 'localhost' || url.hostname === '[::1]');
  }

  if (typeof module === 'object' && module.exports && typeof document === 'undefined') {
    module.exports = { refreshDelayMs, secondsUntilExpiry, friendlyOAuthError, isSafeExternalUrl };
    return null;
  }

  // ---- environment -----------------------------------------------------------------------

  function apiBase() {
    let base = '';
    if (typeof VLQ_ENDPOINTS !== 'undefined' && VLQ_ENDPOINTS) base = VLQ_ENDPOINTS.api;
    else if (typeof LIBRARY_CONFIG !== 'undefined' && LIBRARY_CONFIG) base = LIBRARY_CONFIG.api;
    return String(base || '').replace(/\/$/, '');
  }

  function siteBase() {
    const base = typeof VLQ_ENDPOINTS !== 'undefined' && VLQ_ENDPOINTS ? VLQ_ENDPOINTS.siteBase : '';
    return String(base || '').replace(/\/+$/, '');
  }

  function bridge() {
    return root.__VLQ_INTERNALS__ && root.__VLQ__ ? root.__VLQ__ : null;
  }

  function invoke(cmd, args) {
    const b = bridge();
    if (!b || !b.core || typeof b.core.invoke !== 'function') {
      return Promise.reject(new Error('not inside the app'));
    }
    return Promise.resolve().then(() => b.core.invoke(cmd, args || {}));
  }

  function store(key, value) {
    try {
      root.localStorage.setItem(key, value);
    } catch (_) { /* ignored */ }
  }

  function load(key) {
    try {
      return root.localStorage.getItem(key);
    } catch (_) {
      return null;
    }
  }

  function unstore(key) {
    try {
      root.localStorage.removeItem(key);
    } catch (_) { /* ignored */ }
  }

  function loadUser() {
    const text = load(KEY_USER);
    if (!text) return null;
    try {
      const user = JSON.parse(text);
      return user && typeof user === 'object' ? user : null;
    } catch (_) {
      return null;
    }
  }

  function networkError(message) {
    const err = new Error(message);
    err.network = true;
    return err;
  }

  function refusal(message) {
    const err = new Error(message || '');
    err.refusal = true;
    return err;
  }

  async function postJson(path, body, signal) {
    const init = {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
      cache: 'no-store',
    };
    if (signal) init.signal = signal;
    const res = await root.fetch(apiBase() + path, init);
    let data = null;
    try {
      data = await res.json();
    } catch (_) {
      data = null;
    }
    return { res, data: data && typeof data === 'object' ? data : null };
  }

  function dispatch(name) {
    try {
      root.dispatchEvent(new Event(name));
    } catch (_) { /* ignored */ }
  }

  // ---- state ---------------------------------------------------------------------------

  let token = load(KEY_TOKEN);
  let refreshToken = load(KEY_REFRESH);
  let user = loadUser();
  let readyCallback = null;
  let listenersWired = false;
  let initStarted = false;
  let refreshTimer = null;
  let exchanging = false;
  let lastSignInUrl = '';
  let loopbackStarted = false;
  let waitingShowTimer = null;
  let waitingLabel = '';
  let waitingMessage = '';
  let refreshInFlight = null;
  let displayVersion = null;
  let profileInFlight = null;
  let loginHideTimer = null;

  function $(id) {
    return root.document.getElementById(id);
  }

  // ---- pending sign-in -------------------------------------------------------------------

  function clearPending() {
    unstore(KEY_PENDING);
    unstore(KEY_VERIFIER);
    unstore(KEY_STATE);
  }

  // Whether an answer carries the `state` of the sign-in in progress. A code is bound to the
  // sign-in by its verifier, but an error carries nothing else, so without this any local
  // process (or a crafted link) could cancel a sign-in.
  function stateMatches(given) {
    const expected = load(KEY_STATE);
    return typeof given === 'string' && !!expected && given === expected;
  }

  function pendingIsLive() {
    const started = Number(load(KEY_PENDING));
    if (!started || !Number.isFinite(started)) return false;
    if (Date.now() - started > PENDING_MAX_MS) {
      clearPending();
      return false;
    }
    return true;
  }

  async function createPkce() {
    try {
      const crypto = root.crypto;
      if (!crypto || !crypto.subtle || typeof crypto.getRandomValues !== 'function') {
        throw new Error('Web Crypto unavailable');
      }
      const random = new Uint8Array(48);
      crypto.getRandomValues(random);
      const verifier = bytesToBase64Url(random);
      const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
      const nonce = new Uint8Array(16);
      crypto.getRandomValues(nonce);
      return { verifier, challenge: bytesToBase64Url(new Uint8Array(digest)), state: bytesToBase64Url(nonce) };
    } catch (e) {
      console.error('[Auth] secure sign-in could not start:', e);
      return null;
    }
  }

  async function getDisplayVersion() {
    if (displayVersion) return displayVersion;
    if (!bridge()) return null;
    try {
      const v = await invoke('get_display_version');
      if (typeof v === 'string' && v) displayVersion = v;
    } catch (_) { /* unknown version */ }
    return displayVersion;
  }

  // ---- screens ---------------------------------------------------------------------------

  function providerButtons() {
    return ['login-twitch', 'login-google', 'login-discord'].map($).filter(Boolean);
  }

  function setProvidersDisabled(disabled) {
    for (const b of providerButtons()) b.disabled = disabled;
  }

  // The panels after the provider buttons keep this order whichever is made first.
  const PANEL_ORDER = ['login-checking', 'login-waiting', 'login-error', 'login-offline'];

  function placePanel(el) {
    const buttons = $('login-btns');
    if (!buttons || !buttons.parentNode) {
      (($('login-box')) || root.document.body).appendChild(el);
      return;
    }
    let anchor = buttons;
    for (const id of PANEL_ORDER) {
      if (id === el.id) break;
      const existing = $(id);
      if (existing) anchor = existing;
    }
    anchor.parentNode.insertBefore(el, anchor.nextSibling);
  }

  function make(tag, props, children) {
    const el = root.document.createElement(tag);
    if (props) {
      for (const [k, v] of Object.entries(props)) {
        if (k === 'text') el.textContent = v;
        else if (k === 'className') el.className = v;
        else el.setAttribute(k, v);
      }
    }
    for (const child of children || []) {
      el.appendChild(typeof child === 'string' ? root.document.createTextNode(child) : child);
    }
    return el;
  }

  function errorLine() {
    let el = $('login-error');
    if (!el) {
      el = make('p', { id: 'login-error', className: 'login-error' });
      placePanel(el);
    }
    return el;
  }

  function showError(text) {
    errorLine().textContent = text || '';
  }

  function clearError() {
    const el = $('login-error');
    if (el) el.textContent = '';
  }

  function waitingPanel() {
    let panel = $('login-waiting');
    if (panel) return panel;
    const reopen = make('button', { id: 'login-waiting-reopen', className: 'login-small-btn', type: 'button', text: 'Open the link again' });
    const copy = make('button', { id: 'login-waiting-copy', className: 'login-small-btn', type: 'button', text: 'Copy link' });
    const cancel = make('button', { id: 'login-waiting-cancel', className: 'login-small-btn', type: 'button', text: 'Cancel' });
    panel = make('div', { id: 'login-waiting', className: 'login-waiting' }, [
      make('div', { className: 'spinner', 'aria-hidden': 'true' }),
      make('div', { id: 'login-waiting-text', className: 'login-waiting-text', role: 'status' }),
      make('p', { className: 'login-waiting-hint' }, [
        'Finish signing in, then approve the prompt asking to open Velquist Vuzaroz. ',
        'Take as long as you need — this window will not time out.',
        make('br'),
        'Got a blank page in your browser? Use ',
        make('b', { text: 'Open the link again' }),
        '.',
      ]),
      make('div', { className: 'login-waiting-actions' }, [reopen, copy, cancel]),
    ]);
    reopen.addEventListener('click', () => {
      if (!lastSignInUrl) return;
      openExternal(lastSignInUrl).catch((e) => showError(e.message || 'Could not open your browser. Please try again.'));
    });
    copy.addEventListener('click', async () => {
      let label = 'Copied';
      try {
        await root.navigator.clipboard.writeText(lastSignInUrl);
      } catch (_) {
        label = 'Could not copy';
      }
      copy.textContent = label;
      setTimeout(() => { copy.textContent = 'Copy link'; }, COPY_LABEL_MS);
    });
    cancel.addEventListener('click', () => {
      stopLoopback();
      clearPending();
      hideWaiting();
      showError('Sign-in cancelled.');
    });
    placePanel(panel);
    return panel;
  }

  function waitingText() {
    if (waitingMessage) return waitingMessage;
    if (waitingLabel) return 'Waiting for ' + waitingLabel + ' in your browser…';
    return 'Waiting for your browser…';
  }

  function showWaiting(opts) {
    const o = opts || {};
    setProvidersDisabled(true);
    clearError();
    waitingLabel = o.provider || '';
    waitingMessage = o.message || '';
    const panel = waitingPanel();
    const text = $('login-waiting-text');
    if (panel.classList.contains('open')) {
      if (text) text.textContent = waitingText();
      return;
    }
    if (waitingShowTimer) return;
    waitingShowTimer = setTimeout(() => {
      waitingShowTimer = null;
      const t = $('login-waiting-text');
      if (t) t.textContent = waitingText();
      panel.classList.add('open');
    }, WAITING_SHOW_DELAY_MS);
  }

  // While the stored session is checked the provider buttons are shown disabled, as while a
  // sign-in is waited for, with a line saying so: a press then would start a second sign-in for a
  // listener who is already signed in.
  let checkingSession = false;

  function setCheckingSession(on) {
    checkingSession = !!on;
    let line = $('login-checking');
    if (checkingSession) {
      if (!line) {
        line = make('p', { id: 'login-checking', className: 'login-waiting-text login-checking', role: 'status' });
        placePanel(line);
      }
      line.textContent = 'Checking your session…';
      line.hidden = false;
      setProvidersDisabled(true);
      return;
    }
    if (line) line.hidden = true;
    const waiting = waitingShowTimer || exchanging || ($('login-waiting') && $('login-waiting').classList.contains('open'));
    if (!waiting) setProvidersDisabled(false);
  }

  function hideWaiting() {
    if (waitingShowTimer) {
      clearTimeout(waitingShowTimer);
      waitingShowTimer = null;
    }
    const panel = $('login-waiting');
    if (panel) panel.classList.remove('open');
    setProvidersDisabled(checkingSession);
  }

  function showLoginScreen() {
    const screen = $('login-screen');
    if (!screen) return;
    if (loginHideTimer) {
      clearTimeout(loginHideTimer);
      loginHideTimer = null;
    }
    screen.style.removeProperty('display');
    screen.classList.remove('hidden');
  }

  function hideLoginScreen() {
    const screen = $('login-screen');
    if (!screen) return;
    screen.classList.add('hidden');
    if (loginHideTimer) clearTimeout(loginHideTimer);
    loginHideTimer = setTimeout(() => {
      loginHideTimer = null;
      if (screen.classList.contains('hidden')) screen.style.setProperty('display', 'none', 'important');
    }, LOGIN_HIDE_MS);
  }

  function showOffline() {
    let panel = $('login-offline');
    if (!panel) {
      panel = make('div', { id: 'login-offline', className: 'login-offline' }, [
        make('div', { className: 'login-offline-title', text: "Can't reach Velquist" }),
        make('p', {
          className: 'login-offline-text',
          text: 'You are still signed in, but the server could not be reached to check your ' +
                'account. This is usually your connection or a server restart.',
        }),
        make('button', { id: 'login-offline-retry', className: 'login-offline-retry', type: 'button', text: 'Try again' }),
      ]);
      placePanel(panel);
    }
    // A fresh button each time, so it carries exactly one handler.
    const old = $('login-offline-retry');
    const retry = make('button', { id: 'login-offline-retry', className: 'login-offline-retry', type: 'button', text: 'Try again' });
    if (old) old.replaceWith(retry); else panel.appendChild(retry);
    retry.addEventListener('click', async () => {
      retry.disabled = true;
      retry.textContent = 'Checking…';
      try {
        await checkStoredSession();
      } finally {
        retry.disabled = false;
        retry.textContent = 'Try again';
      }
    });
    panel.classList.add('open');
    const buttons = $('login-btns');
    if (buttons) buttons.classList.add('hidden');
    showLoginScreen();
  }

  function hideOffline() {
    const panel = $('login-offline');
    if (panel) panel.classList.remove('open');
    const buttons = $('login-btns');
    if (buttons) buttons.classList.remove('hidden');
  }

  function showUpdateRequired(update) {
    let layer = $('update-required');
    if (!layer) {
      layer = make('div', { id: 'update-required', className: 'update-required' });
      root.document.body.appendChild(layer);
    }
    const info = update && typeof update === 'object' ? update : {};
    const minVersion = info.minVersion == null ? '' : String(info.minVersion);
    const textParts = [
      'This version of the app is too old to connect. Version ',
      make('b', { text: minVersion }),
      ' or newer is needed',
    ];
    if (info.appVersion != null && info.appVersion !== '') {
      textParts.push(' — you are on ', make('b', { text: String(info.appVersion) }));
    }
    textParts.push('.');
    const run = make('button', { id: 'upd-run', className: 'upd-btn', type: 'button', text: 'Get the latest version' });
    run.addEventListener('click', () => {
      const page = info.downloadPage && isSafeExternalUrl(info.downloadPage)
        ? String(info.downloadPage)
        : siteBase() + '/account/#rararod';
      openExternal(page).catch(() => { /* nothing else to offer from here */ });
    });
    const box = make('div', { className: 'upd-box' }, [
      make('div', { className: 'upd-title', text: 'Update required' }),
      make('p', { className: 'upd-text' }, textParts),
      run,
      make('p', {
        className: 'upd-note',
        text: 'That opens your account page in a browser, where you can download the current ' +
              'installer. Install it over the top of this one — your playlists and liked songs ' +
              'stay where they are.',
      }),
    ]);
    layer.replaceChildren(box);
    layer.classList.add('open');
  }

  // Opens an address in the system browser. Inside the app the web view itself never shows an
  // outside page: when the browser cannot be opened this fails instead.
  async function openExternal(url) {
    const b = bridge();
    if (b) {
      if (!b.shell || typeof b.shell.open !== 'function') {
        throw new Error('Could not open your browser. Please try again.');
      }
      try {
        await b.shell.open(url);
      } catch (_) {
        throw new Error('Could not open your browser. Please try again.');
      }
      return;
    }
    const win = root.open(url, '_blank', 'noopener');
    if (win) {
      try { win.opener = null; } catch (_) { /* ignored */ }
    }
  }

  // ---- loopback receiver -------------------------------------------------------------------

  async function startLoopback() {
    try {
      const port = await invoke('auth_loopback_start');
      if (Number.isInteger(port) && port > 0) {
        loopbackStarted = true;
        return port;
      }
      throw new Error('unexpected answer ' + JSON.stringify(port));
    } catch (e) {
      console.warn('[Auth] loopback unavailable, falling back to deep link:', e);
      return null;
    }
  }

  function stopLoopback() {
    if (!loopbackStarted) return;
    loopbackStarted = false;
    invoke('auth_loopback_stop').catch(() => {});
  }

  // ---- sign-in -----------------------------------------------------------------------------

  let oauthStarting = false;

  async function startOAuth(provider) {
    // The buttons go disabled at the first press: the steps below wait, and a second press meanwhile
    // would start a second sign-in and replace the first one's receiver.
    if (oauthStarting || checkingSession) return;
    oauthStarting = true;
    setProvidersDisabled(true);
    clearError();
    hideOffline();
    try {
      const pkce = await createPkce();
      if (!pkce) throw new Error('Secure sign-in could not start. Please restart the app and try again.');
      store(KEY_VERIFIER, pkce.verifier);
      store(KEY_STATE, pkce.state);
      let url = apiBase() + '/auth/app/rararod/' + encodeURIComponent(provider) +
        '?code_challenge=' + encodeURIComponent(pkce.challenge);
      const port = await startLoopback();
      if (port) url += '&port=' + port;
      url += '&state=' + encodeURIComponent(pkce.state);
      lastSignInUrl = url;
      store(KEY_PENDING, String(Date.now()));
      showWaiting({ provider: PROVIDER_LABELS[provider] || provider });
      await openExternal(url);
    } catch (e) {
      console.error('[Auth] could not start OAuth:', e);
      stopLoopback();
      clearPending();
      hideWaiting();
      showError((e && e.message) || 'Could not open your browser. Please try again.');
    } finally {
      oauthStarting = false;
    }
  }

  function failSignIn(errorCode) {
    clearPending();
    hideWaiting();
    showError(friendlyOAuthError(errorCode));
  }

  async function completeWithCode(code) {
    if (exchanging) return;
    const verifier = load(KEY_VERIFIER);
    if (!pendingIsLive() || !verifier) {
      hideWaiting();
      showError('That sign-in link is no longer valid. Please sign in again.');
      return;
    }
    exchanging = true;
    showWaiting({ message: 'Signing you in…' });
    try {
      let answer;
      try {
        answer = await postJson('/auth/rararod/token', { code, code_verifier: verifier });
      } catch (_) {
        throw networkError('Could not reach the server to finish signing in.');
      }
      const { res, data } = answer;
      if (!res.ok || !data || !data.token) {
        throw new Error((data && data.error) || 'Could not complete sign-in.');
      }
      clearPending();
      if (data.refreshToken) {
        refreshToken = String(data.refreshToken);
        store(KEY_REFRESH, refreshToken);
      }
      scheduleRefresh(data.expiresIn);
      await verifyToken(String(data.token));
    } catch (e) {
      console.error('[Auth] code exchange failed:', e);
      hideWaiting();
      showError((e && e.message) || 'Could not complete sign-in.');
    } finally {
      exchanging = false;
    }
  }

  // Whether a vlq:// link was one of ours (and acted on).
  function handleDeepLinkUrl(text) {
    let url;
    try {
      url = new URL(String(text));
    } catch (_) {
      return false;
    }
    if (url.protocol !== 'vlq:' || url.hostname !== 'auth') return false;
    const params = url.searchParams;
    if (params.has('error')) {
      // Only the sign-in in progress can be failed, and only by an answer that names it.
      if (pendingIsLive() && stateMatches(params.get('state'))) failSignIn(params.get('error'));
      else console.warn('[Auth] ignored a sign-in error for no sign-in in progress');
      return true;
    }
    if (params.has('code')) {
      if (params.has('state') && !stateMatches(params.get('state'))) {
        console.warn('[Auth] ignored a sign-in answer for no sign-in in progress');
        return true;
      }
      completeWithCode(params.get('code'));
      return true;
    }
    // An older release carried the bearer token itself in the link: never accept it.
    if (params.has('token')) return true;
    return false;
  }

  function handleLinks(payload) {
    const list = Array.isArray(payload) ? payload : (payload == null ? [] : [payload]);
    for (const url of list) {
      if (handleDeepLinkUrl(url)) return true;
    }
    return false;
  }

  function onLoopbackResult(payload) {
    const p = payload && typeof payload === 'object' ? payload : {};
    // A stray request to the receiver cannot cancel or complete a sign-in nobody started.
    if (!pendingIsLive()) {
      stopLoopback();
      return;
    }
    // An answer that does not name this sign-in is not its answer: the receiver keeps waiting
    // for the real one. A code is also bound by its verifier, so one without a state is taken.
    const named = stateMatches(p.state);
    if (p.error ? !named : (!p.code || (p.state != null && !named))) {
      console.warn('[Auth] ignored a sign-in answer for no sign-in in progress');
      return;
    }
    stopLoopback();
    if (p.error) failSignIn(String(p.error));
    else completeWithCode(String(p.code));
  }

  async function wireDeepLink() {
    if (listenersWired) return;
    listenersWired = true;
    const b = bridge();
    if (!b) return;
    try {
      await b.event.listen('deep-link://new-url', (e) => handleLinks(e ? e.payload : null));
      await b.event.listen('auth-loopback', (e) => onLoopbackResult(e ? e.payload : null));
    } catch (e) {
      console.error('[Auth] could not register auth listeners:', e);
    }
  }

  // Whether a link the program was started with began a code exchange.
  async function consumePendingDeepLink() {
    if (!bridge()) return false;
    try {
      const urls = await invoke('plugin:deep-link|get_current');
      if (!urls) return false;
      handleLinks(urls);
      return exchanging;
    } catch (e) {
      console.warn('[Auth] no pending deep link (or command unavailable):', e);
      return false;
    }
  }

  // ---- session -----------------------------------------------------------------------------

  async function verifyToken(candidate) {
    const appVersion = await getDisplayVersion();
    let answer;
    try {
      answer = await postJson('/auth/rararod/verify', { token: candidate, appVersion });
    } catch (_) {
      throw networkError('Could not reach the server.');
    }
    const { res, data } = answer;
    if (res.status >= 500 || res.status === 429) {
      throw networkError('Sign-in is temporarily unavailable. Please try again shortly.');
    }
    if (!res.ok || !data || data.valid !== true) {
      throw refusal(data && typeof data.error === 'string' ? data.error : '');
    }
    try {
      if (data.update && data.update.required === true) {
        hideWaiting();
        showUpdateRequired(data.update);
        return false;
      }
    } catch (_) { /* a malformed update record lets the user in */ }
    token = candidate;
    user = data.user && typeof data.user === 'object' ? data.user : {};
    store(KEY_TOKEN, token);
    store(KEY_USER, JSON.stringify(user));
    const left = secondsUntilExpiry(token);
    if (left !== null && left > 0) scheduleRefresh(left);
    clearPending();
    hideWaiting();
    hideOffline();
    hideLoginScreen();
    // What shows the session outside the start-up (the settings dialog's Account tab) follows it.
    dispatch('vlq-signed-in');
    if (typeof readyCallback === 'function') {
      try {
        readyCallback(user);
      } catch (e) {
        console.error('[Auth] ready callback failed:', e);
      }
    }
    return true;
  }

  function setRefreshTimer(ms) {
    if (refreshTimer) clearTimeout(refreshTimer);
    refreshTimer = setTimeout(() => {
      refreshTimer = null;
      tryRefresh().catch(() => {});
    }, ms);
  }

  function scheduleRefresh(seconds) {
    if (refreshTimer) {
      clearTimeout(refreshTimer);
      refreshTimer = null;
    }
    const delay = refreshDelayMs(seconds);
    if (delay !== null) setRefreshTimer(delay);
  }

  async function performRefresh() {
    if (!refreshToken) return false;
    const used = refreshToken;
    let answer;
    try {
      answer = await postJson('/auth/rararod/refresh', { refreshToken: used });
    } catch (_) {
      console.warn('[Auth] refresh could not reach the server; keeping session.');
      setRefreshTimer(RENEW_RETRY_MS);
      throw networkError('Could not reach the server. Your sign-in has been kept; please try again.');
    }
    const { res, data } = answer;
    if (res.status >= 500 || res.status === 429) {
      setRefreshTimer(RENEW_RETRY_MS);
      throw networkError('Sign-in is temporarily unavailable. Please try again shortly.');
    }
    if (!res.ok || !data || !data.token) {
      console.warn('[Auth] refresh rejected:', (data && data.error) || res.status);
      return false;
    }
    if (refreshToken !== used) return false;
    token = String(data.token);
    store(KEY_TOKEN, token);
    if (data.refreshToken) {
      refreshToken = String(data.refreshToken);
      store(KEY_REFRESH, refreshToken);
    }
    scheduleRefresh(data.expiresIn);
    return true;
  }

  function tryRefresh() {
    if (!refreshInFlight) {
      refreshInFlight = performRefresh().finally(() => {
        refreshInFlight = null;
      });
    }
    return refreshInFlight;
  }

  async function getValidToken() {
    if (token && refreshToken) {
      const left = secondsUntilExpiry(token);
      if (left !== null && left < RENEW_BEFORE_USE_S) await tryRefresh();
    }
    return token;
  }

  async function refreshAccessToken(rejected) {
    if (token && token !== rejected) return token;
    const ok = await tryRefresh();
    return ok ? token : null;
  }

  function clearSession() {
    token = null;
    user = null;
    refreshToken = null;
    unstore(KEY_TOKEN);
    unstore(KEY_USER);
    unstore(KEY_REFRESH);
  }

  async function checkStoredSession() {
    if (!token) {
      setCheckingSession(false);
      showLoginScreen();
      return;
    }
    setCheckingSession(true);
    try {
      await checkStoredToken();
    } finally {
      setCheckingSession(false);
    }
  }

  async function checkStoredToken() {
    let firstRefusal;
    try {
      await verifyToken(token);
      return;
    } catch (e) {
      if (!e || !e.refusal) {
        console.warn('[Auth] server unreachable at startup; session preserved.');
        showOffline();
        return;
      }
      firstRefusal = e;
    }
    if (refreshToken) {
      let renewed;
      try {
        renewed = await tryRefresh();
      } catch (_) {
        showOffline();
        return;
      }
      if (renewed) {
        try {
          await verifyToken(token);
          return;
        } catch (e) {
          if (!e || !e.refusal) {
            showOffline();
            return;
          }
        }
      }
    }
    console.warn('[Auth] stored session rejected:', firstRefusal.message);
    clearSession();
    showLoginScreen();
    showError(firstRefusal.message || 'Please sign in again.');
  }

  function signOut() {
    dispatch('vlq-before-signout');
    const oldRefresh = refreshToken;
    token = null;
    user = null;
    refreshToken = null;
    dispatch('rararod-auth-change');
    if (refreshTimer) {
      clearTimeout(refreshTimer);
      refreshTimer = null;
    }
    unstore(KEY_TOKEN);
    unstore(KEY_USER);
    unstore(KEY_REFRESH);
    clearPending();
    if (oldRefresh) {
      postJson('/auth/rararod/signout', { refreshToken: oldRefresh }).catch(() => {});
    }
    hideOffline();
    showLoginScreen();
  }

  function refreshUser() {
    if (profileInFlight) return profileInFlight;
    profileInFlight = (async () => {
      const userAtStart = user;
      if (!userAtStart) return null;
      const t = await getValidToken();
      if (!t || user !== userAtStart) return null;
      const appVersion = await getDisplayVersion();
      const signal = typeof AbortSignal !== 'undefined' && typeof AbortSignal.timeout === 'function'
        ? AbortSignal.timeout(PROFILE_TIMEOUT_MS) : undefined;
      const { res, data } = await postJson('/auth/rararod/verify', { token: t, appVersion }, signal);
      if (!res.ok || !data || !data.valid || !data.user) {
        throw networkError('Account details could not be refreshed.');
      }
      if (user !== userAtStart || token !== t) return null;
      user = data.user;
      store(KEY_USER, JSON.stringify(user));
      return user;
    })().finally(() => {
      profileInFlight = null;
    });
    return profileInFlight;
  }

  function closeWindow() {
    const b = bridge();
    const win = b && b.window && typeof b.window.getCurrentWindow === 'function'
      ? b.window.getCurrentWindow() : null;
    if (!win) {
      root.close();
      return;
    }
    Promise.resolve().then(() => win.close()).catch(() => root.close());
  }

  async function init() {
    if (initStarted) return;
    initStarted = true;
    // The buttons are visible from the first paint: they work, or show disabled while a stored
    // session waits to be checked, before anything below waits.
    for (const provider of Object.keys(PROVIDER_LABELS)) {
      const btn = $('login-' + provider);
      if (btn) btn.addEventListener('click', () => startOAuth(provider));
    }
    const close = $('login-close-btn');
    if (close) close.addEventListener('click', closeWindow);
    if (token) setCheckingSession(true);
    if (bridge()) {
      const v = await getDisplayVersion();
      const label = $('login-version');
      if (v && label) label.textContent = 'v' + v;
    }
    await wireDeepLink();
    if (await consumePendingDeepLink()) {
      setCheckingSession(false);
      return;
    }
    await checkStoredSession();
  }

  return {
    init,
    onReady(callback) {
      readyCallback = callback;
    },
    getUser: () => user,
    getToken: () => token,
    getValidToken,
    refreshAccessToken,
    refreshUser,
    signOut,
    showLoginScreen,
    hideLoginScreen,
  };
})(typeof window !== 'undefined' ? window : globalThis);
