'use strict';
// The seasonal skin's pure rules, each page file alone in a vm: the date window, the choice of
// event (the Halloween gate included), the change signature, colours, picture addresses, the
// greeting pick, and the particle settings and step.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPageScript } = require('../load-script');
const slots = require('../../../web/season/slots.js');

function seasonal(globals = {}) {
  return loadPageScript('season/seasonal.js', {
    window: {}, CONFIG: { staticBase: 'https://static.test' }, VLQSeasonSlots: slots, ...globals,
  }).ctx;
}
const at = (y, mo, d, h = 0, mi = 0, s = 0, ms = 0) => new Date(y, mo - 1, d, h, mi, s, ms);

test('the slot table: version 2, twenty slots, size variables only for sized slots', () => {
  assert.equal(slots.version, 2);
  assert.equal(slots.slots.length, 20);
  assert.deepEqual(slots.slots.filter((s) => s.size).map((s) => s.id), ['play', 'pause', 'next', 'prev', 'like', 'liked',
    'playerbar-left', 'playerbar-right', 'deco-sidebar', 'deco-browse', 'deco-card-3', 'deco-card-4', 'deco-nowplaying']);
  assert.deepEqual(slots.slots.find((s) => s.id === 'logo').exportSize, [1024, 176]);
  assert.ok(slots.slots.every((s) => s.fit === 'contain' && s.compact === 'hidden' && s.views.length && s.safe));
});

test('date window: wraps the new year, both bounds inclusive, missing bounds inactive', () => {
  const ctx = seasonal();
  const newYear = { start: { month: 12, day: 31 }, end: { month: 1, day: 1 } };
  const timed = { start: { month: 3, day: 10, time: '08:30:00' }, end: { month: 3, day: 12, time: '18:00:00' } };
  const plain = { start: { month: 3, day: 10 }, end: { month: 3, day: 12 } };
  const cases = [
    ['31 Dec', newYear, at(2026, 12, 31, 10), true],
    ['1 Jan, last second', newYear, at(2027, 1, 1, 23, 59, 59, 500), true],
    ['2 Jan', newYear, at(2027, 1, 2, 0, 0, 0), false],
    ['30 Dec', newYear, at(2026, 12, 30, 23, 59, 59), false],
    ['timed start exactly', timed, at(2026, 3, 10, 8, 30, 0), true],
    ['a second before the timed start', timed, at(2026, 3, 10, 8, 29, 59), false],
    ['timed end exactly', timed, at(2026, 3, 12, 18, 0, 0), true],
    ['a second after the timed end', timed, at(2026, 3, 12, 18, 0, 1), false],
    ['untimed start at midnight', plain, at(2026, 3, 10, 0, 0, 0), true],
    ['the day before', plain, at(2026, 3, 9, 23, 59, 59), false],
    ['untimed end at 23:59:59', plain, at(2026, 3, 12, 23, 59, 59), true],
    ['the day after', plain, at(2026, 3, 13, 0, 0, 0), false],
    ['no start', { end: { month: 12, day: 31 } }, at(2026, 6, 1), false],
    ['no end', { start: { month: 1, day: 1 } }, at(2026, 6, 1), false],
    ['unreadable month', { start: { month: 'x', day: 1 }, end: { month: 12, day: 31 } }, at(2026, 6, 1), false],
    ['unreadable time parts count as 0', { start: { month: 6, day: 1, time: 'aa:05' }, end: { month: 6, day: 1, time: '00:10:bb' } }, at(2026, 6, 1, 0, 7), true],
  ];
  for (const [name, ev, now, want] of cases) assert.equal(ctx.seasonWindowActive(ev, now), want, name);
});

