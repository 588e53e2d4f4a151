/* Settings → Update: the current version, the update check and install with its progress texts,
 * the beta channel switch for entitled accounts, the support report box and the release notes;
 * and `__vlqUpdateCheck`, which the start-up's silent check calls before the dialog is built.
 *
 * Reads at call time: the bridge object `__VLQ__` (its `updater` and `core.invoke`), `AUTH`,
 * `UpdateSupport` and `vlqUpdateSupport`, `RELEASE_NOTES`. The dialog frame calls `renderUpdate`
 * once and `fitSupportInfo` on each opening and switch to this tab.
 */
/* global AUTH, UpdateSupport, vlqUpdateSupport, RELEASE_NOTES */
/* exported __vlqUpdateCheck, checkForUpdates, updateCheckOptions, installPendingUpdate, renderUpdate,
   renderChangelog, fitSupportInfo, updateProgressText, _updEl, _updChannel, _updOffer, _updShowMessage,
   _updInvoke, _updEscape, _updShort, _updIndicators, _updDropOffer */
'use strict';

const UPDATE_CHANNEL_KEY = 'vlq_update_channel';
const UPDATE_VERSION_SHOWN = 64;    // characters of an offered version shown in the message line
const UPDATE_NOTES_SHOWN = 300;     // characters of its release notes shown there
const UPDATE_TEXTS = Object.freeze({
  latest: 'You are on the latest version.',
  checking: 'Checking…',
  downloading: 'Downloading…',
  verifying: 'Download complete. Verifying the update...',
  installing: 'Opening the installer. The app will close while the installer updates it.',
  betaOn: 'Beta channel on — click "Check for updates" to get the latest test build.',
  betaOff: 'Back on the stable channel — check for updates to return to a stable build.',
  supportFailed: 'Support information could not be loaded.',
  copied: 'Copied.',
  copyByHand: 'Select the text and press Ctrl+C to copy it.',
});

// The tab's state: the last check failed, the update waiting to be installed, the version shown,
// whether an attempt (download, verify, install) runs, and the record the support box shows.
const _updState = {
  checkFailed: false, pending: null, version: '?', built: false, attempting: false, supportInfo: null,
  progress: { total: 0, done: 0 },
};

function _updInvoke(cmd, args) {
  const bridge = window.__VLQ__;
  if (!bridge || !bridge.core || typeof bridge.core.invoke !== 'function') {
    return Promise.reject(new Error('The app bridge is not available'));
  }
  return bridge.core.invoke(cmd, args);
}

// "beta" only for an entitled account that chose it; a stored "beta" without entitlement is live.
function _updChannel() {
  let entitled = false;
  try {
    entitled = typeof AUTH !== 'undefined' && !!AUTH && typeof AUTH.getUser === 'function' && !!(AUTH.getUser() || {}).beta;
  } catch (_) {
    entitled = false;
  }
  let stored = null;
  try { stored = localStorage.getItem(UPDATE_CHANNEL_KEY); } catch (_) { stored = null; }
  return { entitled, channel: entitled && stored === 'beta' ? 'beta' : 'live' };
}

function updateCheckOptions() {
  return _updChannel().channel === 'beta' ? { headers: { 'x-update-channel': 'beta' }, allowDowngrades: true } : {};
}

// The progress line of a download: percent of a known total (halves up), else kilobytes.
function updateProgressText(done, total) {
  if (total > 0) return 'Downloading… ' + Math.floor((100 * done) / total + 0.5) + '%';
  return 'Downloading… ' + Math.floor(done / 1024 + 0.5) + ' KB';
}

function _updEl(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = String(value);
    else if (key === 'hidden' || key === 'checked' || key === 'readOnly') node[key] = !!value;
    else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, String(value));
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    node.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
  }
  return node;
}

// The one message line: plain, success or error; an empty line is not shown. Text only.
function _updShowMessage(text, kind) {
  const line = document.getElementById('update-msg');
  if (!line) return;
  line.textContent = text || '';
  line.className = 'update-msg' + (kind === 'success' ? ' success' : kind === 'error' ? ' error' : '');
  line.hidden = !text;
}

