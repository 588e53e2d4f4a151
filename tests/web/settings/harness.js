'use strict';
// Headless Chromium harness for the settings dialog and the account panel: the real page from
// web/ under a stand-in origin, signed in through the real sign-in module, with a fake shell
// bridge whose settings, device and token commands each test scripts (answer, fail, or hold
// until released) and with the local overlay server's /api/state and overlay pages routed.
const fs = require('node:fs');
const path = require('node:path');
const { launch: launchChromium, waitFor: waitForIn, commands } = require('../chromium');

// The machine running these may be busy: waits allow 30 s unless told.
const waitFor = (page, fn, arg, what, timeout = 30000) => waitForIn(page, fn, arg, what, timeout);

const WEB = path.join(__dirname, '../../../web');
const ORIGIN = 'https://vlq.test';
const API = 'https://api.test/api/submit';
const SITE = 'https://site.test';

const TEST_CONFIG = `'use strict';
const LIBRARY_CONFIG = Object.freeze({ api: '${API}' });
const VLQ_ENDPOINTS = Object.freeze({ api: '${API}', staticBase: '${SITE}', siteBase: '${SITE}', liveStreamUrl: 'http://live.test/stream' });
`;

const CORS = { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*', 'access-control-allow-methods': 'GET, POST, OPTIONS' };

const launch = () => launchChromium('vlq-settings-chromium-');

const b64url = (obj) => Buffer.from(JSON.stringify(obj)).toString('base64url');
function makeToken(who = 'u1', seconds = 3600) {
  return `${b64url({ alg: 'HS256' })}.${b64url({ provider: 'google', providerId: who, exp: Math.floor(Date.now() / 1000) + seconds })}.sig`;
}

const TOKEN = 'a'.repeat(32);

// A settings record as the back end answers it.
function record(overrides = {}) {
  return {
    server_enabled: true,
    port: 9007,
    profiles: [],
    current: {},
    audio: {
      crossfade_duration: 3, volume: 0.3, fade_out_ms: 220, fade_in_ms: 280, output_device: null,
      disable_visualizer: false, disable_vinyl: false, playlist_shuffle: true, compact_mode: false,
      season_art_off: false, season_fx_off: false, season_intensity: 1,
    },
    control: { enabled: true, token: TOKEN },
    ...overrides,
  };
}

// Runs in the page before its scripts. `window.__bridge` is the test's handle on the fake
// bridge: `answers` (value or function of the arguments), `fail` (command -> rejection text),
// `hold` (commands whose calls wait in `held` until the test settles them).
function installFakes(opts) {
  if (window.top !== window) return; // the overlay previews
  const calls = [];
  window.__calls = calls;
  window.__opened = [];
  window.__consoleLines = [];
  for (const level of ['log', 'warn', 'error']) {
    const orig = console[level].bind(console);
    console[level] = (...args) => {
      window.__consoleLines.push(args.map((a) => (typeof a === 'string' ? a : String(a))).join(' '));
      orig(...args);
    };
  }
  if (sessionStorage.getItem('__seeded') !== '1') {
    localStorage.clear();
    for (const [k, v] of Object.entries(opts.storage || {})) localStorage.setItem(k, v);
    sessionStorage.setItem('__seeded', '1');
  }
  // Page loads of this tab, reloads included.
  window.__loads = Number(sessionStorage.getItem('__loads') || '0') + 1;
  sessionStorage.setItem('__loads', String(window.__loads));
  const bridge = {
    answers: Object.assign({ get_display_version: '1.2.3', 'plugin:deep-link|get_current': null }, opts.answers || {}),
    fail: Object.assign({}, opts.fail || {}),
    hold: Object.assign({}, opts.hold || {}),
    held: [],
  };
  window.__bridge = bridge;
  const invoke = (cmd, args) => {
    calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)), t: performance.now() });
    if (bridge.hold[cmd]) return new Promise((resolve, reject) => bridge.held.push({ cmd, resolve, reject }));
    if (Object.prototype.hasOwnProperty.call(bridge.fail, cmd)) return Promise.reject(bridge.fail[cmd]);
    const answer = bridge.answers[cmd];
    return Promise.resolve(typeof answer === 'function' ? answer(args) : answer === undefined ? null : answer);
  };
  window.__VLQ_INTERNALS__ = {};
  window.__VLQ__ = {
    invoke,
    core: { invoke },
    event: {
      listen: () => Promise.resolve(() => {}),
      unlisten: () => {},
      emit: () => Promise.resolve(),
    },
    shell: { open: (url) => { window.__opened.push(url); return Promise.resolve(); } },
    window: {
      getCurrentWindow: () => ({
        minimize: async () => {}, maximize: async () => {}, unmaximize: async () => {},
        isMaximized: async () => false, close: async () => {}, onCloseRequested: async () => () => {},
      }),
    },
  };
  // Settles the oldest held call of `cmd`.
  window.__release = (cmd, ok, value) => {
    const i = bridge.held.findIndex((h) => h.cmd === cmd);
    if (i < 0) return false;
    const [h] = bridge.held.splice(i, 1);
    if (ok) h.resolve(value); else h.reject(value);
    return true;
  };
}

