'use strict';
// Sign-in: the browser entry (PKCE S256, single-use codes), token exchange, verification,
// refresh with rotation, sign-out and profile changes.
const crypto = require('node:crypto');
const jwt = require('./jwt');
const { HttpError, readJson, sendJson, sendText } = require('./http');
const { PROVIDERS, hashToken } = require('./store');

const CODE_TTL_MS = 5 * 60 * 1000;
const REFRESH_TTL_MS = 30 * 24 * 3600 * 1000;
const MAX_CODES = 1000;
const CHALLENGE_RE = /^[A-Za-z0-9_-]{43}$/;
const VERIFIER_RE = /^[A-Za-z0-9._~-]{43,128}$/;
const EMAIL_RE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function b64urlSha256(text) {
  return crypto.createHash('sha256').update(text, 'utf8').digest('base64url');
}

function safeEqual(a, b) {
  const x = Buffer.from(String(a));
  const y = Buffer.from(String(b));
  return x.length === y.length && crypto.timingSafeEqual(x, y);
}

// Numeric comparison of dotted versions ("1.10.0" > "1.9.3"); non-numeric parts count as 0.
function compareVersions(a, b) {
  const pa = String(a).split(/[.+-]/).slice(0, 3).map((n) => parseInt(n, 10) || 0);
  const pb = String(b).split(/[.+-]/).slice(0, 3).map((n) => parseInt(n, 10) || 0);
  for (let i = 0; i < 3; i++) if ((pa[i] || 0) !== (pb[i] || 0)) return (pa[i] || 0) < (pb[i] || 0) ? -1 : 1;
  return 0;
}

class Auth {
  constructor(ctx) {
    this.ctx = ctx;
    this.codes = new Map(); // code -> { challenge, accountId, expiresAt, used, families }
  }

  get store() { return this.ctx.store; }

  // The account behind an access token, or null.
  accountOf(token) {
    const p = jwt.verify(token, this.store.jwtKey);
    if (!p || typeof p.sub !== 'string' || !this.store.account(p.sub)) return null;
    return p.sub;
  }

  issueAccess(accountId) {
    const a = this.store.account(accountId);
    const now = Math.floor(Date.now() / 1000);
    const ttl = this.ctx.config.accessTokenTtl;
    const token = jwt.sign({ sub: accountId, provider: a.provider, providerId: a.providerId, iat: now, exp: now + ttl, jti: crypto.randomBytes(8).toString('hex') }, this.store.jwtKey);
    return { token, expiresIn: ttl };
  }

  issueRefresh(accountId, family) {
    const refreshToken = crypto.randomBytes(32).toString('base64url');
    this.store.state.refresh[hashToken(refreshToken)] = { accountId, family, expiresAt: Date.now() + REFRESH_TTL_MS, used: false };
    return refreshToken;
  }

  revokeFamily(family) {
    for (const [h, r] of Object.entries(this.store.state.refresh)) if (r.family === family) delete this.store.state.refresh[h];
  }

  pruneCodes(now = Date.now()) {
    for (const [c, v] of this.codes) if (v.expiresAt <= now && !v.used) this.codes.delete(c);
    // Used codes are kept a while to detect replays; bound the map in any case.
    while (this.codes.size > MAX_CODES) this.codes.delete(this.codes.keys().next().value);
  }

  // GET /auth/app/rararod/{provider}?code_challenge=…&port=…&state=…
  signinEntry(req, res, url, provider) {
    const port = url.searchParams.get('port');
    let target;
    if (port !== null) {
      if (!/^\d{1,5}$/.test(port) || Number(port) < 1 || Number(port) > 65535) {
        sendText(res, 400, 'Invalid port', 'text/plain; charset=utf-8');
        return;
      }
      target = `http://127.0.0.1:${Number(port)}/callback`;
    } else {
      target = 'vlq://auth';
    }
    // The sign-in's `state`, when the app sent one, comes back with every answer, so that the
    // app takes only the answers of the sign-in it started.
    const state = url.searchParams.get('state');
    const redirect = (params) => {
      const q = new URLSearchParams(state === null ? params : { ...params, state }).toString();
      res.writeHead(302, { Location: `${target}?${q}`, 'Cache-Control': 'no-store', 'Content-Length': 0 });
      res.end();
    };
    const challenges = url.searchParams.getAll('code_challenge');
    const method = url.searchParams.get('code_challenge_method');
    if (!PROVIDERS.includes(provider)) return redirect({ error: 'auth_failed' });
    if (challenges.length !== 1 || !CHALLENGE_RE.test(challenges[0]) || (method !== null && method !== 'S256')) {
      return redirect({ error: 'invalid_request' });
    }
    const forced = this.ctx.takeSigninError();
    if (forced) return redirect({ error: forced });
    const accountId = this.store.accountForProvider(provider);
    this.pruneCodes();
    const code = crypto.randomBytes(24).toString('base64url');
    this.codes.set(code, { challenge: challenges[0], accountId, expiresAt: Date.now() + CODE_TTL_MS, used: false, families: [] });
    redirect({ code });
  }

