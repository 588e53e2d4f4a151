'use strict';
// The listening-party relay: one-shot party tokens, the relay WebSocket, party codes, the roster,
// the host's playback messages relayed to every listener, a grace period for a dropped host, host
// moves, kicks and the end of a party. Frames are JSON text objects with a `type`.
const crypto = require('node:crypto');
const { WebSocketServer } = require('ws');
const { HttpError, onlyMembers, readJson, sendJson, allowedOrigin } = require('./http');

const PATH = '/party';
const TOKEN_TTL_MS = 60 * 1000;
const MAX_TOKENS = 1000;
const MAX_FRAME_BYTES = 16 * 1024;
const MAX_SOCKETS = 500;
const MAX_PARTIES = 100;
const MAX_LISTENERS = 50;
const CODE_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ23456789';
const CODE_RE = /^[A-Z2-9]{6}$/;
const RELAYED = new Set(['play', 'pause', 'resume']);

function defaultPartyConfig(env = {}) {
  const num = (v, d) => (Number.isFinite(Number(v)) && Number(v) > 0 ? Math.floor(Number(v)) : d);
  return {
    pingIntervalMs: num(env.VLQ_DEMO_PARTY_PING_MS, 25000),
    graceMs: num(env.VLQ_DEMO_PARTY_GRACE_MS, 120000),
    silent: false, // accept sockets and never answer their `hello`
  };
}

function newCode() {
  let code = '';
  for (const b of crypto.randomBytes(6)) code += CODE_ALPHABET[b % CODE_ALPHABET.length];
  return code;
}

class Party {
  constructor(ctx, env = {}) {
    this.ctx = ctx;
    this.env = env;
    this.wss = new WebSocketServer({ noServer: true, maxPayload: MAX_FRAME_BYTES, clientTracking: false });
    this.tokens = new Map(); // one-shot party token -> { accountId, expiresAt }
    this.members = new Set(); // every open relay socket's member record
    this.parties = new Map(); // code -> { code, hostAccount, host, listeners: Map id -> member, lastPlay, graceTimer }
    this.config = defaultPartyConfig(env);
    this.pinger = null;
    this.schedulePings();
  }

  // Back to the start: every socket dropped, every party and token gone, default timings.
  reset() {
    this.dropAll();
    for (const p of this.parties.values()) clearTimeout(p.graceTimer);
    this.parties.clear();
    this.tokens.clear();
    this.config = defaultPartyConfig(this.env);
    this.schedulePings();
  }

  close() {
    this.reset();
    clearInterval(this.pinger);
    this.pinger = null;
  }

  schedulePings() {
    clearInterval(this.pinger);
    this.pinger = setInterval(() => this.pingAll(), this.config.pingIntervalMs);
    this.pinger.unref();
  }

  // POST …/party/token {token}: a one-shot token for one relay connection, valid 60 s.
  async token(req, res) {
    const body = await readJson(req);
    const accountId = typeof body.token === 'string' ? this.ctx.auth.accountOf(body.token) : null;
    if (!accountId) { sendJson(res, 401, { error: 'invalid_token' }); return; }
    const now = Date.now();
    for (const [t, v] of this.tokens) if (v.expiresAt <= now) this.tokens.delete(t);
    if (this.tokens.size >= MAX_TOKENS) throw new HttpError(429, 'too_many_tokens');
    const token = crypto.randomBytes(24).toString('base64url');
    this.tokens.set(token, { accountId, expiresAt: now + TOKEN_TTL_MS });
    sendJson(res, 200, { token });
  }

