'use strict';
// The page's motion in headless Chromium: endless animations move only transform and opacity,
// they all stand still while the window is unseen (the web view's own visibility or the shell's
// report) and under reduced motion, and start again when it is seen; nothing over or under the
// visualiser (repainted every frame) is filtered as it repaints.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launch, openPlayer, waitFor, STATIC } = require('./harness');

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const CATALOG = {
  visibilityVersion: 1,
  segments: [{
    id: 'neon-drift', name: 'Neon Drift',
    tracks: [1, 2, 3].map((n) => ({ uuid: uuid(n), file: `Neon Drift/Synth/A ${n} - S ${n}.mp3`, title: `S ${n}`,
      artist: `A ${n}`, genre: 'Synth', duration: 200 })),
  }],
};

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

async function playing(page) {
  await waitFor(page, () => document.querySelector('#segment-cards .seg-card'), null, 'cards');
  await page.click('#segment-cards .seg-card[data-id="neon-drift"]');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play'), null, 'audio_play');
  await page.evaluate(() => window.__fire('audio-playing', null));
  await waitFor(page, () => document.querySelector('.q-item.current .q-eq'), null, 'the playing row');
}

// The endless animations running now, as [what, playState].
const endless = (page) => page.evaluate(() => document.getAnimations()
  .filter((a) => a.effect && a.effect.getComputedTiming().iterations === Infinity)
  .map((a) => [`${a.effect.target.className}${a.effect.pseudoElement || ''} ${a.animationName}`, a.playState]));

test('every endless animation of the style sheets moves only transform and opacity', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  const found = await page.evaluate(() => {
    const keyframes = new Map();
    const endlessNames = new Set();
    const walk = (rules) => {
      for (const r of rules) {
        if (r instanceof CSSKeyframesRule) keyframes.set(r.name, r);
        else if (r.cssRules && !(r instanceof CSSKeyframesRule)) walk(r.cssRules);
        if (r.style && /infinite/.test(r.style.animation + ' ' + r.style.animationIterationCount)) {
          const names = r.style.animationName || '';
          for (const n of names.split(',')) if (n.trim() && n.trim() !== 'none') endlessNames.add(n.trim());
        }
      }
    };
    for (const sheet of document.styleSheets) {
      let rules = null;
      try { rules = sheet.cssRules; } catch (_) { continue; }  // another origin's sheet (fonts)
      walk(rules);
    }
    const out = {};
    for (const name of endlessNames) {
      const props = new Set();
      for (const kf of (keyframes.get(name) || { cssRules: [] }).cssRules) {
        for (let i = 0; i < kf.style.length; i++) props.add(kf.style[i]);
      }
      out[name] = [...props].filter((p) => p !== 'animation-timing-function').sort();
    }
    return out;
  });
  assert.ok(Object.keys(found).length >= 5, `endless animations found: ${Object.keys(found)}`);
  for (const [name, props] of Object.entries(found)) {
    assert.ok(props.length > 0, `${name} has keyframes`);
    assert.deepEqual(props.filter((p) => p !== 'transform' && p !== 'opacity'), [], `${name} animates ${props}`);
  }
  await page.close();
});

