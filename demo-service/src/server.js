'use strict';
// The demo service: one port for the API, the static content host and the site, and a second
// port for the live stream. Every request is validated; a bad one gets an error status, never
// a crash.
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { HttpError, sendJson, applyCors, preflight } = require('./http');
const { ensureCatalog } = require('./generate');
const { Store } = require('./store');
const { Auth } = require('./auth');
const { Library } = require('./library');
const { Site } = require('./site');
const { Station } = require('./radio');
const { Control, defaultConfig } = require('./control');
const { Telemetry } = require('./telemetry');
const { Twitch } = require('./twitch');
const { Updates } = require('./updates');
const { Party } = require('./party');
const { Halloween } = require('./halloween');

const API = '/api/submit';
const LOOPBACK_HOST_RE = /^(127\.0\.0\.1|localhost|\[::1\])(:\d{1,5})?$/i;

function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    const onError = (e) => reject(e);
    server.once('error', onError);
    server.listen(port, host, () => {
      server.off('error', onError);
      resolve(server.address().port);
    });
  });
}

function hardenServer(server, sockets) {
  server.headersTimeout = 15000;
  server.requestTimeout = 30000;
  server.keepAliveTimeout = 5000;
  server.maxHeadersCount = 100;
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  server.on('clientError', (err, socket) => {
    if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
    else socket.destroy();
  });
}

// Cuts an answer's body after `afterBytes`: "truncate" closes the connection there, "stall"
// keeps it open and sends nothing more.
function limitBody(res, fault) {
  let limit = fault.afterBytes;
  let sent = 0;
  let cut = false;
  const write = res.write.bind(res);
  const end = res.end.bind(res);
  const cutHere = () => {
    cut = true;
    if (fault.mode === 'truncate') {
      if (res.socket) res.socket.end();
    }
  };
  res.write = (chunk, enc, cb) => {
    if (cut) return true;
    if (chunk === undefined || chunk === null) return true;
    const buf = Buffer.isBuffer(chunk) ? chunk : Buffer.from(chunk, typeof enc === 'string' ? enc : 'utf8');
    if (limit === null) {
      const len = Number(res.getHeader('content-length'));
      limit = Number.isFinite(len) && len > 1 ? Math.floor(len / 2) : 0;
    }
    if (sent + buf.length >= limit) {
      const part = buf.subarray(0, Math.max(0, limit - sent));
      sent = limit;
      if (part.length) write(part);
      cutHere();
      return true;
    }
    sent += buf.length;
    return write(buf, typeof enc === 'function' ? enc : cb);
  };
  res.end = (chunk, enc, cb) => {
    if (chunk !== undefined && chunk !== null && typeof chunk !== 'function') res.write(chunk, enc);
    if (!cut && limit !== null && sent >= limit) cutHere();
    if (cut) return res;
    return end(typeof chunk === 'function' ? chunk : cb);
  };
}

