'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { generate, isComplete } = require('../src/generate');
const plan = require('../src/plan');
const { mp3Frames } = require('../src/radio');

function filesOf(dir) {
  const out = {};
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const full = path.join(d, e.name);
      if (e.isDirectory()) walk(full);
      else if (e.name !== 'complete.json') out[path.relative(dir, full)] = fs.readFileSync(full);
    }
  };
  walk(dir);
  return out;
}

test('the same seed gives the same catalogue, byte for byte; another seed another one', async () => {
  const a = fs.mkdtempSync(path.join(os.tmpdir(), 'vlq-demo-gen-a-'));
  const b = fs.mkdtempSync(path.join(os.tmpdir(), 'vlq-demo-gen-b-'));
  try {
    await Promise.all([generate({ dataDir: a, seed: 's1', trackSeconds: 1, images: false }), generate({ dataDir: b, seed: 's1', trackSeconds: 1, images: false })]);
    assert.ok(isComplete(a, { seed: 's1', trackSeconds: 1 }));
    assert.ok(!isComplete(a, { seed: 's2', trackSeconds: 1 }));
    const fa = filesOf(path.join(a, 'catalog'));
    const fb = filesOf(path.join(b, 'catalog'));
    assert.deepEqual(Object.keys(fa).sort(), Object.keys(fb).sort());
    for (const k of Object.keys(fa)) assert.ok(fa[k].equals(fb[k]), k);
    // Every audio file is MPEG-1 Layer III at 44.1 kHz.
    const mp3 = Object.keys(fa).filter((k) => k.endsWith('.mp3'));
    assert.equal(mp3.length, plan.buildPlan('s1').audio.length);
    for (const k of mp3) assert.equal(mp3Frames(fa[k]).sampleRate, 44100, k);
  } finally {
    fs.rmSync(a, { recursive: true, force: true });
    fs.rmSync(b, { recursive: true, force: true });
  }
  assert.deepEqual(plan.buildPlan('s1'), plan.buildPlan('s1'));
  assert.notDeepEqual(plan.catalogDocument(plan.buildPlan('s1')), plan.catalogDocument(plan.buildPlan('s2')));
});

test('the full catalogue has the variety the page must handle', () => {
  const p = plan.buildPlan('velquist-demo');
  const doc = plan.catalogDocument(p);
  const tracks = doc.segments.flatMap((s) => s.tracks);
  assert.ok(doc.segments.length >= 8);
  assert.ok(tracks.length >= 38 && tracks.length <= 50);
  for (const t of tracks) assert.ok(t.duration >= 20 && t.duration <= 60, `${t.title} ${t.duration}`);
  const distinct = new Set(p.audio.filter((x) => !x.id.startsWith('j-')).map((x) => x.tone.freqs.join(',')));
  assert.equal(distinct.size, p.audio.filter((x) => !x.id.startsWith('j-')).length, 'every track sounds different');
  const total = p.audio.reduce((n, x) => n + x.duration, 0) * (64000 / 8);
  assert.ok(total < 12 * 1024 * 1024, `about ${Math.round(total / 1e6)} MB of audio`);
});

test('seasonal pictures: one transparent PNG per slot of the page\'s slot table, at its export size', async () => {
  const { seasonalPictures, SLOTS } = require('../src/seasonal-art');
  const { execFileSync } = require('node:child_process');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlq-demo-season-'));
  try {
    const pictures = seasonalPictures(dir);
    assert.equal(pictures.length, 20);
    for (const [, args] of pictures) execFileSync(fs.existsSync('/usr/bin/convert') ? '/usr/bin/convert' : 'convert', args);
    const sizes = execFileSync('identify', ['-format', '%f %w %h %A\n', ...pictures.map(([file]) => file)], { encoding: 'utf8' })
      .trim().split('\n').map((l) => l.split(' '));
    for (const slot of SLOTS.slots) {
      const [, w, h, alpha] = sizes.find(([name]) => name === `${slot.id}.png`);
      assert.deepEqual([Number(w), Number(h)], slot.exportSize, slot.id);
      assert.match(alpha, /True|Blend/, `${slot.id} has transparency`);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  // The published winter event names every picture, with a version query.
  const winter = plan.seasonalDocument(plan.buildPlan('s1')).events.find((e) => e.slug === 'winter');
  assert.equal(winter.mode, 'off', 'no event runs by default');
  assert.deepEqual(Object.keys(winter.art), SLOTS.slots.map((s) => s.id));
  for (const [slot, file] of Object.entries(winter.art)) assert.match(file, new RegExp(`^${slot}\\.png\\?v=[0-9a-z]+$`));
});
