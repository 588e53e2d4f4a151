'use strict';
// Headless Chromium harness for the player page: serves web/ from disk under a fake origin,
// stands in for the shell's bridge (recording every command and letting the test fire engine
// events) and for the sign-in module (signed in at once), and plays the service: the catalogue
// and signed track URLs for the page's real library gateway, and the static host's documents.
const fs = require('node:fs');
const path = require('node:path');
const { launch: launchChromium, waitFor, commands } = require('../chromium');

const WEB = path.join(__dirname, '../../../web');
const ORIGIN = 'http://vlq.test';
const API = 'http://api.test/api/submit';
const STATIC = 'http://static.test';

const launch = () => launchChromium('vlq-player-chromium-');

const testConfig = (api) => `'use strict';
const LIBRARY_CONFIG = Object.freeze({ api: '${api}' });
const VLQ_ENDPOINTS = Object.freeze({ api: '${api}', staticBase: '${STATIC}', siteBase: '${STATIC}', liveStreamUrl: 'http://live.test/stream' });
`;

// Runs in the page before any of its scripts.
function installFakes(opts) {
  const calls = [];
  const listeners = new Map();
  let nextId = 1;
  window.__calls = calls;
  window.__consoleLines = [];
  for (const level of ['log', 'warn', 'error']) {
    const orig = console[level].bind(console);
    console[level] = (...args) => {
      window.__consoleLines.push({ level, text: args.map((a) => (typeof a === 'string' ? a : JSON.stringify(a))).join(' ') });
      orig(...args);
    };
  }
  window.__VLQ_INTERNALS__ = {};
  const invoke = (cmd, args) => {
    calls.push({ cmd, args: args ? JSON.parse(JSON.stringify(args)) : {}, t: performance.now() });
    if (opts.failCommands && opts.failCommands.includes(cmd)) return Promise.reject('failed: ' + cmd);
    const delay = opts.commandDelays && opts.commandDelays[cmd];
    if (delay) return new Promise((resolve) => setTimeout(() => resolve(null), delay));
    return Promise.resolve(null);
  };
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
    window: { getCurrentWindow: () => ({ minimize: async () => {}, maximize: async () => {}, unmaximize: async () => {},
      isMaximized: async () => false, close: async () => {}, onCloseRequested: async () => () => {} }) },
  };
  window.__fire = (name, payload) => {
    for (const h of (listeners.get(name) || new Map()).values()) h({ event: name, id: 0, payload });
  };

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

// `beforeLoad(page)` may add routes of its own before the page loads (they take precedence), init
// scripts or a clock; `commandDelays`: bridge commands answered only after that many ms.
// `origin` serves the page from another origin; `api` points the page at a real service (the
// demo service) instead of the fake one, whose routes are then not installed.
async function openPlayer(context, { catalog, manifest = null, levels = null, staticHang = false, failCommands, beforeLoad, curated = null,
  commandDelays, origin = ORIGIN, api = API } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.route(`${origin}/**`, async (route) => {
    const url = new URL(route.request().url());
    const name = url.pathname.replace(/^\/+/, '') || 'index.html';
    if (name === 'library-config.js') return route.fulfill({ contentType: 'text/javascript', body: testConfig(api) });
    if (name === 'auth.js') {
      return route.fulfill({ contentType: 'text/javascript', body: '/* stood in for by the test */' });
    }
    const file = path.join(WEB, name);
    if (!file.startsWith(WEB) || !fs.existsSync(file)) return route.fulfill({ status: 404, body: '' });
    const type = name.endsWith('.js') ? 'text/javascript' : name.endsWith('.css') ? 'text/css'
      : name.endsWith('.html') ? 'text/html' : name.endsWith('.png') ? 'image/png' : name.endsWith('.svg') ? 'image/svg+xml' : 'application/octet-stream';
    return route.fulfill({ contentType: type, body: fs.readFileSync(file) });
  });
  // The service: `page.__service.catalog` may be changed by a test between loads; `down` makes
  // every request fail as a refused connection; `linkLifetimeMs` is how long signed URLs live;
  // `requests` counts every request that reached it.
  page.__service = {
    catalog, catalogStatus: 200, refuse: new Set(), signed: [], holdUrls: new Map(),
    curated, curatedHang: false, curatedRequests: 0,
    shares: new Map(), shareRequests: [], shareFault: null,
    down: false, requests: 0, linkLifetimeMs: 3600 * 1000,
  };
  if (api === API) await page.route(`${API}/**`, async (route) => {
    const req = route.request();
    const url = new URL(req.url());
    const svc = page.__service;
    // The Halloween gate asks on its own clock (every 15 s, on focus): closed unless a test routes
    // it, and left out of the request count.
    if (url.pathname === '/api/submit/halloween/state') return route.fulfill({ status: 404, body: '' });
    svc.requests += 1;
    if (svc.down) return route.abort('connectionrefused');
    if (url.pathname === '/api/submit/library/catalog' && req.method() === 'GET') {
      if (svc.catalogStatus !== 200) return route.fulfill({ status: svc.catalogStatus, body: '' });
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify(svc.catalog) });
    }
    if (url.pathname === '/api/submit/auth/library/track-url' && req.method() === 'POST') {
      const { uuid } = JSON.parse(req.postData() || '{}');
      if (svc.refuse.has(uuid)) return route.fulfill({ status: 403, body: '' });
      if (svc.holdUrls.has(uuid)) await svc.holdUrls.get(uuid);  // a promise the test settles
      svc.signed.push(uuid);
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify({
        url: `${API}/library/audio/${uuid}?exp=1&sig=s${uuid}`, expiresAt: Date.now() + svc.linkLifetimeMs,
      }) });
    }
    if (url.pathname === '/api/submit/rararod/curated' && req.method() === 'GET') {
      svc.curatedRequests += 1;
      if (svc.curatedHang) return undefined;  // never answers
      if (!svc.curated) return route.fulfill({ status: 404, body: '' });
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify(svc.curated) });
    }
    if (url.pathname.startsWith('/api/submit/auth/rararod/playlist-share/') && req.method() === 'POST') {
      return answerShare(route, svc, url.pathname.slice('/api/submit/auth/rararod/playlist-share/'.length),
        JSON.parse(req.postData() || '{}'));
    }
    return route.fulfill({ status: 404, body: '' });
  });
  page.__static = { manifest, levels, staticHang, requests: [] };
  await page.route(`${STATIC}/**`, async (route) => {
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
  await page.addInitScript(installFakes, { failCommands, commandDelays });
  if (beforeLoad) await beforeLoad(page);
  await page.goto(`${origin}/index.html`);
  page.__errors = errors;
  return page;
}

// Waits until `fn` (run in the page) gives a truthy value; fails with `what` after the deadline.


module.exports = { launch, openPlayer, waitFor, commands, API, STATIC, ORIGIN };
