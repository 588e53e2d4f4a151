'use strict';
// The visualiser in headless Chromium: without WebGL the 2D layer alone (record, bass ring,
// logo), the record turning only while playing, the logo alone with the visualiser disabled, a
// zero-sized card, a hidden page, and with WebGL (when the browser has it) the bar passes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openCard, makeStatic, waitFor, holdClock } = require('./card-harness');

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

function noWebGl(page) {
  return page.addInitScript(() => {
    const get = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
      return kind === 'webgl' || kind === 'experimental-webgl' || kind === 'webgl2' ? null : get.call(this, kind, ...rest);
    };
  });
}

async function openViz(t, { webgl = false } = {}) {
  const svc = makeStatic();
  const page = await openCard(browser.context, svc, {
    beforeLoad: async (p) => { await svc.beforeLoad(p); if (!webgl) await noWebGl(p); },
  });
  t.after(() => page.close());
  await waitFor(page, () => typeof _viz !== 'undefined' && !!_viz, null, 'the visualiser set up');
  return page;
}

// Plays (or pauses) as far as the visualiser is concerned, feeding fresh spectrum frames: while
// playing, the last frame is always just now, as from an engine that delivers on time (a feeding
// timer of the test's own would come late under load and let the music seem to stop); once paused,
// the frames stop.
const setPlay = (page, playing, paused) => page.evaluate(([pl, pa]) => {
  isPlaying = pl;
  isPaused = pa;
  engine.fftData.fill(180);
  if (pl && !pa) {
    Object.defineProperty(engine, '_lastFftAt', { configurable: true, get: () => performance.now(), set: () => {} });
  } else {
    Object.defineProperty(engine, '_lastFftAt', { configurable: true, writable: true, value: performance.now() });
  }
}, [playing, paused]);
const frame = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const viz = (page) => page.evaluate(() => ({ angle: _viz.angle, painted: _viz.painted, drawn: _viz.drawn, raf: !!_viz.raf, t: performance.now() }));
const settle = (page, ms) => page.evaluate((m) => new Promise((r) => setTimeout(r, m)), ms);
// The vinyl canvas's alpha at its centre and just inside the record's rim (CSS pixels from the centre).
const alphaAt = (page, dx, dy) => page.evaluate(([x, y]) => {
  const c = document.getElementById('vinyl-canvas');
  const d = window.devicePixelRatio || 1;
  return c.getContext('2d').getImageData(Math.round(c.width / 2 + x * d), Math.round(c.height / 2 + y * d), 1, 1).data[3];
}, [dx, dy]);

test('without WebGL: the console says so, the record turns while playing and stops while paused, the bass ring shows', async (t) => {
  const page = await openViz(t);
  assert.ok(await page.evaluate(() => window.__consoleLines.some((l) => l.text.includes('[VLQ] WebGL unavailable'))));
  await page.evaluate(() => showView('nowplaying'));
  await waitFor(page, () => _viz.drawn && _viz.drawn.record === 'picture', null, 'the record picture drawn');
  assert.deepEqual((await viz(page)).drawn, { bars: 0, bass: true, record: 'picture', logo: false });
  const h = await page.evaluate(() => document.getElementById('vinyl-canvas').getBoundingClientRect().height);
  assert.ok(await alphaAt(page, 0, 0.15 * h) > 200, 'the record covers the card\'s centre');
  assert.equal(await alphaAt(page, 0.45 * h, 0.45 * h), 0, 'nothing outside the ring');
  await waitFor(page, () => !_viz.raf, null, 'the loop at rest while nothing moves');

  await setPlay(page, true, false);
  await waitFor(page, () => _viz.angle > 0.2, null, 'the record turning');
  const s1 = await viz(page);
  await settle(page, 300);
  const s2 = await viz(page);
  // 0.4 turns a second, less when frames come late (each frame's step is capped), never more.
  const most = ((s2.t - s1.t) / 1000) * 0.4 * 2 * Math.PI + 0.26;
  assert.ok(s2.angle > s1.angle && s2.angle - s1.angle < most, `turned ${s2.angle - s1.angle} rad in ${s2.t - s1.t} ms`);

  await setPlay(page, true, true);
  await frame(page);
  const p1 = await viz(page);
  await settle(page, 400);
  const p2 = await viz(page);
  assert.equal(p2.angle, p1.angle, 'the record stands still while paused');
  assert.equal(p2.painted, p1.painted, 'a still picture is not drawn again');

  await setPlay(page, true, false);
  // The angle as first seen turning again (a second look would add the time of the round trip).
  const resumed = await waitFor(page, (a) => _viz.angle > a + 0.1 && _viz.angle, p2.angle, 'turning again from where it stopped');
  assert.ok(resumed - p2.angle < 1.5, `no jump after the pause: ${resumed - p2.angle} rad`);
  await setPlay(page, false, false);
});

