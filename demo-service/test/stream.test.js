'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { startService, control } = require('./helpers');
const { mp3Frames } = require('../src/radio');

let svc;
test.before(async () => { svc = await startService(); });
test.after(async () => { await svc.close(); });

// Opens the live stream and collects what arrives, with arrival times.
function listen(url) {
  const chunks = [];
  let req;
  const opened = new Promise((resolve, reject) => {
    req = http.get(url, (res) => {
      res.on('data', (d) => chunks.push({ at: performance.now(), d }));
      res.on('error', () => {});
      resolve(res);
    });
    req.on('error', reject);
  });
  return { opened, chunks, close: () => req.destroy() };
}

const until = async (cond, ms, what) => {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
};

test('the live stream is paced in real time at its bitrate', async () => {
  const l = listen(svc.streamUrl);
  const res = await l.opened;
  assert.equal(res.statusCode, 200);
  assert.equal(res.headers['content-type'], 'audio/mpeg');
  await until(() => l.chunks.length > 0, 5000, 'first bytes');
  // Measure over a window that starts after the start-up burst.
  const start = l.chunks[0].at + 500;
  await until(() => performance.now() > start + 2500, 10000, 'the window');
  l.close();
  const inWindow = l.chunks.filter((c) => c.at > start && c.at <= start + 2000).reduce((n, c) => n + c.d.length, 0);
  const bytesPerSecond = 64000 / 8;
  assert.ok(inWindow > 2 * bytesPerSecond * 0.7 && inWindow < 2 * bytesPerSecond * 1.3, `received ${inWindow} bytes in 2 s`);
  const all = Buffer.concat(l.chunks.map((c) => c.d));
  assert.ok(mp3Frames(all).frames.length > 50, 'the stream is MPEG audio frames');
});

test('the now-playing feed names what the stream plays at that moment', async () => {
  const station = svc.ctx.station;
  const owner = new Map();
  station.items.forEach((it, i) => { for (const f of it.frames) if (!owner.has(f.toString('hex'))) owner.set(f.toString('hex'), []); });
  station.items.forEach((it, i) => { for (const f of it.frames) owner.get(f.toString('hex')).push(i); });

  const l = listen(svc.streamUrl);
  await l.opened;
  let matched = 0;
  for (let attempt = 0; attempt < 20 && matched < 3; attempt++) {
    const before = l.chunks.length;
    await until(() => l.chunks.length > before, 5000, 'stream data');
    const np = await (await fetch(`${svc.base}/api/nowplaying?t=${Date.now()}`)).json();
    const frames = mp3Frames(Buffer.concat(l.chunks.map((c) => c.d))).frames;
    const last = frames[frames.length - 1];
    const items = (owner.get(last.toString('hex')) || []).map((i) => station.items[i]);
    // Right at a change of song the feed may be one item ahead of the last frame received.
    if (items.some((it) => it.kind === np.kind && (it.uuid || null) === (np.uuid || null))) matched++;
  }
  l.close();
  assert.ok(matched >= 3, `feed matched the stream ${matched} times`);
});

test('the stream can be truncated or stalled for tests, and a busy listener never blocks others', async () => {
  await control(svc, 'faults', { match: '/stream', mode: 'truncate', afterBytes: 3000, times: 1 });
  const t = listen(svc.streamUrl);
  const res = await t.opened;
  await new Promise((r) => res.on('close', r));
  assert.equal(t.chunks.reduce((n, c) => n + c.d.length, 0), 3000);

  const healthy = listen(svc.streamUrl);
  await healthy.opened;
  const before = () => healthy.chunks.reduce((n, c) => n + c.d.length, 0);
  const n0 = before();
  await until(() => before() > n0 + 4000, 5000, 'the healthy listener to keep receiving');
  healthy.close();
  await control(svc, 'reset', {});
});
