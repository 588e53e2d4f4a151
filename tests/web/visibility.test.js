'use strict';
// Catalogue visibility: projection of the service's document, the include-seasonal switch and
// the card rule, loaded the way the page loads the script (a window global) in a vm context.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = fs.readFileSync(path.join(__dirname, '../../web/visibility.js'), 'utf8');

function loadVisibility({ stored, halloween } = {}) {
  const store = new Map();
  if (stored !== undefined) store.set('vlq_include_seasonal_v1', stored);
  const events = [];
  const win = {
    localStorage: {
      getItem: (k) => (store.has(k) ? store.get(k) : null),
      setItem: (k, v) => store.set(k, String(v)),
    },
    Event: class { constructor(type) { this.type = type; } },
    dispatchEvent: (e) => events.push(e.type),
  };
  if (halloween !== undefined) win.HalloweenLaunch = { isActive: () => halloween };
  win.window = win;
  vm.createContext(win);
  vm.runInContext(SOURCE, win, { filename: 'visibility.js' });
  return { V: win.RararodVisibility, store, events };
}

const track = (uuid, extra = {}) => ({ uuid, file: `Seg/Genre/${uuid}.mp3`, title: uuid, ...extra });

test('projection keeps, drops and flags tracks by the seasonal rules', () => {
  const { V } = loadVisibility();
  const cases = [
    {
      name: 'plain track kept, hidden track dropped',
      doc: { visibilityVersion: 1, segments: [{ id: 's', tracks: [track('a'), track('b', { rararodHidden: true })] }] },
      kept: { s: ['a'] },
    },
    {
      name: 'without visibilityVersion every seasonal track is withheld and an all-seasonal segment disappears',
      doc: { segments: [
        { id: 'x', season: 'winter', tracks: [track('w', { seasonalReleased: true, seasonActive: true })] },
        { id: 'y', tracks: [track('p'), track('q', { seasonal: true, seasonalReleased: true })] },
      ] },
      kept: { y: ['p'] },
    },
    {
      name: 'seasonal track needs seasonalReleased exactly true',
      doc: { visibilityVersion: 1, segments: [{ id: 's', tracks: [
        track('r', { seasonal: true, seasonalReleased: true }),
        track('u', { seasonal: true, seasonalReleased: 'true' }),
        track('n', { seasonal: true }),
      ] }] },
      kept: { s: ['r'] },
    },
    {
      name: 'halloween id without season counts as seasonal',
      doc: { visibilityVersion: 1, segments: [{ id: 'halloween', tracks: [
        track('h1', { seasonalReleased: true }), track('h2'),
      ] }] },
      kept: { halloween: ['h1'] },
    },
  ];
  for (const c of cases) {
    const out = V.project(c.doc);
    // The vm realm has its own Array: compare plain copies.
    const kept = JSON.parse(JSON.stringify(Object.fromEntries(out.segments.map((s) => [s.id, s.tracks.map((t) => t.uuid)]))));
    assert.deepEqual(kept, c.kept, c.name);
    for (const s of out.segments) assert.equal(s.trackCount, s.tracks.length, c.name);
  }
});

test('projection copies flags, keeps unknown members and does not touch the document', () => {
  const { V } = loadVisibility();
  const doc = {
    visibilityVersion: 1, moves: { 'old.mp3': 'a' }, filterSchema: 1, extra: 7,
    segments: [
      { id: 'halloween', name: 'H', seasonActive: true, rararodOnly: true,
        tracks: [track('h', { seasonalReleased: true, seasonActive: true, season: 'own' })] },
      { id: 'plain', name: 'P', seasonActive: 'yes', tracks: [track('p', { seasonActive: true })] },
    ],
  };
  const before = JSON.stringify(doc);
  const out = V.project(doc);
  assert.equal(JSON.stringify(doc), before);
  assert.equal(out.extra, 7);
  assert.deepEqual({ ...out.moves }, { 'old.mp3': 'a' });
  const [h, p] = out.segments;
  assert.equal(h.season, 'halloween');
  assert.equal(h.seasonActive, true);
  assert.equal(h.rararodOnly, true);
  assert.equal(h.tracks[0].seasonal, true);
  assert.equal(h.tracks[0].season, 'own');
  assert.equal(h.tracks[0].seasonActive, true);
  assert.equal(p.season, null);
  assert.equal(p.seasonActive, false);
  assert.equal(p.tracks[0].seasonal, false);
  assert.equal(p.tracks[0].seasonActive, true);
  assert.notEqual(p.tracks[0], doc.segments[1].tracks[0]);

  // An older service's flags are not trusted.
  const old = V.project({ segments: [{ id: 's', seasonActive: true, tracks: [track('a', { seasonActive: true })] }] });
  assert.equal(old.segments[0].seasonActive, false);
  assert.equal(old.segments[0].tracks[0].seasonActive, false);
});

test('a document without a segments array is refused', () => {
  const { V } = loadVisibility();
  for (const doc of [null, {}, { segments: {} }, { segments: 'x' }]) {
    assert.throws(() => V.project(doc), /Invalid catalogue/);
  }
});

