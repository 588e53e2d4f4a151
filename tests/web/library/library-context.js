'use strict';
// Loads the personal-library, search and playlist scripts of web/ into a vm context, alone or
// together, with recording stand-ins for what they use from the player (storage, notices,
// telemetry, the catalogue), so node can test their rules without a browser.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const WEB = path.join(__dirname, '../../../web');
const source = (name) => fs.readFileSync(path.join(WEB, name), 'utf8');

// Page storage over a Map with a quota in characters, like a browser's: a write that would take
// the total over `quota` throws and changes nothing.
function memoryStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  const size = () => Array.from(map).reduce((n, [k, v]) => n + k.length + v.length, 0);
  const storage = {
    map,
    writes: [],
    quota: Infinity,
    size,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem(k, v) {
      const text = String(v);
      const after = size() - (map.has(k) ? k.length + map.get(k).length : 0) + k.length + text.length;
      if (after > storage.quota) throw new Error('QuotaExceededError');
      storage.writes.push(k);
      map.set(k, text);
    },
    removeItem(k) {
      storage.writes.push('-' + k);
      map.delete(k);
    },
  };
  return storage;
}

function loadScripts(files, { storage = memoryStorage(), extra = {} } = {}) {
  const calls = [];
  const ctx = {
    console: { log() {}, warn: (...a) => calls.push(['warn', ...a]), error() {} },
    setTimeout, clearTimeout,
    localStorage: storage,
    document: { getElementById: () => null, querySelector: () => null, querySelectorAll: () => [] },
    showToast: (m) => calls.push(['toast', m]),
    statsHook: (fn) => fn({ track: (kind, fields) => calls.push(['stat', kind, fields]) }),
    RararodVisibility: require('../../../web/visibility.js'),
    ...extra,
  };
  ctx.window = ctx;
  vm.createContext(ctx);
  for (const f of files) vm.runInContext(source(f), ctx, { filename: f });
  // Plain copies of values from the vm realm, for deepEqual.
  const plain = (v) => JSON.parse(JSON.stringify(v));
  return { ctx, calls, storage, plain, run: (code) => vm.runInContext(code, ctx) };
}

module.exports = { loadScripts, memoryStorage };