test('choice of event: first match wins; off, unknown modes and slugless entries never match; Halloween follows the gate', () => {
  const gate = { open: false, isActive() { return this.open; } };
  const ctx = seasonal({ HalloweenLaunch: gate });
  const now = at(2026, 7, 15, 12);
  const july = { start: { month: 7, day: 1 }, end: { month: 7, day: 31 } };
  const doc = (...events) => ({ events });
  const cases = [
    ['first of two matches', doc({ slug: 'a', mode: 'on' }, { slug: 'b', mode: 'on' }), 'a'],
    ['scheduled inside its window', doc({ slug: 'out', mode: 'scheduled', start: { month: 1, day: 1 }, end: { month: 1, day: 2 } }, { slug: 'summer', mode: 'scheduled', ...july }), 'summer'],
    ['off never matches', doc({ slug: 'x', mode: 'off', ...july }), null],
    ['unknown mode never matches', doc({ slug: 'x', mode: 'always', ...july }), null],
    ['an entry without slug is skipped', doc({ mode: 'on' }, { slug: '', mode: 'on' }, { slug: 'c', mode: 'on' }), 'c'],
    ['halloween while the gate is shut', doc({ slug: 'Halloween', mode: 'on' }, { slug: 'later', mode: 'on' }), 'later'],
    ['no document', null, null],
    ['no events list', { events: 'nope' }, null],
  ];
  for (const [name, d, want] of cases) {
    const ev = ctx.resolveSeason(d, now);
    assert.equal(ev ? ev.slug : null, want, name);
  }
  gate.open = true;
  // Open gate: a scheduled Halloween event shows whatever its dates say; off still never does.
  assert.equal(ctx.resolveSeason(doc({ slug: 'halloween', mode: 'scheduled', start: { month: 10, day: 1 }, end: { month: 10, day: 31 } }), now).slug, 'halloween');
  assert.equal(ctx.resolveSeason(doc({ slug: 'HALLOWEEN', mode: 'on' }), now).slug, 'HALLOWEEN');
  assert.equal(ctx.resolveSeason(doc({ slug: 'halloween', mode: 'off' }), now), null);
  // Without the gate module, or with one that fails, Halloween never runs.
  assert.equal(seasonal().resolveSeason(doc({ slug: 'halloween', mode: 'on' }), now), null);
  const broken = seasonal({ HalloweenLaunch: { isActive() { throw new Error('x'); } } });
  assert.equal(broken.resolveSeason(doc({ slug: 'halloween', mode: 'on' }), now), null);
});

test('signature: a new picture query changes it while the slug stays; switches and document fields count', () => {
  const ctx = seasonal();
  const ev = { slug: 'winter', art: { play: 'play.png?v=1' }, messages: ['hi'] };
  const next = { ...ev, art: { play: 'play.png?v=2' } };
  assert.notEqual(ctx.seasonSignature(ev), ctx.seasonSignature(next));
  assert.equal(ctx.seasonSignature(ev), ctx.seasonSignature({ ...ev }));
  assert.equal(ctx.seasonSignature(null), 'none');
  const doc = { events: [ev], defaultMessages: ['x'] };
  const base = ctx.seasonFullSignature(doc, ev, false, false, 1);
  assert.notEqual(base, ctx.seasonFullSignature(doc, ev, true, false, 1));
  assert.notEqual(base, ctx.seasonFullSignature(doc, ev, false, true, 1));
  assert.notEqual(base, ctx.seasonFullSignature(doc, ev, false, false, 1.6));
  assert.notEqual(base, ctx.seasonFullSignature({ ...doc, baseUrl: 'https://cdn.test/' }, ev, false, false, 1));
});

test('colours: hex of 3 to 8 digits and rgb()/rgba() pass; anything else is refused', () => {
  const ctx = seasonal();
  const cases = [
    ['#fff', true], ['  #9BD7FF ', true], ['#12345678', true], ['#12', false], ['#123456789', false],
    ['rgb(10, 20, 30)', true], ['rgba(10,20,30,.5)', true], ['RGB(10%, 20%, 30%)', true],
    ['url(https://evil.test/x.png)', false], ['red', false], ['rgb(1,2,3);x:url(a)', false],
    ['#fff; background: url(x)', false], [42, false], [null, false],
  ];
  for (const [value, want] of cases) assert.equal(ctx.seasonColorOk(value), want, JSON.stringify(value));
});

