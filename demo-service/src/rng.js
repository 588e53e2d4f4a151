'use strict';
// Deterministic pseudo-random numbers: the same seed always gives the same catalogue.
const crypto = require('node:crypto');

function seedToInt(seed) {
  const h = crypto.createHash('sha256').update(String(seed)).digest();
  return h.readUInt32LE(0);
}

// mulberry32: small, fast and good enough for picking names and tones.
function createRng(seed) {
  let a = seedToInt(seed) >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int(lo, hi) { return lo + Math.floor(next() * (hi - lo + 1)); },
    pick(list) { return list[Math.floor(next() * list.length)]; },
    shuffle(list) {
      const out = list.slice();
      for (let i = out.length - 1; i > 0; i--) {
        const j = Math.floor(next() * (i + 1));
        [out[i], out[j]] = [out[j], out[i]];
      }
      return out;
    },
  };
}

// A lower-case 8-4-4-4-12 id derived from the seed and a label, shaped like a version 4 UUID.
function stableUuid(seed, label) {
  const b = crypto.createHash('sha256').update(`${seed}\u0000${label}`).digest().subarray(0, 16);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = b.toString('hex');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

function shortHash(...parts) {
  return crypto.createHash('sha256').update(parts.join('\u0000')).digest('hex').slice(0, 10);
}

module.exports = { createRng, stableUuid, shortHash };
