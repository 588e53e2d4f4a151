'use strict';
// Test-only control endpoint: tests script fault modes (401 once, a 5xx, slow, stalled or
// truncated answers) and service settings here. Nothing in the player knows of it. It refuses
// any request that carries an Origin header, so no web page can drive it.
const { HttpError, onlyMembers, readJson, sendJson } = require('./http');

const MODES = new Set(['unauthorized', 'status', 'slow', 'stall', 'truncate']);
const MAX_FAULTS = 100;
const MAX_LOG = 500;
// The members each endpoint of its own takes (the others are checked where they are read).
const FAULT_MEMBERS = ['match', 'mode', 'method', 'status', 'delayMs', 'rate', 'afterBytes', 'times'];
const CONFIG_MEMBERS = ['accessTokenTtl', 'trackUrlTtl', 'minVersion', 'signinError', 'signinErrorTimes', 'eventsAck', 'halloween'];
const DOC_MEMBERS = ['path', 'json'];

function defaultConfig(env = {}) {
  const num = (v, d) => (Number.isFinite(Number(v)) && Number(v) > 0 ? Math.floor(Number(v)) : d);
  return {
    accessTokenTtl: num(env.VLQ_DEMO_ACCESS_TTL, 3600),
    trackUrlTtl: num(env.VLQ_DEMO_TRACK_URL_TTL, 3600),
    minVersion: null,
    signinError: null,
    signinErrorTimes: 0,
    eventsAck: 'normal',
  };
}

class Control {
  constructor(ctx, env) {
    this.ctx = ctx;
    this.env = env;
    this.faults = [];
    this.nextId = 1;
    this.log = [];
  }

  reset() {
    this.faults = [];
    this.log = [];
    Object.assign(this.ctx.config, defaultConfig(this.env));
    this.ctx.docs.clear();
    if (this.ctx.telemetry) this.ctx.telemetry.reset();
    if (this.ctx.twitch) this.ctx.twitch.reset();
    if (this.ctx.updates) this.ctx.updates.reset();
    if (this.ctx.party) this.ctx.party.reset();
    if (this.ctx.halloween) this.ctx.halloween.reset();
  }

  record(method, pathname, status) {
    this.log.push({ method, path: pathname, status, at: Date.now() });
    if (this.log.length > MAX_LOG) this.log.splice(0, this.log.length - MAX_LOG);
  }

  // The first rule that matches this request, used up by one when it has a count.
  take(method, pathname) {
    for (let i = 0; i < this.faults.length; i++) {
      const f = this.faults[i];
      if (f.method && f.method !== method) continue;
      const hit = f.match.endsWith('*') ? pathname.startsWith(f.match.slice(0, -1)) : pathname === f.match;
      if (!hit) continue;
      if (f.times !== null) {
        f.times -= 1;
        if (f.times <= 0) this.faults.splice(i, 1);
      }
      return f;
    }
    return null;
  }

  parseFault(b) {
    onlyMembers(b, FAULT_MEMBERS);
    let mode = b.mode;
    let times = b.times;
    if (mode === '401-once') { mode = 'unauthorized'; if (times === undefined) times = 1; }
    if (!MODES.has(mode)) throw new HttpError(400, 'invalid_mode');
    if (typeof b.match !== 'string' || !b.match.startsWith('/') || b.match.length > 300) throw new HttpError(400, 'invalid_match');
    if (b.method !== undefined && !['GET', 'HEAD', 'POST'].includes(b.method)) throw new HttpError(400, 'invalid_method');
    const intIn = (v, lo, hi, name) => {
      if (v === undefined || v === null) return null;
      if (!Number.isInteger(v) || v < lo || v > hi) throw new HttpError(400, `invalid_${name}`);
      return v;
    };
    return {
      id: this.nextId++,
      match: b.match,
      method: b.method || null,
      mode,
      status: intIn(b.status, 400, 599, 'status') || (mode === 'unauthorized' ? 401 : 503),
      delayMs: intIn(b.delayMs, 0, 120000, 'delayMs') || 0,
      rate: intIn(b.rate, 1, 1e9, 'rate'),
      afterBytes: intIn(b.afterBytes, 0, 1e9, 'afterBytes'),
      times: intIn(times, 1, 1e6, 'times'),
    };
  }

