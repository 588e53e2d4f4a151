'use strict';
// The page tests' harness: Debian's Chromium headless on a fresh profile, the page's files from
// web/ under a stand-in origin, a fake shell bridge that records every command and lets the test
// fire the engine's events, and the service played from node. One `open` with options serves
// every test; three presets name its common settings:
//   openPage          the real sign-in module from fresh storage; the service's sign-in API
//                     scripted per test
//   openPlayer        signed in at once by a stand-in for the sign-in module; the catalogue,
//                     signed track URLs, curated lists and playlist shares from a fake library
//                     service, and the static host's documents
//   openSettingsPage  signed in through the real module, the settings record and devices from
//                     the bridge, the local overlay server's /api/state and overlay pages routed
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const WEB = path.join(__dirname, '../../web');

// Every wait of a page test (navigations, clicks and waitFor among them) has one deadline: far
// longer than a busy machine needs, as it only runs out when something is wrong.
// VLQ_PAGE_DEADLINE_MS changes it.
const DEADLINE_MS = Number(process.env.VLQ_PAGE_DEADLINE_MS) || 180000;

// Gives the browser context's own waits the tests' deadline.
function withDeadline(context) {
  context.setDefaultTimeout(DEADLINE_MS);
  context.setDefaultNavigationTimeout(DEADLINE_MS);
  return context;
}

const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// A browser context on a temporary profile; close() also removes the profile.
async function launch(prefix = 'vlq-chromium-', viewport = { width: 1120, height: 720 }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const context = withDeadline(await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS, viewport,
  }));
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Waits until `fn(arg)` is truthy in the page and answers its value; `what` names it on time-out.
// The machine running these may be busy: waits allow the tests' deadline unless told.
async function waitFor(page, fn, arg, what, timeout = DEADLINE_MS) {
  try {
    const handle = await page.waitForFunction(fn, arg, { timeout, polling: 20 });
    return await handle.jsonValue();
  } catch (e) {
    throw new Error(`timed out waiting for ${what}: ${e.message.split('\n')[0]}`);
  }
}

// For a state that comes and goes (a toast, a label that changes back): call it before the action
// that brings the state, which the page may show and take away again before a wait that starts
// afterwards looks. From then on `fn(arg)` is checked at every change of the page's document and
// its first truthy value kept; the function answered waits for that value.
let watches = 0;
async function watchFor(page, fn, arg, what, timeout = DEADLINE_MS) {
  const key = `__vlqWatch${++watches}`;
  await page.evaluate(`(${armWatch})(${fn}, ${JSON.stringify(arg === undefined ? null : arg)}, ${JSON.stringify(key)})`);
  return () => waitFor(page, (k) => (window[k].seen ? window[k] : null), key, what, timeout).then((w) => w.value);
}

// Runs in the page.
function armWatch(fn, arg, key) {
  const state = { seen: false, value: null };
  window[key] = state;
  const observer = new MutationObserver(() => {
    let value;
    try { value = fn(arg); } catch (_) { return; }
    if (!value) return;
    state.seen = true;
    state.value = value;
    observer.disconnect();
  });
  observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
}

// The bridge calls the fake bridge recorded under `name`.
const commands = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.cmd === n), name);

const TYPES = { '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html', '.png': 'image/png', '.svg': 'image/svg+xml' };

// Answers `origin`'s requests with the files of web/; `files[name]` (text, or a function giving
// it) stands in for a file or adds one.
async function serveWeb(page, origin, files = {}) {
  await page.route(`${origin}/**`, (route) => {
    const name = new URL(route.request().url()).pathname.replace(/^\/+/, '') || 'index.html';
    const type = TYPES[path.extname(name)] || 'application/octet-stream';
    if (Object.prototype.hasOwnProperty.call(files, name)) {
      const body = files[name];
      return route.fulfill({ contentType: type, body: typeof body === 'function' ? body() : body });
    }
    const file = path.join(WEB, name);
    if (!file.startsWith(WEB + path.sep) || !fs.existsSync(file)) return route.fulfill({ status: 404, body: '' });
    return route.fulfill({ contentType: type, body: fs.readFileSync(file) });
  });
}

