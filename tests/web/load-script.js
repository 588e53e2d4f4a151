'use strict';
// Loads one page script alone into a vm context with its outside names stubbed, so node can test
// its pure pieces. `expr(text)` evaluates in the script's scope (top-level consts included).
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

function loadPageScript(file, globals = {}) {
  const ctx = vm.createContext({ console: { log() {}, warn() {}, error() {} }, URL, setTimeout, clearTimeout, ...globals });
  const source = fs.readFileSync(path.join(__dirname, '../../web', file), 'utf8');
  vm.runInContext(source, ctx, { filename: file });
  return { ctx, expr: (text) => vm.runInContext(text, ctx) };
}

module.exports = { loadPageScript };