// `state(req)` answers /api/state: a status number, or 'hang' (never answers). `service[path]`
// answers the service's API: {status, body}, 'network', or a function of the body.
async function openSettingsPage(context, opts = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const service = Object.assign({
    '/auth/rararod/verify': { body: { valid: true, user: opts.user || { displayName: 'Tester', provider: 'google' } } },
    '/library/catalog': { body: { segments: [] } },
    '/auth/rararod/signout': { body: { ok: true } },
  }, opts.service || {});
  const requests = [];
  const stateRequests = [];
  const hanging = [];
  page.__state = opts.state || (() => 200);
  await page.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    const name = url.pathname.replace(/^\/+/, '') || 'index.html';
    if (name === 'library-config.js') return route.fulfill({ contentType: 'text/javascript', body: TEST_CONFIG });
    const file = path.join(WEB, name);
    if (!file.startsWith(WEB + path.sep) || !fs.existsSync(file)) return route.fulfill({ status: 404, body: '' });
    const type = name.endsWith('.js') ? 'text/javascript' : name.endsWith('.css') ? 'text/css'
      : name.endsWith('.html') ? 'text/html' : name.endsWith('.png') ? 'image/png' : 'application/octet-stream';
    return route.fulfill({ contentType: type, body: fs.readFileSync(file) });
  });
  await page.route(`${API}/**`, async (route) => {
    const req = route.request();
    if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    const sub = new URL(req.url()).pathname.slice(new URL(API).pathname.length);
    let body = null;
    try { body = req.postDataJSON(); } catch (_) { body = req.postData(); }
    requests.push({ path: sub, body });
    const handler = service[sub];
    const answer = typeof handler === 'function' ? await handler(body) : handler;
    if (answer === 'network') return route.abort('connectionrefused');
    if (!answer) return route.fulfill({ status: 404, headers: CORS, contentType: 'application/json', body: '{}' });
    return route.fulfill({
      status: answer.status || 200, contentType: 'application/json', headers: CORS,
      body: typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body || {}),
    });
  });
  await page.route(/^http:\/\/127\.0\.0\.1:\d+\//, async (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === '/api/state') {
      stateRequests.push({ port: Number(url.port), t: Date.now() });
      const answer = page.__state(url);
      if (answer === 'hang') {
        hanging.push(route);
        return undefined;
      }
      return route.fulfill({ status: answer, headers: CORS, contentType: 'application/json', body: '{}' });
    }
    return route.fulfill({ status: 200, contentType: 'text/html', body: '<!DOCTYPE html><title>overlay</title>' });
  });
  await page.route(`${SITE}/**`, (route) => route.fulfill({ status: 404, body: '' }));
  await page.route(/^https:\/\/fonts\./, (route) => route.abort());
  await page.addInitScript(installFakes, {
    storage: opts.storage || { vlq_auth_token: makeToken(), vlq_auth_refresh: 'refresh-1', vlq_auth_user: JSON.stringify(opts.user || { displayName: 'Tester', provider: 'google' }) },
    answers: Object.assign({ get_settings: record(), audio_list_devices: ['Speakers', 'Headphones'], audio_default_device_name: 'Speakers' }, opts.answers || {}),
    fail: opts.fail,
    hold: opts.hold,
  });
  page.__errors = errors;
  page.__requests = requests;
  page.__stateRequests = stateRequests;
  page.__hanging = hanging;
  await page.goto(`${ORIGIN}/index.html`);
  if (opts.waitReady !== false) {
    await waitFor(page, () => document.querySelectorAll('#overlay-list .overlay-card').length === 4, null, 'the settings panels drawn');
  }
  return page;
}

// Fake timers for the page, paused; the clock belongs to the browser context, so `t.after`
// lets it run again for the tests after this one.
async function pauseClock(t, page) {
  await page.clock.install();
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 10000);
  t.after(() => page.clock.resume().catch(() => {}));
}

async function openDialog(page, tab) {
  if (tab) await page.evaluate((t) => window.__vlqOpenSettings(t), tab);
  else await page.click('#btn-settings');
  await waitFor(page, () => document.getElementById('settings-modal').classList.contains('open'), null, 'the dialog open');
  if (tab) {
    await waitFor(page, (t) => !!document.querySelector(`.settings-panel.active[data-panel="${t}"]`), tab, `the ${tab} tab`);
  }
}

const saves = (page) => commands(page, 'save_settings').then((c) => c.map((x) => x.args.settings));

// Waits for the service to have seen `count` requests to `sub`.
async function waitForRequest(page, sub, count = 1, timeout = 30000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const seen = page.__requests.filter((r) => r.path === sub);
    if (seen.length >= count) return seen[count - 1];
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${sub}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

module.exports = { launch, openSettingsPage, openDialog, pauseClock, saves, record, makeToken, waitFor, waitForRequest, commands, TOKEN, API, SITE };
