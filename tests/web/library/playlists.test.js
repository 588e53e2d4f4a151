'use strict';
// Curated lists resolved against the catalogue, and running times, loaded alone into a vm.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./library-context');

const { ctx, plain } = loadScripts(['library/playlists.js']);

test('running time: minutes below an hour, hours and minutes from there', () => {
  const cases = [
    [[], '0m'],
    [[{ duration: 47 * 60 }], '47m'],
    [[{ duration: 59 * 60 + 40 }], '1h 0m'],
    [[{ duration: 1800 }, { duration: 2520 }, { duration: 'x' }, {}, null], '1h 12m'],
    [[{ duration: 29 }], '0m'],
    [[{ duration: 30 }], '1m'],
  ];
  for (const [tracks, want] of cases) assert.equal(ctx.fmtRuntime(tracks), want, JSON.stringify(tracks));
});

test('curated lists: letter case, unknown and repeated uuids, and what "just-added" leaves out', () => {
  const T = (uuid, extra = {}) => ({ uuid, file: uuid + '.mp3', title: uuid, ...extra });
  const cat = {
    segments: [
      { id: 'a', name: 'A', tracks: [T('aa'), T('bb'), T('hid', { rararodHidden: true }), T('sea', { seasonal: true, seasonActive: true })] },
      { id: 'h', name: 'H', hidden: true, tracks: [T('inhidden')] },
      { id: 's', name: 'S', season: 'winter', seasonActive: true, tracks: [T('inseason', { seasonal: true, seasonActive: true })] },
      { id: 'b', name: 'B', tracks: [T('cc'), T('off', { seasonal: true, seasonActive: false })] },
    ],
  };
  const lists = {
    'staff-picks': { title: 'Staff Picks', uuids: ['CC', 'unknown', 'aa', 'aa', 'INHIDDEN', 'off', 7] },
    'just-added': { title: '', uuids: ['cc', 'inseason', 'inhidden', 'sea', 'hid', 'bb'] },
    broken: { title: 'Broken', uuids: 'aa' },
  };
  const ids = (id) => plain(ctx.curatedTracksFor(id, lists, cat).map((t) => t.uuid));
  assert.deepEqual(ids('staff-picks'), ['cc', 'aa', 'aa', 'inhidden']);
  assert.deepEqual(ids('just-added'), ['cc', 'bb']);
  assert.deepEqual(ids('broken'), []);
  assert.deepEqual(ids('missing'), []);
  assert.deepEqual(plain(ctx.curatedTracksFor('staff-picks', lists, null)), []);
  assert.equal(ctx.curatedTitle('staff-picks', lists), 'Staff Picks');
  assert.equal(ctx.curatedTitle('just-added', lists), 'New Tracks');
  assert.equal(ctx.curatedTitle('staff-picks', null), 'Staff Picks');
  assert.equal(ctx.curatedTitle('other', lists), 'other');
});
