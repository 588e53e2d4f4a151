/* Settings → Twitch: the stream-title tag switch, the go-live announce switch, the Twitch
 * connection and its one-click sign-in. Reads `window.vlqTwitch` at call time and draws "not
 * connected, off and off" when the module is absent. The settings dialog calls `renderTwitch`.
 */
/* exported renderTwitch, _twRunSignIn, _twEl */
'use strict';

function _twEl(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = String(value);
    else if (key === 'hidden' || key === 'checked') node[key] = !!value;
    else node.setAttribute(key, String(value));
  }
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return node;
}

// Runs a sign-in from the tab: the code line while waiting, the result as the status.
async function _twRunSignIn() {
  const tw = window.vlqTwitch;
  const status = document.getElementById('tw-status');
  const setStatus = (text, kind) => {
    if (!status) return;
    status.textContent = text;
    status.className = 'tw-status' + (kind ? ' ' + kind : '');
  };
  if (!tw || typeof tw.authorize !== 'function') {
    setStatus('Unavailable.', 'err');
    return { ok: false, message: 'Unavailable.' };
  }
  const auth = document.getElementById('tw-auth');
  const cancel = document.getElementById('tw-cancel');
  const code = document.getElementById('tw-code');
  if (auth) auth.disabled = true;
  if (cancel) cancel.hidden = false;
  setStatus('Starting…');
  let result;
  try {
    result = await tw.authorize((p) => {
      if (code) {
        const link = _twEl('a', { href: p.uri, target: '_blank', rel: 'noopener noreferrer', text: p.uri });
        code.replaceChildren('Approve in the browser window that just opened. If it didn\'t open, go to ', link,
          ' and enter code ', _twEl('b', { text: p.userCode }));
        code.hidden = false;
      }
      setStatus('Waiting for you to approve in Twitch…');
    });
  } catch (_) {
    result = { ok: false, message: 'Authorization failed (network). Try again.' };
  }
  if (auth) auth.disabled = false;
  if (cancel) cancel.hidden = true;
  if (code) code.hidden = true;
  setStatus(result.message, result.ok ? 'ok' : 'err');
  return result;
}

function renderTwitch() {
  const host = document.getElementById('twitch-body');
  if (!host) return;
  const tw = window.vlqTwitch;
  const call = (name, fallback) => {
    try { return tw && typeof tw[name] === 'function' ? tw[name]() : fallback; } catch (_) { return fallback; }
  };
  const conn = call('getConnection', { connected: false, login: '' }) || { connected: false, login: '' };
  const enabled = !!call('isEnabled', false);
  const announce = !!call('isDiscordAnnounceEnabled', false);

  const enabledBox = _twEl('input', { type: 'checkbox', id: 'tw-enabled', checked: enabled });
  const announceBox = _twEl('input', { type: 'checkbox', id: 'tw-discord', checked: announce });
  const auth = _twEl('button', { type: 'button', id: 'tw-auth', class: 'settings-btn', text: conn.connected ? 'Re-authorize with Twitch' : 'Authorize with Twitch' });
  const cancel = _twEl('button', { type: 'button', id: 'tw-cancel', class: 'settings-btn', text: 'Cancel', hidden: true });

  host.replaceChildren(
    _twEl('h3', { class: 'tw-title', text: 'TWITCH STREAM TITLE' }),
    _twEl('p', { class: 'tw-desc' }, 'Add ', _twEl('b', { text: '| Music by @Velquist' }),
      ' to your Twitch title while you\'re live and music is playing. It\'s removed automatically after 10 minutes without music and re-added when you resume. If your title already mentions @Velquist, it\'s left untouched.'),
    _twEl('label', { class: 'settings-check tw-check' }, enabledBox, 'Add the tag to my title while live + playing'),
    _twEl('label', { class: 'settings-check tw-check' }, announceBox, 'Announce my stream in the Velquist Discord when I go live'),
    _twEl('div', { class: 'tw-conn' },
      _twEl('span', { class: 'tw-conn-dot' + (conn.connected ? ' on' : '') }),
      _twEl('span', { id: 'tw-conn-label', text: conn.connected ? 'Connected as ' + (conn.login || '') : 'Not connected' })),
    _twEl('div', { class: 'tw-actions' }, auth, cancel),
    _twEl('p', { id: 'tw-status', class: 'tw-status', role: 'status' }),
    _twEl('p', { id: 'tw-code', class: 'tw-code', hidden: true }),
    _twEl('p', { class: 'tw-note', text: 'Sign in once with Twitch — no Client ID, secret, or tokens to copy. Stored only on this PC. Sent only to Twitch — never to Velquist.' }));

  auth.addEventListener('click', async () => {
    const r = await _twRunSignIn();
    if (r.ok) renderTwitch();
  });
  cancel.addEventListener('click', () => {
    if (tw && typeof tw.cancelAuthorize === 'function') tw.cancelAuthorize();
  });
  enabledBox.addEventListener('change', async () => {
    if (!tw || typeof tw.setEnabled !== 'function') {
      enabledBox.checked = false;
      return;
    }
    if (enabledBox.checked && !call('isConfigured', false)) {
      const r = await _twRunSignIn();
      if (!r.ok) {
        enabledBox.checked = false;
        return;
      }
      await tw.setEnabled(true);
      renderTwitch();
      return;
    }
    await tw.setEnabled(enabledBox.checked);
  });
  announceBox.addEventListener('change', () => {
    if (tw && typeof tw.setDiscordAnnounce === 'function') tw.setDiscordAnnounce(announceBox.checked);
  });
}
