'use strict';
// Saved Custom Segments over a fake page storage: reading and rejecting stored records, names,
// ids, colours, and writes that must never replace a record that could not be read.
const test = require('node:test');
const assert = require('node:assert/strict');
require('../../../web/filters/rules.js');
const CS = require('../../../web/filters/custom-segments.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const KEY = 'vlq_custom_segments_v1:acc';
const READ_ERROR = 'Saved Custom Segments could not be read. Your saved data has not been overwritten.';

function fakeStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => { map.set(k, String(v)); },
  };
}

function makeStore(initial, ids = ['id-1', 'id-2', 'id-3', 'id-4', 'id-5']) {
  const storage = fakeStorage(initial);
  const queue = ids.slice();
  const store = CS.create({ storage, getAccount: () => 'acc', makeId: () => queue.shift() });
  return { storage, store };
}

const stored = (segments) => ({ [KEY]: JSON.stringify({ version: 1, segments }) });
const seg = (id, name, extra = {}) => Object.assign({ id, name, color: 'blue', includeFilters: {} }, extra);

test('colours: the table and the fallback to Bronze', () => {
  assert.deepEqual(CS.colors.map((c) => c.id), ['bronze', 'blue', 'cyan', 'purple', 'pink', 'green']);
  assert.equal(CS.color('pink').hex, '#ef96c3');
  assert.equal(CS.color('green').rgb, '145,213,166');
  for (const unknown of ['gold', '', undefined, '<b>']) assert.equal(CS.color(unknown).id, 'bronze');
});

test('a stored record is read whole or not at all, and a rejected one is never overwritten', () => {
  const rejected = [
    ['two items of one id', [seg('a', 'One'), seg('a', 'Two')]],
    ['an id with other characters', [seg('a b', 'One')]],
    ['an id over 100 characters', [seg('x'.repeat(101), 'One')]],
    ['a blank name', [seg('a', '   ')]],
    ['criteria that are not an object', [seg('a', 'One', { includeFilters: ['Chill'] })]],
    ['an entry that is not an object', [seg('a', 'One'), 'b']],
  ];
  const texts = rejected.map(([name, segments]) => [name, JSON.stringify({ version: 1, segments })]);
  texts.push(['another version', JSON.stringify({ version: 2, segments: [] })], ['unreadable JSON', '{"version":1,']);
  for (const [name, text] of texts) {
    const { storage, store } = makeStore({ [KEY]: text });
    assert.deepEqual(plain(store.list()), [], name);
    assert.throws(() => store.save({ name: 'New' }), { message: READ_ERROR }, name);
    assert.throws(() => store.duplicate('a'), { message: READ_ERROR }, name);
    assert.throws(() => store.remove('a'), { message: READ_ERROR }, name);
    assert.equal(storage.map.get(KEY), text, name + ': stored text unchanged');
  }
});

test('stored items are handed out trimmed, cut, with a known colour and cleaned criteria', () => {
  const { store } = makeStore(stored([
    seg('a', '  ' + 'n'.repeat(90) + ' ', { color: 'gold', includeFilters: { mood: ['chill', 'nope'], genreId: [' House '] } }),
    seg('b-_9', '<img src=x onerror=alert(1)>'),
  ]));
  const list = plain(store.list());
  assert.equal(list[0].name, 'n'.repeat(80));
  assert.equal(list[0].color, 'bronze');
  assert.deepEqual(list[0].includeFilters.mood, ['Chill']);
  assert.deepEqual(list[0].includeFilters.genreId, ['house']);
  assert.equal(list[1].name, '<img src=x onerror=alert(1)>', 'names are data, kept as written');
  assert.equal(store.get('nope'), null);
  assert.equal(store.get('b-_9').color, 'blue');
});

