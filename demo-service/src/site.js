'use strict';
// The service site and static host: now-playing feed, account page, votes, curated lists and
// the published documents and pictures.
const fs = require('node:fs');
const path = require('node:path');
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

class Site {
  constructor(ctx, catalogDir) {
    this.ctx = ctx;
    this.staticRoot = path.join(catalogDir, 'static');
    this.curated = plan.curatedDocument(ctx.library.plan);
    this.radioUuids = new Set([ctx.library.plan.radio.exclusive.uuid]);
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