test('include-seasonal switch: stored value, exact true, storage and change event', () => {
  assert.equal(loadVisibility().V.includesSeasonal(), false);
  assert.equal(loadVisibility({ stored: 'true' }).V.includesSeasonal(), true);
  assert.equal(loadVisibility({ stored: 'TRUE' }).V.includesSeasonal(), false);
  assert.equal(loadVisibility({ stored: '1' }).V.includesSeasonal(), false);

  const { V, store, events } = loadVisibility();
  V.setIncludeSeasonal('true');
  assert.equal(V.includesSeasonal(), false);
  assert.equal(store.get('vlq_include_seasonal_v1'), 'false');
  V.setIncludeSeasonal(true);
  assert.equal(V.includesSeasonal(), true);
  assert.equal(store.get('vlq_include_seasonal_v1'), 'true');
  assert.deepEqual([...events], ['rararod-visibility-change', 'rararod-visibility-change']);
});

test('searchable, available and newTrack follow the switch and season flags', () => {
  const off = loadVisibility().V;
  const on = loadVisibility({ stored: 'true' }).V;
  const plain = { seasonal: false };
  const seasonalIdle = { seasonal: true, seasonActive: false };
  const seasonalLive = { seasonal: true, seasonActive: true };
  const rows = [
    // [track, searchable off, available off, searchable on, available on]
    [null, false, false, false, false],
    [plain, true, true, true, true],
    [seasonalIdle, false, false, true, true],
    [seasonalLive, false, true, true, true],
  ];
  for (const [t, so, ao, sn, an] of rows) {
    assert.equal(off.searchable(t), so);
    assert.equal(off.available(t), ao);
    assert.equal(on.searchable(t), sn);
    assert.equal(on.available(t), an);
  }
  assert.equal(off.newTrack({ id: 's' }, plain), true);
  assert.equal(off.newTrack({ id: 's', hidden: true }, plain), false);
  assert.equal(off.newTrack({ id: 's', season: 'x' }, plain), false);
  assert.equal(off.newTrack({ id: 'halloween' }, plain), false);
  assert.equal(off.newTrack({ id: 's' }, seasonalLive), false);
  assert.equal(off.newTrack({ id: 's' }, { rararodHidden: true }), false);
});

test('card rule: tracks, hidden flag, seasons and the Halloween gate', () => {
  const seg = (extra) => ({ id: 's', tracks: [track('a')], ...extra });
  const rows = [
    { name: 'plain segment', s: seg(), want: [true, true] },
    { name: 'no tracks', s: seg({ tracks: [] }), want: [false, false] },
    { name: 'hidden without season', s: seg({ hidden: true }), want: [false, false] },
    { name: 'season inactive needs the switch', s: seg({ season: 'winter', hidden: true }), want: [false, true] },
    { name: 'season active', s: seg({ season: 'winter', seasonActive: true }), want: [true, true] },
    { name: 'halloween closed gate', s: seg({ id: 'halloween', seasonActive: true }), want: [false, false], gate: false },
    { name: 'halloween open gate', s: seg({ id: 'halloween', seasonActive: true }), want: [true, true], gate: true },
    { name: 'halloween open, season idle', s: seg({ season: 'halloween' }), want: [false, true], gate: true },
    { name: 'halloween without gate module', s: seg({ id: 'halloween', seasonActive: true }), want: [false, false] },
  ];
  for (const r of rows) {
    const off = loadVisibility({ halloween: r.gate }).V;
    const on = loadVisibility({ stored: 'true', halloween: r.gate }).V;
    assert.deepEqual([off.hasCard(r.s), on.hasCard(r.s)], r.want, r.name);
  }
});

test('exports the same object where a module system exists', () => {
  const mod = { exports: {} };
  const ctx = vm.createContext({ module: mod, globalThis: {} });
  vm.runInContext(SOURCE, ctx);
  assert.equal(typeof mod.exports.project, 'function');
  assert.equal(ctx.RararodVisibility, undefined);
});

test('a track\'s absurd duration is unknown and over-long texts are cut for display', () => {
  const V = require('../../web/visibility.js');
  const long = 'T'.repeat(20000);
  const notes = '\u{1F3B5}'.repeat(400);
  const table = [
    // duration given, duration kept
    [1e308, 0], [Infinity, 0], [-5, 0], [NaN, 0], ['200', 200], [200.5, 200.5], [24 * 3600, 24 * 3600], [24 * 3600 + 1, 0], [null, 0],
  ];
  const doc = {
    visibilityVersion: 1,
    segments: [{ id: 's', name: long, tracks: table.map(([duration], i) => ({ uuid: 'u' + i, file: `S/G/${i}.mp3`,
      title: i === 0 ? long : i === 1 ? notes : 'Title', artist: i === 0 ? long : 'A', genre: 'G', duration })) }],
  };
  const cat = V.project(doc);
  table.forEach(([given, want], i) => assert.equal(cat.segments[0].tracks[i].duration, want, `duration ${given}`));
  const first = cat.segments[0].tracks[0];
  assert.equal(first.title, 'T'.repeat(299) + '\u2026');
  assert.equal(first.artist, 'T'.repeat(299) + '\u2026');
  assert.equal(first.file, 'S/G/0.mp3', 'the file, an identity, is never cut');
  assert.equal(cat.segments[0].tracks[1].title, '\u{1F3B5}'.repeat(299) + '\u2026', 'cut on whole characters');
  assert.equal(cat.segments[0].name, 'T'.repeat(299) + '\u2026');
  assert.equal(cat.segments[0].tracks[2].title, 'Title');
  assert.equal(doc.segments[0].tracks[0].duration, 1e308, 'the service\'s document is left as it was');
});
