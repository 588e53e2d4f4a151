/* The Account tab of the settings dialog: who is signed in, the display name and e-mail edits
 * (sent to the service), the connected sign-in identities, and the log-out with its question.
 *
 * Uses: `AUTH` (auth.js: getUser, getToken, refreshUser), main.js's `CONFIG` (service and site
 * addresses), the shell's opener, the `confirm-logout-modal` markup of index.html.
 * Publishes `renderAccount` and `refreshConnectedAccounts`, which the settings dialog calls;
 * under node, `module.exports` carries the pure rules for tests.
 *
 * The tab is drawn when the dialog opens and again at every sign-in (auth.js `vlq-signed-in`).
 *
 * Log-out first ends a listening party this listener hosts (or leaves one it listens in), then
 * ends playback (the transport's `endPlayback`, when the player is on the page), then ends the
 * session at the service too: the refresh token is revoked (a request that outlives the page's
 * reload, waited for at most 3 s) before every stored sign-in key goes.
 */
/* global AUTH, CONFIG, module, modalOpened, modalClosed */
/* exported renderAccount, refreshConnectedAccounts */
const AccountPanel = (function (root) {
  'use strict';

  const PROFILE_TIMEOUT_MS = 15000;
  const SIGNOUT_WAIT_MS = 3000;
  const STOP_WAIT_MS = 1000;
  const NAME_MAX = 40;
  const AUTH_KEYS = ['vlq_auth_token', 'vlq_auth_user', 'vlq_auth_refresh', 'vlq_auth_pkce_verifier', 'vlq_auth_pending'];
  const PROVIDERS = { twitch: 'Twitch', google: 'Google', discord: 'Discord', x: 'X (Twitter)' };
  const NO_IDENTITIES_TEXT = 'Showing your sign-in account. View all connections on the website.';

  // ---- pure rules ---------------------------------------------------------------------------

  // One or more characters other than blanks and at signs, an at sign, such characters, a dot
  // and such characters again.
  function isValidEmail(text) {
    return typeof text === 'string' && /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text);
  }

  function providerLabel(provider) {
    if (provider === undefined || provider === null || provider === '') return '—';
    return Object.prototype.hasOwnProperty.call(PROVIDERS, provider) ? PROVIDERS[provider] : String(provider);
  }

  // The identity rows of a user record: its own list, else one made of its provider and name.
  function identitiesOf(user) {
    if (!user || typeof user !== 'object') return [];
    const list = Array.isArray(user.identities)
      ? user.identities : [{ provider: user.provider, displayName: user.displayName }];
    return list
      .filter((i) => i && typeof i === 'object' && i.provider)
      .map((i) => ({ label: providerLabel(i.provider), name: String(i.displayName || i.email || 'Connected') }));
  }

  function avatarLetter(name) {
    const first = Array.from(String(name || '').trim())[0];
    return first ? first.toUpperCase() : '?';
  }

  if (typeof module === 'object' && module && module.exports && typeof document === 'undefined') {
    module.exports = { isValidEmail, providerLabel, identitiesOf, avatarLetter };
    return null;
  }

  // ---- environment --------------------------------------------------------------------------

  const $ = (id) => document.getElementById(id);

  function config(key) {
    const value = typeof CONFIG !== 'undefined' && CONFIG ? CONFIG[key] : '';
    return String(value || '').replace(/\/+$/, '');
  }

  function h(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') node.className = value;
      else if (key === 'text') node.textContent = String(value);
      else if (key === 'value' || key === 'disabled' || key === 'hidden') node[key] = value;
      else node.setAttribute(key, value === true ? '' : String(value));
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      node.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
    }
    return node;
  }

  function currentUser() {
    try {
      return typeof AUTH !== 'undefined' && AUTH && typeof AUTH.getUser === 'function' ? AUTH.getUser() : null;
    } catch (_) {
      return null;
    }
  }

  function store(key, value) {
    try {
      root.localStorage.setItem(key, value);
    } catch (_) { /* ignored */ }
  }

  // ---- drawing ------------------------------------------------------------------------------

  function showMessage(text, kind) {
    const line = $('account-edit-msg');
    if (!line) return;
    line.textContent = text || '';
    line.classList.toggle('account-edit-msg-success', kind === 'success');
    line.classList.toggle('account-edit-msg-error', kind === 'error');
    line.hidden = !text;
  }

  function drawIdentities(user) {
    const host = $('account-connections');
    if (!host) return;
    host.replaceChildren(...identitiesOf(user).map((i) => h('div', { class: 'account-connection' },
      h('span', { class: 'account-connection-provider', text: i.label }),
      h('strong', { text: i.name }))));
  }

  function render() {
    const host = $('account-body');
    if (!host) return;
    const user = currentUser();
    if (!user || !user.displayName) {
      host.replaceChildren(h('p', { class: 'account-empty', text: 'Not signed in.' }));
      return;
    }
    const name = String(user.displayName);
    const email = user.email ? String(user.email) : '';
    const manage = h('button', { type: 'button', id: 'account-manage-connections', class: 'settings-btn', text: 'Manage connected accounts' });
    manage.addEventListener('click', openManagePage);
    const refresh = h('button', { type: 'button', id: 'account-refresh-connections', class: 'settings-btn', text: 'Refresh' });
    refresh.addEventListener('click', () => { refreshConnections(); });
    const logout = h('button', { type: 'button', id: 'account-logout', class: 'settings-btn settings-btn-danger', text: 'Log out' });
    logout.addEventListener('click', openLogoutQuestion);
    host.replaceChildren(
      h('div', { class: 'account-card' },
        h('span', { class: 'account-avatar', text: avatarLetter(name) }),
        h('div', null,
          h('div', { class: 'account-name', text: name }),
          h('div', { class: 'account-meta', text: providerLabel(user.provider) + (email ? ' · ' + email : '') }))),
      h('section', { class: 'account-section' },
        h('h3', { class: 'about-title', text: 'PROFILE' }),
        editRow('displayName', 'Display name', name, 'Edit display name', { type: 'text', maxlength: NAME_MAX }),
        editRow('email', 'Email', email, 'Edit email', { type: 'email' }),
        h('p', { id: 'account-edit-msg', class: 'account-edit-msg', role: 'status', hidden: true })),
      h('section', { class: 'account-section' },
        h('h3', { class: 'about-title', text: 'CONNECTED ACCOUNTS' }),
        h('div', { id: 'account-connections', class: 'account-connections' }),
        h('div', { class: 'account-buttons' }, manage, refresh),
        h('p', { id: 'account-connections-status', class: 'account-connections-status', role: 'status', 'aria-live': 'polite' })),
      h('section', { class: 'account-section account-danger' }, logout));
    drawIdentities(user);
  }

  function editRow(field, label, value, pencilTitle, inputProps) {
    const shown = h('strong', { class: 'account-edit-value', text: value || '(not set)' });
    const pencil = h('button', { type: 'button', class: 'account-edit-pencil', title: pencilTitle, 'aria-label': pencilTitle, text: '✎' });
    const input = h('input', Object.assign({ class: 'account-edit-input', autocomplete: 'off', spellcheck: 'false' }, inputProps));
    const save = h('button', { type: 'button', class: 'settings-btn settings-btn-small account-edit-save', text: 'Save' });
    const cancel = h('button', { type: 'button', class: 'settings-btn settings-btn-small account-edit-cancel', text: 'Cancel' });
    const editor = h('span', { class: 'account-editor', hidden: true }, input, save, cancel);
    const leave = () => {
      editor.hidden = true;
      shown.hidden = false;
      pencil.hidden = false;
      showMessage('', null);
    };
    pencil.addEventListener('click', () => {
      input.value = value;
      shown.hidden = true;
      pencil.hidden = true;
      editor.hidden = false;
      showMessage('', null);
      input.focus();
      input.select();
    });
    cancel.addEventListener('click', leave);
    save.addEventListener('click', () => { saveField(field, input, save); });
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        leave();
      } else if (e.key === 'Enter') {
        e.preventDefault();
        if (!save.disabled) saveField(field, input, save);
      }
    });
    return h('div', { class: 'account-edit-row', 'data-field': field },
      h('span', { class: 'account-edit-label', text: label }), shown, pencil, editor);
  }

  // ---- profile change -----------------------------------------------------------------------

  async function saveField(field, input, button) {
    const value = input.value.trim();
    if (!value) {
      showMessage('Cannot be blank.', 'error');
      return;
    }
    if (field === 'email' && !isValidEmail(value)) {
      showMessage("That doesn't look like a valid email.", 'error');
      return;
    }
    button.disabled = true;
    showMessage('Saving…', null);
    let res;
    let data = {};
    try {
      const init = {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ token: AUTH.getToken(), [field]: value }),
        cache: 'no-store',
      };
      if (typeof AbortSignal !== 'undefined' && typeof AbortSignal.timeout === 'function') {
        init.signal = AbortSignal.timeout(PROFILE_TIMEOUT_MS);
      }
      res = await root.fetch(config('voteApi') + '/auth/rararod/update-profile', init);
      try {
        data = await res.json();
      } catch (_) {
        data = {};
      }
    } catch (e) {
      showMessage('Network error: ' + ((e && e.message) || String(e)), 'error');
      button.disabled = false;
      return;
    }
    if (!data || typeof data !== 'object') data = {};
    if (!res.ok || data.ok !== true) {
      showMessage(data.error ? String(data.error) : 'Save failed.', 'error');
      button.disabled = false;
      return;
    }
    const back = data.user && typeof data.user === 'object' ? data.user : {};
    const newName = typeof back.displayName === 'string' && back.displayName ? back.displayName : '';
    const newEmail = typeof back.email === 'string' && back.email ? back.email : '';
    const user = currentUser();
    if (user) {
      if (newName) user.displayName = newName;
      if (newEmail) user.email = newEmail;
      store('vlq_auth_user', JSON.stringify(user));
    }
    render();
    showMessage('Saved.', 'success');
    if (newName) {
      const bar = $('pb-user-name');
      if (bar) bar.textContent = newName;
    }
  }

  // ---- connected accounts -------------------------------------------------------------------

  async function refreshConnections() {
    const button = $('account-refresh-connections');
    if (!button || typeof AUTH === 'undefined' || !AUTH || typeof AUTH.refreshUser !== 'function') return;
    const status = $('account-connections-status');
    button.disabled = true;
    if (status) status.textContent = 'Checking connected accounts…';
    try {
      const user = await AUTH.refreshUser();
      if (!button.isConnected) return;
      drawIdentities(user || currentUser());
      if (status) status.textContent = user && !Array.isArray(user.identities) ? NO_IDENTITIES_TEXT : '';
    } catch (_) {
      if (!button.isConnected) return;
      if (status) status.textContent = 'Could not refresh. Showing saved account details.';
    } finally {
      button.disabled = false;
    }
  }

  function openManagePage() {
    const url = config('siteBase') + '/account/#signin';
    const shell = root.__VLQ__;
    if (shell && shell.shell && typeof shell.shell.open === 'function') {
      Promise.resolve().then(() => shell.shell.open(url)).catch(() => { /* nothing else to offer */ });
      return;
    }
    const win = root.open(url, '_blank', 'noopener');
    if (win) {
      try { win.opener = null; } catch (_) { /* ignored */ }
    }
  }

  // ---- log-out ------------------------------------------------------------------------------

  let closeQuestion = null;
  let loggingOut = false;

  function openLogoutQuestion() {
    const modal = $('confirm-logout-modal');
    if (!modal || closeQuestion) return;
    const controls = [
      [$('clm-cancel'), 'click', () => closeQuestion()],
      [$('clm-close'), 'click', () => closeQuestion()],
      [modal, 'click', (e) => { if (e.target === modal) closeQuestion(); }],
      [$('clm-confirm'), 'click', () => {
        closeQuestion();
        logOut();
      }],
    ].filter(([target]) => target);
    for (const [target, type, fn] of controls) target.addEventListener(type, fn);
    // Escape closes it as its close button does; focus goes in and back (player/core.js).
    closeQuestion = () => {
      modal.classList.remove('open');
      for (const [target, type, fn] of controls) target.removeEventListener(type, fn);
      closeQuestion = null;
      if (typeof modalClosed === 'function') modalClosed(modal);
    };
    modal.classList.add('open');
    if (typeof modalOpened === 'function') modalOpened(modal);
  }

  function storedRefreshToken() {
    try {
      return root.localStorage.getItem('vlq_auth_refresh');
    } catch (_) {
      return null;
    }
  }

  // Playback ends before the session does: the engine outlives the page, and nothing may sound
  // for a page that is about to reload without knowing it.
  async function stopPlayback() {
    if (typeof root.endPlayback !== 'function') return;
    try {
      const ended = Promise.resolve(root.endPlayback({ reason: 'app_closed', clearQueue: true, dropSegment: true }));
      await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, STOP_WAIT_MS))]);
    } catch (e) {
      console.warn('[Auth] playback could not be stopped before log-out:', e);
    }
  }

  // A party this listener hosts ends (one it listens in, it leaves) before the page reloads: the
  // relay would otherwise keep it for a dropped host's grace period.
  async function leaveParty() {
    const party = root.vlqParty;
    if (!party || typeof party.leaveForExit !== 'function') return;
    try {
      await party.leaveForExit();
    } catch (e) {
      console.warn('[Auth] the party could not be left before log-out:', e);
    }
  }

  async function logOut() {
    if (loggingOut) return;
    loggingOut = true;
    await leaveParty();
    await stopPlayback();
    const refreshToken = storedRefreshToken();
    if (refreshToken) {
      // keepalive lets the request outlive the reload; the wait covers a view without it.
      const request = Promise.resolve().then(() => root.fetch(config('voteApi') + '/auth/rararod/signout', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ refreshToken }),
        cache: 'no-store',
        keepalive: true,
      })).catch((e) => console.warn('[Auth] sign-out request failed:', e));
      await Promise.race([request, new Promise((resolve) => setTimeout(resolve, SIGNOUT_WAIT_MS))]);
    }
    for (const key of AUTH_KEYS) {
      try {
        root.localStorage.removeItem(key);
      } catch (_) { /* ignored */ }
    }
    root.location.reload();
  }

  // A sign-in that completes while the dialog is open (the keys reach the title bar's Settings
  // behind the sign-in screen) shows the account at once, not the "Not signed in." drawn before it.
  root.addEventListener('vlq-signed-in', () => render());

  return { render, refresh: refreshConnections };
})(typeof window !== 'undefined' ? window : globalThis);

function renderAccount() {
  if (AccountPanel) AccountPanel.render();
}

function refreshConnectedAccounts() {
  return AccountPanel ? AccountPanel.refresh() : Promise.resolve();
}
