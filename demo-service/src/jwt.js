'use strict';
// HS256 JSON Web Tokens with a key that the service generates at first start.
const crypto = require('node:crypto');

const b64url = (buf) => Buffer.from(buf).toString('base64url');
const HEADER = b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));

function sign(payload, key) {
  const body = `${HEADER}.${b64url(JSON.stringify(payload))}`;
  const mac = crypto.createHmac('sha256', key).update(body).digest();
  return `${body}.${b64url(mac)}`;
}

// Returns the payload of a token signed with `key` that has not expired, else null.
function verify(token, key, nowSec = Math.floor(Date.now() / 1000)) {
  if (typeof token !== 'string' || token.length > 4096) return null;
  const parts = token.split('.');
  if (parts.length !== 3 || parts.some((p) => !/^[A-Za-z0-9_-]+$/.test(p))) return null;
  if (parts[0] !== HEADER) return null; // only our own header: no "none" or other algorithms
  const expected = crypto.createHmac('sha256', key).update(`${parts[0]}.${parts[1]}`).digest();
  const given = Buffer.from(parts[2], 'base64url');
  if (given.length !== expected.length || !crypto.timingSafeEqual(given, expected)) return null;
  let payload;
  try {
    payload = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
  } catch {
    return null;
  }
  if (!payload || typeof payload !== 'object' || !Number.isFinite(payload.exp) || payload.exp <= nowSec) return null;
  return payload;
}

module.exports = { sign, verify };