const b64url = (obj) => Buffer.from(JSON.stringify(obj)).toString('base64url');
// An access token for `who` that lives `seconds` more.
function makeToken(who = 'u1', seconds = 3600) {
  return `${b64url({ alg: 'HS256' })}.${b64url({ provider: 'google', providerId: who, exp: Math.floor(Date.now() / 1000) + seconds })}.sig`;
}

// Runs in the page and its frames before any of their scripts. `window.__bridge` is the
// test's handle on the fake bridge: `answers` (value, or function of the arguments), `fail`
// (command -> rejection), `hold` (commands whose calls wait in `held` until window.__release),
// `delays` (command -> ms before it answers null). `window.__fire(name, payload)` sends an event.
function installFakes(opts) {
  const top = window.top === window;
  const calls = [];
  const listeners = new Map();
  let nextId = 1;
  window.__calls = calls;
  window.__opened = [];
  window.__consoleLines = [];
  for (const level of ['log', 'warn', 'error']) {
    const orig = console[level].bind(console);
    console[level] = (...args) => {
      const text = args.map((a) => (typeof a === 'string' ? a : a instanceof Error ? String(a) : JSON.stringify(a))).join(' ');
      window.__consoleLines.push({ level, text });
      orig(...args);
    };
  }
  // Every tab starts from its own storage (pages of one browser context share it) when the test
  // gives one; a reload keeps it.
  if (top && opts.storage && sessionStorage.getItem('__seeded') !== '1') {
    localStorage.clear();
    for (const [k, v] of Object.entries(opts.storage)) localStorage.setItem(k, v);
    sessionStorage.setItem('__seeded', '1');
  }
  // Page loads of this tab, reloads included.
  if (top) {
    window.__loads = Number(sessionStorage.getItem('__loads') || '0') + 1;
    sessionStorage.setItem('__loads', String(window.__loads));
  }

  const bridge = {
    answers: Object.assign({}, opts.answers || {}),
    fail: Object.assign({}, opts.fail || {}),
    hold: Object.fromEntries((opts.holds || []).map((cmd) => [cmd, true])),
    delays: Object.assign({}, opts.commandDelays || {}),
    held: [],
  };
  for (const cmd of opts.failCommands || []) bridge.fail[cmd] = 'failed: ' + cmd;
  window.__bridge = bridge;
  const answerOf = (cmd, args) => {
    const answer = bridge.answers[cmd];
    return typeof answer === 'function' ? answer(args) : answer === undefined ? null : answer;
  };
  const invoke = (cmd, args) => {
    calls.push({ cmd, args: args ? JSON.parse(JSON.stringify(args)) : {}, t: performance.now() });
    if (bridge.hold[cmd]) return new Promise((resolve, reject) => bridge.held.push({ cmd, args, resolve, reject }));
    if (Object.prototype.hasOwnProperty.call(bridge.fail, cmd)) return Promise.reject(bridge.fail[cmd]);
    if (bridge.delays[cmd]) return new Promise((resolve) => setTimeout(() => resolve(null), bridge.delays[cmd]));
    return Promise.resolve(answerOf(cmd, args));
  };
  // Settles the oldest held call of `cmd`: with `value`, or without one with its usual answer.
  window.__release = (cmd, ok = true, ...value) => {
    const i = bridge.held.findIndex((h) => h.cmd === cmd);
    if (i < 0) return false;
    const [h] = bridge.held.splice(i, 1);
    const v = value.length ? value[0] : answerOf(cmd, h.args);
    if (ok) h.resolve(v); else h.reject(v);
    return true;
  };
  const record = (cmd) => async () => { calls.push({ cmd }); };
  window.__VLQ_INTERNALS__ = {};
  window.__VLQ__ = {
    invoke,
    core: { invoke },
    event: {
      listen: (name, handler) => {
        const id = nextId++;
        if (!listeners.has(name)) listeners.set(name, new Map());
        listeners.get(name).set(id, handler);
        return Promise.resolve(() => listeners.get(name).delete(id));
      },
      unlisten: (name, id) => { if (listeners.has(name)) listeners.get(name).delete(id); },
      emit: (name, payload) => { calls.push({ cmd: 'emit:' + name, args: payload }); return Promise.resolve(); },
    },
    shell: {
      open: (url) => {
        window.__opened.push(url);
        return opts.shellOpenFails ? Promise.reject('no browser') : Promise.resolve();
      },
    },
    window: {
      getCurrentWindow: () => ({
        minimize: record('window:minimize'),
        maximize: record('window:maximize'),
        unmaximize: record('window:unmaximize'),
        isMaximized: async () => false,
        close: record('window:close'),
        onCloseRequested: async () => () => {},
      }),
    },
  };
  window.__fire = (name, payload) => {
    for (const h of (listeners.get(name) || new Map()).values()) h({ event: name, id: 0, payload });
  };
  window.__listening = (name) => (listeners.get(name) || new Map()).size > 0;

  // The sign-in module's stand-in: signed in at once (auth.js is then served empty).
  if (opts.standInAuth) {
    window.AUTH = {
      _cb: null,
      onReady(cb) { this._cb = cb; },
      init() { setTimeout(() => this._cb && this._cb({ displayName: 'Tester' }), 0); },
      getUser() { return { displayName: 'Tester' }; },
      hideLoginScreen() { const el = document.getElementById('login-screen'); if (el) el.classList.add('hidden'); },
      getToken() { return 'token'; },
      getValidToken: async () => 'token',
      refreshAccessToken: async () => 'token',
    };
  }
}

