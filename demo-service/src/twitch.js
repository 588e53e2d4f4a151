'use strict';
// Twitch stand-in: the identity service's device code flow, refresh and validation, and the
// Helix channel and stream reads and the title write, for one demo channel. No token is logged.
const crypto = require('node:crypto');
const { readBody, sendJson, sendText, HttpError, onlyMembers } = require('./http');

const SCOPE = 'channel:manage:broadcast';
const LOGIN = 'demo_streamer';
const USER_ID = '424242';
const MAX_TITLE = 140;
const MAX_ENTRIES = 200;

const token = () => crypto.randomBytes(18).toString('hex');

class Twitch {
  constructor(ctx) {
    this.ctx = ctx;
    this.reset();
  }

  reset() {
    this.title = 'Chill beats all night';
    this.titles = [];
    this.live = false;
    this.golive = {}; // account -> count
    this.refreshes = 0;
    this.devices = new Map(); // device_code -> {userCode, approved, outcome, slowDowns}
    this.access = new Map(); // access token -> {scopes, expiresAt}
    this.refreshTokens = new Set();
    this.next = { outcome: null, slowDowns: 0, noScope: false };
  }

  clientId() {
    return this.ctx.twitchClientId;
  }

  async form(req) {
    const raw = (await readBody(req)).toString('utf8');
    return Object.fromEntries(new URLSearchParams(raw));
  }

  issue(scopes) {
    const access = token();
    const refresh = token();
    this.access.set(access, { scopes, expiresAt: Date.now() + 4 * 3600 * 1000 });
    this.refreshTokens.add(refresh);
    if (this.access.size > MAX_ENTRIES) this.access.delete(this.access.keys().next().value);
    return { access_token: access, refresh_token: refresh, scope: scopes, expires_in: 14400, token_type: 'bearer' };
  }

  // POST /oauth2/device (form client_id, scopes)
  async device(req, res, siteBase) {
    const f = await this.form(req);
    if (f.client_id !== this.clientId()) return sendJson(res, 400, { status: 400, message: 'invalid client' });
    const deviceCode = token();
    const userCode = crypto.randomBytes(4).toString('hex').toUpperCase();
    this.devices.set(deviceCode, { userCode, approved: false, outcome: this.next.outcome, slowDowns: this.next.slowDowns, noScope: this.next.noScope });
    this.next = { outcome: null, slowDowns: 0, noScope: false };
    if (this.devices.size > MAX_ENTRIES) this.devices.delete(this.devices.keys().next().value);
    return sendJson(res, 200, {
      device_code: deviceCode, user_code: userCode, expires_in: 1800, interval: 1,
      verification_uri: `${siteBase}/activate?user_code=${userCode}`,
    });
  }

  // GET /activate?user_code=…: the browser's approval.
  activate(req, res, url) {
    const code = url.searchParams.get('user_code') || '';
    for (const d of this.devices.values()) {
      if (d.userCode === code) {
        d.approved = true;
        return sendText(res, 200, '<!doctype html><title>Approved</title><p>Device approved. You can close this window.</p>', 'text/html; charset=utf-8');
      }
    }
    return sendText(res, 404, 'Unknown code');
  }

  // POST /oauth2/token: device grant or refresh grant.
  async tokenGrant(req, res) {
    const f = await this.form(req);
    if (f.client_id !== this.clientId()) return sendJson(res, 400, { status: 400, message: 'invalid client' });
    if (f.grant_type === 'refresh_token') {
      if (!this.refreshTokens.delete(f.refresh_token)) return sendJson(res, 400, { status: 400, message: 'Invalid refresh token' });
      this.refreshes++;
      return sendJson(res, 200, this.issue([SCOPE]));
    }
    if (f.grant_type !== 'urn:ietf:params:oauth:grant-type:device_code') return sendJson(res, 400, { status: 400, message: 'unsupported grant' });
    const d = this.devices.get(f.device_code);
    if (!d) return sendJson(res, 400, { status: 400, message: 'invalid device code' });
    if (d.slowDowns > 0) {
      d.slowDowns--;
      return sendJson(res, 400, { status: 400, message: 'slow_down' });
    }
    if (d.outcome === 'deny') return sendJson(res, 400, { status: 400, message: 'authorization_denied' });
    if (d.outcome === 'expire') return sendJson(res, 400, { status: 400, message: 'expired_token' });
    if (!d.approved) return sendJson(res, 400, { status: 400, message: 'authorization_pending' });
    this.devices.delete(f.device_code);
    return sendJson(res, 200, this.issue(d.noScope ? [] : [SCOPE]));
  }