// A text from the manifest cut to `max` characters (whole code points) with an ellipsis, so a
// huge version or notes cannot fill the tab and push its buttons away.
function _updShort(text, max) {
  const chars = Array.from(String(text));
  return chars.length <= max ? chars.join('') : chars.slice(0, max - 1).join('') + '…';
}

// The three marks of a waiting update (the cog's dot, the Update tab's dot, the bottom-left
// button) follow the offer: shown while an update is offered, gone once a later check finds none
// or fails.
function _updIndicators(show) {
  for (const id of ['settings-tab-update-dot', 'btn-settings-dot']) {
    const dot = document.getElementById(id);
    if (dot) dot.hidden = !show;
  }
  const btn = document.getElementById('pb-update-btn');
  if (btn) btn.classList.toggle('hidden', !show);
}

// Drops the offered update: "Install update" and the marks go (an attempt that runs keeps its own).
function _updDropOffer() {
  _updState.pending = null;
  window.__vlqPendingUpdate = null;
  const install = document.getElementById('update-install');
  if (install) install.hidden = true;
  _updIndicators(false);
}

// Makes `update` the pending update and offers it, whenever and however it was found. While an
// attempt runs the offer waits: its progress line stays, and no second attempt can start.
function _updOffer(update, withNotes) {
  _updState.pending = update;
  _updIndicators(true);
  if (!_updState.built || _updState.attempting) return;
  let text = 'Update available: v' + _updShort(update.version, UPDATE_VERSION_SHOWN);
  if (withNotes && update.body) text += ' — ' + _updShort(update.body, UPDATE_NOTES_SHOWN);
  _updShowMessage(text, 'plain');
  const install = document.getElementById('update-install');
  if (install) install.hidden = false;
}

async function checkForUpdates(silent) {
  _updState.checkFailed = false;
  const options = updateCheckOptions();
  try {
    const bridge = window.__VLQ__;
    const updater = bridge && bridge.updater;
    if (!updater || typeof updater.check !== 'function') throw new Error('Update component unavailable');
    return await updater.check(options);
  } catch (e) {
    _updState.checkFailed = true;
    console.warn('[updater] check failed', e);
    // A failed check replaces what the last one offered: that offer is no longer installable.
    // An attempt that runs keeps its own update and its progress line.
    if (!_updState.attempting) {
      _updDropOffer();
      if (!silent) _updShowMessage(UpdateSupport.cleanError(e), 'error');
    }
    return null;
  }
}

// The start-up's silent check (and any caller): an update found is handed to the tab, whether
// the tab is built already or later.
async function __vlqUpdateCheck(silent) {
  const update = await checkForUpdates(!!silent);
  if (update && update.version) _updOffer(update, false);
  else if (!_updState.attempting && !_updState.checkFailed) _updDropOffer();
  return update;
}

// One attempt at a time: while one runs, neither "Install update" nor "Check for updates" can
// start another.
async function installPendingUpdate() {
  const update = _updState.pending;
  if (!update || _updState.attempting) return;
  _updState.attempting = true;
  const install = document.getElementById('update-install');
  const check = document.getElementById('update-check');
  if (install) install.hidden = true;
  if (check) check.disabled = true;
  _updShowMessage(UPDATE_TEXTS.downloading, 'plain');
  const p = _updState.progress;
  p.total = 0;
  p.done = 0;
  try {
    await vlqUpdateSupport.install(update, (event) => {
      const data = (event && event.data) || {};
      switch (event && event.event) {
        case 'Started':
          p.total = Number(data.contentLength) > 0 ? Number(data.contentLength) : 0;
          p.done = 0;
          break;
        case 'Progress':
          p.done += Number(data.chunkLength) || 0;
          _updShowMessage(updateProgressText(p.done, p.total), 'plain');
          break;
        case 'Finished':
          _updShowMessage(UPDATE_TEXTS.verifying, 'plain');
          break;
        case 'Installing':
          _updShowMessage(UPDATE_TEXTS.installing, 'plain');
          break;
        default:
          break;
      }
    });
  } catch (e) {
    console.warn('[updater] install failed', e);
    _updShowMessage(UpdateSupport.cleanError(e), 'error');
    if (install) install.hidden = !_updState.pending;
  } finally {
    _updState.attempting = false;
    if (check) check.disabled = false;
  }
}