const CORS = { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*', 'access-control-allow-methods': 'GET, POST, OPTIONS' };

// The service's API scripted by the test: `routes[path]` gives {status, body} or 'network' (the
// request fails) for a POST body, or a promise of one (a held answer); every request is recorded
// in `requests` with its path, method, body and Authorization header.
function makeService(routes = {}) {
  return { routes, requests: [] };
}

async function routeScriptedService(page, api, service) {
  await page.route(`${api}/**`, async (route) => {
    const req = route.request();
    if (req.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    const sub = new URL(req.url()).pathname.slice(new URL(api).pathname.length);
    // The Halloween gate asks on its own from page load: closed, and not one of the test's calls.
    if (sub === '/halloween/state') return route.fulfill({ status: 404, headers: CORS, body: '' });
    let body = null;
    try { body = req.postDataJSON(); } catch (_) { body = req.postData(); }
    service.requests.push({ path: sub, method: req.method(), body, auth: req.headers().authorization || null });
    const handler = service.routes[sub];
    const answer = await (typeof handler === 'function' ? handler(body) : handler);
    if (answer === 'network') return route.abort('connectionrefused');
    if (!answer) return route.fulfill({ status: 404, headers: CORS, contentType: 'application/json', body: '{}' });
    return route.fulfill({
      status: answer.status || 200,
      contentType: 'application/json',
      headers: CORS,
      body: typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body || {}),
    });
  });
}

// Share codes the way the service answers them: 8 characters without 0, 1, I and O, usable many
// times. `svc.shareFault` = 'network' fails the request, 'hang' never answers.
const CODE_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
function answerShare(route, svc, action, body) {
  svc.shareRequests.push({ action, body });
  if (svc.shareFault === 'network') return route.abort('connectionrefused');
  if (svc.shareFault === 'hang') return undefined;
  const json = (status, doc) => route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(doc) });
  if (action === 'create') {
    if (body.token !== 'token') return json(401, { ok: false, error: 'Sign in to share playlists' });
    let n = svc.shares.size + 1;
    const code = Array.from({ length: 8 }, () => { const c = CODE_ALPHABET[n % 32]; n = Math.floor(n / 32) + 7; return c; }).join('');
    const keep = ['uuid', 'file', 'title', 'artist', 'genre', 'duration'];
    svc.shares.set(code, { name: body.name, tracks: body.tracks.map((t) => Object.fromEntries(keep.filter((k) => k in t).map((k) => [k, t[k]]))) });
    return json(200, { ok: true, code: `${code.slice(0, 4)}-${code.slice(4)}`, expiresAt: '2030-03-04T12:00:00.000Z' });
  }
  const share = svc.shares.get(String(body.code || '').toUpperCase().replace(/[^A-Z0-9]/g, ''));
  if (!share) return json(404, { ok: false, error: 'That code is invalid or has expired.' });
  return json(200, { ok: true, name: share.name, tracks: share.tracks });
}