test('animations hold while the window is unseen and go on when it is seen again', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  await playing(page);
  const running = await endless(page);
  assert.ok(running.some(([what]) => /glow-line/.test(what)), `glow lines run: ${JSON.stringify(running)}`);
  assert.ok(running.some(([what]) => /vlq-eq-queue/.test(what)), `the playing row's bars run: ${JSON.stringify(running)}`);
  assert.ok(running.every(([, state]) => state === 'running'));
  // Nothing pulses where it cannot be seen: the player bar's live face is turned away, and its dot
  // pulses once it is turned to the front.
  const liveFace = () => page.evaluate(() => document.getAnimations()
    .filter((a) => a.effect && a.effect.target && a.effect.target.closest('.pb-face-live') &&
      a.effect.getComputedTiming().iterations === Infinity).length);
  assert.equal(await liveFace(), 0);
  await page.evaluate(() => document.querySelector('.pb-flip').classList.add('flipped'));
  assert.equal(await liveFace(), 1);
  await page.evaluate(() => document.querySelector('.pb-flip').classList.remove('flipped'));

  const cases = [
    ['the shell reports the window covered or minimised',
      () => window.__fire('window-visibility', { visible: false }),
      () => window.__fire('window-visibility', { visible: true })],
    ['the web view hides the page',
      () => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
        document.dispatchEvent(new Event('visibilitychange'));
      },
      () => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
        document.dispatchEvent(new Event('visibilitychange'));
      }],
  ];
  for (const [name, hide, show] of cases) {
    await page.evaluate(hide);
    const held = await endless(page);
    assert.ok(held.length >= running.length, name);
    assert.deepEqual(held.filter(([, state]) => state !== 'paused'), [], `${name}: all held`);
    await page.evaluate(show);
    const again = await endless(page);
    assert.deepEqual(again.filter(([, state]) => state !== 'running'), [], `${name}: all running again`);
  }
  await page.close();
});

// Without a GPU every change on screen is a whole rendering pass, so the endless decorations move
// in held steps (about twelve a second) and not at display rate, and all on one clock: each starts
// on a twelfth of a second of the document's timeline and changes only on twelfths after it, so
// their steps fall in the same frames; each still moves through its curve in many small steps.
// Read by setting each animation's clock, 2 ms apart, over its first iteration (at most 3 s).
test('the endless decorations step at most twelve times a second, all on one clock, in many small steps', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  await playing(page);
  await page.evaluate(() => {
    document.querySelector('.pb-flip').classList.add('flipped');  // the live dot pulses
    document.getElementById('xfade-badge').classList.add('active');
  });
  // The bars pause and resume with the music: a resumed bar is back on the clock too.
  await page.evaluate(async () => {
    document.body.classList.add('audio-paused');
    await new Promise((r) => setTimeout(r, 130));
    document.body.classList.remove('audio-paused');
    await new Promise((r) => setTimeout(r, 50));
  });
  const step = 1000 / 12;
  const rates = await page.evaluate(async (STEP) => {
    const decorations = () => document.getAnimations()
      .filter((a) => a.effect && a.effect.getComputedTiming().iterations === Infinity &&
        !/spinner/.test(a.effect.target.className));
    // One that has just started or resumed may wait some frames for its place on the timeline on
    // a busy machine: read once every one has its place.
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    for (let tries = 0; tries < 50; tries++) {
      await Promise.all(decorations().map((a) => a.ready));
      await frame();
      if (decorations().every((a) => a.startTime !== null)) break;
    }
    const endless = decorations();
    // Where each starts on the timeline, read before the sampling below moves its clock.
    const starts = endless.map((a) => a.startTime);
    return endless.map((a, n) => {
      const timing = a.effect.getComputedTiming();
      const span = Math.min(Number(timing.duration), 3000);
      const style = getComputedStyle(a.effect.target, a.effect.pseudoElement || null);
      a.pause();
      const seen = new Set();
      let changes = 0;
      const offClock = [];
      let last = null;
      for (let t = 0; t < span; t += 2) {
        const at = (timing.delay || 0) + t;
        a.currentTime = at;
        const now = `${style.transform}|${style.opacity}`;
        if (last !== null && now !== last) {
          changes++;
          // The change happened after at - 2 and by at: a twelfth must lie there (keyframes are
          // written to a thousandth of a percent: within 0.05 ms of it on a loop of at most 3 s).
          if (Math.floor(at / STEP) === Math.floor((at - 2.05) / STEP)) offClock.push(at);
        }
        last = now;
        seen.add(now);
      }
      a.play();
      const start = starts[n];
      return { what: `${a.effect.target.className}${a.effect.pseudoElement || ''} ${a.animationName}`,
        perSecond: changes / (span / 1000), values: seen.size, offClock: offClock.slice(0, 3),
        startOffClock: start === null ? null : Math.abs(start / STEP - Math.round(start / STEP)) * STEP };
    });
  }, step);
  assert.ok(rates.length >= 5, `endless animations found: ${JSON.stringify(rates)}`);
  for (const r of rates) {
    assert.ok(r.perSecond <= 12.5, `${r.what}: ${r.perSecond.toFixed(1)} changes a second`);
    assert.ok(r.values >= 8, `${r.what}: only ${r.values} values`);
    assert.deepEqual(r.offClock, [], `${r.what}: changes between the twelfths of its own clock`);
    assert.ok(r.startOffClock !== null && r.startOffClock < 0.01,
      `${r.what}: starts ${r.startOffClock} ms off the page's twelfths`);
  }
  await page.close();
});

