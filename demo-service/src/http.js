'use strict';
// Small HTTP helpers shared by the routes: JSON bodies with a size bound, JSON answers, CORS.

const MAX_JSON_BODY = 64 * 1024;

class HttpError extends Error {
  constructor(status, error, extra) {
    super(error);
    this.status = status;
    this.body = { error, ...(extra || {}) };
  }
}

function readBody(req, limit = MAX_JSON_BODY) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length']);
    if (Number.isFinite(declared) && declared > limit) {
      reject(new HttpError(413, 'body_too_large'));
      req.resume();
      return;
    }
    const chunks = [];
    let size = 0;
    let failed = false;
    req.on('data', (c) => {
      if (failed) return;
      size += c.length;
      if (size > limit) {
        failed = true;
        reject(new HttpError(413, 'body_too_large'));
        return;
      }
      chunks.push(c);
    });
    let ended = false;
    req.on('end', () => { ended = true; if (!failed) resolve(Buffer.concat(chunks)); });
    req.on('error', (e) => { if (!failed) { failed = true; reject(e); } });
    // A client that goes away mid-body: settle instead of waiting for an end that never comes.
    req.on('close', () => { if (!ended && !failed) { failed = true; reject(new HttpError(400, 'incomplete_body')); } });
  });
}

// Reads a JSON object body. Anything else (no body, bad JSON, an array, a number) is a 400.
// Refuses a member of `body` that is not one of `known` (400 naming it, with `prefix` for a nested
// object), so a mistyped setting fails instead of doing nothing.
function onlyMembers(body, known, prefix = '') {
  for (const name of Object.keys(body)) {
    if (!known.includes(name)) throw new HttpError(400, 'unknown_member', { member: prefix + name });
  }
}

async function readJson(req) {
  const raw = await readBody(req);
  let value;
  try {
    value = JSON.parse(raw.toString('utf8'));
  } catch {
    throw new HttpError(400, 'invalid_json');
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw new HttpError(400, 'invalid_json');
  return value;
}

function sendJson(res, status, value, headers = {}) {
  if (res.headersSent || res.destroyed) return;
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': body.length,
    'Cache-Control': 'no-store',
    ...headers,
  });
  res.end(res.req && res.req.method === 'HEAD' ? undefined : body);
}

function sendText(res, status, text, type = 'text/plain; charset=utf-8', headers = {}) {
  if (res.headersSent || res.destroyed) return;
  const body = Buffer.from(text);
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': body.length, ...headers });
  res.end(res.req && res.req.method === 'HEAD' ? undefined : body);
}

// The page runs at the app's own origin; tests drive it from loopback pages too.
function allowedOrigin(origin) {
  if (typeof origin !== 'string') return false;
  if (origin === 'vlqapp://localhost') return true;
  return /^http:\/\/(127\.0\.0\.1|localhost|\[::1\])(:\d{1,5})?$/.test(origin);
}

function applyCors(req, res) {
  const origin = req.headers.origin;
  if (!allowedOrigin(origin)) return false;
  res.setHeader('Access-Control-Allow-Origin', origin);
  res.setHeader('Vary', 'Origin');
  res.setHeader('Access-Control-Expose-Headers', 'Content-Length, Content-Range, Accept-Ranges');
  return true;
}

function preflight(req, res) {
  const ok = applyCors(req, res);
  if (!ok) {
    res.writeHead(403, { 'Content-Length': 0 });
    res.end();
    return;
  }
  res.writeHead(204, {
    'Access-Control-Allow-Methods': 'GET, HEAD, POST, OPTIONS',
    // Cache-Control and Pragma: some engines add them to requests made with a cache mode.
    'Access-Control-Allow-Headers': 'Content-Type, Authorization, x-update-channel, Cache-Control, Pragma, Range',
    'Access-Control-Max-Age': '600',
    'Content-Length': 0,
  });
  res.end();
}

function bearer(req) {
  const h = req.headers.authorization;
  if (typeof h !== 'string') return null;
  const m = /^Bearer ([A-Za-z0-9._~+/=-]+)$/i.exec(h.trim());
  return m ? m[1] : null;
}

const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
function normUuid(v) {
  if (typeof v !== 'string') return null;
  const l = v.toLowerCase();
  return UUID_RE.test(l) ? l : null;
}

module.exports = { HttpError, onlyMembers, readBody, readJson, sendJson, sendText, applyCors, preflight, allowedOrigin, bearer, normUuid, MAX_JSON_BODY };