test('picture addresses: only http(s) after resolving against the base; written escaped in url()', () => {
  const ctx = seasonal();
  const ev = (file) => ({ slug: 's', art: { play: file } });
  const cdn = { baseUrl: 'https://cdn.test/seasonal/' };
  const cases = [
    ['the default base', ev('play.png?v=3'), null, 'https://static.test/seasonal/play.png?v=3'],
    ['the document base', ev('play.png'), cdn, 'https://cdn.test/seasonal/play.png'],
    ['a quote and bracket in the file stay inside the address', ev('a.png")'), cdn, 'https://cdn.test/seasonal/a.png%22)'],
    ['javascript: is refused', ev('javascript:alert(1)'), cdn, ''],
    ['data: is refused', ev('data:image/png;base64,AAAA'), cdn, ''],
    ['a base holding ") is refused', ev('play.png'), { baseUrl: 'x"); background: url("https://evil.test/' }, ''],
    ['a javascript: base is refused', ev('play.png'), { baseUrl: 'javascript:alert(1)//' }, ''],
    ['no picture for the slot', { slug: 's', art: {} }, cdn, ''],
    ['a file that is not text', ev({ src: 'x' }), cdn, ''],
  ];
  for (const [name, e, doc, want] of cases) assert.equal(ctx.seasonArtUrl(e, 'play', doc), want, name);
  assert.equal(ctx.seasonArtUrl({ slug: 's', art: {} }, 'constructor', cdn), '', 'no prototype member');
  assert.equal(ctx.seasonCssUrl('https://h.test/a"b\\c\nd'), 'url("https://h.test/a\\"b\\\\c\\a d")');
});

test('greeting: the event\'s lines, else the default lines, trimmed; the seed picks one for the launch', () => {
  const ctx = seasonal();
  const doc = { defaultMessages: ['  default one ', '', 7, 'default two'] };
  assert.equal(ctx.seasonGreetingLine({ messages: ['a', ' b '] }, doc, 3), 'b');
  assert.equal(ctx.seasonGreetingLine({ messages: [' ', null] }, doc, 0), 'default one');
  assert.equal(ctx.seasonGreetingLine(null, doc, 5), 'default two');
  assert.equal(ctx.seasonGreetingLine(null, { defaultMessages: [] }, 5), '');
  assert.equal(ctx.seasonGreetingLine(null, null, 5), '');
});

test('particle settings are normalised and clamped, and the count follows the intensity', () => {
  const { ctx } = loadPageScript('season/effects.js', { window: {} });
  const count = (fx, k) => { const s = ctx.seasonFxSettings(fx, k); return s ? s.count : 0; };
  assert.equal(count({ amount: 1000 }, 1.6), 400, 'Heavy never exceeds 400');
  assert.equal(count({ amount: '50' }, 0.6), 30, 'a number as text, Light');
  for (const [k, want] of [[0.6, 72], [1, 120], [1.6, 192]]) assert.equal(count({}, k), want, `default at ${k}`);
  assert.equal(count({ amount: 'lots' }, 1), 120, 'not a number: the default');
  assert.equal(count({ amount: Infinity }, 1), 120, 'not finite: the default');
  assert.equal(count({ amount: 0 }, 1), 0);
  assert.equal(ctx.seasonFxSettings({ enabled: false }, 1), null);
  assert.equal(ctx.seasonFxSettings(null, 1), null);
  const s = ctx.seasonFxSettings({ direction: 'sideways', speedMin: 0, speedMax: 1e6, sizeMin: -3, sizeMax: '500',
    spin: 'wild', sway: 'huge', opacityMin: -1, opacityMax: 2, flicker: 'yes' }, 1);
  // Radii up to 200 px: the particles may cover a quarter of the normal window, so 4 of them.
  assert.deepEqual({ ...s }, { dir: 'down', speedMin: 1, speedMax: 600, sizeMin: 1, sizeMax: 200, count: 4,
    spin: 0, sway: 14, opacityMin: 0, opacityMax: 1, flicker: false });
  const t = ctx.seasonFxSettings({ direction: 'left', spin: 'fast', sway: 'none', flicker: true }, 1);
  assert.deepEqual([t.dir, t.spin, t.sway, t.flicker], ['left', 2.4, 0, true]);
  assert.equal(ctx.seasonFxSettings({ spin: 'toString' }, 1).spin, 0, 'no prototype member');
});