// Escapes the five characters for the release notes' markup.
function _updEscape(text) {
  return String(text === undefined || text === null ? '' : text)
    .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

function renderChangelog(version) {
  const notes = typeof RELEASE_NOTES !== 'undefined' && Array.isArray(RELEASE_NOTES) ? RELEASE_NOTES : [];
  const current = notes.length && notes[0].version === version ? notes[0] : null;
  const older = current ? notes.slice(1) : notes;
  const entry = (n, open) => {
    let body = '';
    if (Array.isArray(n.sections)) {
      for (const s of n.sections) {
        body += '<div class="changelog-section-title">' + _updEscape(s.title) + '</div><ul class="changelog-list">' +
          (s.items || []).map((i) => '<li>' + _updEscape(i) + '</li>').join('') + '</ul>';
      }
    } else {
      body = '<ul class="changelog-list">' + (n.notes || []).map((i) => '<li>' + _updEscape(i) + '</li>').join('') + '</ul>';
    }
    return '<details class="changelog-entry"' + (open ? ' open' : '') + '><summary><span class="changelog-version">v' +
      _updEscape(n.version) + '</span><span class="changelog-date">' + _updEscape(n.date || '') + '</span></summary>' +
      '<div class="changelog-body">' + body + '</div></details>';
  };
  let html = '<h3 class="update-title">WHAT\'S NEW</h3>';
  if (!current) html += '<p class="changelog-missing">No release notes for v' + _updEscape(version) + ' - see history below.</p>';
  if (current) html += entry(current, true);
  if (older.length) {
    html += '<details class="changelog-group"><summary>Previous releases (' + older.length + ')</summary>' +
      older.map((n) => entry(n, false)).join('') + '</details>';
  }
  const section = document.createElement('section');
  section.className = 'update-section changelog';
  section.id = 'update-changelog';
  section.innerHTML = html; // every text above is escaped
  return section;
}

// The support box is as tall as its text (plus 2 px), fitted only while it is shown.
function fitSupportInfo() {
  const box = document.getElementById('support-info');
  if (!box || box.hidden || !box.offsetParent) return;
  box.style.height = 'auto';
  box.style.height = (box.scrollHeight + 2) + 'px';
}

function renderUpdate() {
  const host = document.getElementById('update-body');
  if (!host) return;
  const build = () => {
    const version = _updState.version;
    const { entitled, channel } = _updChannel();
    const section = (title, ...body) => _updEl('section', { class: 'update-section' },
      _updEl('h3', { class: 'update-title', text: title }), ...body);

    const check = _updEl('button', { type: 'button', id: 'update-check', class: 'settings-btn', text: 'Check for updates' });
    const install = _updEl('button', { type: 'button', id: 'update-install', class: 'settings-btn', text: 'Install update', hidden: true });
    const preview = _updEl('button', { type: 'button', id: 'support-preview', class: 'settings-btn', text: 'Show support information' });
    const box = _updEl('textarea', { id: 'support-info', class: 'support-info', readOnly: true, hidden: true, 'aria-label': 'Support information', spellcheck: 'false' });
    const copy = _updEl('button', { type: 'button', id: 'support-copy', class: 'settings-btn', text: 'Copy support information', hidden: true });
    const status = _updEl('p', { id: 'support-status', class: 'support-status', role: 'status' });

    const parts = [
      section('CURRENT VERSION',
        _updEl('p', { class: 'update-running' }, 'You are running ', _updEl('code', { id: 'update-version', text: 'v' + version })),
        _updEl('p', { id: 'update-msg', class: 'update-msg', role: 'status', hidden: true }),
        _updEl('div', { class: 'update-actions' }, check, install)),
      section('SUPPORT INFORMATION',
        _updEl('p', { class: 'update-note', text: 'Preview and copy your app version, installation location and last update result. Personal paths and sign-in details are excluded.' }),
        _updEl('div', { class: 'update-actions' }, preview),
        box,
        _updEl('div', { class: 'update-actions' }, copy),
        status),
    ];
    if (entitled) {
      const toggle = _updEl('input', { type: 'checkbox', id: 'update-beta-toggle', checked: channel === 'beta' });
      toggle.addEventListener('change', () => {
        try { localStorage.setItem(UPDATE_CHANNEL_KEY, toggle.checked ? 'beta' : 'live'); } catch (_) { /* this run only */ }
        _updShowMessage(toggle.checked ? UPDATE_TEXTS.betaOn : UPDATE_TEXTS.betaOff, 'success');
      });
      parts.push(section('UPDATE CHANNEL',
        _updEl('label', { class: 'settings-check' }, toggle, 'Receive beta (test) updates before everyone else'),
        _updEl('p', { class: 'update-note', text: 'Beta builds (e.g. v' + version + '-beta) may be rough. Turn this off to return to the stable channel on the next check.' })));
    }
    parts.push(renderChangelog(version));
    host.replaceChildren(...parts);
    _updState.built = true;

    check.addEventListener('click', async () => {
      if (_updState.attempting) return;
      check.disabled = true;
      _updShowMessage(UPDATE_TEXTS.checking, 'plain');
      const update = await checkForUpdates(false);
      if (_updState.attempting) {
        // An attempt started meanwhile: it owns the buttons and the message line.
        if (update) _updState.pending = update;
        return;
      }
      check.disabled = false;
      if (_updState.checkFailed) return;
      if (!update) {
        _updDropOffer();
        _updShowMessage(UPDATE_TEXTS.latest, 'success');
        return;
      }
      _updOffer(update, true);
    });
    install.addEventListener('click', () => { installPendingUpdate(); });
    preview.addEventListener('click', async () => {
      try {
        const info = await _updInvoke('get_support_info');
        _updState.supportInfo = info;
        box.value = vlqUpdateSupport.report(info, _updChannel().channel);
        box.hidden = false;
        copy.hidden = false;
        status.textContent = '';
        fitSupportInfo();
      } catch (_) {
        status.textContent = UPDATE_TEXTS.supportFailed;
      }
    });
    // The shown report follows the journal: a new stage rewrites it, and a "Copied." that spoke
    // of the old text goes.
    let refreshing = false;
    if (typeof vlqUpdateSupport.onChange === 'function') {
      vlqUpdateSupport.onChange(() => {
        if (refreshing || box.hidden || !_updState.supportInfo) return;
        refreshing = true;
        try {
          box.value = vlqUpdateSupport.report(_updState.supportInfo, _updChannel().channel);
          status.textContent = '';
          fitSupportInfo();
        } catch (_) {
          /* the box keeps its last text */
        } finally {
          refreshing = false;
        }
      });
    }
    copy.addEventListener('click', async () => {
      try {
        if (!navigator.clipboard || typeof navigator.clipboard.writeText !== 'function') throw new Error('no clipboard');
        await navigator.clipboard.writeText(box.value);
        status.textContent = UPDATE_TEXTS.copied;
      } catch (_) {
        box.focus();
        box.select();
        status.textContent = UPDATE_TEXTS.copyByHand;
      }
    });

    const pending = _updState.pending || window.__vlqPendingUpdate;
    if (pending && pending.version) _updOffer(pending, false);
  };

  _updInvoke('get_display_version')
    .then((v) => {
      if (typeof v === 'string' && v) {
        _updState.version = v;
        try { vlqUpdateSupport.confirm(v); } catch (_) { /* the report confirms again */ }
      }
    })
    .catch(() => { /* the version stays a question mark */ })
    .then(build);
}

window.addEventListener('resize', () => fitSupportInfo());
