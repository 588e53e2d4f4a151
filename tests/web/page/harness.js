'use strict';
// Headless Chromium harness for the sign-in and start-up of the page: serves web/ from disk under
// a stand-in origin with the real sign-in module and library gateway, fakes the shell's bridge
// (recording every command, event and browser hand-off) and plays the service's sign-in API
// from node so each test scripts its answers.
const fs = require('node:fs');
const path = require('node:path');
const { launch: launchChromium, waitFor, commands } = require('../chromium');

const WEB = path.join(__dirname, '../../../web');
const ORIGIN = 'https://vlq.test'; // secure, as the app's own scheme is (Web Crypto needs it)
const API = 'https://api.test/api/submit';
const SITE = 'https://site.test';
const LOOPBACK_PORT = 41234;

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-headers': '*',
  'access-control-allow-methods': 'GET, POST, OPTIONS',
};

const TEST_CONFIG = `'use strict';
const LIBRARY_CONFIG = Object.freeze({ api: '${API}' });
const VLQ_ENDPOINTS = Object.freeze({ api: '${API}', staticBase: '${SITE}', siteBase: '${SITE}', liveStreamUrl: 'http://live.test/stream' });
`;

const launch = () => launchChromium('vlq-page-chromium-');

const b64url = (obj) => Buffer.from(JSON.stringify(obj)).toString('base64url');
// An access token for `who` that lives `seconds` more.
function makeToken(who = 'u1', seconds = 3600) {
  return `${b64url({ alg: 'HS256' })}.${b64url({ provider: 'google', providerId: who, exp: Math.floor(Date.now() / 1000) + seconds })}.sig`;
}

// Runs in the page before any of its scripts.
function installFakes(opts) {
  const calls = [];
  const listeners = new Map();
  let nextId = 1;
  window.__calls = calls;
  window.__opened = [];
  // Every page starts from its own storage (pages of one browser context share it).
  if (sessionStorage.getItem('__seeded') !== '1') {
    localStorage.clear();
    for (const [k, v] of Object.entries(opts.storage || {})) localStorage.setItem(k, v);
    sessionStorage.setItem('__seeded', '1');
  }
  window.__VLQ_INTERNALS__ = {};
  const answers = Object.assign({
    get_display_version: '1.1.0',
    auth_loopback_start: opts.loopbackPort,
    'plugin:deep-link|get_current': null,
  }, opts.answers || {});
  // Commands named in `holds` answer only when the test calls window.__release(cmd).
  const held = new Map();
  window.__release = (cmd) => { const go = held.get(cmd); held.delete(cmd); if (go) go(); return !!go; };
  const invoke = (cmd, args) => {
    calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
    if ((opts.failCommands || []).includes(cmd)) return Promise.reject('failed: ' + cmd);
    const answer = Object.prototype.hasOwnProperty.call(answers, cmd) ? answers[cmd] : null;
    if ((opts.holds || []).includes(cmd)) {
      return new Promise((resolve) => { held.set(cmd, () => resolve(answer)); });
    }
    return Promise.resolve(answer);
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
    shell: {
      open: (url) => {
        window.__opened.push(url);
        return opts.shellOpenFails ? Promise.reject('no browser') : Promise.resolve();
      },
    },
    window: {
      getCurrentWindow: () => ({
        minimize: async () => { calls.push({ cmd: 'window:minimize' }); },
        maximize: async () => { calls.push({ cmd: 'window:maximize' }); },
        unmaximize: async () => { calls.push({ cmd: 'window:unmaximize' }); },
        isMaximized: async () => false,
        close: async () => { calls.push({ cmd: 'window:close' }); },
        onCloseRequested: async () => () => {},
      }),
    },
  };
  window.__fire = (name, payload) => {
    for (const h of (listeners.get(name) || new Map()).values()) h({ event: name, id: 0, payload });
  };
  window.__listening = (name) => (listeners.get(name) || new Map()).size > 0;
}

// The service's sign-in API, scripted by each test: `routes[path]` gives {status, body} or
// 'network' (the request fails) for a POST body, or a promise of one (a held answer); every
// request is recorded. `holds` (command names) keeps the bridge's answers to those commands
// until the test releases them.
function makeService(routes = {}) {
  return { routes, requests: [] };
}

async function openPage(context, { service = makeService(), storage, answers, failCommands, shellOpenFails, holds } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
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
    if (req.method() === 'OPTIONS') {
      return route.fulfill({ status: 204, headers: CORS });
    }
    const sub = new URL(req.url()).pathname.slice(new URL(API).pathname.length);
    // The Halloween gate asks on its own from page load: closed, and not one of the sign-in calls.
    if (sub === '/halloween/state') return route.fulfill({ status: 404, headers: CORS, body: '' });
    let body = null;
    try { body = req.postDataJSON(); } catch (_) { body = req.postData(); }
    service.requests.push({ path: sub, method: req.method(), body, auth: req.headers().authorization || null });
    const handler = service.routes[sub];
    const answer = await (typeof handler === 'function' ? handler(body) : handler);
    if (answer === 'network') return route.abort('connectionrefused');
    if (!answer) return route.fulfill({ status: 404, contentType: 'application/json', body: '{}' });
    return route.fulfill({
      status: answer.status || 200,
      contentType: 'application/json',
      headers: CORS,
      body: typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body || {}),
    });
  });
  await page.route(`${SITE}/**`, (route) => route.fulfill({ status: 404, body: '' }));
  await page.route(/^https:\/\/fonts\./, (route) => route.abort());
  await page.addInitScript(installFakes, { storage, answers, failCommands, shellOpenFails, holds, loopbackPort: LOOPBACK_PORT });
  await page.goto(`${ORIGIN}/index.html`);
  page.__errors = errors;
  page.__service = service;
  return page;
}

// Waits until `fn` (run in the page) gives a truthy value; fails with `what` after the deadline.

// Waits until the service has seen a request to `sub`; gives it.
async function waitForRequest(page, sub, what, count = 1, timeout = 10000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const seen = page.__service.requests.filter((r) => r.path === sub);
    if (seen.length >= count) return seen[count - 1];
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what || sub}`);
    await page.waitForTimeout(20);
  }
}

const storageOf = (page) => page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));

module.exports = {
  launch, openPage, makeService, makeToken, waitFor, waitForRequest, commands, storageOf,
  API, SITE, LOOPBACK_PORT,
};