  // POST /auth/rararod/token {code, code_verifier}
  async token(req, res) {
    const body = await readJson(req);
    const { code, code_verifier: verifier } = body;
    if (typeof code !== 'string' || typeof verifier !== 'string' || code.length > 200) throw new HttpError(400, 'invalid_request');
    const entry = this.codes.get(code);
    if (!entry || entry.expiresAt <= Date.now()) throw new HttpError(400, 'invalid_grant');
    if (entry.used) {
      // A replayed code: whatever it already gave out is withdrawn.
      for (const f of entry.families) this.revokeFamily(f);
      entry.families = [];
      this.store.save();
      throw new HttpError(400, 'invalid_grant');
    }
    // A code is spent by its first exchange attempt, right or wrong, so a verifier cannot be guessed.
    entry.used = true;
    if (!VERIFIER_RE.test(verifier) || !safeEqual(b64urlSha256(verifier), entry.challenge)) throw new HttpError(400, 'invalid_grant');
    const family = crypto.randomBytes(8).toString('hex');
    entry.families.push(family);
    const refreshToken = this.issueRefresh(entry.accountId, family);
    this.store.save();
    sendJson(res, 200, { ...this.issueAccess(entry.accountId), refreshToken });
  }

  // POST /auth/rararod/verify {token, appVersion}
  async verify(req, res) {
    const body = await readJson(req);
    const accountId = this.accountOf(body.token);
    if (!accountId) {
      sendJson(res, 401, { valid: false, error: 'Your session has expired. Please sign in again.' });
      return;
    }
    const appVersion = typeof body.appVersion === 'string' && body.appVersion.length <= 64 ? body.appVersion : null;
    const min = this.ctx.config.minVersion;
    const update = {
      required: !!(min && appVersion && compareVersions(appVersion, min) < 0),
      minVersion: min || '1.0.0',
      appVersion,
      downloadPage: `${this.ctx.siteBase(req)}/account/#rararod`,
    };
    sendJson(res, 200, { valid: true, user: this.store.publicUser(accountId), update });
  }

  // POST /auth/rararod/refresh {refreshToken}
  async refresh(req, res) {
    const body = await readJson(req);
    const rt = body.refreshToken;
    if (typeof rt !== 'string' || rt.length === 0 || rt.length > 200) throw new HttpError(400, 'invalid_request');
    const h = hashToken(rt);
    const rec = this.store.state.refresh[h];
    if (!rec || !(rec.expiresAt > Date.now()) || !this.store.account(rec.accountId)) {
      sendJson(res, 401, { error: 'invalid_refresh_token' });
      return;
    }
    if (rec.used) {
      // A rotated-out refresh token came back: treat the whole chain as stolen.
      this.revokeFamily(rec.family);
      this.store.save();
      sendJson(res, 401, { error: 'refresh_token_reused' });
      return;
    }
    rec.used = true;
    rec.expiresAt = Math.min(rec.expiresAt, Date.now() + REFRESH_TTL_MS);
    const refreshToken = this.issueRefresh(rec.accountId, rec.family);
    this.store.pruneRefresh();
    this.store.save();
    sendJson(res, 200, { ...this.issueAccess(rec.accountId), refreshToken });
  }

  // POST /auth/rararod/signout {refreshToken}: always answers ok.
  async signout(req, res) {
    let body = {};
    try { body = await readJson(req); } catch (e) { if (e.status === 413) throw e; }
    if (typeof body.refreshToken === 'string' && body.refreshToken.length <= 200) {
      const rec = this.store.state.refresh[hashToken(body.refreshToken)];
      if (rec) { this.revokeFamily(rec.family); this.store.save(); }
    }
    sendJson(res, 200, { ok: true });
  }

  // POST /auth/rararod/update-profile {token, displayName | email}
  async updateProfile(req, res) {
    const body = await readJson(req);
    const accountId = this.accountOf(body.token);
    if (!accountId) {
      sendJson(res, 401, { ok: false, error: 'Please sign in again.' });
      return;
    }
    const hasName = Object.prototype.hasOwnProperty.call(body, 'displayName');
    const hasEmail = Object.prototype.hasOwnProperty.call(body, 'email');
    if (hasName === hasEmail) {
      sendJson(res, 400, { ok: false, error: 'Send exactly one of displayName or email.' });
      return;
    }
    const raw = hasName ? body.displayName : body.email;
    if (typeof raw !== 'string') {
      sendJson(res, 400, { ok: false, error: 'Invalid value.' });
      return;
    }
    const value = raw.trim();
    if (!value) { sendJson(res, 400, { ok: false, error: 'Cannot be blank.' }); return; }
    if (hasName && [...value].length > 40) { sendJson(res, 400, { ok: false, error: 'Display name is too long (40 characters at most).' }); return; }
    if (hasEmail && (value.length > 254 || !EMAIL_RE.test(value))) { sendJson(res, 400, { ok: false, error: "That doesn't look like a valid email." }); return; }
    const a = this.store.account(accountId);
    if (hasName) a.displayName = value; else a.email = value;
    this.store.save();
    sendJson(res, 200, { ok: true, user: this.store.publicUser(accountId) });
  }
}

module.exports = { Auth, compareVersions, b64urlSha256 };
