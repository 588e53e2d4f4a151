'use strict';
// The updater's page script (src/updater/updater_page.js) in node, over a fake bridge core: the
// ordered channel, header normalisation, close order, install before download, and the bytes of
// an earlier download released by a newer one.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = fs.readFileSync(path.join(__dirname, '../../../src/updater/updater_page.js'), 'utf8');

// A fake core: records every invoke, answers from `answers` (a function of the command and
// arguments), and keeps the registered callbacks.
function fakeCore(answers) {
  const calls = [];
  const callbacks = new Map();
  let nextId = 7;
  const core = {
    invoke(cmd, args) {
      // What the bridge really sends: the arguments as JSON (a channel becomes its reference).
      const sent = args === undefined ? undefined : JSON.parse(JSON.stringify(args));
      calls.push([cmd, sent]);
      try {
        return Promise.resolve(answers ? answers(cmd, sent) : null);
      } catch (e) {
        return Promise.reject(e);
      }
    },
    registerCallback(fn) {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) { callbacks.delete(id); },
    channelReference(id) { return '__CHANNEL__:' + id; },
  };
  const plugin = vm.runInNewContext(SOURCE, { Headers, console, Map, Promise, Object, Array }, { filename: 'updater_page.js' });
  return { updater: plugin(core).updater, calls, callbacks };
}

const METADATA = { rid: 11, currentVersion: '1.1.0', version: '1.2.0', date: null, body: 'notes', rawJson: { version: '1.2.0' } };

test('channel deliveries reach the handler in index order and the callback ends after the last', async () => {
  const { updater, callbacks } = fakeCore((cmd) => (cmd === 'plugin:updater|check' ? METADATA : 5));
  const update = await updater.check({});
  for (const order of [
    [{ index: 1, message: 'b' }, { index: 0, message: 'a' }, { index: 2, message: 'c' }, { index: 3, end: true }],
    [{ index: 1, message: 'b' }, { index: 3, end: true }, { index: 0, message: 'a' }, { index: 2, message: 'c' }],
  ]) {
    const seen = [];
    const pending = update.download((m) => seen.push(m));
    const [id, deliver] = Array.from(callbacks.entries()).pop();
    for (const d of order) {
      assert.ok(callbacks.has(id), `still registered before ${JSON.stringify(d)}`);
      deliver(d);
    }
    assert.deepEqual(seen, ['a', 'b', 'c']);
    assert.equal(callbacks.has(id), false);
    await pending;
  }
});

test('headers are normalised in the caller\'s own options object, and the update carries its metadata', async () => {
  const { updater, calls } = fakeCore(() => METADATA);
  const options = { headers: { 'X-Update-Channel': 'beta' }, allowDowngrades: true };
  const update = await updater.check(options);
  assert.deepEqual(options.headers, [['x-update-channel', 'beta']]);
  assert.deepEqual(calls[0], ['plugin:updater|check', { headers: [['x-update-channel', 'beta']], allowDowngrades: true }]);
  assert.equal(update.available, true);
  assert.equal(update.version, '1.2.0');
  assert.equal(update.currentVersion, '1.1.0');
  assert.equal(update.rid, 11);
  assert.deepEqual(update.rawJson, { version: '1.2.0' });
  assert.equal(Object.isFrozen(updater), true);
});

test('check answers null when nothing is offered', async () => {
  const { updater } = fakeCore(() => null);
  assert.equal(await updater.check(), null);
});

test('download sends the channel and rid first; options of the same name win', async () => {
  const { updater, calls } = fakeCore((cmd) => (cmd === 'plugin:updater|check' ? METADATA : 21));
  const update = await updater.check({});
  await update.download(() => {}, { headers: { A: '1' }, timeout: 5 });
  const [cmd, args] = calls[1];
  assert.equal(cmd, 'plugin:updater|download');
  assert.deepEqual(Object.keys(args), ['onEvent', 'rid', 'headers', 'timeout']);
  assert.match(args.onEvent, /^__CHANNEL__:\d+$/);
  assert.equal(args.rid, 11);
  assert.deepEqual(args.headers, [['a', '1']]);
});

test('close closes the bytes first, then the update; without a download only the update', async () => {
  let next = 30;
  const { updater, calls } = fakeCore((cmd) => (cmd === 'plugin:updater|check' ? METADATA : cmd === 'plugin:updater|download' ? next++ : null));
  const update = await updater.check({});
  await update.download();
  await update.close();
  assert.deepEqual(calls.slice(2), [['plugin:resources|close', { rid: 30 }], ['plugin:resources|close', { rid: 11 }]]);

  const fresh = fakeCore(() => METADATA);
  const other = await fresh.updater.check({});
  await other.close();
  assert.deepEqual(fresh.calls.slice(1), [['plugin:resources|close', { rid: 11 }]]);
});

test('install before download rejects; after it, install sends both ids and forgets the bytes', async () => {
  const { updater, calls } = fakeCore((cmd) => (cmd === 'plugin:updater|check' ? METADATA : cmd === 'plugin:updater|download' ? 40 : null));
  const update = await updater.check({});
  await assert.rejects(update.install(), (e) => e === 'Update.install called before Update.download');
  await update.download();
  await update.install();
  assert.deepEqual(calls.pop(), ['plugin:updater|install', { updateRid: 11, bytesRid: 40 }]);
  assert.equal(update.downloadedBytes, undefined);
});

test('a second download closes the bytes of the first', async () => {
  let next = 50;
  const { updater, calls } = fakeCore((cmd) => (cmd === 'plugin:updater|check' ? METADATA : cmd === 'plugin:updater|download' ? next++ : null));
  const update = await updater.check({});
  await update.download();
  await update.download();
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(calls.filter((c) => c[0] === 'plugin:resources|close'), [['plugin:resources|close', { rid: 50 }]]);
  assert.equal(update.downloadedBytes.rid, 51);
});
