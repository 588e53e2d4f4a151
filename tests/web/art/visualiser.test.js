'use strict';
// The visualiser's pure pieces: the per-bar tables, the idle noise and one frame's bar energies.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPageScript } = require('../load-script');

const { ctx } = loadPageScript('art/visualiser.js', { window: {}, document: {} });
const tables = ctx.vizBarTables();
const close = (a, b, eps = 1e-3) => Math.abs(a - b) < eps;

test('bars read their spectrum ranges, never value 0, and neighbours share a boundary', () => {
  const cases = [[0, 1, 1], [1, 1, 1], [2, 1, 2], [8, 7, 9], [32, 48, 50], [63, 124, 127]];
  for (const [i, lo, hi] of cases) assert.deepEqual([tables.lo[i], tables.hi[i]], [lo, hi], `bar ${i}`);
  for (let i = 0; i < 64; i++) {
    assert.ok(tables.lo[i] >= 1 && tables.hi[i] >= tables.lo[i] && tables.hi[i] <= 127, `bar ${i}`);
    if (i > 0) assert.ok(tables.lo[i] <= tables.hi[i - 1] + 1 && tables.lo[i] >= tables.lo[i - 1], `bar ${i} follows ${i - 1}`);
  }
  // A spectrum with only the DC term moves no bar.
  const dc = new Uint8Array(128);
  dc[0] = 255;
  const state = ctx.vizNewBarState();
  for (let f = 0; f < 20; f++) ctx.vizBarEnergies(state, tables, dc, true, f / 60);
  assert.ok(state.smooth.every((e) => e === 0));
});

test('bar colours: blue up to bar 29, orange from bar 34, a blend between; angles start straight up', () => {
  for (let i = 0; i < 64; i++) {
    const rgb = [tables.r[i], tables.g[i], tables.b[i]];
    if (i <= 29) assert.ok(close(rgb[0], 0) && close(rgb[1], 0.667) && close(rgb[2], 1), `bar ${i} blue: ${rgb}`);
    else if (i >= 34) assert.ok(close(rgb[0], 1) && close(rgb[1], 0.478) && close(rgb[2], 0), `bar ${i} orange: ${rgb}`);
    else {
      assert.ok(rgb[0] > 0 && rgb[0] < 1 && rgb[0] > tables.r[i - 1], `bar ${i} blends: ${rgb}`);
      assert.ok(close(rgb[1], 0.667 - 0.189 * rgb[0]) && close(rgb[2], 1 - rgb[0]));
    }
  }
  assert.ok(close(tables.angle[0], -Math.PI / 2) && close(tables.angle[16], 0) && close(tables.angle[32], Math.PI / 2));
});

test('energies: a spectrum at most 10 is gated to nothing; a loud one fills the bars', () => {
  const quiet = new Uint8Array(128).fill(10);
  const loud = new Uint8Array(128).fill(200);
  const state = ctx.vizNewBarState();
  for (let f = 0; f < 60; f++) ctx.vizBarEnergies(state, tables, loud, true, f / 60);
  assert.ok(state.smooth.every((e) => e > 0.99), `loud: min ${Math.min(...state.smooth)}`);
  // The peak follows the loudest level, so the normalised energy of a steady loud frame is 1.
  assert.ok(close(state.peak[0], 200 / 255, 1e-2) && state.peak[63] === 1);
  for (let f = 0; f < 60; f++) ctx.vizBarEnergies(state, tables, quiet, true, f / 60);
  assert.ok(state.smooth.every((e) => e < 0.01), `quiet: max ${Math.max(...state.smooth)}`);
  assert.ok(state.peak.every((p) => p >= 0.22), 'the peak keeps its floor');
  // One frame: smoothing moves 15 % of the way.
  const fresh = ctx.vizNewBarState();
  ctx.vizBarEnergies(fresh, tables, loud, true, 0);
  assert.ok(close(fresh.smooth[10], 0.15));
  assert.ok(close(ctx.vizBass(loud), Math.pow(200 / 255, 1.5)) && ctx.vizBass(new Uint8Array(128)) === 0);
});

test('the idle noise is smooth, in range and the same for the same time', () => {
  const run = (t) => { const s = ctx.vizNewBarState(); return Array.from(ctx.vizBarEnergies(s, tables, null, false, t)); };
  assert.deepEqual(run(12.5), run(12.5));
  assert.notDeepEqual(run(12.5), run(13.5));
  for (let x = 0; x < 20; x += 0.37) {
    const v = ctx.vizFbm(x);
    assert.ok(v >= 0 && v <= 0.875, `fbm(${x}) = ${v}`);
    assert.ok(Math.abs(ctx.vizFbm(x + 1e-4) - v) < 1e-2, 'continuous');
  }
  assert.ok(close(ctx.vizHash(0), (Math.sin(311.7) * 43758.5453) % 1 + (Math.sin(311.7) * 43758.5453 < 0 ? 1 : 0), 1e-6));
});

test('the breathing drawn on the held clock stands where it stands at display rate', () => {
  // Display rate: one step a frame. Held: a step every fifth frame, catching up on those between.
  const every = ctx.vizNewBarState();
  const held = ctx.vizNewBarState();
  const t0 = 40;
  ctx.vizBreathe(every, tables, 0, t0);
  ctx.vizBreathe(held, tables, 0, t0);
  for (let f = 1; f <= 60; f++) {
    ctx.vizBreathe(every, tables, t0 + (f - 1) / 60, t0 + f / 60);
    if (f % 5 === 0) ctx.vizBreathe(held, tables, t0 + (f - 5) / 60, t0 + f / 60);
    if (f % 5 === 0) assert.deepEqual(Array.from(held.smooth), Array.from(every.smooth), `frame ${f}`);
  }
  // A first step (nothing before it) is one frame; a long rest catches up on at most 0.1 s of frames.
  const first = ctx.vizNewBarState();
  ctx.vizBreathe(first, tables, 0, t0);
  assert.deepEqual(Array.from(first.smooth), Array.from(ctx.vizBarEnergies(ctx.vizNewBarState(), tables, null, false, t0)));
  const rested = ctx.vizNewBarState();
  ctx.vizBreathe(rested, tables, t0, t0 + 30);
  const six = ctx.vizNewBarState();
  for (let k = 5; k >= 0; k--) ctx.vizBarEnergies(six, tables, null, false, t0 + 30 - k / 60);
  assert.deepEqual(Array.from(rested.smooth), Array.from(six.smooth));
});
