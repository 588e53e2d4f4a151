'use strict';
// The catalogue (bearer token), signed expiring track URLs and the audio behind them (with
// signature and expiry checks and byte ranges).
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');
const { HttpError, readJson, sendJson, bearer, normUuid } = require('./http');
const plan = require('./plan');

const MAX_URL_TTL_S = 6 * 3600;

class Library {
  constructor(ctx, catalogDir) {
    this.ctx = ctx;
    this.catalogDir = catalogDir;
    this.plan = JSON.parse(fs.readFileSync(path.join(catalogDir, 'plan.json'), 'utf8'));
    this.docWithSeasonal = JSON.stringify(plan.catalogDocument(this.plan, { includeSeasonal: true }));
    this.docWithoutSeasonal = JSON.stringify(plan.catalogDocument(this.plan, { includeSeasonal: false }));
    this.tracks = new Map(); // uuid -> { track, segment, file, size }
    const sizes = new Map();
    for (const seg of this.plan.segments) {
      for (const t of seg.tracks) {
        const file = path.join(catalogDir, 'audio', `${t.audio}.mp3`);
        if (!sizes.has(file)) sizes.set(file, fs.statSync(file).size);
        this.tracks.set(t.uuid, { track: t, segment: seg, file, size: sizes.get(file) });
      }
    }
  }

  audioFile(audioId) { return path.join(this.catalogDir, 'audio', `${audioId}.mp3`); }

  requireAccount(req) {
    const id = this.ctx.auth.accountOf(bearer(req));
    if (!id) throw new HttpError(401, 'invalid_token', { message: 'Sign in again to keep listening.' });
    return id;
  }

  // GET /library/catalog?seasonal=1
  catalog(req, res, url) {
    this.requireAccount(req);
    const body = url.searchParams.get('seasonal') === '1' ? this.docWithSeasonal : this.docWithoutSeasonal;
    res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body), 'Cache-Control': 'no-cache' });
    res.end(req.method === 'HEAD' ? undefined : body);
  }

  sign(route, uuid, exp) {
    return crypto.createHmac('sha256', this.ctx.store.urlKey).update(`${route}\n${uuid}\n${exp}`).digest('base64url');
  }

  // POST /auth/library/track-url {uuid}  and  POST /auth/rararod/track-url {uuid, token}
  async trackUrl(req, res, route) {
    const accountId = this.requireAccount(req);
    const body = await readJson(req);
    if (route === 'rararod' && body.token !== undefined && this.ctx.auth.accountOf(body.token) !== accountId) {
      throw new HttpError(401, 'invalid_token');
    }
    const uuid = normUuid(body.uuid);
    if (!uuid) throw new HttpError(400, 'invalid_uuid');
    const entry = this.tracks.get(uuid);
    if (!entry || entry.track.rararodHidden) throw new HttpError(404, 'not_found');
    if (route === 'library' && entry.segment.rararodOnly) throw new HttpError(403, 'rararod_only');
    const ttl = Math.min(this.ctx.config.trackUrlTtl, MAX_URL_TTL_S);
    const exp = Date.now() + ttl * 1000;
    const sig = this.sign(route, uuid, exp);
    const url = `${this.ctx.apiBase(req)}/${route}/audio/${uuid}?exp=${exp}&sig=${sig}`;
    sendJson(res, 200, { url, expiresAt: exp });
  }

  // GET|HEAD /library/audio/<uuid> and /rararod/audio/<uuid>
  audio(req, res, url, route, rawUuid, fault) {
    const uuid = normUuid(rawUuid);
    const entry = uuid && uuid === rawUuid ? this.tracks.get(uuid) : null;
    if (!entry) throw new HttpError(404, 'not_found');
    const expText = url.searchParams.get('exp');
    const sig = url.searchParams.get('sig');
    if (!expText || !/^\d{1,16}$/.test(expText) || typeof sig !== 'string' || sig.length > 100) throw new HttpError(403, 'bad_signature');
    const exp = Number(expText);
    const expected = Buffer.from(this.sign(route, uuid, exp));
    const given = Buffer.from(sig);
    if (given.length !== expected.length || !crypto.timingSafeEqual(given, expected)) throw new HttpError(403, 'bad_signature');
    if (exp <= Date.now()) throw new HttpError(403, 'expired');
    serveFile(req, res, entry.file, entry.size, 'audio/mpeg', fault);
  }
}

// Parses one "bytes=" range against a size. Returns {start, end}, 'unsatisfiable', or null for
// "send the whole file" (no header, a malformed header or several ranges).
function parseRange(header, size) {
  if (typeof header !== 'string') return null;
  const m = /^bytes=\s*(\d*)\s*-\s*(\d*)\s*$/.exec(header.trim());
  if (!m) return null;
  const [, a, b] = m;
  if (a === '' && b === '') return null;
  let start;
  let end;
  if (a === '') {
    const n = Number(b);
    if (n === 0) return 'unsatisfiable';
    start = Math.max(0, size - n);
    end = size - 1;
  } else {
    start = Number(a);
    end = b === '' ? size - 1 : Math.min(Number(b), size - 1);
    if (b !== '' && Number(b) < start) return null;
  }
  if (start >= size || size === 0) return 'unsatisfiable';
  return { start, end };
}

function serveFile(req, res, file, size, type, fault) {
  const range = parseRange(req.headers.range, size);
  const headers = { 'Content-Type': type, 'Accept-Ranges': 'bytes', 'Cache-Control': 'no-store' };
  if (range === 'unsatisfiable') {
    res.writeHead(416, { ...headers, 'Content-Range': `bytes */${size}`, 'Content-Length': 0 });
    res.end();
    return;
  }
  const start = range ? range.start : 0;
  const end = range ? range.end : size - 1;
  const length = end - start + 1;
  if (range) headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
  headers['Content-Length'] = length;
  res.writeHead(range ? 206 : 200, headers);
  if (req.method === 'HEAD' || length === 0) { res.end(); return; }
  const stream = fs.createReadStream(file, { start, end, highWaterMark: 16 * 1024 });
  stream.on('error', () => res.destroy());
  res.on('close', () => stream.destroy());
  if (fault && fault.rate) pipeThrottled(stream, res, fault.rate);
  else stream.pipe(res);
}

// Sends a stream at about `rate` bytes a second (the "slow" fault mode).
function pipeThrottled(stream, res, rate) {
  const started = Date.now();
  let sent = 0;
  stream.on('data', (chunk) => {
    stream.pause();
    const pieces = [];
    for (let i = 0; i < chunk.length; i += 1024) pieces.push(chunk.subarray(i, i + 1024));
    const next = () => {
      if (res.destroyed) return;
      if (pieces.length === 0) { stream.resume(); return; }
      const due = started + (sent / rate) * 1000;
      const wait = Math.max(0, due - Date.now());
      setTimeout(() => {
        if (res.destroyed) return;
        const p = pieces.shift();
        sent += p.length;
        res.write(p);
        next();
      }, wait);
    };
    next();
  });
  stream.on('end', () => res.end());
}

module.exports = { Library, parseRange, serveFile };