async function createService(opts = {}) {
  const env = opts.env || process.env;
  const dataDir = path.resolve(opts.dataDir || env.VLQ_DEMO_DATA_DIR || path.join(__dirname, '..', 'data'));
  const host = opts.host || '127.0.0.1';
  const port = opts.port !== undefined ? opts.port : Number(env.VLQ_DEMO_PORT || 8787);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`invalid port ${env.VLQ_DEMO_PORT}`);
  // Instances on different ports keep their sessions apart unless told to share a folder; one
  // on a system-chosen port keeps them in a temporary folder for its lifetime.
  let tempState = null;
  let stateDir = opts.stateDir || env.VLQ_DEMO_STATE_DIR;
  if (!stateDir && port === 0) stateDir = tempState = fs.mkdtempSync(path.join(os.tmpdir(), 'vlq-demo-state-'));
  if (!stateDir) stateDir = path.join(dataDir, port === 8787 ? 'state' : `state-${port}`);
  stateDir = path.resolve(stateDir);
  const streamPort = opts.streamPort !== undefined ? opts.streamPort : Number(env.VLQ_DEMO_STREAM_PORT || 8020);
  if (!Number.isInteger(streamPort) || streamPort < 0 || streamPort > 65535) throw new Error(`invalid stream port ${env.VLQ_DEMO_STREAM_PORT}`);
  const log = opts.log || ((line) => console.log(line));
  const catalogDir = await ensureCatalog({ dataDir, seed: opts.seed || env.VLQ_DEMO_SEED || 'velquist-demo', trackSeconds: opts.trackSeconds, images: opts.images !== false, log });

  const ctx = {
    config: defaultConfig(env),
    docs: new Map(),
    store: new Store(stateDir),
    apiBase: (req) => `${ctx.siteBase(req)}${API}`,
    siteBase: (req) => `http://${req.headers.host}`,
    takeSigninError() {
      const c = ctx.config;
      if (!c.signinError) return null;
      const e = c.signinError;
      if (c.signinErrorTimes > 0 && --c.signinErrorTimes === 0) c.signinError = null;
      return e;
    },
  };
  ctx.auth = new Auth(ctx);
  ctx.library = new Library(ctx, catalogDir);
  ctx.station = new Station(ctx.library);
  ctx.site = new Site(ctx, catalogDir);
  ctx.telemetry = new Telemetry(ctx);
  ctx.twitchClientId = env.VLQ_DEMO_TWITCH_CLIENT_ID || 'vlqdemo0client0id000000000000a';
  ctx.twitch = new Twitch(ctx);
  ctx.updates = new Updates(ctx, stateDir, env, log);
  ctx.party = new Party(ctx, env);
  ctx.halloween = new Halloween(ctx);
  ctx.control = new Control(ctx, env);

  const route = async (req, res, url, pathname, fault) => {
    const m = req.method;
    const get = m === 'GET' || m === 'HEAD';
    const post = m === 'POST';
    const need = (ok) => { if (!ok) throw new HttpError(405, 'method_not_allowed'); };

    if ((get) && ctx.docs.has(pathname)) {
      const body = ctx.docs.get(pathname);
      res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body), 'Cache-Control': 'no-cache' });
      res.end(m === 'HEAD' ? undefined : body);
      return;
    }
    if (pathname.startsWith(`${API}/`)) {
      const p = pathname.slice(API.length);
      let mm;
      if ((mm = /^\/auth\/app\/rararod\/([^/]+)$/.exec(p))) { need(get); return ctx.auth.signinEntry(req, res, url, mm[1]); }
      switch (p) {
        case '/auth/rararod/token': need(post); return ctx.auth.token(req, res);
        case '/auth/rararod/verify': need(post); return ctx.auth.verify(req, res);
        case '/auth/rararod/refresh': need(post); return ctx.auth.refresh(req, res);
        case '/auth/rararod/signout': need(post); return ctx.auth.signout(req, res);
        case '/auth/rararod/update-profile': need(post); return ctx.auth.updateProfile(req, res);
        case '/library/catalog': need(get); return ctx.library.catalog(req, res, url);
        case '/auth/library/track-url': need(post); return ctx.library.trackUrl(req, res, 'library');
        case '/auth/rararod/track-url': need(post); return ctx.library.trackUrl(req, res, 'rararod');
        case '/auth/rararod/my-votes': need(post); return ctx.site.myVotes(req, res);
        case '/auth/rararod/vote': need(post); return ctx.site.vote(req, res);
        case '/rararod/curated': need(get); return ctx.site.curatedLists(req, res);
        case '/auth/rararod/feedback': need(post); return ctx.site.sendFeedback(req, res);
        case '/auth/rararod/events-capabilities': need(get); return ctx.telemetry.capabilities(req, res);
        case '/auth/rararod/events': need(post); return ctx.telemetry.receive(req, res);
        case '/golive': need(post); return ctx.twitch.goLive(req, res);
        case '/auth/rararod/playlist-share/create': need(post); return ctx.site.shareCreate(req, res);
        case '/auth/rararod/playlist-share/import': need(post); return ctx.site.shareImport(req, res);
        case '/rararod/latest.json': need(get); return ctx.updates.latest(req, res);
        case '/party/token': need(post); return ctx.party.token(req, res);
        case '/halloween/state': need(get); return ctx.halloween.eventState(req, res);
        case '/auth/rararod/halloween/status': need(post); return ctx.halloween.status(req, res);
        case '/auth/rararod/halloween/claim': need(post); return ctx.halloween.claim(req, res);
        default: break;
      }
      if ((mm = /^\/(library|rararod)\/audio\/([^/]+)$/.exec(p))) { need(get); return ctx.library.audio(req, res, url, mm[1], mm[2], fault); }
      throw new HttpError(404, 'not_found');
    }
    switch (pathname) {
      case '/oauth2/device': need(post); return ctx.twitch.device(req, res, ctx.siteBase(req));
      case '/oauth2/token': need(post); return ctx.twitch.tokenGrant(req, res);
      case '/oauth2/validate': need(get); return ctx.twitch.validate(req, res);
      case '/activate': need(get); return ctx.twitch.activate(req, res, url);
      case '/helix/channels': need(get || m === 'PATCH'); return ctx.twitch.channels(req, res, url);
      case '/helix/streams': need(get); return ctx.twitch.streams(req, res, url);
      default: break;
    }
    if (pathname === '/api/nowplaying') { need(get); return ctx.site.nowPlaying(req, res); }
    const updateFile = /^\/updates\/([A-Za-z0-9._-]+)$/.exec(pathname);
    if (updateFile) { need(get); return ctx.updates.serve(req, res, updateFile[1]); }
    if (pathname === '/account' || pathname === '/account/') { need(get); return ctx.site.account(req, res); }
    if (pathname === '/halloween' || pathname === '/halloween/') { need(get); return ctx.halloween.rulesPage(req, res); }
    if (pathname.startsWith('/track-art/') || pathname.startsWith('/artist-pics/') || pathname.startsWith('/seasonal/') || pathname === '/artists.json') {
      need(get);
      return ctx.site.staticFile(req, res, pathname);
    }
    if (pathname === '/') {
      need(get);
      return sendJson(res, 200, { service: 'velquist demo service', apiBase: ctx.apiBase(req) });
    }
    throw new HttpError(404, 'not_found');
  };

  const handler = (kind) => async (req, res) => {
    let pathname = '/';
    try {
      const hostHeader = req.headers.host;
      if (typeof hostHeader !== 'string' || !LOOPBACK_HOST_RE.test(hostHeader)) throw new HttpError(421, 'unknown_host');
      const url = new URL(req.url, 'http://127.0.0.1');
      pathname = url.pathname;
      res.on('close', () => ctx.control.record(req.method, pathname, res.statusCode));
      if (pathname.startsWith('/__control/')) return await ctx.control.handle(req, res, pathname);
      if (req.method === 'OPTIONS') return preflight(req, res);
      applyCors(req, res);
      const fault = ctx.control.take(req.method, pathname);
      if (fault) {
        if (fault.mode === 'unauthorized' || fault.mode === 'status') {
          const body = fault.status === 401 ? { valid: false, error: 'invalid_token' } : { error: 'injected_fault' };
          return sendJson(res, fault.status, body);
        }
        if (fault.delayMs) await new Promise((r) => setTimeout(r, fault.delayMs));
        if (res.destroyed) return undefined;
        if (fault.mode === 'stall' && fault.afterBytes === null) return undefined; // never answer
        if ((fault.mode === 'stall' || fault.mode === 'truncate') && kind === 'api') limitBody(res, fault);
      }
      if (kind === 'stream') {
        if (pathname !== '/stream') throw new HttpError(404, 'not_found');
        if (req.method !== 'GET' && req.method !== 'HEAD') throw new HttpError(405, 'method_not_allowed');
        return ctx.station.serve(req, res, fault);
      }
      return await route(req, res, url, pathname, fault);
    } catch (e) {
      if (e instanceof HttpError) return sendJson(res, e.status, e.body);
      log(`[demo] error on ${req.method} ${pathname}: ${e && e.message}`);
      if (!res.headersSent) return sendJson(res, 500, { error: 'internal' });
      res.destroy();
      return undefined;
    }
  };

  const sockets = new Set();
  const api = http.createServer(handler('api'));
  const stream = http.createServer(handler('stream'));
  hardenServer(api, sockets);
  hardenServer(stream, sockets);
  // WebSocket upgrades: only the party relay, only on the API port, only under a loopback Host.
  api.on('upgrade', (req, socket, head) => {
    socket.on('error', () => {});
    const hostHeader = req.headers.host;
    if (typeof hostHeader !== 'string' || !LOOPBACK_HOST_RE.test(hostHeader)) {
      socket.end('HTTP/1.1 421 Misdirected Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    ctx.party.upgrade(req, socket, head, API);
  });
  let apiPort;
  let liveStreamPort;
  try {
    apiPort = await listen(api, port, host);
    liveStreamPort = await listen(stream, streamPort, host);
  } catch (e) {
    ctx.station.close();
    ctx.party.close();
    api.close();
    stream.close();
    throw e;
  }

  const close = () => new Promise((resolve) => {
    ctx.station.close();
    ctx.party.close();
    let pending = 2;
    const done = () => { if (--pending === 0) resolve(); };
    api.close(done);
    stream.close(done);
    for (const s of sockets) s.destroy();
  }).then(() => { if (tempState) fs.rmSync(tempState, { recursive: true, force: true }); });

  return {
    port: apiPort,
    streamPort: liveStreamPort,
    apiBase: `http://127.0.0.1:${apiPort}${API}`,
    streamUrl: `http://127.0.0.1:${liveStreamPort}/stream`,
    stateDir,
    ctx,
    close,
  };
}

module.exports = { createService };
