'use strict';
// The service site and static host: now-playing feed, account page, votes, curated lists and
// the published documents and pictures.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { HttpError, readJson, sendJson, sendText, normUuid } = require('./http');
const { serveFile } = require('./library');
const plan = require('./plan');

const TYPES = { '.json': 'application/json; charset=utf-8', '.jpg': 'image/jpeg', '.jpeg': 'image/jpeg', '.png': 'image/png', '.webp': 'image/webp' };

// Maps a request path onto a file below `root`, or null when the path could leave it.
function safeStaticPath(root, pathname) {
  let decoded;
  try {
    decoded = decodeURIComponent(pathname);
  } catch {
    return null;
  }
  if (decoded.includes('\0') || decoded.includes('\\')) return null;
  const parts = decoded.split('/').filter((p) => p !== '');
  if (parts.length === 0 || parts.some((p) => p === '.' || p === '..')) return null;
  const full = path.join(root, ...parts);
  return full.startsWith(root + path.sep) ? full : null;
}

const ACCOUNT_PAGE = `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width,initial-scale=1">
<title>Your account - Velquist Vuzaroz (demo service)</title>
<style>body{font-family:system-ui,sans-serif;background:#0d0b16;color:#e8e6f0;max-width:640px;margin:40px auto;padding:0 24px;line-height:1.6}
h1{font-size:22px}h2{font-size:16px;margin-top:28px}a{color:#2f9bff}</style></head>
<body><h1>Your account</h1>
<p>This is the demo service's stand-in for the account website. Nothing here is real.</p>
<h2 id="signin">Connected sign-in accounts</h2><p>The demo accounts of Twitch and Discord have a linked Twitch identity; the Google and X accounts have none.</p>
<h2 id="rararod">Downloads</h2><p>The latest version of the player is the one you built.</p>
</body></html>
`;

const SHARE_TTL_MS = 7 * 24 * 3600 * 1000;
const MAX_SHARES = 1000;
const MAX_SHARE_TRACKS = 2000;
const MAX_FEEDBACK = 200;
const CODE_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';

// Only the members a shared playlist needs, each of the right type: nothing else a client sent
// (a stale play URL, say) is kept or handed to the next listener.
function cleanSharedTrack(t) {
  if (!t || typeof t !== 'object' || Array.isArray(t)) return null;
  const out = {};
  for (const k of ['uuid', 'file', 'title', 'artist', 'genre']) {
    if (typeof t[k] === 'string' && t[k].length <= 500) out[k] = t[k];
  }
  if (Number.isFinite(t.duration) && t.duration >= 0) out.duration = t.duration;
  return out.uuid || out.file ? out : null;
}

class Site {
  constructor(ctx, catalogDir) {
    this.ctx = ctx;
    this.staticRoot = path.join(catalogDir, 'static');
    this.curated = plan.curatedDocument(ctx.library.plan);
    this.radioUuids = new Set([ctx.library.plan.radio.exclusive.uuid]);
    this.shares = new Map(); // code without dash -> { name, tracks, expiresAt }
    this.feedback = [];
  }

  // POST /auth/rararod/feedback {token, type, category, message, file, context}
  async sendFeedback(req, res) {
    const body = await readJson(req);
    if (!this.ctx.auth.accountOf(body.token)) { sendJson(res, 401, { ok: false, error: 'Sign in to send feedback' }); return; }
    const { type, category, message, file, context } = body;
    const bad = (error) => sendJson(res, 400, { ok: false, error });
    if (type !== 'bug' && type !== 'feedback') return bad('Unknown report type');
    if (typeof category !== 'string' || !/^[a-z_-]{1,40}$/.test(category)) return bad('Unknown category');
    if (typeof message !== 'string' || message.trim().length < 1 || message.length > 5000) return bad('Please add a short description');
    if (file !== null && file !== undefined && (typeof file !== 'string' || file.length > 500)) return bad('Invalid track');
    if (context !== null && context !== undefined && (typeof context !== 'object' || Array.isArray(context) || JSON.stringify(context).length > 4000)) return bad('Invalid context');
    this.feedback.push({ type, category, message, file: file || null, context: context || null, at: Date.now() });
    if (this.feedback.length > MAX_FEEDBACK) this.feedback.shift();
    sendJson(res, 200, { ok: true });
  }