// The fake library service, kept in `page.__service`: `catalog` may be changed by a test between
// loads; `down` makes every request fail as a refused connection; `linkLifetimeMs` is how long
// signed URLs live; `requests` counts every request that reached it. Routed only when `fake`
// (not when the page is pointed at a real service).
async function routeLibraryService(page, api, { catalog, curated = null }, fake) {
  page.__service = {
    catalog, catalogStatus: 200, refuse: new Set(), signed: [], holdUrls: new Map(),
    curated, curatedHang: false, curatedRequests: 0,
    shares: new Map(), shareRequests: [], shareFault: null,
    down: false, requests: 0, linkLifetimeMs: 3600 * 1000,
  };
  if (!fake) return;
  const base = new URL(api).pathname;
  await page.route(`${api}/**`, async (route) => {
    const req = route.request();
    const sub = new URL(req.url()).pathname.slice(base.length);
    const svc = page.__service;
    // The Halloween gate asks on its own clock (every 15 s, on focus): closed unless a test routes
    // it, and left out of the request count.
    if (sub === '/halloween/state') return route.fulfill({ status: 404, body: '' });
    svc.requests += 1;
    if (svc.down) return route.abort('connectionrefused');
    if (sub === '/library/catalog' && req.method() === 'GET') {
      if (svc.catalogStatus !== 200) return route.fulfill({ status: svc.catalogStatus, body: '' });
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify(svc.catalog) });
    }
    if (sub === '/auth/library/track-url' && req.method() === 'POST') {
      const { uuid } = JSON.parse(req.postData() || '{}');
      if (svc.refuse.has(uuid)) return route.fulfill({ status: 403, body: '' });
      if (svc.holdUrls.has(uuid)) await svc.holdUrls.get(uuid);  // a promise the test settles
      svc.signed.push(uuid);
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify({
        url: `${api}/library/audio/${uuid}?exp=1&sig=s${uuid}`, expiresAt: Date.now() + svc.linkLifetimeMs,
      }) });
    }
    if (sub === '/rararod/curated' && req.method() === 'GET') {
      svc.curatedRequests += 1;
      if (svc.curatedHang) return undefined;  // never answers
      if (!svc.curated) return route.fulfill({ status: 404, body: '' });
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify(svc.curated) });
    }
    if (sub.startsWith('/auth/rararod/playlist-share/') && req.method() === 'POST') {
      return answerShare(route, svc, sub.slice('/auth/rararod/playlist-share/'.length), JSON.parse(req.postData() || '{}'));
    }
    return route.fulfill({ status: 404, body: '' });
  });
}

// The static host's documents, kept in `page.__static`: the segment manifest and the level
// table when given, every request recorded; `staticHang` leaves every request unanswered.
async function routeStatic(page, site, { manifest = null, levels = null, staticHang = false }) {
  page.__static = { manifest, levels, staticHang, requests: [] };
  await page.route(`${site}/**`, async (route) => {
    const url = new URL(route.request().url());
    page.__static.requests.push(url.pathname + url.search);
    if (page.__static.staticHang) return;  // never answers
    if (url.pathname === '/track-art/segments.json' && page.__static.manifest) {
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify(page.__static.manifest) });
    }
    if (url.pathname === '/track-art/levels.json' && page.__static.levels) {
      const body = page.__static.levels;
      return route.fulfill({ contentType: 'application/json', body: typeof body === 'string' ? body : JSON.stringify(body) });
    }
    return route.fulfill({ status: 404, body: '' });
  });
}

