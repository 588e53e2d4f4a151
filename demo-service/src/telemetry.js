'use strict';
// Listening telemetry: the capability answer and the durable events endpoint. Each event id is
// stored once per account; a repeated id is acknowledged again without a second copy.
const { readBody, sendJson, HttpError } = require('./http');

const PROTOCOL = 3;
const MAX_EVENTS_KEPT = 5000;
const MAX_BATCH_BODY = 256 * 1024;
const MAX_IDS_PER_ACCOUNT = 50000;

class Telemetry {
  constructor(ctx) {
    this.ctx = ctx;
    this.events = []; // [{account, event}], the newest MAX_EVENTS_KEPT
    this.seen = new Map(); // account -> Set of ids stored
  }

  reset() {
    this.events = [];
    this.seen.clear();
  }

  // GET …/events-capabilities (tests override the answer through /__control/docs)
  capabilities(req, res) {
    sendJson(res, 200, { protocol: PROTOCOL, durable: true, ready: true });
  }

  // POST …/events {protocol, token, events}
  async receive(req, res) {
    const raw = await readBody(req, MAX_BATCH_BODY);
    let body;
    try {
      body = JSON.parse(raw.toString('utf8'));
    } catch {
      throw new HttpError(400, 'invalid_json');
    }
    if (!body || typeof body !== 'object' || Array.isArray(body)) throw new HttpError(400, 'invalid_json');
    const accountId = typeof body.token === 'string' ? this.ctx.auth.accountOf(body.token) : null;
    if (!accountId) { sendJson(res, 401, { error: 'invalid_token' }); return; }
    if (body.protocol !== PROTOCOL || !Array.isArray(body.events)) throw new HttpError(400, 'invalid_request');
    const a = this.ctx.store.account(accountId);
    const account = `${a.provider}:${a.providerId}`;

    const ack = this.ctx.config.eventsAck || 'normal';
    const acked = [];
    const rejected = [];
    let seen = this.seen.get(account);
    if (!seen) this.seen.set(account, (seen = new Set()));
    for (const e of body.events) {
      const id = e && typeof e === 'object' && typeof e.id === 'string' && e.id.length <= 200 ? e.id : null;
      if (!id || typeof e.t !== 'string' || typeof e.ts !== 'number' || !Number.isFinite(e.ts)) {
        if (id) rejected.push({ id });
        continue;
      }
      if (ack === 'none' || ack === 'foreign') continue; // nothing stored: the answer acks nothing of this batch
      if (!seen.has(id)) {
        if (seen.size >= MAX_IDS_PER_ACCOUNT) seen.delete(seen.values().next().value);
        seen.add(id);
        this.events.push({ account, event: e });
        if (this.events.length > MAX_EVENTS_KEPT) this.events.splice(0, this.events.length - MAX_EVENTS_KEPT);
      }
      acked.push(id);
    }
    const answer = { protocol: PROTOCOL, durable: true, acked, rejected };
    if (ack === 'foreign') answer.acked = ['foreign-' + Date.now().toString(36)];
    if (ack === 'none') answer.rejected = [];
    sendJson(res, 200, answer);
  }
}

module.exports = { Telemetry };
