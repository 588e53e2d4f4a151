/* The settings dialog: a mirror of the back end's settings record, saved whole 220 ms after each
 * change; the dialog frame with its tabs and the local server's status poll; the Overlays tab
 * (server bar, overlay cards with live previews and profiles, the Control API block) and the
 * General, Audio, About and Trash tabs. The Account, Twitch and Update tabs are drawn by their
 * own modules when those are in the page.
 *
 * Uses: main.js's `CONFIG` (site base) and `window.vlqApplyAudioSettings`; `RararodVisibility`;
 * when present, `FilterUI.mountGlobal`, `visibleSavedTracks`, `sameTrack`, `renderPlaylists`,
 * `renderAccount`, `refreshConnectedAccounts`, `renderTwitch`, `renderUpdate`, `fitSupportInfo`.
 * Publishes `window.vlqSettings` ({waitForReady}) and `window.__vlqOpenSettings(tab)`; under
 * node, `module.exports` carries the record rules for tests.
 *
 * Three rules beyond the plain debounce: a mirror that could not be read from the back end is
 * never saved (it would overwrite the profiles, parameters and control token on disk); while a
 * new control token is being made no save leaves (it would store the old token again after the
 * new one); a failed save stays visible in the dialog until a later save succeeds.
 */
/* global CONFIG, FilterUI, RararodVisibility, module, modalOpened, modalClosed */
(function (root) {
  'use strict';

  // ---- constants ------------------------------------------------------------------------

  const SAVE_DELAY_MS = 220;
  const STATUS_POLL_MS = 3000;
  const STATUS_TIMEOUT_MS = 2500; // below the poll period: a silent port never piles requests up
  const DEFAULT_PORT = 9007;
  const PORT_MIN = 1024;
  const PORT_MAX = 65535;
  const POPUP_MIN_S = 0;
  const POPUP_MAX_S = 60;
  const PREVIEW_W = 280;
  const DEFAULT_ACCENT = '#3b9eff';
  const PROFILE_NAME_MAX = 32;
  const COPY_URL_MS = 1400;
  const COPY_TOKEN_MS = 1100;
  const NOT_AVAILABLE = 'Not available in this build yet.';
  const UNREAD_TEXT = 'Settings could not be read; changes last only until the app closes.';
  const SAVE_FAILED_PREFIX = 'Settings could not be saved: ';
  const EMPTY_TOKEN_TEXT = '(generating on next save...)';
  const REGEN_QUESTION = 'Generate a new control token? Any tool currently using the old token ' +
    '(Streamer.Bot, Stream Deck, etc.) will stop working until you paste in the new one.';
  const CLEAR_TRASH_QUESTION = "Clear all removed songs? They'll return to normal rotation.";

  const OVERLAYS = [
    { id: 'vinyl', name: 'Vinyl', w: 480, h: 140 },
    { id: 'ticker', name: 'Ticker', w: 1920, h: 80 },
    { id: 'genre-card', name: 'Genre Card', w: 280, h: 80 },
    { id: 'progress-ring', name: 'Progress Ring', w: 520, h: 220 },
  ];

  const AUDIO_DEFAULTS = Object.freeze({
    crossfade_duration: 3.0,
    volume: 0.30,
    fade_out_ms: 220,
    fade_in_ms: 280,
    output_device: null,
    disable_visualizer: false,
    disable_vinyl: false,
    playlist_shuffle: true,
    compact_mode: false,
    season_art_off: false,
    season_fx_off: false,
    season_intensity: 1,
  });

  const PANELS = ['overlays', 'general', 'audio', 'account', 'twitch', 'update', 'trash', 'about'];

  // ---- record rules (pure: inputs as arguments) -----------------------------------------

  const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

  function fallbackRecord() {
    return { server_enabled: true, port: DEFAULT_PORT, profiles: [], current: {} };
  }

  // The mirror made from a get_settings answer (or from nothing when it failed): `fallback`
  // says the back end's record could not be read.
  function normaliseSettings(answer) {
    const fallback = !isObject(answer);
    const record = fallback ? fallbackRecord() : answer;
    if (!isObject(record.current)) record.current = {};
    if (!isObject(record.control)) record.control = { enabled: true, token: '' };
    if (!Array.isArray(record.profiles)) record.profiles = [];
    return { record, fallback };
  }

  function defaultParams() {
    return { accent: '', showGenre: true, hideOnPause: true, popup: 0 };
  }

  // The record's audio preferences, completed in place from the defaults.
  function getAudio(record) {
    if (!isObject(record.audio)) record.audio = Object.assign({}, AUDIO_DEFAULTS);
    for (const key of Object.keys(AUDIO_DEFAULTS)) {
      if (record.audio[key] === undefined) record.audio[key] = AUDIO_DEFAULTS[key];
    }
    return record.audio;
  }

  function effectivePort(record) {
    const port = record && Number(record.port);
    return port ? port : DEFAULT_PORT;
  }

  // The port field's text as a port the settings may take, or null.
  function parsePort(text) {
    const port = parseInt(String(text == null ? '' : text), 10);
    return Number.isInteger(port) && port >= PORT_MIN && port <= PORT_MAX ? port : null;
  }

  // The pop-up field's text (or a stored value) as seconds the overlays can use: the number it
  // holds as the number field reads it ("1e3" is a thousand, "7.6" is 7.6), rounded to whole
  // seconds and held to 0..60; 0 when it gives no number. (A huge value would make the overlay's
  // hide timer fire at once and leave it blank.)
  function popupSeconds(value) {
    const n = typeof value === 'number' ? value : parseFloat(String(value == null ? '' : value));
    if (!Number.isFinite(n)) return POPUP_MIN_S;
    return Math.min(POPUP_MAX_S, Math.max(POPUP_MIN_S, Math.round(n)));
  }

  // Why a port field text was refused, with the port that stays.
  function portRefusal(keptPort) {
    return 'Use a whole number from ' + PORT_MIN + ' to ' + PORT_MAX + '. The port stays ' + keptPort + '.';
  }

  function overlayUrl(port, id) {
    return 'http://127.0.0.1:' + port + '/overlay/' + id;
  }

  // Seasonal intensity: the option shown for a stored value, and the value an option stores.
  function intensityOption(stored) {
    if (stored === 0.6) return '0.6';
    if (stored === 1.6) return '1.6';
    return '1';
  }
  function intensityValue(text) {
    const n = Number(text);
    return text === '' || text === null || !Number.isFinite(n) ? 1 : n;
  }

  function fmtAudioValue(key, value) {
    const n = Number(value);
    if (key === 'crossfade_duration') return n.toFixed(1) + 's';
    if (key === 'volume') return Math.round(n * 100) + '%';
    return String(n) + 'ms';
  }

  // A profile name as typed: null for a cancelled or blank answer, else trimmed and cut to 32
  // characters (whole characters, never half of a surrogate pair; a lone half reads as U+FFFD).
  function profileName(text) {
    if (typeof text !== 'string') return null;
    const trimmed = text.trim();
    if (!trimmed) return null;
    return Array.from(trimmed.toWellFormed()).slice(0, PROFILE_NAME_MAX).join('');
  }

  // A profile id: the overlay id and the time in base 36, unique among `profiles`.
  function profileId(overlayId, nowMs, profiles) {
    const base = overlayId + '-' + Math.floor(nowMs).toString(36);
    const taken = new Set((profiles || []).map((p) => p && p.id));
    let id = base;
    for (let n = 2; taken.has(id); n++) id = base + '-' + n;
    return id;
  }

  // What a due save does: 'skip' (the mirror is the fallback record), 'hold' (a new control
  // token is on its way; the save goes out when it has arrived) or 'send'.
  function saveAction(state) {
    if (state.fallback) return 'skip';
    if (state.regenInFlight) return 'hold';
    return 'send';
  }

  // Whether a stored never-play entry is the song a Trash row shows: the same track by id (else
  // file), directly or through its current catalogue form (the service may have renamed the
  // file since the entry was stored).
  function trashEntryMatches(entry, rowTrack, same, currentForm) {
    if (!isObject(entry) || !rowTrack) return false;
    if (same(entry, rowTrack)) return true;
    const now = currentForm ? currentForm(entry) : null;
    return !!now && same(now, rowTrack);
  }

  function sameTrackById(a, b) {
    if (!a || !b) return false;
    if (a.uuid && b.uuid) return String(a.uuid).toLowerCase() === String(b.uuid).toLowerCase();
    return !!a.file && a.file === b.file;
  }

  if (typeof module === 'object' && module && module.exports && typeof document === 'undefined') {
    module.exports = {
      AUDIO_DEFAULTS, OVERLAYS, normaliseSettings, defaultParams, getAudio, effectivePort, parsePort,
      popupSeconds, portRefusal, overlayUrl, intensityOption, intensityValue, fmtAudioValue, profileName, profileId, saveAction,
      trashEntryMatches, sameTrackById,
    };
    return;
  }

  // ---- environment ----------------------------------------------------------------------

  const $ = (id) => document.getElementById(id);

  function optional(name) {
    const fn = root[name];
    return typeof fn === 'function' ? fn : null;
  }

  function siteBase() {
    const base = typeof CONFIG !== 'undefined' && CONFIG ? CONFIG.siteBase : '';
    return String(base || '').replace(/\/+$/, '');
  }

  // The live radio's stream address of this build (the site itself has no stream page).
  function streamUrl() {
    return typeof CONFIG !== 'undefined' && CONFIG ? String(CONFIG.streamUrl || '') : '';
  }

  function visibility() {
    if (typeof RararodVisibility !== 'undefined' && RararodVisibility) return RararodVisibility;
    return root.RararodVisibility || null;
  }

  function filterUi() {
    if (typeof FilterUI !== 'undefined' && FilterUI) return FilterUI;
    return root.FilterUI || null;
  }

  // Bridge shim: the shell's global script object, else a rejection.
  function invoke(cmd, args) {
    const shell = root.__VLQ__;
    const call = shell && ((shell.core && typeof shell.core.invoke === 'function' && shell.core.invoke)
      || (typeof shell.invoke === 'function' && shell.invoke));
    if (!call) return Promise.reject(new Error('shell bridge not ready'));
    try {
      return Promise.resolve(call(cmd, args || {}));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  const errorText = (e) => (e && e.message) || String(e);

  // Builds an element. Texts go in as text nodes; `on…` members are listeners.
  function h(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') node.className = value;
      else if (key === 'text') node.textContent = String(value);
      else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else if (key === 'checked' || key === 'value' || key === 'readOnly' || key === 'disabled') node[key] = value;
      else node.setAttribute(key, value === true ? '' : String(value));
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      node.appendChild(typeof child === 'string' ? document.createTextNode(child) : child);
    }
    return node;
  }

  function guarded(what, fn) {
    try {
      fn();
    } catch (e) {
      console.warn('[settings] panel render failed:', what, e);
    }
  }

  // ---- mirror, loading, saving ----------------------------------------------------------

  let settings = null;
  let fromFallback = false;
  let loading = null;
  let saveTimer = null;
  let saveSeq = 0;
  let saveError = null;
  let regenInFlight = false;
  let saveHeld = false;
  let statusTimer = null;
  let statusInFlight = false;
  let built = false;
  // The panels share one scrolling body; each tab keeps its own position in it, by tab name (a
  // tab not shown before opens at its top).
  const tabScroll = new Map();

  function ensureLoaded() {
    if (settings) return Promise.resolve();
    if (!loading) {
      loading = invoke('get_settings')
        .then((answer) => answer, (e) => {
          console.warn('[settings] load failed', e);
          return null;
        })
        .then((answer) => {
          const { record, fallback } = normaliseSettings(answer);
          settings = record;
          fromFallback = fallback;
          renderAll();
        });
    }
    return loading;
  }

  function scheduleSave() {
    if (!settings || fromFallback) return;
    clearTimeout(saveTimer);
    saveTimer = setTimeout(flushSave, SAVE_DELAY_MS);
  }

  function flushSave() {
    saveTimer = null;
    const action = saveAction({ fallback: fromFallback, regenInFlight });
    if (action === 'skip') return;
    if (action === 'hold') {
      saveHeld = true;
      return;
    }
    const seq = ++saveSeq;
    const snapshot = JSON.parse(JSON.stringify(settings));
    invoke('save_settings', { settings: snapshot }).then(() => {
      if (seq === saveSeq) setSaveError(null);
    }, (e) => {
      console.warn('[settings] save failed', e);
      if (seq === saveSeq) setSaveError(errorText(e));
    });
  }

  function setSaveError(text) {
    saveError = text;
    drawStateLine();
  }

  // The one line above the panels: the record could not be read, or the last save failed.
  function drawStateLine() {
    const line = $('settings-state-line');
    if (!line) return;
    const text = fromFallback ? UNREAD_TEXT : saveError !== null ? SAVE_FAILED_PREFIX + saveError : '';
    line.textContent = text;
    line.hidden = !text;
  }

  // ---- opening, closing, tabs -----------------------------------------------------------

  function isOpen() {
    const modal = $('settings-modal');
    return !!modal && modal.classList.contains('open');
  }

  function openModal() {
    const modal = $('settings-modal');
    if (!modal || modal.classList.contains('open')) return;
    modal.classList.add('open');
    modal.setAttribute('aria-hidden', 'false');
    // Focus goes in, and back to where it was on closing; Escape closes (player/core.js).
    if (typeof modalOpened === 'function') modalOpened(modal);
    guarded('update', () => { const fit = optional('fitSupportInfo'); if (fit) fit(); });
    setPreviewsLive(true);
    checkServerStatus();
    clearInterval(statusTimer);
    statusTimer = setInterval(checkServerStatus, STATUS_POLL_MS);
    guarded('general', renderGeneral);
    drawAccount(true);
    // The dialog reopens on the tab last shown, where it was left.
    const body = $('settings-body');
    if (body) body.scrollTop = tabScroll.get(activeTabName()) || 0;
  }

  function closeModal() {
    const modal = $('settings-modal');
    if (!modal) return;
    const body = $('settings-body');
    const wasOpen = modal.classList.contains('open');
    if (body && wasOpen) tabScroll.set(activeTabName(), body.scrollTop);
    modal.classList.remove('open');
    modal.setAttribute('aria-hidden', 'true');
    if (wasOpen && typeof modalClosed === 'function') modalClosed(modal);
    clearInterval(statusTimer);
    statusTimer = null;
    setPreviewsLive(false);
  }

  function showPanel(name) {
    for (const panel of document.querySelectorAll('#settings-body .settings-panel')) {
      panel.classList.toggle('active', panel.dataset.panel === name);
    }
    if (name === 'update') guarded('update', () => { const fit = optional('fitSupportInfo'); if (fit) fit(); });
    if (name === 'trash') guarded('trash', renderTrash);
  }

  function selectTab(button) {
    const body = $('settings-body');
    const from = activeTabName();
    if (body) tabScroll.set(from, body.scrollTop);
    for (const tab of document.querySelectorAll('#settings-tabs .settings-tab')) {
      tab.classList.toggle('active', tab === button);
    }
    showPanel(button.dataset.tab);
    if (body) body.scrollTop = tabScroll.get(button.dataset.tab) || 0;
  }

  function activeTabName() {
    const active = document.querySelector('#settings-tabs .settings-tab.active');
    return active ? active.dataset.tab : 'overlays';
  }

  // ---- building the body ----------------------------------------------------------------

  function panelBody(name) {
    switch (name) {
      case 'overlays':
        return [
          h('div', { class: 'server-bar' },
            h('span', { class: 'settings-label', text: 'OVERLAY SERVER' }),
            h('label', { class: 'settings-check' }, h('input', { type: 'checkbox', id: 'server-enabled' }), 'Enabled'),
            h('label', { class: 'settings-port' }, 'Port',
              h('input', { type: 'number', id: 'server-port', min: PORT_MIN, max: PORT_MAX, step: 1,
                'aria-describedby': 'server-port-error' })),
            h('span', { id: 'server-status', class: 'server-status' },
              h('span', { class: 'server-status-dot' }),
              h('span', { id: 'server-status-text', class: 'server-status-text', text: 'checking...' })),
            h('p', { id: 'server-port-error', class: 'settings-port-error', role: 'status', hidden: true })),
          hintParagraph(),
          h('div', { id: 'overlay-list', class: 'overlay-list' }),
          h('div', { id: 'control-api-block', class: 'control-api-block' }),
        ];
      case 'general': return [h('div', { id: 'general-body', class: 'settings-rows' })];
      case 'audio':
        return [
          h('div', { class: 'settings-panel-head' },
            h('span', { class: 'settings-label', text: 'AUDIO' }),
            h('button', { type: 'button', id: 'audio-reset', class: 'settings-btn', text: 'Reset defaults' })),
          h('div', { id: 'audio-controls', class: 'settings-rows' }),
        ];
      case 'about': return [aboutGrid()];
      default: return [h('div', { id: name + '-body', class: 'settings-rows' })];
    }
  }

  function hintParagraph() {
    const strong = (text) => h('strong', { text });
    return h('p', { class: 'server-hint' },
      'Add each URL below as an ', strong('OBS -> Sources -> Browser'), ' source. ',
      'Set ', strong('Width / Height'), ' to the recommended dimensions. ',
      'Overlays appear when music plays and hide when paused. ',
      'Server changes (enable / port) take effect after restarting the Vuzaroz app.');
  }

  function aboutGrid() {
    const section = (title, ...body) => h('section', { class: 'about-section' },
      h('h3', { class: 'about-title', text: title }), ...body);
    const link = (href, text) => h('a', { href, target: '_blank', rel: 'noopener noreferrer', text });
    const site = siteBase();
    return h('div', { class: 'about-grid' },
      section('VERSION', h('p', null, 'Velquist Vuzaroz ', h('code', { id: 'about-version', text: 'v…' }))),
      section('OVERLAY SERVER', h('p', null, 'Listening at ',
        h('code', { id: 'about-server', text: 'http://127.0.0.1:' + effectivePort(settings) }))),
      section('LINKS',
        h('p', null, 'Website: ', link(site + '/', site || '—')),
        h('p', null, 'Stream: ', link(streamUrl(), streamUrl() || '—'))),
      section('CREDITS', h('p', { class: 'about-credits', text: 'WebKitGTK • C++ • Boost.Beast • OBS Studio' })));
  }

  function renderAll() {
    const body = $('settings-body');
    if (!body) return;
    const active = activeTabName();
    body.textContent = '';
    body.appendChild(h('p', { id: 'settings-state-line', class: 'settings-state-line', role: 'status', hidden: true }));
    for (const name of PANELS) {
      body.appendChild(h('div', { class: 'settings-panel' + (name === active ? ' active' : ''), 'data-panel': name },
        panelBody(name)));
    }
    built = true;
    drawStateLine();
    guarded('server bar', wireServerBar);
    const reset = $('audio-reset');
    if (reset) reset.addEventListener('click', resetAudioDefaults);
    guarded('general', renderGeneral);
    guarded('overlays', renderOverlays);
    guarded('audio', renderAudio);
    drawAccount(false);
    drawOptionalPanel('twitch', 'renderTwitch');
    drawOptionalPanel('update', 'renderUpdate');
    guarded('trash', renderTrash);
    fetchVersion();
  }

  function drawOptionalPanel(name, fnName) {
    guarded(name, () => {
      const fn = optional(fnName);
      if (fn) fn();
      else notAvailable(name + '-body');
    });
  }

  function notAvailable(hostId) {
    const host = $(hostId);
    if (host) host.replaceChildren(h('p', { class: 'settings-missing', text: NOT_AVAILABLE }));
  }

  function drawAccount(refresh) {
    guarded('account', () => {
      const render = optional('renderAccount');
      if (!render) {
        notAvailable('account-body');
        return;
      }
      render();
      const refreshFn = refresh ? optional('refreshConnectedAccounts') : null;
      if (refreshFn) Promise.resolve().then(() => refreshFn()).catch(() => {});
    });
  }

  // ---- Overlays tab ---------------------------------------------------------------------

  function wireServerBar() {
    const enabled = $('server-enabled');
    const port = $('server-port');
    enabled.checked = settings.server_enabled !== false;
    enabled.addEventListener('change', () => {
      settings.server_enabled = enabled.checked;
      scheduleSave();
    });
    const error = $('server-port-error');
    const showError = (text) => {
      error.textContent = text;
      error.hidden = !text;
    };
    port.value = String(effectivePort(settings));
    port.addEventListener('input', () => showError(''));
    port.addEventListener('change', () => {
      const value = parsePort(port.value);
      if (value === null) {
        // A refused text does not stay in the field as if it were the port.
        const kept = effectivePort(settings);
        port.value = String(kept);
        showError(portRefusal(kept));
        return;
      }
      showError('');
      port.value = String(value);
      settings.port = value;
      scheduleSave();
      renderOverlays();
      const about = $('about-server');
      if (about) about.textContent = 'http://127.0.0.1:' + value;
    });
  }

  function getParams(id) {
    if (!isObject(settings.current[id])) settings.current[id] = defaultParams();
    return settings.current[id];
  }

  function buildUrl(id) {
    return overlayUrl(effectivePort(settings), id);
  }

  function pushConfig(id) {
    invoke('set_overlay_config', { overlay: id, config: getParams(id) }).catch(() => { /* server off */ });
  }

  // Previews load their overlay page only while the dialog is open.
  function setPreviewsLive(live) {
    for (const frame of document.querySelectorAll('#overlay-list iframe[data-overlay]')) {
      const src = live ? buildUrl(frame.dataset.overlay) : 'about:blank';
      if (frame.getAttribute('src') !== src) frame.setAttribute('src', src);
    }
  }

  function renderOverlays() {
    const list = $('overlay-list');
    if (!list) return;
    list.replaceChildren(...OVERLAYS.map(overlayCard));
    renderControlApi();
  }

  function overlayCard(def) {
    const params = getParams(def.id);
    // A stored value out of range (written by hand, or before the field kept its range) shows
    // and saves as the nearest one it may take.
    if (params.popup !== undefined) params.popup = popupSeconds(params.popup);
    const scale = PREVIEW_W / def.w;
    const boxHeight = Math.max(def.h * scale + 16, 64);
    const frame = h('iframe', {
      'data-overlay': def.id, title: def.name + ' preview', tabindex: '-1', scrolling: 'no',
      width: def.w, height: def.h,
      style: 'width:' + def.w + 'px;height:' + def.h + 'px;transform:translate(-50%,-50%) scale(' + scale + ')',
      src: isOpen() ? buildUrl(def.id) : 'about:blank',
    });
    const urlField = h('input', { type: 'text', class: 'overlay-url', readOnly: true, value: buildUrl(def.id) });
    const accent = h('input', { type: 'color', 'data-param': 'accent', value: params.accent || DEFAULT_ACCENT });
    const showGenre = h('input', { type: 'checkbox', 'data-param': 'showGenre', checked: params.showGenre !== false });
    const hideOnPause = h('input', { type: 'checkbox', 'data-param': 'hideOnPause', checked: params.hideOnPause !== false });
    const popup = h('input', { type: 'number', 'data-param': 'popup', min: POPUP_MIN_S, max: POPUP_MAX_S, step: 1,
      value: String(popupSeconds(params.popup)) });

    const refresh = () => {
      const url = buildUrl(def.id);
      urlField.value = url;
      if (isOpen() && frame.getAttribute('src') !== url) frame.setAttribute('src', url);
      if (!getParams(def.id).accent) accent.value = DEFAULT_ACCENT;
    };
    const changed = () => {
      refresh();
      scheduleSave();
      pushConfig(def.id);
    };
    const onParam = (e) => {
      const input = e.currentTarget;
      const p = getParams(def.id);
      const key = input.dataset.param;
      if (input.type === 'checkbox') p[key] = input.checked;
      else if (key === 'popup') {
        p[key] = popupSeconds(input.value);
        // While typing the text stays as it is; once committed the field shows what was taken.
        if (e.type === 'change') input.value = String(p[key]);
      } else p[key] = input.value;
      changed();
    };
    for (const input of [accent, showGenre, hideOnPause, popup]) {
      input.addEventListener('input', onParam);
      input.addEventListener('change', onParam);
    }

    const copyBtn = h('button', { type: 'button', class: 'settings-btn copy-url', text: 'COPY URL' });
    copyBtn.addEventListener('click', () => copyUrl(def.id, urlField, copyBtn));

    const chips = h('span', { class: 'profile-chips' });
    const card = h('div', { class: 'overlay-card', 'data-overlay': def.id },
      h('div', { class: 'overlay-card-head' },
        h('span', { class: 'overlay-card-name', text: def.name }),
        h('span', { class: 'overlay-card-dims', text: def.w + '×' + def.h }),
        copyBtn),
      h('div', { class: 'overlay-card-grid' },
        h('div', { class: 'overlay-preview', style: 'height:' + boxHeight + 'px' },
          frame, h('span', { class: 'overlay-preview-label', text: 'PREVIEW' })),
        h('div', { class: 'overlay-controls' },
          h('div', { class: 'overlay-row' }, h('span', { class: 'overlay-row-label', text: 'Accent' }), accent,
            h('button', { type: 'button', class: 'settings-btn settings-btn-small', text: 'Use segment color', onclick: () => {
              getParams(def.id).accent = '';
              changed();
            } })),
          h('div', { class: 'overlay-row' },
            h('label', { class: 'settings-check' }, showGenre, 'Show genre'),
            h('label', { class: 'settings-check' }, hideOnPause, 'Hide when paused')),
          h('div', { class: 'overlay-row' }, h('span', { class: 'overlay-row-label', text: 'Pop-up' }), popup,
            h('span', { class: 'overlay-note', text: 'seconds (0 = always)' })),
          urlField)),
      h('div', { class: 'profile-row' },
        h('span', { class: 'overlay-row-label', text: 'Profiles' }), chips,
        h('button', { type: 'button', class: 'settings-btn settings-btn-small profile-save', text: '+ Save current as…',
          onclick: () => saveProfile(def) })));
    drawChips(def, chips);
    return card;
  }

  function drawChips(def, host) {
    host.replaceChildren(...settings.profiles
      .filter((p) => isObject(p) && p.overlay === def.id)
      .map((profile) => {
        const remove = h('span', { class: 'profile-chip-x', title: 'Delete', text: '×' });
        const chip = h('span', { class: 'profile-chip', role: 'button', tabindex: '0', 'data-profile': profile.id },
          h('span', { class: 'profile-chip-name', text: String(profile.name) }), remove);
        chip.addEventListener('click', (e) => {
          if (e.target === remove) {
            settings.profiles = settings.profiles.filter((p) => !(isObject(p) && p.id === profile.id));
            scheduleSave();
            drawChips(def, host);
            return;
          }
          const params = Object.assign(defaultParams(), isObject(profile.params) ? profile.params : {});
          params.popup = popupSeconds(params.popup);
          settings.current[def.id] = params;
          pushConfig(def.id);
          renderOverlays();
        });
        return chip;
      }));
  }

  function saveProfile(def) {
    const name = profileName(root.prompt('Save current ' + def.name + ' settings as profile — name?'));
    if (name === null) return;
    settings.profiles.push({
      id: profileId(def.id, Date.now(), settings.profiles),
      overlay: def.id,
      name,
      params: JSON.parse(JSON.stringify(getParams(def.id))),
    });
    scheduleSave();
    renderOverlays();
  }

  function copyUrl(id, field, button) {
    const url = buildUrl(id);
    const done = () => {
      button.textContent = 'COPIED ✓';
      button.classList.add('copied');
      clearTimeout(button._copiedTimer);
      button._copiedTimer = setTimeout(() => {
        button.textContent = 'COPY URL';
        button.classList.remove('copied');
      }, COPY_URL_MS);
    };
    const viaSelection = () => {
      try {
        field.select();
        document.execCommand('copy');
      } catch (_) { /* nothing else to try */ }
      done();
    };
    const clip = root.navigator && root.navigator.clipboard;
    if (!clip || typeof clip.writeText !== 'function') {
      viaSelection();
      return;
    }
    clip.writeText(url).then(done, viaSelection);
  }

  // ---- Control API block ----------------------------------------------------------------

  let tokenShown = false;

  function renderControlApi() {
    const block = $('control-api-block');
    if (!block) return;
    const control = settings.control;
    const port = effectivePort(settings);
    const token = typeof control.token === 'string' ? control.token : '';
    const enabled = h('input', { type: 'checkbox', id: 'control-enabled', checked: control.enabled !== false });
    enabled.addEventListener('change', () => {
      control.enabled = enabled.checked;
      scheduleSave();
    });
    const display = h('input', {
      id: 'control-token-display', class: 'control-token', readOnly: true, spellcheck: 'false', autocomplete: 'off',
      type: token && !tokenShown ? 'password' : 'text', value: token || EMPTY_TOKEN_TEXT,
    });
    const reveal = h('button', { type: 'button', id: 'control-token-reveal', class: 'settings-btn settings-btn-small',
      text: tokenShown ? 'HIDE' : 'SHOW', title: tokenShown ? 'Hide token' : 'Show token', disabled: !token });
    reveal.addEventListener('click', () => {
      tokenShown = !tokenShown;
      renderControlApi();
    });
    const copy = h('button', { type: 'button', id: 'control-token-copy', class: 'settings-btn', title: 'Copy token', text: 'COPY' });
    copy.addEventListener('click', () => copyToken(copy));
    const regen = h('button', { type: 'button', id: 'control-token-regen', class: 'settings-btn',
      title: 'Generate a new token (invalidates the old one)', text: 'REGEN', disabled: regenInFlight });
    regen.addEventListener('click', regenerateToken);
    const root_ = 'http://127.0.0.1:' + port + '/';
    block.replaceChildren(
      h('div', { class: 'server-bar' },
        h('span', { class: 'settings-label', text: 'CONTROL API' }),
        h('label', { class: 'settings-check' }, enabled, 'Enabled')),
      h('p', { class: 'server-hint' },
        'Lets Streamer.Bot, Stream Deck, or any other tool mute / play / skip ',
        'the Vuzaroz app over HTTP. Use the token below in your HTTP requests: ',
        h('code', { text: 'Authorization: Bearer <token>' }), ' or ', h('code', { text: '?token=<token>' }), '. ',
        'Endpoint list: ', h('a', { href: root_, target: '_blank', rel: 'noopener noreferrer', text: root_ })),
      h('div', { class: 'control-token-row' },
        h('span', { class: 'settings-label', text: 'TOKEN' }), display, reveal, copy, regen),
      h('p', { class: 'control-example' }, 'Try it from a terminal: ',
        h('code', { text: 'curl -X POST -H "Authorization: Bearer <token>" http://127.0.0.1:' + port + '/api/control/mute' })));
  }

  function copyToken(button) {
    const token = settings.control.token;
    if (!token) return;
    const clip = root.navigator && root.navigator.clipboard;
    if (!clip || typeof clip.writeText !== 'function') return;
    clip.writeText(token).then(() => {
      button.textContent = 'COPIED';
      clearTimeout(button._copiedTimer);
      button._copiedTimer = setTimeout(() => { button.textContent = 'COPY'; }, COPY_TOKEN_MS);
    }, () => { /* ignored */ });
  }

  function regenerateToken() {
    if (regenInFlight || !root.confirm(REGEN_QUESTION)) return;
    // A save made before the new token exists would store the old one after it.
    if (saveTimer) {
      clearTimeout(saveTimer);
      saveTimer = null;
      saveHeld = true;
    }
    regenInFlight = true;
    renderControlApi();
    invoke('regenerate_control_token').then((token) => {
      if (typeof token === 'string' && token) settings.control.token = token;
    }, (e) => {
      console.warn('[settings] token regen failed', e);
    }).then(() => {
      regenInFlight = false;
      renderControlApi();
      if (saveHeld) {
        saveHeld = false;
        flushSave();
      }
    });
  }

  // ---- server status --------------------------------------------------------------------

  function checkServerStatus() {
    if (!settings || statusInFlight) return;
    const port = effectivePort(settings);
    statusInFlight = true;
    const abort = typeof AbortController === 'function' ? new AbortController() : null;
    const timer = setTimeout(() => { if (abort) abort.abort(); }, STATUS_TIMEOUT_MS);
    Promise.resolve()
      .then(() => root.fetch('http://127.0.0.1:' + port + '/api/state', { cache: 'no-store', signal: abort ? abort.signal : undefined }))
      .then((res) => res.ok, () => false)
      .then((up) => {
        clearTimeout(timer);
        statusInFlight = false;
        const box = $('server-status');
        const text = $('server-status-text');
        if (!box || !text) return;
        box.classList.toggle('up', up);
        box.classList.toggle('down', !up);
        text.textContent = (up ? 'Running on ' : 'Not reachable on ') + port;
      });
  }

  // ---- General tab ----------------------------------------------------------------------

  function applyAudioLive() {
    const apply = root.vlqApplyAudioSettings;
    if (typeof apply !== 'function') return;
    try {
      apply(getAudio(settings));
    } catch (e) {
      console.warn('[settings] applyAudio failed', e);
    }
  }

  function row(title, description, ...controls) {
    return h('div', { class: 'audio-row' },
      h('div', { class: 'audio-row-title', text: title }),
      description ? h('div', { class: 'audio-row-desc', text: description }) : null,
      h('div', { class: 'audio-row-controls' }, ...controls));
  }

  function checkbox(label, checked, onChange, id) {
    const input = h('input', { type: 'checkbox', checked, id });
    input.addEventListener('change', () => onChange(input.checked));
    return h('label', { class: 'settings-check' }, input, label);
  }

  function renderGeneral() {
    const host = $('general-body');
    if (!host || !settings) return;
    const audio = getAudio(settings);
    const live = (fn) => (value) => {
      fn(value);
      applyAudioLive();
      scheduleSave();
    };
    const vis = visibility();
    const intensity = h('select', { id: 'season-intensity' },
      h('option', { value: '0.6', text: 'Light' }),
      h('option', { value: '1', text: 'Normal' }),
      h('option', { value: '1.6', text: 'Heavy' }));
    intensity.value = intensityOption(audio.season_intensity);
    intensity.addEventListener('change', () => {
      audio.season_intensity = intensityValue(intensity.value);
      applyAudioLive();
      scheduleSave();
    });
    host.replaceChildren(
      row('In-app visuals', 'Turn off the player\'s visualizer (the EQ ring and the spinning vinyl) to save CPU/GPU — ' +
        'the Velquist logo shows instead. Does not affect your OBS overlays.',
      checkbox('Disable visualizer', audio.disable_visualizer === true, live((on) => {
        audio.disable_visualizer = on;
        audio.disable_vinyl = on;
      }), 'gen-disable-visualizer')),
      row('Playback', 'Shuffle playlists when you play them. You can override this per playlist on the playlist\'s page. ' +
        '(Segments always shuffle.)',
      checkbox('Shuffle all playlists', audio.playlist_shuffle !== false, live((on) => { audio.playlist_shuffle = on; }),
        'gen-playlist-shuffle')),
      row('Seasonal', 'Around holidays the app can change its look: themed buttons and artwork, and something drifting ' +
        'past in the background. Each part can be turned off on its own.',
      checkbox('Seasonal artwork', audio.season_art_off !== true, live((on) => { audio.season_art_off = !on; }),
        'gen-season-art'),
      h('div', { class: 'settings-check-group' },
        checkbox('Include Seasonal Segments', !!(vis && vis.includesSeasonal()), (on) => {
          if (vis) vis.setIncludeSeasonal(on);
        }, 'gen-include-seasonal'),
        h('div', { class: 'audio-row-desc settings-check-note', text: 'Include seasonal songs in search, after they\'ve had their first premiere.' })),
      checkbox('Falling effects', audio.season_fx_off !== true, live((on) => { audio.season_fx_off = !on; }),
        'gen-season-fx'),
      h('label', { class: 'settings-select' }, 'Intensity', intensity)));
    const ui = filterUi();
    if (ui && typeof ui.mountGlobal === 'function') ui.mountGlobal(host);
  }

  // ---- Audio tab ------------------------------------------------------------------------

  function paintFill(slider) {
    const min = Number(slider.min);
    const max = Number(slider.max);
    const pct = max > min ? ((Number(slider.value) - min) / (max - min)) * 100 : 0;
    slider.style.setProperty('--fill', pct + '%');
  }

  function slider(key, min, max, step, parse, live) {
    const audio = getAudio(settings);
    const label = h('span', { class: 'audio-value', 'data-value-for': key, text: fmtAudioValue(key, audio[key]) });
    const input = h('input', { type: 'range', class: 'settings-slider', 'data-key': key, min, max, step, value: String(audio[key]) });
    paintFill(input);
    input.addEventListener('input', () => {
      const value = parse(input.value);
      if (!Number.isFinite(value)) return;
      getAudio(settings)[key] = value;
      label.textContent = fmtAudioValue(key, value);
      paintFill(input);
      if (live) applyAudioLive();
      scheduleSave();
    });
    return { label, input };
  }

  function renderAudio() {
    const host = $('audio-controls');
    if (!host || !settings) return;
    const state = h('span', { id: 'audio-device-state', class: 'audio-value', text: '…' });
    const select = h('select', { id: 'audio-device' }, h('option', { value: '', text: 'Loading devices…' }));
    const float = (v) => parseFloat(v);
    const int = (v) => parseInt(v, 10);
    const crossfade = slider('crossfade_duration', 0, 10, 0.1, float, true);
    const volume = slider('volume', 0, 1, 0.01, float, false);
    const fadeOut = slider('fade_out_ms', 0, 1000, 10, int, true);
    const fadeIn = slider('fade_in_ms', 0, 1000, 10, int, true);
    const titled = (title, s) => h('div', { class: 'audio-row-title' }, title, ' ', s.label);
    host.replaceChildren(
      h('div', { class: 'audio-row' }, h('div', { class: 'audio-row-title' }, 'Output device ', state), select,
        h('div', { class: 'audio-row-desc', text: 'Where Velquist sends audio. Pick the same device OBS is capturing from. ' +
          'Changing this restarts the current track from where you were.' })),
      h('div', { class: 'audio-row' }, titled('Crossfade duration', crossfade),
        h('div', { class: 'audio-row-desc', text: 'How long one track blends into the next.' }), crossfade.input),
      h('div', { class: 'audio-row' }, titled('Default volume', volume),
        h('div', { class: 'audio-row-desc', text: 'Volume restored when the app launches.' }), volume.input),
      h('div', { class: 'audio-row' }, h('div', { class: 'audio-row-title', text: 'Pause / skip fade' }),
        h('div', { class: 'audio-row-desc', text: 'Short fade applied when you pause, resume, or skip. Avoids audible clicks.' }),
        h('div', { class: 'audio-fade-pair' },
          h('div', { class: 'audio-fade' }, titled('Fade out', fadeOut), fadeOut.input),
          h('div', { class: 'audio-fade' }, titled('Fade in', fadeIn), fadeIn.input))));
    fillDevicePicker(select, state);
  }

  function fillDevicePicker(select, state) {
    const only = (text, label) => {
      select.replaceChildren(h('option', { value: '', text }));
      state.textContent = label;
    };
    Promise.all([invoke('audio_list_devices'), invoke('audio_default_device_name')]).then(([names, defaultName]) => {
      if (!select.isConnected) return;
      if (!Array.isArray(names) || !names.length) {
        only('No output devices found', 'none');
        return;
      }
      const saved = typeof getAudio(settings).output_device === 'string' ? getAudio(settings).output_device : null;
      const options = [h('option', { value: '', text: 'System default' + (typeof defaultName === 'string' && defaultName ? ' (' + defaultName + ')' : '') })];
      for (const name of names) options.push(h('option', { value: String(name), text: String(name) }));
      if (saved !== null && !names.includes(saved)) {
        options.push(h('option', { value: saved, text: saved + ' (not currently available)' }));
      }
      select.replaceChildren(...options);
      select.value = saved === null ? '' : saved;
      state.textContent = saved === null ? 'default' : 'custom';
      select.addEventListener('change', () => {
        const choice = select.value === '' ? null : select.value;
        getAudio(settings).output_device = choice;
        state.textContent = choice === null ? 'default' : 'custom';
        scheduleSave();
        invoke('audio_set_output_device', { name: choice }).catch((e) => console.warn('[settings] set device failed', e));
      });
    }, (e) => {
      console.warn('[settings] device enum failed', e);
      if (select.isConnected) only('Could not list audio devices', 'unavailable');
    });
  }

  function resetAudioDefaults() {
    if (!settings) return;
    const hadDevice = typeof getAudio(settings).output_device === 'string';
    settings.audio = Object.assign({}, AUDIO_DEFAULTS);
    guarded('audio', renderAudio);
    applyAudioLive();
    scheduleSave();
    if (hadDevice) {
      invoke('audio_set_output_device', { name: null }).catch((e) => console.warn('[settings] reset device failed', e));
    }
  }

  // ---- About and Trash ------------------------------------------------------------------

  function fetchVersion() {
    invoke('get_display_version').then((v) => {
      const el = $('about-version');
      if (el && typeof v === 'string' && v) el.textContent = 'v' + v;
    }, () => { /* the placeholder stays */ });
  }

  function readTrash() {
    try {
      const list = JSON.parse(root.localStorage.getItem('vlq_trash') || '[]');
      return Array.isArray(list) ? list : [];
    } catch (_) {
      return [];
    }
  }

  function writeTrash(list) {
    try {
      root.localStorage.setItem('vlq_trash', JSON.stringify(list));
    } catch (e) {
      console.warn('[settings] removed songs could not be stored', e);
    }
  }

  function afterTrashChange() {
    guarded('playlists', () => { const fn = optional('renderPlaylists'); if (fn) fn(); });
    guarded('segment counts', () => { const fn = optional('refreshSegmentCounts'); if (fn) fn(); });
    guarded('trash', renderTrash);
  }

  function renderTrash() {
    const host = $('trash-body');
    if (!host) return;
    const visible = optional('visibleSavedTracks');
    const rows = visible ? (visible(readTrash()) || []).filter(isObject) : [];
    if (!rows.length) {
      host.replaceChildren(h('section', { class: 'trash-section' },
        h('h3', { class: 'about-title', text: 'REMOVED SONGS' }),
        h('p', { class: 'trash-empty', text: 'No tracks have been removed.' }),
        h('p', { class: 'trash-hint', text: 'Use "Don\'t play again" from any track\'s three-dots menu to send it here.' })));
      return;
    }
    const same = optional('sameTrack') || sameTrackById;
    const currentForm = visible ? (entry) => (visible([entry]) || [])[0] || null : null;
    const items = rows.map((track) => {
      const meta = [track.artist, track.genre].filter((v) => v).map(String);
      const restore = h('button', { type: 'button', class: 'settings-btn settings-btn-small trash-restore', text: 'RESTORE' });
      restore.addEventListener('click', () => {
        writeTrash(readTrash().filter((entry) => !trashEntryMatches(entry, track, same, currentForm)));
        afterTrashChange();
      });
      return h('div', { class: 'trash-item' },
        h('div', { class: 'trash-item-text' },
          h('div', { class: 'trash-item-title', text: String(track.title || track.file || '') }),
          meta.length === 2 ? h('div', { class: 'trash-item-meta', text: meta.join(' · ') }) : null),
        restore);
    });
    const clear = h('button', { type: 'button', id: 'trash-tab-clear', class: 'settings-btn settings-btn-danger', text: 'Clear all' });
    clear.addEventListener('click', () => {
      if (!root.confirm(CLEAR_TRASH_QUESTION)) return;
      writeTrash([]);
      afterTrashChange();
    });
    host.replaceChildren(h('section', { class: 'trash-section' },
      h('h3', { class: 'about-title', text: 'REMOVED SONGS (' + rows.length + ')' }),
      h('div', { class: 'trash-list' }, ...items), clear));
  }

  // ---- wiring and window exports --------------------------------------------------------

  function openOn(tab) {
    return ensureLoaded().then(() => {
      openModal();
      if (typeof tab !== 'string' || !tab) return;
      const button = Array.from(document.querySelectorAll('#settings-tabs .settings-tab'))
        .find((b) => b.dataset.tab === tab);
      if (button) button.click();
    });
  }

  function wire() {
    const modal = $('settings-modal');
    if (!modal) return;
    modal.setAttribute('aria-hidden', 'true');
    for (const tab of document.querySelectorAll('#settings-tabs .settings-tab')) {
      tab.addEventListener('click', () => selectTab(tab));
    }
    const close = $('settings-close');
    if (close) close.addEventListener('click', closeModal);
    const backdrop = modal.querySelector('.settings-backdrop');
    if (backdrop) backdrop.addEventListener('click', closeModal);
    const cog = $('btn-settings');
    if (cog) cog.addEventListener('click', () => { openOn(null).catch((e) => console.warn('[settings] open failed', e)); });
    root.addEventListener('rararod-catalog-updated', () => { if (built) guarded('trash', renderTrash); });
  }

  root.vlqSettings = Object.freeze({
    waitForReady: () => ensureLoaded().then(() => Object.assign({}, getAudio(settings))),
  });
  root.__vlqOpenSettings = function (tab) {
    openOn(tab).catch((e) => console.warn('[settings] open failed', e));
  };
  wire();
})(typeof window !== 'undefined' ? window : globalThis);