test('saving: new items, unique default names, edits in place and the failures', () => {
  const { storage, store } = makeStore(stored([seg('a', 'Custom Segment'), seg('b', 'custom segment (2)')]), ['id-1', 'a', 'id-3']);
  const created = store.save({ name: '   ', includeFilters: { mood: ['Dark'] } });
  assert.deepEqual(plain(created), { id: 'id-1', name: 'Custom Segment (3)', color: 'bronze', includeFilters: plain(Object.assign(require('../../../web/filters/rules.js').clean({}), { mood: ['Dark'] })) });
  assert.deepEqual(JSON.parse(storage.map.get(KEY)).segments.map((s) => s.id), ['a', 'b', 'id-1'], 'appended');

  // The id maker gave an id already used.
  const before = storage.map.get(KEY);
  assert.throws(() => store.save({ name: 'Again' }), { message: 'Could not create a unique segment. Please try again.' });
  assert.equal(storage.map.get(KEY), before);

  // An edit keeps its place and its colour unless another is chosen.
  const edited = store.save({ id: 'a', name: ' Renamed ', includeFilters: {} });
  assert.equal(edited.color, 'blue');
  assert.equal(edited.name, 'Renamed');
  assert.equal(store.save({ id: 'a', name: 'Renamed', color: 'pink' }).color, 'pink');
  assert.deepEqual(store.list().map((s) => s.id), ['a', 'b', 'id-1']);

  assert.throws(() => store.save({ id: 'gone', name: 'X' }), { message: 'This saved segment no longer exists.' });
  assert.throws(() => store.duplicate('gone'), { message: 'This saved segment no longer exists.' });
});

test('unique names count up ignoring case and stay within 80 characters', () => {
  const long = 'L'.repeat(80);
  const { store } = makeStore(stored([seg('a', long), seg('b', long.toLowerCase() + ' ')]), ['c', 'd']);
  // Copies are named from the first 70 characters followed by " (copy)".
  assert.equal(store.duplicate('a').name, 'L'.repeat(70) + ' (copy)');
  const second = store.duplicate('a');
  // The base is cut to make room for the number: 80 characters at most.
  assert.equal(second.name, 'L'.repeat(70) + ' (copy (2)');
  assert.deepEqual(plain(store.get('d').includeFilters), plain(store.get('a').includeFilters));
  assert.equal(store.get('d').color, 'blue');
});

test('removing, and the storage event path: a forced sync reads what another window wrote', () => {
  const { storage, store } = makeStore(stored([seg('a', 'One'), seg('b', 'Two')]));
  assert.equal(store.remove('a'), true);
  assert.equal(store.remove('a'), false);
  assert.deepEqual(JSON.parse(storage.map.get(KEY)).segments.map((s) => s.id), ['b']);
  storage.map.set(KEY, JSON.stringify({ version: 1, segments: [seg('z', 'Elsewhere')] }));
  assert.deepEqual(store.list().map((s) => s.id), ['b'], 'unchanged without a forced sync');
  assert.equal(store.sync(true), true);
  assert.deepEqual(store.list().map((s) => s.id), ['z']);
});

test('accounts: each account has its own list; the default id maker makes random UUIDs', () => {
  const storage = fakeStorage(stored([seg('a', 'Mine')]));
  let who = 'acc';
  const store = CS.create({ storage, getAccount: () => who });
  assert.equal(store.list().length, 1);
  who = '';
  const made = store.save({ name: 'Signed out' });
  const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
  assert.match(made.id, UUID);
  assert.ok(storage.map.has('vlq_custom_segments_v1:signed-out'));
  // Outside a secure context the platform has no randomUUID: the same form from random bytes.
  Object.defineProperty(globalThis.crypto, 'randomUUID', { value: undefined, configurable: true });
  try {
    const ids = new Set([1, 2, 3].map((n) => store.save({ name: 'Insecure ' + n }).id));
    assert.equal(ids.size, 3);
    for (const id of ids) assert.match(id, UUID);
  } finally {
    delete globalThis.crypto.randomUUID;
    assert.equal(typeof globalThis.crypto.randomUUID, 'function');
  }
  who = 'acc';
  assert.deepEqual(store.list().map((s) => s.name), ['Mine']);
});

test('every colour has its placeholder card art, drawn in that colour', () => {
  const fs = require('node:fs');
  const path = require('node:path');
  for (const c of CS.colors) {
    const file = c.id === 'bronze' ? 'custom-segment-placeholder.svg' : 'custom-segment-placeholder-' + c.id + '.svg';
    const svg = fs.readFileSync(path.join(__dirname, '../../../web/icons', file), 'utf8');
    assert.match(svg, /^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" width="1024" height="1024" viewBox="0 0 1024 1024">/, file);
    const light = c.id === 'bronze' ? '#a66d49' : c.hex;
    assert.ok(svg.includes('stop-color="' + light + '"'), file + ' carries its light colour');
    assert.doesNotMatch(svg, /<script|href=|on\w+=/i, file + ' is a plain drawing');
  }
});