test('"Disable visualizer" leaves only the logo, and turning it off restores ring and record', async (t) => {
  const page = await openViz(t);
  await page.evaluate(() => showView('nowplaying'));
  await setPlay(page, true, false);
  await page.evaluate(() => window.vlqApplyAudioSettings({ disable_visualizer: true }));
  await waitFor(page, () => _viz.drawn && _viz.drawn.logo, null, 'the logo');
  assert.deepEqual((await viz(page)).drawn, { bars: 0, bass: false, record: '', logo: true });
  // A frame already asked for may still come; from then on the loop rests.
  await waitFor(page, () => !_viz.raf, null, 'the loop to rest');
  const still = (await viz(page)).painted;
  await settle(page, 300);
  assert.equal((await viz(page)).painted, still, 'the logo is drawn once, not every frame');
  assert.ok(await alphaAt(page, 0, 0) > 0, 'the logo is on the canvas');

  await page.evaluate(() => window.vlqApplyAudioSettings({ disable_visualizer: false }));
  await waitFor(page, () => _viz.drawn && _viz.drawn.record === 'picture' && _viz.drawn.bass, null, 'ring and record back');
  await setPlay(page, false, false);
});

test('a zero-sized card draws nothing and draws once it has a size; a hidden page stops the loop', async (t) => {
  const page = await openViz(t);
  await setPlay(page, true, false);
  await settle(page, 200);
  assert.equal((await viz(page)).painted, 0, 'nothing painted while the view is hidden');
  await page.evaluate(() => showView('nowplaying'));
  await waitFor(page, () => _viz.painted > 0 && _viz.drawn.record === 'picture', null, 'drawn once the card has a size');
  const size = await page.evaluate(() => [document.getElementById('vinyl-canvas').width, document.getElementById('visualizer').width]);
  assert.ok(size[0] > 0 && size[0] === size[1], `both canvases sized: ${size}`);

  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  const hidden = await viz(page);
  await settle(page, 300);
  assert.equal((await viz(page)).painted, hidden.painted, 'no frames while the page is hidden');
  assert.equal((await viz(page)).raf, false);
  await page.evaluate(() => {
    delete document.visibilityState;
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await waitFor(page, (n) => _viz.painted > n + 3, hidden.painted, 'frames again once visible');
  await setPlay(page, false, false);
});

test('a season\'s record picture that fails falls back to the default picture', async (t) => {
  const page = await openViz(t);
  await page.evaluate(() => showView('nowplaying'));
  await waitFor(page, () => _viz.drawn && _viz.drawn.record === 'picture', null, 'the default record');
  await page.evaluate(() => window.__vlqSetVinylArt('seasonal/missing-vinyl.png'));
  await waitFor(page, () => window.__consoleLines.some((l) => l.text.includes('[season] vinyl artwork failed to load, using the default record')),
    null, 'the fallback line');
  assert.equal(await page.evaluate(() => _viz.vinylImg && _viz.vinylImg.src.endsWith('/VLQ-Vinyl.png')), true);
});

test('with WebGL the bars draw their four passes from the spectrum and keep breathing while paused', async (t) => {
  const page = await openViz(t, { webgl: true });
  if (!(await page.evaluate(() => !!_viz.G))) {
    t.skip('this browser has no WebGL');
    return;
  }
  await page.evaluate(() => showView('nowplaying'));
  await setPlay(page, true, false);
  await waitFor(page, () => _viz.drawn && _viz.drawn.bars === 4, null, 'four passes');
  const lit = await page.evaluate(() => {
    // Draw one frame now and read it before the browser presents (and clears) the buffer.
    cancelAnimationFrame(_viz.raf);
    _viz.raf = 0;
    _vizFrame(performance.now());
    const c = document.getElementById('visualizer');
    const gl = _viz.G.gl;
    const px = new Uint8Array(4);
    // Bar 0 points straight up: a point just outside the ring's start.
    const h = c.height;
    gl.readPixels(Math.round(c.width / 2), Math.round(h / 2 + 0.27 * h), 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
    return Array.from(px);
  });
  assert.ok(lit[3] > 0, `a bar is drawn above the record: ${lit}`);
  await setPlay(page, true, true);
  const p = (await viz(page)).painted;
  await waitFor(page, (n) => _viz.painted > n + 5, p, 'the idle bars keep moving while paused');
  await setPlay(page, false, false);
});

test('without a GPU the paused ring breathes on the held clock: twelve frames a second, on its twelfths; playing draws every frame', async (t) => {
  // The clock belongs to the browser context: a browser of its own.
  const own = await launch();
  t.after(() => own.close());
  const svc = makeStatic();
  const page = await openCard(own.context, svc, {
    beforeLoad: async (p) => {
      await svc.beforeLoad(p);
      await p.addInitScript(() => { window.__vlqSoftwareRender = true; });
      await p.clock.install();
    },
  });
  t.after(() => page.close());
  await waitFor(page, () => typeof _viz !== 'undefined' && !!_viz, null, 'the visualiser set up');
  if (!(await page.evaluate(() => !!_viz.G))) {
    t.skip('this browser has no WebGL');
    return;
  }
  await page.evaluate(() => {
    showView('nowplaying');
    window.__vizTimes = [];
    const draw = _vizFrame;
    window._vizFrame = (now) => { window.__vizTimes.push(performance.now()); return draw(now); };
  });
  await waitFor(page, () => _viz.painted > 0 && _viz.cssW > 0, null, 'the card drawn');
  await holdClock(page, 10000);
  const second = async () => {
    await page.evaluate(() => { window.__vizTimes = []; });
    await page.clock.runFor(1000);
    return page.evaluate(() => window.__vizTimes);
  };
  await setPlay(page, true, true);
  await page.clock.runFor(500);  // the last spectrum frame goes stale; a step asked for before the clock stood comes in time
  const paused = await second();
  assert.ok(paused.length >= 11 && paused.length <= 13, `paused: ${paused.length} frames in a second`);
  // Each one in the first display frame after a twelfth, where the held CSS steps fall.
  for (const at of paused) assert.ok(at % (1000 / 12) < 20, `a frame at ${at} ms, ${(at % (1000 / 12)).toFixed(1)} ms past a twelfth`);
  assert.ok(await page.evaluate(() => _viz.drawn.bars > 0), 'the bars are drawn');
  await setPlay(page, true, false);
  const playing = await second();
  assert.ok(playing.length >= 50, `playing: ${playing.length} frames in a second`);
  await setPlay(page, false, false);
  await page.clock.runFor(500);
  const stopped = await second();
  assert.ok(stopped.length >= 11 && stopped.length <= 13, `stopped: ${stopped.length} frames in a second`);
});

test('with WebGL the ring is drawn without multisampling and its quads have soft edges: a pixel the edge halves is half covered', async (t) => {
  const page = await openViz(t, { webgl: true });
  if (!(await page.evaluate(() => !!_viz.G))) {
    t.skip('this browser has no WebGL');
    return;
  }
  const got = await page.evaluate(() => {
    cancelAnimationFrame(_viz.raf);
    _viz.raf = 0;
    const { gl, verts, res } = _viz.G;
    const c = document.getElementById('visualizer');
    c.width = 200;
    c.height = 200;
    gl.viewport(0, 0, 200, 200);
    gl.uniform2f(res, 200, 200);
    gl.disable(gl.BLEND);  // the fragment's own alpha, which is its coverage
    gl.clear(gl.COLOR_BUFFER_BIT);
    // A vertical quad from y 50 to 150, half-width 2 around x 100.5: its sides at 98.5 and 102.5.
    const n = _vizQuad(verts, 0, 100.5, 50, 100.5, 150, 1, 0, 2, 1, 1, 1, 1, 1);
    gl.bufferSubData(gl.ARRAY_BUFFER, 0, verts.subarray(0, n * _VIZ_FLOATS));
    gl.drawArrays(gl.TRIANGLES, 0, n);
    const row = new Uint8Array(200 * 4);
    gl.readPixels(0, 100, 200, 1, gl.RGBA, gl.UNSIGNED_BYTE, row);
    gl.enable(gl.BLEND);
    const alpha = (x) => row[x * 4 + 3];
    return { multisampled: gl.getContextAttributes().antialias, row: [96, 97, 98, 99, 100, 101, 102, 103, 104].map(alpha) };
  });
  assert.equal(got.multisampled, false);
  // Columns 96..104: nothing beyond the padding, half at either side, whole inside.
  const want = [0, 0, 128, 255, 255, 255, 128, 0, 0];
  got.row.forEach((a, i) => assert.ok(Math.abs(a - want[i]) <= 8, `column ${96 + i}: ${a}, want about ${want[i]} (${got.row})`));
});
