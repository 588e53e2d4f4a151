'use strict';
// The page's classic scripts: each one that index.html names is a file of web/, every script file
// of web/ is on the page, and the script order satisfies the declared edges (see orderProblems in
// page-scripts.js for the rule). That the named files are embedded in the program is checked by
// the shell's asset-table test.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {
  WEB, loadPageScripts, analyseScript, orderProblems, edgeProblems,
} = require('./page-scripts');

function scriptFilesUnder(dir, base = '') {
  const out = [];
  for (const entry of fs.readdirSync(path.join(dir, base), { withFileTypes: true })) {
    const rel = base ? `${base}/${entry.name}` : entry.name;
    if (entry.name.startsWith('.')) continue;
    if (entry.isDirectory()) out.push(...scriptFilesUnder(dir, rel));
    else if (rel.endsWith('.js')) out.push(rel);
    else if (rel.endsWith('.js.in')) out.push(rel.slice(0, -3));
  }
  return out.sort();
}

test('every script of index.html is a page file, and every page script is loaded once', () => {
  const { order, missing } = loadPageScripts();
  assert.deepEqual(missing, [], 'script names with no file in web/');
  assert.equal(new Set(order).size, order.length, `a script loads twice: ${order.join(', ')}`);
  for (const name of order) assert.match(name, /^[a-z0-9-]+(\/[a-z0-9-]+)*\.js$/, 'a plain relative path');
  const unused = scriptFilesUnder(WEB).filter((f) => !order.includes(f));
  assert.deepEqual(unused, [], 'script files that index.html never loads');
});

test('the page order satisfies every script\'s declared edges', () => {
  const { scripts } = loadPageScripts();
  assert.deepEqual(orderProblems(scripts), []);
  assert.deepEqual(edgeProblems(scripts), []);
});

test('the order rule finds a script that reads at load what a later one defines', () => {
  const lib = { name: 'lib.js', ...analyseScript("/* exported CONF, helper */\nconst CONF = {};\nfunction helper() { return CONF; }\n", 'lib.js') };
  const user = {
    name: 'user.js',
    ...analyseScript("/* global CONF, helper, later, optionalFeature */\n/* exported x, run */\n" +
      "const x = helper();\n" +                                          // load time, through helper
      "if (typeof optionalFeature === 'function') optionalFeature();\n" +  // optional: allowed
      "function run() { return later() + CONF; }\n", 'user.js'),              // runs after start-up
  };
  const late = { name: 'late.js', ...analyseScript('/* exported later */\nfunction later() { return 1; }\n', 'late.js') };
  assert.deepEqual(orderProblems([lib, user, late]), []);
  assert.deepEqual(orderProblems([user, lib, late]), [
    'user.js reads helper while it loads (user.js:3), but lib.js defines it later',
  ]);
  const eager = { name: 'eager.js', ...analyseScript('/* global later, nowhere */\nlater();\nnowhere.go();\n', 'eager.js') };
  assert.deepEqual(orderProblems([eager, late]), [
    'eager.js reads later while it loads (eager.js:2), but late.js defines it later',
    'eager.js reads nowhere while it loads (eager.js:3); no script before it defines it',
  ]);
  // A load-time call into an earlier file follows that function's body.
  const reader = { name: 'reader.js', ...analyseScript('/* global helper */\nhelper();\n', 'reader.js') };
  const cfgLate = { name: 'cfg.js', ...analyseScript('/* exported CONF */\nconst CONF = {};\n', 'cfg.js') };
  const helperOnly = { name: 'h.js', ...analyseScript('/* global CONF */\n/* exported helper */\nfunction helper() { return CONF; }\n', 'h.js') };
  assert.deepEqual(orderProblems([helperOnly, reader, cfgLate]), [
    'reader.js reads CONF while it loads (h.js:3), but cfg.js defines it later',
  ]);
});

test('the edge check finds a name defined twice and a stale global declaration', () => {
  const a = { name: 'a.js', ...analyseScript("/* global gone */\n/* exported shared */\nlet shared = 1;\n", 'a.js') };
  const b = { name: 'b.js', ...analyseScript('/* exported shared */\nconst shared = 2;\n', 'b.js') };
  assert.deepEqual(edgeProblems([a, b]), [
    'a.js declares /* global gone */ but does not use it',
    'shared is defined by both a.js and b.js',
  ]);
});
