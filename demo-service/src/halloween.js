'use strict';
// The Halloween event: its anonymous state, the hunt's status and claims, and the rules page.
// Closed unless a test schedules it through the control endpoint. Claims are kept by request id
// per account: a repeated id gets the first answer again and is counted once.
const { HttpError, onlyMembers, readJson, sendJson, sendText } = require('./http');

const EVENT_ID = 'halloween-2026';
const DEFAULT_COOLDOWN_MS = 120000;
const MAX_CLAIMS = 1000;
const MAX_SCHEDULE_MS = 366 * 24 * 3600 * 1000;
const REQUEST_ID_RE = /^[A-Za-z0-9-]{8,64}$/;
const CLAIM_STATUSES = new Set(['collected', 'pending', 'cooldown', 'already-collected', 'no-halloween-playing',
  'link-required', 'airing-full', 'rules-required', 'event-inactive', 'staff-ineligible', 'expired', 'preview']);

const RULES_PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Halloween Hunt</title>
<style>body{font:16px/1.5 sans-serif;max-width:40em;margin:3em auto;padding:0 1em;background:#140b1f;color:#f4e9ff}h1{color:#ff7a00}</style>
</head><body>
<h1>Halloween Hunt</h1>
<p>During the event, Halloween versions of some songs air on Live Radio. Press the pumpkin while one is playing to collect it.</p>
<h2>Rules</h2>
<ul><li>Each attempt starts a short cooldown.</li><li>Each song can be collected once per account.</li><li>The first listeners to find a song get a first-finder reward.</li></ul>
<h2>Prizes and FAQ</h2>
<p>This is the demo service: no prizes are awarded.</p>
</body></html>
`;

class Halloween {
  constructor(ctx) {
    this.ctx = ctx;
    this.reset();
  }

  reset() {
    this.startsAtMs = null;
    this.endsAtMs = null;
    this.preview = false;
    this.cooldownMs = DEFAULT_COOLDOWN_MS;
    this.nextClaim = null;  // {status, firstFinder, creatorDelaySeconds}: the next new claim's answer
    this.claims = new Map();  // account + "\n" + requestId -> stored answer
    this.retryAt = new Map();  // account -> epoch ms when its cooldown ends
    this.counted = 0;
  }

  open(now = Date.now()) {
    return this.startsAtMs !== null && this.startsAtMs <= now && now < this.endsAtMs;
  }

  // Control: {opensInMs, closesInMs} schedules the event (null closes it); `preview`,
  // `cooldownMs` and `nextClaim` script the hunt.
  // Refuses a member of the control object (or of its nextClaim) that the event does not take.
  checkMembers(body) {
    if (!body || typeof body !== 'object' || Array.isArray(body)) return;
    onlyMembers(body, ['opensInMs', 'closesInMs', 'preview', 'cooldownMs', 'nextClaim'], 'halloween.');
    const n = body.nextClaim;
    if (n && typeof n === 'object' && !Array.isArray(n)) onlyMembers(n, ['status', 'firstFinder', 'creatorDelaySeconds'], 'halloween.nextClaim.');
  }

  control(body) {
    if (body === null) {
      this.startsAtMs = null;
      this.endsAtMs = null;
      return this.state();
    }
    if (!body || typeof body !== 'object' || Array.isArray(body)) throw new HttpError(400, 'invalid_halloween');
    const ms = (v, name, lo) => {
      if (!Number.isInteger(v) || v < lo || v > MAX_SCHEDULE_MS) throw new HttpError(400, `invalid_${name}`);
      return v;
    };
    if (body.opensInMs !== undefined || body.closesInMs !== undefined) {
      const now = Date.now();
      const opens = ms(body.opensInMs === undefined ? 0 : body.opensInMs, 'opensInMs', -MAX_SCHEDULE_MS);
      const closes = ms(body.closesInMs === undefined ? 30 * 24 * 3600 * 1000 : body.closesInMs, 'closesInMs', -MAX_SCHEDULE_MS);
      this.startsAtMs = now + opens;
      this.endsAtMs = now + closes;
    }
    if (body.preview !== undefined) {
      if (typeof body.preview !== 'boolean') throw new HttpError(400, 'invalid_preview');
      this.preview = body.preview;
    }
    if (body.cooldownMs !== undefined) this.cooldownMs = ms(body.cooldownMs, 'cooldownMs', 0);
    if (body.nextClaim !== undefined) {
      const n = body.nextClaim;
      if (n !== null && (!n || typeof n !== 'object' || !CLAIM_STATUSES.has(n.status) || n.status === 'preview')) {
        throw new HttpError(400, 'invalid_nextClaim');
      }
      this.nextClaim = n === null ? null : {
        status: n.status,
        firstFinder: n.firstFinder === true,
        creatorDelaySeconds: Number.isInteger(n.creatorDelaySeconds) ? n.creatorDelaySeconds : null,
      };
    }
    return this.state();
  }

  state() {
    return {
      startsAtMs: this.startsAtMs, endsAtMs: this.endsAtMs, open: this.open(), preview: this.preview,
      cooldownMs: this.cooldownMs, nextClaim: this.nextClaim, claims: this.counted,
    };
  }

  // GET /halloween/state (anonymous)
  eventState(req, res) {
    const now = Date.now();
    const far = now + 365 * 24 * 3600 * 1000;
    sendJson(res, 200, {
      eventId: EVENT_ID,
      active: this.open(now),
      serverNowMs: now,
      startsAtMs: this.startsAtMs === null ? far : this.startsAtMs,
      endsAtMs: this.endsAtMs === null ? far : this.endsAtMs,
    });
  }

  huntStatus(accountId, now) {
    const active = this.open(now);
    const retryAt = this.retryAt.get(accountId);
    return {
      active,
      serverNowMs: now,
      retryAt: retryAt !== undefined && retryAt > now ? retryAt : null,
      buttonVisible: active || this.preview,
      preview: this.preview,
    };
  }

  async account(req) {
    const body = await readJson(req);
    const accountId = this.ctx.auth.accountOf(body.token);
    if (!accountId) throw new HttpError(401, 'invalid_token');
    if (body.previewVersion !== 1) throw new HttpError(400, 'invalid_previewVersion');
    return { body, accountId };
  }

  // POST /auth/rararod/halloween/status {token, previewVersion, previewOnly}
  async status(req, res) {
    const { accountId } = await this.account(req);
    sendJson(res, 200, this.huntStatus(accountId, Date.now()));
  }

  // POST /auth/rararod/halloween/claim {token, previewVersion, previewOnly, requestId}
  async claim(req, res) {
    const { body, accountId } = await this.account(req);
    if (typeof body.requestId !== 'string' || !REQUEST_ID_RE.test(body.requestId)) throw new HttpError(400, 'invalid_requestId');
    const now = Date.now();
    const key = `${accountId}\n${body.requestId}`;
    const kept = this.claims.get(key);
    if (kept) {
      sendJson(res, 200, { ...kept, serverNowMs: now });
      return;
    }
    const cooling = (this.retryAt.get(accountId) || 0) > now;
    let outcome;
    if (!this.open(now) && !this.preview) outcome = { status: 'event-inactive' };
    else if (cooling) outcome = { status: 'cooldown' };
    else if (this.preview || body.previewOnly === true) outcome = { status: 'preview' };
    else outcome = this.nextClaim || { status: 'no-halloween-playing' };
    if (outcome === this.nextClaim) this.nextClaim = null;
    if (outcome.status !== 'cooldown' && outcome.status !== 'event-inactive') this.retryAt.set(accountId, now + this.cooldownMs);
    const answer = {
      ...this.huntStatus(accountId, now),
      status: outcome.status,
      firstFinder: outcome.firstFinder === true,
      creatorDelaySeconds: outcome.creatorDelaySeconds === undefined ? null : outcome.creatorDelaySeconds,
    };
    if (outcome.status === 'preview') answer.preview = true;
    this.counted += 1;
    this.claims.set(key, answer);
    if (this.claims.size > MAX_CLAIMS) this.claims.delete(this.claims.keys().next().value);
    sendJson(res, 200, answer);
  }

  rulesPage(req, res) {
    sendText(res, 200, RULES_PAGE, 'text/html; charset=utf-8', {
      'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'",
    });
  }
}

module.exports = { Halloween, EVENT_ID };