// The clock as the page keeps it, on made-up animations: one waiting to start or resume has no
// start yet, and is given one even when its place would already fall on a twelfth (left alone it
// would start on whichever frame came next, under load frames later).
test('every running endless animation is put on the twelfths, waiting ones too', () => {
  const { create } = require(path.join(__dirname, '..', '..', 'web', 'motion.js'));
  const STEP = 1000 / 12;
  const anim = (startTime, currentTime, extra = {}) => ({
    startTime, currentTime, playState: 'running', playbackRate: 1,
    effect: { getComputedTiming: () => ({ iterations: extra.iterations ?? Infinity }) }, ...extra,
  });
  const cases = [
    ['running, off the clock', anim(1010, 990), 1000],
    ['running, on the clock', anim(50 * STEP, 990), 50 * STEP],
    ['resuming, would start on a twelfth', anim(null, 1000 - 10 * STEP), 10 * STEP],
    ['resuming, would start off the clock', anim(null, 1000 - 10 * STEP - 20), 10 * STEP],
    ['paused', anim(null, 300, { playState: 'paused' }), null],
    ['played at another rate', anim(1010, 990, { playbackRate: 2 }), 1010],
    ['not endless', anim(1010, 990, { iterations: 3 }), 1010],
  ];
  const doc = { timeline: { currentTime: 1000 }, getAnimations: () => cases.map(([, a]) => a) };
  create(doc, null).alignSteps();
  const ms = (t) => (t === null ? null : Math.round(t * 1000) / 1000);
  for (const [name, a, start] of cases) assert.equal(ms(a.startTime), ms(start), name);
});

test('reduced motion stills the endless decorations', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await playing(page);
  assert.deepEqual((await endless(page)).filter(([what]) => !/spinner/.test(what)), []);
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  assert.ok((await endless(page)).length > 0);
  await page.close();
});

test('the scrubber writes only when its fill moves a pixel or its time a second, and nothing while unseen', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  await playing(page);
  // Progress as from the engine, nine a second, on a 200 s track; count writes to the scrubber.
  const counts = await page.evaluate(async () => {
    const writes = { fill: 0, time: 0 };
    new MutationObserver((m) => { writes.fill += m.length; })
      .observe(document.getElementById('scrub-fill'), { attributes: true, attributeFilter: ['style'] });
    new MutationObserver((m) => { writes.time += m.length; })
      .observe(document.getElementById('time-cur'), { childList: true, characterData: true, subtree: true });
    const started = performance.now();
    const tick = () => window.__fire('audio-progress',
      { track_id: engine._currentTrackUrl, pos: 20 + (performance.now() - started) / 1000, dur: 200 });
    let timer = setInterval(tick, 111);
    const span = (ms) => new Promise((r) => setTimeout(r, ms));
    await span(2000);
    const shown = { ...writes };
    // Under load the timer may come late: the positions follow the time that really passed.
    const shownSeconds = (performance.now() - started) / 1000;
    window.__fire('window-visibility', { visible: false });
    writes.fill = 0;
    writes.time = 0;
    await span(1500);
    const unseen = { ...writes };
    clearInterval(timer);
    timer = null;
    window.__fire('window-visibility', { visible: true });
    const width = document.getElementById('scrub-track').clientWidth * (window.devicePixelRatio || 1);
    return { shown, shownSeconds, unseen, pixelsPerSecond: width / 200 };
  });
  // 2 s of play (more when the page was slow) move the fill about 2 × pixelsPerSecond pixels and
  // the time two seconds.
  assert.ok(counts.shown.fill >= 1, JSON.stringify(counts));
  assert.ok(counts.shown.fill <= counts.shownSeconds * counts.pixelsPerSecond + 4, JSON.stringify(counts));
  assert.ok(counts.shown.time >= 1 && counts.shown.time <= Math.floor(counts.shownSeconds) + 2, JSON.stringify(counts));
  assert.deepEqual(counts.unseen, { fill: 0, time: 0 });
  await page.close();
});