// The local overlay server: `page.__state(url)` answers /api/state (a status number, or 'hang':
// never answers, the route kept in `page.__hanging`); every poll is recorded in
// `page.__stateRequests`; the overlay pages answer a small document.
async function routeOverlayServer(page, state) {
  page.__state = state || (() => 200);
  page.__stateRequests = [];
  page.__hanging = [];
  await page.route(/^http:\/\/127\.0\.0\.1:\d+\//, async (route) => {
    const url = new URL(route.request().url());
    if (url.pathname === '/api/state') {
      page.__stateRequests.push({ port: Number(url.port), t: Date.now() });
      const answer = page.__state(url);
      if (answer === 'hang') {
        page.__hanging.push(route);
        return undefined;
      }
      return route.fulfill({ status: answer, headers: CORS, contentType: 'application/json', body: '{}' });
    }
    return route.fulfill({ status: 200, contentType: 'text/html', body: '<!DOCTYPE html><title>overlay</title>' });
  });
}

const SECURE = { origin: 'https://vlq.test', api: 'https://api.test/api/submit', site: 'https://site.test' };
const PLAIN = { origin: 'http://vlq.test', api: 'http://api.test/api/submit', site: 'http://static.test' };

const libraryConfig = (api, site) => `'use strict';
const LIBRARY_CONFIG = Object.freeze({ api: '${api}' });
const VLQ_ENDPOINTS = Object.freeze({ api: '${api}', staticBase: '${site}', siteBase: '${site}', liveStreamUrl: 'http://live.test/stream' });
`;

// The page from web/ with the fake bridge; the presets below fill in its options:
//   origin, api, site   where the page, the service and the static host stand (a secure origin
//                       unless told: Web Crypto needs one); `api` may point at a real service
//   files               stand-ins for files of web/ (see serveWeb)
//   standInAuth         the sign-in module stood in for, signed in at once
//   service             the scripted API (makeService), when the fake library is not asked for
//   library             {catalog, curated}: the fake library service instead; with `static`
//                       ({manifest, levels, staticHang}) the static host's documents
//   overlayState        the local overlay server routed (see routeOverlayServer)
//   storage, answers, fail, failCommands, holds, commandDelays, shellOpenFails: the bridge
//                       (see installFakes); storage is left as it is unless given
//   beforeLoad(page)    more routes (they take precedence), init scripts or a clock
//   entry               the document to open (index.html unless told)
async function open(context, opts = {}) {
  const { origin = SECURE.origin, api = SECURE.api, site = SECURE.site, files = {}, standInAuth = false,
    service = makeService(), library = null, beforeLoad, entry = 'index.html' } = opts;
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await serveWeb(page, origin, {
    'library-config.js': libraryConfig(api, site),
    ...(standInAuth ? { 'auth.js': '/* stood in for by the test */' } : {}),
    ...files,
  });
  if (library) {
    await routeLibraryService(page, api, library, api === PLAIN.api || api === SECURE.api);
    await routeStatic(page, site, opts.static || {});
  } else {
    await routeScriptedService(page, api, service);
    await page.route(`${site}/**`, (route) => route.fulfill({ status: 404, body: '' }));
    page.__service = service;
    page.__requests = service.requests;
  }
  if (opts.overlayState !== undefined) await routeOverlayServer(page, opts.overlayState);
  await page.route(/^https?:\/\/fonts\./, (route) => route.abort());
  await page.addInitScript(installFakes, {
    storage: opts.storage, answers: opts.answers, fail: opts.fail, failCommands: opts.failCommands, holds: opts.holds,
    commandDelays: opts.commandDelays, shellOpenFails: opts.shellOpenFails, standInAuth,
  });
  if (beforeLoad) await beforeLoad(page);
  page.__errors = errors;
  await page.goto(`${origin}/${entry}`);
  return page;
}

// The sign-in and start-up of the page: a fresh storage (or `storage`), the shell's version, its
// loopback port for the browser's sign-in and no deep link answered, `answers` added.
const LOOPBACK_PORT = 41234;
function openPage(context, opts = {}) {
  return open(context, {
    ...opts,
    storage: opts.storage || {},
    answers: { get_display_version: '1.1.0', auth_loopback_start: LOOPBACK_PORT, 'plugin:deep-link|get_current': null, ...(opts.answers || {}) },
  });
}