  async handle(req, res, pathname) {
    if (req.headers.origin !== undefined) throw new HttpError(403, 'forbidden');
    const route = `${req.method} ${pathname}`;
    const body = req.method === 'POST' ? await readJson(req) : null;
    switch (route) {
      case 'POST /__control/reset':
        onlyMembers(body, []);
        this.reset();
        return sendJson(res, 200, { ok: true });
      case 'POST /__control/faults': {
        if (this.faults.length >= MAX_FAULTS) throw new HttpError(409, 'too_many_faults');
        const f = this.parseFault(body);
        this.faults.push(f);
        return sendJson(res, 200, { ok: true, fault: f });
      }
      case 'DELETE /__control/faults':
        this.faults = [];
        return sendJson(res, 200, { ok: true });
      case 'POST /__control/config': {
        onlyMembers(body, CONFIG_MEMBERS);
        if (body.halloween) this.ctx.halloween.checkMembers(body.halloween);
        const c = this.ctx.config;
        for (const k of ['accessTokenTtl', 'trackUrlTtl']) {
          if (body[k] === undefined) continue;
          if (!Number.isInteger(body[k]) || body[k] < 1 || body[k] > 30 * 24 * 3600) throw new HttpError(400, `invalid_${k}`);
          c[k] = body[k];
        }
        if (body.minVersion !== undefined) {
          if (body.minVersion !== null && (typeof body.minVersion !== 'string' || !/^\d+(\.\d+){0,2}$/.test(body.minVersion))) throw new HttpError(400, 'invalid_minVersion');
          c.minVersion = body.minVersion;
        }
        if (body.signinError !== undefined) {
          if (body.signinError !== null && (typeof body.signinError !== 'string' || !/^[a-z_]{1,40}$/.test(body.signinError))) throw new HttpError(400, 'invalid_signinError');
          c.signinError = body.signinError;
          const t = body.signinErrorTimes === undefined ? 1 : body.signinErrorTimes;
          if (!Number.isInteger(t) || t < 0) throw new HttpError(400, 'invalid_signinErrorTimes');
          c.signinErrorTimes = t; // 0: every sign-in until changed
        }
        if (body.eventsAck !== undefined) {
          if (!['normal', 'none', 'foreign'].includes(body.eventsAck)) throw new HttpError(400, 'invalid_eventsAck');
          c.eventsAck = body.eventsAck;
        }
        // {opensInMs, closesInMs} schedules the Halloween event, null closes it; the hunt's
        // preview, cooldown and next claim answer are scripted in the same member.
        const halloween = body.halloween !== undefined ? this.ctx.halloween.control(body.halloween) : this.ctx.halloween.state();
        return sendJson(res, 200, { ok: true, config: { ...c, halloween } });
      }
      case 'POST /__control/docs': {
        onlyMembers(body, DOC_MEMBERS);
        if (typeof body.path !== 'string' || !/^\/[A-Za-z0-9/._-]{1,200}$/.test(body.path)) throw new HttpError(400, 'invalid_path');
        if (body.json === null || body.json === undefined) this.ctx.docs.delete(body.path);
        else this.ctx.docs.set(body.path, JSON.stringify(body.json));
        return sendJson(res, 200, { ok: true });
      }
      case 'POST /__control/twitch':
        return sendJson(res, 200, { ok: true, twitch: this.ctx.twitch.control(body) });
      case 'POST /__control/party':
        return sendJson(res, 200, { ok: true, party: this.ctx.party.control(body) });
      case 'POST /__control/update':
        return sendJson(res, 200, this.ctx.updates.script(body));
      case 'GET /__control/log':
        return sendJson(res, 200, { requests: this.log });
      case 'GET /__control/state':
        return sendJson(res, 200, { config: { ...this.ctx.config }, faults: this.faults, listeners: this.ctx.station.clients.size, nowPlaying: this.ctx.station.nowPlaying(), feedback: this.ctx.site.feedback, events: this.ctx.telemetry.events, twitch: this.ctx.twitch.state(), party: this.ctx.party.state(), halloween: this.ctx.halloween.state() });
      default:
        throw new HttpError(404, 'not_found');
    }
  }
}

module.exports = { Control, defaultConfig };