// The visualiser repaints its square of the card every frame, and without a GPU every element under
// or over it is painted again with it: a CSS filter there (the blurred backdrop was one) is computed
// again each frame. The backdrop is blurred once into a plain picture instead; only a picture the page
// may not read (its host allows no cross-origin reading) falls back to the CSS filter.
test('the Now Playing backdrop is a picture blurred once, and nothing over the visualiser is filtered', async () => {
  const picture = fs.readFileSync(path.join(__dirname, '..', '..', 'web', 'VLQ-Vinyl.png'));
  for (const readable of [true, false]) {
    const page = await openPlayer(browser.context, {
      catalog: CATALOG,
      beforeLoad: (p) => p.route(`${STATIC}/track-art/np/**`, (route) => route.fulfill({
        contentType: 'image/png', body: picture,
        headers: { 'access-control-allow-origin': readable ? '*' : 'http://elsewhere.test' },
      })),
    });
    await playing(page);
    await page.evaluate(() => { showView('nowplaying'); _showNpBackdropEntry({ slug: 'neon-drift', npv: 1 }); });
    await waitFor(page, () => document.getElementById('np-bg').classList.contains('on'), null, 'the backdrop shown');
    // The sign-in screen's blur goes once its fade has ended (0.4 s).
    await waitFor(page, () => getComputedStyle(document.getElementById('login-screen')).backdropFilter === 'none',
      null, 'the sign-in screen faded out');
    const seen = await page.evaluate(() => {
      const bg = document.getElementById('np-bg');
      const canvas = bg.querySelector('canvas.np-bg-picture');
      let opaque = 0;
      if (canvas && canvas.width) {
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        for (let i = 3; i < data.length; i += 4) if (data[i] > 0) opaque++;
      }
      const ring = document.getElementById('visualizer').getBoundingClientRect();
      const filtered = Array.from(document.querySelectorAll('*')).filter((el) => {
        const r = el.getBoundingClientRect();
        const overlaps = r.width && r.height && r.left < ring.right && r.right > ring.left &&
          r.top < ring.bottom && r.bottom > ring.top;
        const style = getComputedStyle(el);
        return overlaps && style.display !== 'none' &&
          (style.filter !== 'none' || (style.backdropFilter || 'none') !== 'none');
      }).map((el) => `${el.tagName.toLowerCase()}#${el.id}.${Array.from(el.classList).sort().join('.')}`);
      return { filtered, opaque, canvasShown: !!canvas && getComputedStyle(canvas).display !== 'none',
        backgroundImage: getComputedStyle(bg).backgroundImage };
    });
    if (readable) {
      assert.deepEqual(seen.filtered, [], 'no filter over or under the visualiser');
      assert.ok(seen.canvasShown && seen.opaque > 1000, `the blurred picture drawn: ${JSON.stringify(seen)}`);
      assert.equal(seen.backgroundImage, 'none');
    } else {
      assert.deepEqual(seen.filtered, ['div#np-bg.filtered.np-bg.on'], 'the unreadable picture filtered by CSS');
      assert.equal(seen.canvasShown, false);
      assert.match(seen.backgroundImage, /track-art\/np\/neon-drift/);
    }
    await page.close();
  }
});