// The player: signed in at once, the fake library service with `catalog` (and `curated`), the
// static host's `manifest` and `levels`. `origin` serves the page from another origin; `api`
// points the page at a real service (the demo service) instead of the fake one.
function openPlayer(context, { catalog, curated = null, manifest = null, levels = null, staticHang = false, ...rest } = {}) {
  return open(context, {
    ...PLAIN, standInAuth: true, library: { catalog, curated }, static: { manifest, levels, staticHang }, ...rest,
  });
}

// A settings record as the back end answers it.
const TOKEN = 'a'.repeat(32);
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

// The settings dialog's page: signed in as `user` through the real module, the bridge answering
// the settings `record()` and two output devices, the overlay server routed (`state` answers its
// /api/state). `service` adds to the sign-in API's routes; unless `waitReady` is false, waits for
// the overlay panels.
async function openSettingsPage(context, opts = {}) {
  const user = opts.user || { displayName: 'Tester', provider: 'google' };
  const service = makeService({
    '/auth/rararod/verify': { body: { valid: true, user } },
    '/library/catalog': { body: { segments: [] } },
    '/auth/rararod/signout': { body: { ok: true } },
    ...(opts.service || {}),
  });
  const page = await open(context, {
    service,
    overlayState: opts.state || null,
    storage: opts.storage || { vlq_auth_token: makeToken(), vlq_auth_refresh: 'refresh-1', vlq_auth_user: JSON.stringify(user) },
    answers: {
      get_display_version: '1.2.3', 'plugin:deep-link|get_current': null,
      get_settings: record(), audio_list_devices: ['Speakers', 'Headphones'], audio_default_device_name: 'Speakers',
      ...(opts.answers || {}),
    },
    fail: opts.fail,
    holds: Object.keys(opts.hold || {}).filter((cmd) => opts.hold[cmd]),
  });
  if (opts.waitReady !== false) {
    await waitFor(page, () => document.querySelectorAll('#overlay-list .overlay-card').length === 4, null, 'the settings panels drawn');
  }
  return page;
}

// Opens the settings dialog, on `tab` when given.
async function openDialog(page, tab) {
  if (tab) await page.evaluate((t) => window.__vlqOpenSettings(t), tab);
  else await page.click('#btn-settings');
  await waitFor(page, () => document.getElementById('settings-modal').classList.contains('open'), null, 'the dialog open');
  if (tab) {
    await waitFor(page, (t) => !!document.querySelector(`.settings-panel.active[data-panel="${t}"]`), tab, `the ${tab} tab`);
  }
}

const saves = (page) => commands(page, 'save_settings').then((c) => c.map((x) => x.args.settings));

// Stops the page's installed clock `aheadMs` after the page's now. The clock runs on until it
// hears of the pause and cannot go back, so on a busy machine more than `aheadMs` may pass first:
// it is then asked again from the page's new now.
async function holdClock(page, aheadMs = 1000) {
  for (;;) {
    try {
      return await page.clock.pauseAt(await page.evaluate(() => Date.now()) + aheadMs);
    } catch (e) {
      if (!String(e && e.message).includes('fast-forward to the past')) throw e;
    }
  }
}

// Fake timers for the page, paused; the clock belongs to the browser context, so `t.after`
// lets it run again for the tests after this one.
async function pauseClock(t, page) {
  await page.clock.install();
  await holdClock(page, 10000);
  t.after(() => page.clock.resume().catch(() => {}));
}

// Waits for the scripted service to have seen `count` requests to `sub`; gives the last of them.
async function waitForRequest(page, sub, count = 1, timeout = DEADLINE_MS) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const seen = page.__service.requests.filter((r) => r.path === sub);
    if (seen.length >= count) return seen[count - 1];
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${sub}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const storageOf = (page) => page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));

module.exports = {
  CHROMIUM_ARGS, DEADLINE_MS, withDeadline, WEB, launch, waitFor, watchFor, commands, serveWeb, open,
  openPage, LOOPBACK_PORT, makeService, makeToken, waitForRequest, storageOf,
  openPlayer, openSettingsPage, openDialog, saves, record, holdClock, pauseClock, TOKEN,
  API: PLAIN.api, STATIC: PLAIN.site, ORIGIN: PLAIN.origin, SECURE, PLAIN,
};