  // POST /auth/rararod/playlist-share/create {token, name, tracks}
  async shareCreate(req, res) {
    const body = await readJson(req);
    if (!this.ctx.auth.accountOf(body.token)) { sendJson(res, 401, { ok: false, error: 'Sign in to share playlists' }); return; }
    const name = typeof body.name === 'string' ? body.name.trim() : '';
    if (!name || name.length > 80) { sendJson(res, 400, { ok: false, error: 'Invalid playlist name' }); return; }
    if (!Array.isArray(body.tracks) || body.tracks.length > MAX_SHARE_TRACKS) { sendJson(res, 400, { ok: false, error: 'Invalid track list' }); return; }
    const tracks = body.tracks.map(cleanSharedTrack).filter(Boolean);
    if (tracks.length === 0) { sendJson(res, 400, { ok: false, error: 'Playlist is empty' }); return; }
    const now = Date.now();
    for (const [c, v] of this.shares) if (v.expiresAt <= now) this.shares.delete(c);
    while (this.shares.size >= MAX_SHARES) this.shares.delete(this.shares.keys().next().value);
    let code;
    do {
      code = Array.from(crypto.randomBytes(8), (b) => CODE_ALPHABET[b % CODE_ALPHABET.length]).join('');
    } while (this.shares.has(code));
    const expiresAt = now + SHARE_TTL_MS;
    this.shares.set(code, { name, tracks, expiresAt });
    sendJson(res, 200, { ok: true, code: `${code.slice(0, 4)}-${code.slice(4)}`, expiresAt: new Date(expiresAt).toISOString() });
  }

  // POST /auth/rararod/playlist-share/import {token (or null), code}
  async shareImport(req, res) {
    const body = await readJson(req);
    if (body.token !== null && body.token !== undefined && !this.ctx.auth.accountOf(body.token)) {
      sendJson(res, 401, { ok: false, error: 'Please sign in again.' });
      return;
    }
    const code = typeof body.code === 'string' && body.code.length <= 20 ? body.code.toUpperCase().replace(/[^A-Z0-9]/g, '') : '';
    const share = code.length === 8 ? this.shares.get(code) : null;
    if (!share || share.expiresAt <= Date.now()) {
      sendJson(res, 404, { ok: false, error: 'That code is invalid or has expired.' });
      return;
    }
    sendJson(res, 200, { ok: true, name: share.name, tracks: share.tracks.map((t) => ({ ...t })) });
  }

  nowPlaying(req, res) {
    sendJson(res, 200, this.ctx.station.nowPlaying());
  }

  account(req, res) {
    sendText(res, 200, ACCOUNT_PAGE, 'text/html; charset=utf-8', {
      'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'",
    });
  }

  curatedLists(req, res) {
    sendJson(res, 200, this.curated);
  }

  accountFromBody(body) {
    const id = this.ctx.auth.accountOf(body.token);
    if (!id) throw new HttpError(401, 'invalid_token');
    return id;
  }

  // POST /auth/rararod/my-votes {token}
  async myVotes(req, res) {
    const id = this.accountFromBody(await readJson(req));
    const a = this.ctx.store.account(id);
    sendJson(res, 200, { linked: !!a.twitchLinked, votes: { ...(this.ctx.store.state.votes[id] || {}) } });
  }

  // POST /auth/rararod/vote {token, value, uuid}
  async vote(req, res) {
    const body = await readJson(req);
    const id = this.accountFromBody(body);
    if (body.value !== 'dope' && body.value !== 'nope') throw new HttpError(400, 'invalid_value');
    const uuid = normUuid(body.uuid);
    if (!uuid) throw new HttpError(400, 'invalid_uuid');
    if (!this.ctx.library.tracks.has(uuid) && !this.radioUuids.has(uuid)) throw new HttpError(404, 'not_found');
    if (!this.ctx.store.account(id).twitchLinked) {
      sendJson(res, 409, { needsTwitchLink: true, error: 'Link your Twitch account to vote' });
      return;
    }
    const votes = this.ctx.store.state.votes[id] || (this.ctx.store.state.votes[id] = {});
    votes[uuid] = body.value;
    this.ctx.store.save();
    sendJson(res, 200, { ok: true, uuid, value: body.value });
  }

  // Published documents and pictures.
  staticFile(req, res, pathname) {
    const file = safeStaticPath(this.staticRoot, pathname);
    let st = null;
    try { st = file && fs.statSync(file); } catch { st = null; }
    if (!st || !st.isFile()) throw new HttpError(404, 'not_found');
    const type = TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
    serveFile(req, res, file, st.size, type);
  }
}

module.exports = { Site, safeStaticPath };