  bearer(req, scheme) {
    const h = req.headers.authorization;
    if (typeof h !== 'string' || !h.startsWith(scheme + ' ')) return null;
    const t = this.access.get(h.slice(scheme.length + 1).trim());
    return t && t.expiresAt > Date.now() ? t : null;
  }

  // GET /oauth2/validate with "OAuth <token>"
  validate(req, res) {
    const t = this.bearer(req, 'OAuth');
    if (!t) return sendJson(res, 401, { status: 401, message: 'invalid access token' });
    return sendJson(res, 200, { client_id: this.clientId(), login: LOGIN, user_id: USER_ID, scopes: t.scopes, expires_in: Math.floor((t.expiresAt - Date.now()) / 1000) });
  }

  helixAuth(req, res) {
    if (req.headers['client-id'] !== this.clientId() || !this.bearer(req, 'Bearer')) {
      sendJson(res, 401, { error: 'Unauthorized', status: 401, message: 'invalid token or client id' });
      return false;
    }
    return true;
  }

  // GET and PATCH /helix/channels?broadcaster_id=
  async channels(req, res, url) {
    if (!this.helixAuth(req, res)) return undefined;
    if (url.searchParams.get('broadcaster_id') !== USER_ID) return sendJson(res, 400, { status: 400, message: 'unknown broadcaster' });
    if (req.method === 'GET') return sendJson(res, 200, { data: [{ broadcaster_id: USER_ID, broadcaster_login: LOGIN, title: this.title }] });
    let body;
    try {
      body = JSON.parse((await readBody(req)).toString('utf8'));
    } catch {
      throw new HttpError(400, 'invalid_json');
    }
    if (!body || typeof body.title !== 'string') return sendJson(res, 400, { status: 400, message: 'missing title' });
    if (body.title.length > MAX_TITLE) return sendJson(res, 400, { status: 400, message: 'title too long' });
    this.setTitle(body.title);
    res.writeHead(204);
    res.end();
    return undefined;
  }

  // GET /helix/streams?user_id=
  streams(req, res, url) {
    if (!this.helixAuth(req, res)) return undefined;
    const live = this.live && url.searchParams.get('user_id') === USER_ID;
    return sendJson(res, 200, { data: live ? [{ user_id: USER_ID, user_login: LOGIN, type: 'live', title: this.title }] : [] });
  }

  // POST API/golive {token, twitchLogin}
  async goLive(req, res) {
    let body;
    try {
      body = JSON.parse((await readBody(req)).toString('utf8'));
    } catch {
      throw new HttpError(400, 'invalid_json');
    }
    const account = body && typeof body.token === 'string' ? this.ctx.auth.accountOf(body.token) : null;
    if (!account) return sendJson(res, 401, { ok: false, error: 'invalid_token' });
    this.golive[account] = (this.golive[account] || 0) + 1;
    return sendJson(res, 200, { ok: true });
  }

  setTitle(title) {
    this.title = title;
    this.titles.push(title);
    if (this.titles.length > MAX_ENTRIES) this.titles.shift();
  }

  // POST /__control/twitch {live, title, device: "deny"|"expire", slowDowns, expireAccess, noScope}
  control(body) {
    onlyMembers(body, ['live', 'title', 'device', 'slowDowns', 'expireAccess', 'noScope']);
    if (body.live !== undefined) this.live = !!body.live;
    if (body.title !== undefined) {
      if (typeof body.title !== 'string' || body.title.length > MAX_TITLE) throw new HttpError(400, 'invalid_title');
      this.setTitle(body.title);
    }
    if (body.device !== undefined) {
      if (body.device !== null && body.device !== 'deny' && body.device !== 'expire') throw new HttpError(400, 'invalid_device');
      this.next.outcome = body.device;
    }
    if (body.slowDowns !== undefined) {
      if (!Number.isInteger(body.slowDowns) || body.slowDowns < 0 || body.slowDowns > 100) throw new HttpError(400, 'invalid_slowDowns');
      this.next.slowDowns = body.slowDowns;
    }
    if (body.noScope !== undefined) this.next.noScope = !!body.noScope;
    if (body.expireAccess) for (const t of this.access.values()) t.expiresAt = 0;
    return this.state();
  }

  state() {
    const golive = Object.values(this.golive).reduce((a, b) => a + b, 0);
    return { title: this.title, titles: this.titles.slice(), live: this.live, golive, refreshes: this.refreshes };
  }
}

module.exports = { Twitch, TWITCH_SCOPE: SCOPE, TWITCH_LOGIN: LOGIN, TWITCH_USER_ID: USER_ID };