  // An HTTP upgrade on the API port. Answers with a plain status and closes unless the path, the
  // Origin and the one-shot token are all right.
  upgrade(req, socket, head, apiPrefix) {
    const refuse = (status, text) => {
      if (socket.writable) socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      else socket.destroy();
    };
    let url;
    try { url = new URL(req.url, 'http://127.0.0.1'); } catch { return refuse(400, 'Bad Request'); }
    if (url.pathname !== `${apiPrefix}${PATH}`) return refuse(404, 'Not Found');
    const origin = req.headers.origin;
    if (origin !== undefined && !allowedOrigin(origin)) return refuse(403, 'Forbidden');
    const token = url.searchParams.get('token');
    const grant = token ? this.tokens.get(token) : undefined;
    if (token) this.tokens.delete(token);
    if (!grant || grant.expiresAt <= Date.now()) return refuse(401, 'Unauthorized');
    if (this.members.size >= MAX_SOCKETS) return refuse(503, 'Service Unavailable');
    this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws, grant.accountId));
    return undefined;
  }

  accept(ws, accountId) {
    const account = this.ctx.store.account(accountId);
    const member = {
      ws,
      id: crypto.randomBytes(6).toString('hex'),
      accountId,
      name: (account && account.displayName) || 'Listener',
      party: null,
      role: null,
      helloed: false,
      answered: true, // no ping outstanding
      replaced: false,
    };
    this.members.add(member);
    ws.on('message', (data, isBinary) => {
      if (isBinary) { ws.close(1003, 'text frames only'); return; }
      let msg;
      try { msg = JSON.parse(data.toString('utf8')); } catch { return; }
      if (!msg || typeof msg !== 'object' || Array.isArray(msg) || typeof msg.type !== 'string') return;
      this.onMessage(member, msg, data.toString('utf8'));
    });
    ws.on('close', () => this.onClose(member));
    ws.on('error', () => {});
  }

  send(member, msg) {
    const ws = member.ws;
    if (ws.readyState !== ws.OPEN) return;
    ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg), () => {});
  }

  fail(member, text) { this.send(member, { type: 'error', error: text }); }

  roster(party) {
    return [...party.listeners.values()].map((m) => ({ id: m.id, name: m.name }));
  }

  hostName(party) {
    if (party.host) return party.host.name;
    const a = this.ctx.store.account(party.hostAccount);
    return (a && a.displayName) || 'Host';
  }

  sendState(party) {
    if (party.host) this.send(party.host, { type: 'party_state', listeners: this.roster(party), masterName: this.hostName(party) });
  }

  onMessage(m, msg, raw) {
    if (msg.type === 'pong') { m.answered = true; return; }
    if (msg.type === 'ping') { this.send(m, '{"type":"pong"}'); return; }
    if (!m.helloed) {
      if (msg.type !== 'hello') return;
      if (this.config.silent) return;
      m.helloed = true;
      this.hello(m, msg);
      return;
    }
    const party = m.party;
    if (!party) return;
    const isHost = party.host === m;
    if (RELAYED.has(msg.type)) {
      if (!isHost) { this.fail(m, 'Only the host controls playback.'); return; }
      if (msg.type === 'play') {
        if (!msg.track || typeof msg.track !== 'object') { this.fail(m, 'A play needs a track.'); return; }
        party.lastPlay = raw;
      }
      for (const l of party.listeners.values()) this.send(l, raw);
      return;
    }
    switch (msg.type) {
      case 'promote': {
        if (!isHost) { this.fail(m, 'Only the host can do that.'); return; }
        const next = party.listeners.get(msg.listenerId);
        if (!next) { this.fail(m, 'That listener is not in the party.'); return; }
        party.listeners.delete(next.id);
        party.listeners.set(m.id, m);
        m.role = 'listener';
        next.role = 'master';
        party.host = next;
        party.hostAccount = next.accountId;
        party.lastPlay = null; // the old host's track; the new host starts its own
        const listeners = this.roster(party);
        this.send(next, { type: 'master_changed', youAreMaster: true, masterName: next.name, listeners });
        for (const l of party.listeners.values()) this.send(l, { type: 'master_changed', youAreMaster: false, masterName: next.name, listeners });
        return;
      }
      case 'kick': {
        if (!isHost) { this.fail(m, 'Only the host can do that.'); return; }
        const gone = party.listeners.get(msg.listenerId);
        if (!gone) { this.fail(m, 'That listener is not in the party.'); return; }
        this.removeListener(party, gone, 'kicked');
        return;
      }
      case 'end_party':
        if (!isHost) { this.fail(m, 'Only the host can do that.'); return; }
        this.endParty(party, 'master_ended');
        m.party = null;
        m.ws.close(1000, 'party ended');
        return;
      case 'leave_party':
        if (isHost) { this.fail(m, 'The host ends the party instead.'); return; }
        this.removeListener(party, m, null);
        return;
      default:
        return; // unknown types are ignored
    }
  }

  hello(m, msg) {
    if (msg.role === 'master') {
      const reclaim = typeof msg.reclaim === 'string' ? msg.reclaim : null;
      const party = reclaim ? this.parties.get(reclaim) : undefined;
      if (party) {
        if (party.hostAccount !== m.accountId) { this.fail(m, 'This party has another host.'); return; }
        clearTimeout(party.graceTimer);
        party.graceTimer = null;
        const old = party.host;
        if (old && old !== m) { old.replaced = true; old.party = null; old.ws.close(1000, 'replaced'); }
        party.host = m;
        m.party = party;
        m.role = 'master';
        this.send(m, { type: 'party_created', code: party.code });
        if (party.lastPlay) this.send(m, party.lastPlay);
        this.sendState(party);
        return;
      }
      // A reclaim of a party that is gone starts a new one under a new code.
      if (this.parties.size >= MAX_PARTIES) { this.fail(m, 'Too many parties right now. Try again later.'); return; }
      let code = newCode();
      while (this.parties.has(code)) code = newCode();
      const created = { code, hostAccount: m.accountId, host: m, listeners: new Map(), lastPlay: null, graceTimer: null };
      this.parties.set(code, created);
      m.party = created;
      m.role = 'master';
      this.send(m, { type: 'party_created', code });
      return;
    }
    if (msg.role === 'listener') {
      const code = typeof msg.code === 'string' ? msg.code.trim().toUpperCase() : '';
      const party = CODE_RE.test(code) ? this.parties.get(code) : undefined;
      if (!party) { this.fail(m, 'Party not found.'); return; }
      if (party.listeners.size >= MAX_LISTENERS) { this.fail(m, 'This party is full.'); return; }
      party.listeners.set(m.id, m);
      m.party = party;
      m.role = 'listener';
      this.send(m, { type: 'party_joined', code: party.code, masterName: this.hostName(party) });
      this.sendState(party);
      return;
    }
    this.fail(m, 'Unknown role.');
  }

  removeListener(party, m, reason) {
    party.listeners.delete(m.id);
    m.party = null;
    if (reason) this.send(m, { type: 'party_ended', reason });
    m.ws.close(1000, 'left the party');
    this.sendState(party);
  }

  endParty(party, reason) {
    clearTimeout(party.graceTimer);
    this.parties.delete(party.code);
    for (const l of party.listeners.values()) {
      l.party = null;
      this.send(l, { type: 'party_ended', reason });
      l.ws.close(1000, 'party ended');
    }
    party.listeners.clear();
  }

  onClose(m) {
    this.members.delete(m);
    const party = m.party;
    m.party = null;
    if (!party || m.replaced) return;
    if (party.host === m) {
      // The host may come back with the same account within the grace period.
      party.host = null;
      clearTimeout(party.graceTimer);
      party.graceTimer = setTimeout(() => {
        if (this.parties.get(party.code) === party && !party.host) this.endParty(party, 'master_timeout');
      }, this.config.graceMs);
      party.graceTimer.unref();
      return;
    }
    if (party.listeners.get(m.id) === m) {
      party.listeners.delete(m.id);
      this.sendState(party);
    }
  }

  // One `ping` per interval; a socket that did not answer the previous one, or that still has
  // not said hello, is dropped. A silent relay sends no pings either.
  pingAll() {
    if (this.config.silent) return;
    for (const m of this.members) {
      if (!m.answered || !m.helloed) { m.ws.terminate(); continue; }
      m.answered = false;
      this.send(m, '{"type":"ping"}');
    }
  }

  dropAll() {
    for (const m of [...this.members]) m.ws.terminate();
  }

  // POST /__control/party {pingIntervalMs?, graceMs?, silent?, dropAll?}
  control(body) {
    onlyMembers(body, ['pingIntervalMs', 'graceMs', 'silent', 'dropAll']);
    const intIn = (v, name) => {
      if (!Number.isInteger(v) || v < 50 || v > 600000) throw new HttpError(400, `invalid_${name}`);
      return v;
    };
    if (body.pingIntervalMs !== undefined) this.config.pingIntervalMs = intIn(body.pingIntervalMs, 'pingIntervalMs');
    if (body.graceMs !== undefined) this.config.graceMs = intIn(body.graceMs, 'graceMs');
    if (body.silent !== undefined) {
      if (typeof body.silent !== 'boolean') throw new HttpError(400, 'invalid_silent');
      this.config.silent = body.silent;
    }
    if (body.pingIntervalMs !== undefined) this.schedulePings();
    if (body.dropAll === true) this.dropAll();
    return this.state();
  }

  state() {
    const parties = [...this.parties.values()].map((p) => ({
      code: p.code,
      hostAccount: p.hostAccount,
      host: p.host ? { id: p.host.id, name: p.host.name } : null,
      listeners: [...p.listeners.values()].map((m) => ({ id: m.id, name: m.name, account: m.accountId })),
      lastPlay: p.lastPlay ? JSON.parse(p.lastPlay) : null,
    }));
    return { config: { ...this.config }, sockets: this.members.size, parties };
  }
}

module.exports = { Party, newCode, MAX_FRAME_BYTES };