test('hostile effect numbers are bounded: nothing non-finite, and the particles never cover the window', () => {
  const { ctx } = loadPageScript('season/effects.js', { window: {} });
  const AREA = 1120 * 720;
  // The expected area of the discs, as a share of the window.
  const cover = (s) => s.count * Math.PI * (s.sizeMin ** 2 + s.sizeMin * s.sizeMax + s.sizeMax ** 2) / 3 / AREA;
  const table = [
    // fx, intensity, what must hold besides the bounds
    [{ amount: 1e308, sizeMax: 1e9 }, 1.6, { sizeMax: 200 }],
    [{ amount: 1e308, sizeMin: 1e308, sizeMax: 1e308 }, 1, { sizeMin: 200, sizeMax: 200, count: 1 }],
    [{ amount: 400, sizeMin: 60, sizeMax: 60 }, 1, { count: 17 }],
    [{ amount: -Infinity, sizeMax: NaN, speedMax: Infinity, opacityMax: -Infinity }, 1,
      { count: 120, sizeMax: 6, speedMax: 55, opacityMax: 0.95 }],
    [{ amount: '1e400', speedMin: '-1e308', opacityMin: '1e308' }, 1, { count: 120, speedMin: 1, opacityMin: 1 }],
    [{}, 1.6, { count: 192, sizeMin: 2, sizeMax: 6 }],
  ];
  for (const [fx, k, want] of table) {
    const s = ctx.seasonFxSettings(fx, k, AREA);
    const name = JSON.stringify(fx);
    for (const key of ['speedMin', 'speedMax', 'sizeMin', 'sizeMax', 'opacityMin', 'opacityMax', 'count']) {
      assert.ok(Number.isFinite(s[key]), `${name}: ${key} finite`);
    }
    assert.ok(s.count >= 1 && s.count <= 400, `${name}: count ${s.count}`);
    assert.ok(s.sizeMin >= 1 && s.sizeMax <= 200 && s.speedMin >= 1 && s.speedMax <= 600, name);
    assert.ok(cover(s) <= 0.25, `${name}: covers ${cover(s)}`);
    for (const [key, value] of Object.entries(want)) assert.equal(s[key], value, `${name}: ${key}`);
  }
  // A smaller window takes fewer large particles; a hostile intensity counts as 1.
  assert.equal(ctx.seasonFxSettings({ sizeMin: 60, sizeMax: 60, amount: 400 }, 1, 560 * 360).count, 4);
  assert.equal(ctx.seasonFxSettings({}, Infinity, AREA).count, 120);
});

test('a particle that leaves the window by more than twice its size re-enters at the opposite edge', () => {
  const { ctx } = loadPageScript('season/effects.js', { window: {} });
  const W = 800;
  const H = 600;
  const settings = (dir) => ({ dir, sway: 0 });
  const rand = () => 0.25;
  const cases = [
    ['down', { x: 10, y: H + 7, size: 3, speed: 100 }, { x: 200, y: -6 }],
    ['up', { x: 10, y: -7, size: 3, speed: 100 }, { x: 200, y: H + 6 }],
    ['right', { x: W + 7, y: 10, size: 3, speed: 100 }, { x: -6, y: 150 }],
    ['left', { x: -7, y: 10, size: 3, speed: 100 }, { x: W + 6, y: 150 }],
  ];
  for (const [dir, p, want] of cases) {
    const part = { angle: 0, spin: 0, phase: 0, ...p };
    ctx.seasonFxStep([part], settings(dir), 0.001, 0, W, H, rand);
    assert.deepEqual({ x: Math.round(part.x), y: Math.round(part.y) }, want, dir);
  }
  // Inside the margin it keeps going; it moves by speed × dt along its direction.
  const p = { x: 10, y: H + 5, size: 3, speed: 100, angle: 0, spin: 1, phase: 0 };
  ctx.seasonFxStep([p], settings('down'), 0.005, 0, W, H, rand);
  assert.deepEqual([p.x, Math.round(p.y * 10) / 10, p.angle], [10, H + 5.5, 0.005]);
});
