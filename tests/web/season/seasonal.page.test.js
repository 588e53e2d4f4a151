'use strict';
// The seasonal skin in headless Chromium with the page's real scripts: the skin's attributes,
// variables, logo and greeting; artwork switched off; card stickers and the grid's width; the
// greeting's scroll; a hostile base address; a static host that never answers; the particles and
// the like burst.
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPlayer, waitFor, holdClock, STATIC } = require('../harness');

const PICTURE = fs.readFileSync(path.join(__dirname, '../../../web/logo.png'));
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const NAMES = ['Neon Drive', 'Night Shift', 'Deep Focus', 'Chill Hop'];
const CATALOG = {
  visibilityVersion: 1,
  segments: NAMES.map((name, i) => ({ id: `seg-${i}`, name, tracks: [1, 2].map((n) => ({
    uuid: uuid(i * 10 + n), file: `${name}/Synth/${n}.mp3`, title: `Song ${i}-${n}`, artist: `Artist ${n}`,
    genre: 'Synth', duration: 200,
  })) })),
};
const WINTER = {
  slug: 'winter',
  mode: 'on',
  art: {
    play: 'play.png?v=1', pause: 'pause.png?v=1', logo: 'logo.png?v=1', 'deco-card-3': 'card3.png',
    'deco-card-4': 'card4.png', 'particle-1': 'p1.png', 'vinyl-label': 'vinyl.png',
  },
  colors: { 'scrub-fill': '#9bd7ff', 'scrub-thumb': 'rgb(255, 255, 255)', 'scrub-track': 'url(https://evil.test/x.png)' },
  messages: ['Stay warm out there.'],
  fx: { amount: 100 },
};
const doc = (...events) => ({ events, defaultMessages: [] });

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

// The player with the static host's seasonal folder: `svc.doc` is served as the document (404
// when null), `svc.hang` holds every document request unanswered, pictures load.
// A page with a fake clock gets a browser of its own: the clock belongs to the whole context.
async function openSeason(t, seasonDoc, { clock = false, init = null } = {}) {
  const svc = { doc: seasonDoc, hang: false, requests: 0 };
  let own = null;
  if (clock) {
    own = await launch();
    t.after(() => own.close());
  }
  const page = await openPlayer((own || browser).context, {
    catalog: CATALOG,
    beforeLoad: async (p) => {
      await p.route(/^https:\/\/fonts\.(googleapis|gstatic)\.com\//, (route) => route.abort());
      await p.route(`${STATIC}/seasonal/**`, (route) => {
        const name = new URL(route.request().url()).pathname;
        if (name === '/seasonal/seasonal.json') {
          svc.requests += 1;
          if (svc.hang) return undefined;
          if (!svc.doc) return route.fulfill({ status: 404, body: '' });
          return route.fulfill({ contentType: 'application/json', body: JSON.stringify(svc.doc) });
        }
        return route.fulfill({ contentType: 'image/png', body: PICTURE });
      });
      if (init) await p.addInitScript(init);
      if (clock) await p.clock.install();
    },
  });
  t.after(() => page.close());
  page.__season = svc;
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card:not(.seg-card-custom)').length === 5, null, 'the cards');
  return page;
}

// Waits for a condition on the test's side (requests reach the routes a little after the page
// sends them).
async function until(fn, what, timeout = 5000) {
  const end = Date.now() + timeout;
  while (!fn()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Serves a new document and runs one poll to its end.
async function publish(page, seasonDoc) {
  page.__season.doc = seasonDoc;
  await page.evaluate(() => _seasonPoll(false));
}

const skin = (page) => page.evaluate(() => {
  const root = getComputedStyle(document.documentElement);
  const v = (n) => root.getPropertyValue('--season-' + n).trim();
  const greeting = document.getElementById('tb-season-msg');
  return {
    season: document.body.getAttribute('data-season'),
    slots: document.body.getAttribute('data-season-slots'),
    layout: document.body.getAttribute('data-playerbar-layout'),
    play: v('play'), logoVar: v('logo'), particleVar: v('particle-1'),
    fill: v('scrub-fill'), thumb: v('scrub-thumb'), track: v('scrub-track'),
    fillColour: getComputedStyle(document.getElementById('scrub-fill')).backgroundColor,
    logo: document.getElementById('tb-logo-img').getAttribute('src'),
    loginLogo: document.getElementById('login-logo-img').getAttribute('src'),
    greeting: greeting.classList.contains('hidden') ? null : greeting.textContent,
    particles: _fx.particles.length,
    record: typeof _viz !== 'undefined' && _viz ? _viz.vinylWanted : null,
    stickers: Array.from(document.querySelectorAll('#segment-cards .card-deco'), (d) => d.dataset.deco),
  };
});

test('an event dresses the page; artwork off keeps only its greeting and particles; no event is the normal look', async (t) => {
  const page = await openSeason(t, doc(WINTER));
  await waitFor(page, () => document.body.dataset.season === 'winter', null, 'the winter skin');
  assert.deepEqual(await skin(page), {
    season: 'winter', slots: 'play pause logo deco-card-3 deco-card-4 particle-1 vinyl-label', layout: 'cover',
    play: 'url("http://static.test/seasonal/play.png?v=1")', logoVar: '', particleVar: '',
    fill: '#9bd7ff', thumb: 'rgb(255, 255, 255)', track: '', fillColour: 'rgb(155, 215, 255)',
    logo: 'http://static.test/seasonal/logo.png?v=1', loginLogo: 'http://static.test/seasonal/logo.png?v=1',
    greeting: 'Stay warm out there.', particles: 100, record: 'http://static.test/seasonal/vinyl.png', stickers: ['3', '4'],
  });
  assert.deepEqual(await page.evaluate(() => {
    const btn = document.getElementById('btn-play');
    return [getComputedStyle(btn).backgroundImage, getComputedStyle(btn.querySelector('svg')).visibility];
  }), ['url("http://static.test/seasonal/play.png?v=1")', 'hidden']);
  assert.ok(await page.evaluate(() => window.__consoleLines.some((l) => l.text === '[season] active: winter')));
  // The particle canvas lies over the app but under a dialog of the same level.
  assert.deepEqual(await page.evaluate(() => {
    const fx = document.getElementById('season-fx');
    const dialog = document.querySelector('.modal-overlay');
    return [getComputedStyle(fx).zIndex, getComputedStyle(dialog).zIndex,
      !!(fx.compareDocumentPosition(dialog) & Node.DOCUMENT_POSITION_FOLLOWING)];
  }), ['900', '900', true]);

  await page.evaluate(() => window.vlqApplyAudioSettings({ season_art_off: true }));
  assert.deepEqual(await skin(page), {
    season: null, slots: null, layout: null, play: '', logoVar: '', particleVar: '', fill: '', thumb: '', track: '',
    fillColour: 'rgba(0, 0, 0, 0)', logo: 'titlebar-logo.png', loginLogo: 'titlebar-logo.png',
    greeting: 'Stay warm out there.', particles: 100, record: 'VLQ-Vinyl.png', stickers: [],
  });
  assert.ok(await page.evaluate(() => window.__consoleLines.some((l) => l.text === '[season] active: winter (artwork off in settings)')));

  await page.evaluate(() => window.vlqApplyAudioSettings({ season_art_off: false }));
  await publish(page, doc({ ...WINTER, mode: 'off' }));
  const normal = await skin(page);
  assert.deepEqual([normal.season, normal.play, normal.logo, normal.greeting, normal.particles, normal.stickers],
    [null, '', 'titlebar-logo.png', null, 0, []]);
  assert.deepEqual(page.__errors, []);
});

test('a new picture version re-applies without a redraw, a new event redraws the lists; a base address holding ") sets no variable', async (t) => {
  const page = await openSeason(t, doc(WINTER));
  await waitFor(page, () => document.body.dataset.season === 'winter', null, 'the winter skin');
  await page.evaluate(() => { window.__firstCard = document.querySelector('#segment-cards .seg-card'); });
  await publish(page, doc({ ...WINTER, art: { ...WINTER.art, play: 'play.png?v=2' } }));
  assert.equal((await skin(page)).play, 'url("http://static.test/seasonal/play.png?v=2")');
  assert.ok(await page.evaluate(() => document.querySelector('#segment-cards .seg-card') === window.__firstCard),
    'the grid is not redrawn for the same event');
  await publish(page, doc({ ...WINTER, slug: 'new-year' }));
  assert.ok(await page.evaluate(() => document.querySelector('#segment-cards .seg-card') !== window.__firstCard),
    'another event redraws the grid');
  await publish(page, doc(WINTER));

  await publish(page, { ...doc(WINTER), baseUrl: 'x"); background: url("https://evil.test/' });
  const s = await skin(page);
  assert.deepEqual([s.season, s.slots, s.play, s.logo, s.stickers], ['winter', '', '', 'titlebar-logo.png', []]);
  assert.equal(s.fill, '#9bd7ff', 'the colours still apply');
});

test('fewer than four grid columns show no stickers; widening hangs them 150 ms after the last resize', async (t) => {
  const page = await openSeason(t, doc(WINTER), { clock: true });
  await waitFor(page, () => document.querySelectorAll('#segment-cards .card-deco').length === 2, null, 'two stickers');
  await holdClock(page, 60000);
  await page.evaluate(() => {
    window.__resizes = 0;
    window.addEventListener('resize', () => { window.__resizes += 1; });
  });
  // Each resize waits for the browser's own resize event, which comes with a rendering update
  // and so may be late under load (the paused clock is stepped a millisecond at a time meanwhile);
  // the 150 ms are counted from it. Should none come, the test sends one itself.
  const resize = async (width, height) => {
    const before = await page.evaluate(() => window.__resizes);
    await page.setViewportSize({ width, height });
    const end = Date.now() + 5000;
    while (await page.evaluate(() => [innerWidth, innerHeight].join('x')) !== `${width}x${height}`) {
      if (Date.now() > end) throw new Error(`the page never took the size ${width}x${height}`);
      await new Promise((r) => setTimeout(r, 20));
    }
    while ((await page.evaluate(() => window.__resizes)) === before) {
      if (Date.now() > end) {
        await page.evaluate(() => window.dispatchEvent(new Event('resize')));
        break;
      }
      await page.clock.runFor(1);
    }
  };
  await resize(860, 580);
  await page.clock.runFor(160);
  assert.deepEqual((await skin(page)).stickers, [], 'three columns at the smallest window');
  await resize(1120, 720);
  await page.clock.runFor(140);
  assert.deepEqual((await skin(page)).stickers, [], 'not before 150 ms');
  await page.clock.runFor(20);
  assert.deepEqual((await skin(page)).stickers, ['3', '4']);
  assert.deepEqual(await page.evaluate(() => {
    const card = document.querySelectorAll('#segment-cards .seg-card')[2].getBoundingClientRect();
    const deco = document.querySelector('.card-deco[data-deco="3"]').getBoundingClientRect();
    return [Math.round(card.top - deco.top), Math.round(deco.right - card.right), deco.width, deco.height];
  }), [22, 7, 64, 64]);
});

test('a greeting that fits stands still; one 56 px too long scrolls, holds, and pauses under the pointer', async (t) => {
  const page = await openSeason(t, doc(WINTER));
  await waitFor(page, () => document.getElementById('tb-season-msg').textContent === 'Stay warm out there.', null, 'the greeting');
  const state = () => page.evaluate(() => {
    const el = document.getElementById('tb-season-msg');
    const anim = el.querySelector('.tb-greeting-text').getAnimations()[0];
    if (!anim) return { scrolling: el.classList.contains('is-scrolling'), anim: null };
    const timing = anim.effect.getComputedTiming();
    const frames = anim.effect.getKeyframes();
    return {
      scrolling: el.classList.contains('is-scrolling'),
      anim: {
        duration: timing.duration, iterations: timing.iterations, play: anim.playState,
        offsets: frames.map((f) => Math.round(f.offset * 1000) / 1000), end: frames[frames.length - 1].transform,
      },
    };
  });
  assert.deepEqual(await state(), { scrolling: false, anim: null });

  // Narrow the box to the text's width less 56 px (border-box: the 6 px paddings count too).
  await page.evaluate(() => {
    const el = document.getElementById('tb-season-msg');
    const text = el.querySelector('.tb-greeting-text');
    const width = Math.ceil(Math.max(text.scrollWidth, text.getBoundingClientRect().width));
    el.style.flex = 'none';
    el.style.width = `${width - 56 + 12}px`;
  });
  await waitFor(page, () => document.getElementById('tb-season-msg').classList.contains('is-scrolling'), null, 'scrolling');
  // 56 px at 28 px/s is 2 s of travel plus 2 s holds at both ends.
  assert.deepEqual(await state(), {
    scrolling: true,
    anim: { duration: 6000, iterations: Infinity, play: 'running', offsets: [0, 0.333, 0.667, 1], end: 'translateX(-56px)' },
  });
  await page.hover('#tb-season');
  assert.equal((await state()).anim.play, 'paused');
  await page.mouse.move(600, 400);
  assert.equal((await state()).anim.play, 'running');
  await page.evaluate(() => PageMotion.setWindowVisible(false));
  assert.equal((await state()).anim.play, 'paused', 'paused while the window is not seen');
  await page.evaluate(() => PageMotion.setWindowVisible(true));

  await page.emulateMedia({ reducedMotion: 'reduce' });
  await waitFor(page, () => !document.getElementById('tb-season-msg').classList.contains('is-scrolling'), null, 'still with reduced motion');
  assert.deepEqual(await state(), { scrolling: false, anim: null });
});

test('a static host that never answers: each poll gives up after 15 s, polls never pile up, the look stays normal', async (t) => {
  const page = await openSeason(t, null, { clock: true });
  await waitFor(page, () => window.__consoleLines.some((l) => l.text.includes('[season] none')), null, 'the first poll');
  await holdClock(page, 60000);
  await waitFor(page, () => !_season.polling, null, 'no poll out');
  // Polling restarted on the paused clock, against a host that holds every request.
  page.__season.hang = true;
  const before = page.__season.requests;
  await page.evaluate(() => {
    clearInterval(_season.pollTimer);
    _season.pollTimer = 0;
    startSeasonalPolling();
    window.__second = _seasonPoll(false);
  });
  assert.equal(await page.evaluate(() => window.__second), null, 'a second poll while one is out is skipped');
  await page.clock.runFor(14900);
  assert.equal(await page.evaluate(() => _season.polling), true, 'still waiting before 15 s');
  await page.clock.runFor(200);
  await waitFor(page, () => !_season.polling, null, 'the poll given up');
  assert.ok(await page.evaluate(() => window.__consoleLines.some((l) =>
    l.text.startsWith('[season] definitions unavailable, keeping the normal look:'))));
  // Three more minutes of a silent host: one request a minute, each given up after 15 s.
  for (let minute = 1; minute <= 3; minute++) {
    await page.clock.runFor(60000 - 15100);
    await until(() => page.__season.requests - before === minute + 1, `request ${minute + 1}`);
    await page.clock.runFor(15100);
    await waitFor(page, () => !_season.polling, null, `poll ${minute + 1} given up`);
  }
  assert.equal(page.__season.requests - before, 4);
  assert.deepEqual(await page.evaluate(() => [document.body.hasAttribute('data-season'),
    document.getElementById('tb-logo-img').getAttribute('src')]), [false, 'titlebar-logo.png']);
});

test('particles: their count follows the intensity; they rest while unseen or compact and stop with falling effects off', async (t) => {
  const page = await openSeason(t, doc({ ...WINTER, art: {} }));
  await waitFor(page, () => _fx.particles.length === 100 && _fx.raf !== 0, null, 'snow falling');
  await waitFor(page, () => {
    const c = document.getElementById('season-fx');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (let i = 3; i < d.length; i += 4) if (d[i]) return true;
    return false;
  }, null, 'snow drawn on the canvas');
  for (const [intensity, want] of [[1.6, 160], [0.6, 60], [0.8, 100]]) {
    await page.evaluate((k) => window.vlqApplyAudioSettings({ season_intensity: k }), intensity);
    assert.equal(await page.evaluate(() => _fx.particles.length), want, `intensity ${intensity}`);
  }
  await page.evaluate(() => PageMotion.setWindowVisible(false));
  assert.deepEqual(await page.evaluate(() => [_fx.raf, _fx.lastT]), [0, 0], 'no loop while the window is not seen');
  await page.evaluate(() => PageMotion.setWindowVisible(true));
  await waitFor(page, () => _fx.raf !== 0 && _fx.lastT > 0, null, 'falling again');
  await page.evaluate(() => document.body.classList.add('compact'));
  await waitFor(page, () => _fx.raf === 0, null, 'no loop in compact mode');
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('season-fx')).display), 'none');
  await page.evaluate(() => document.body.classList.remove('compact'));
  await waitFor(page, () => _fx.raf !== 0, null, 'falling after compact mode');

  await page.evaluate(() => window.vlqApplyAudioSettings({ season_fx_off: true }));
  assert.deepEqual(await page.evaluate(() => [_fx.particles.length, _fx.raf, document.getElementById('season-fx').hidden]),
    [0, 0, true]);
  assert.equal((await skin(page)).greeting, 'Stay warm out there.', 'the greeting stays');
});

test('without a GPU the particles move on the held clock: twelve frames a second, on its twelfths, and still rest while unseen', async (t) => {
  const page = await openSeason(t, doc({ ...WINTER, art: {} }), {
    clock: true, init: () => { window.__vlqSoftwareRender = true; },
  });
  await waitFor(page, () => _fx.particles.length === 100 && _fx.lastT > 0, null, 'snow falling');
  await page.evaluate(() => {
    window.__fxTimes = [];
    const step = _fxFrame;
    window._fxFrame = (now) => { window.__fxTimes.push(performance.now()); return step(now); };
  });
  await holdClock(page, 10000);
  const second = async () => {
    await page.evaluate(() => { window.__fxTimes = []; });
    await page.clock.runFor(1000);
    return page.evaluate(() => window.__fxTimes);
  };
  // A step asked for before the clock stood may come late; the next one is on time again.
  await page.clock.runFor(200);
  const before = await page.evaluate(() => _fx.particles.map((p) => [p.x, p.y]));
  const times = await second();
  assert.ok(times.length >= 11 && times.length <= 13, `${times.length} frames in a second`);
  for (const at of times) assert.ok(at % (1000 / 12) < 20, `a frame at ${at} ms, ${(at % (1000 / 12)).toFixed(1)} ms past a twelfth`);
  // They fell as far as at display rate: their speed, 18 to 55 px a second.
  const fell = await page.evaluate((was) => _fx.particles.map((p, i) => p.y - was[i][1]), before);
  const median = fell.filter((d) => d > 0).sort((a, b) => a - b)[Math.floor(fell.length / 3)];
  assert.ok(median > 15 && median < 60, `a particle fell ${median} px in a second`);
  await page.evaluate(() => PageMotion.setWindowVisible(false));
  assert.deepEqual(await page.evaluate(() => [_fx.raf, _fx.timer]), [0, 0], 'no loop while the window is not seen');
  assert.equal((await second()).length, 0);
  await page.evaluate(() => PageMotion.setWindowVisible(true));
  const again = await second();
  assert.ok(again.length >= 11 && again.length <= 13, `${again.length} frames in a second once seen again`);
});

test('the like burst: pieces fly on like, none on unlike, none with falling effects off, none left after hiding', async (t) => {
  const page = await openSeason(t, null);
  await page.click('#segment-cards .seg-card[data-id="seg-0"]');
  await waitFor(page, () => !document.getElementById('btn-play').disabled, null, 'playing');
  await page.evaluate(() => showView('nowplaying'));
  const bits = () => page.evaluate(() => Array.from(document.querySelectorAll('.like-burst-bit'),
    (b) => getComputedStyle(b).backgroundImage));

  await page.click('#action-heart');
  const hearts = await bits();
  assert.equal(hearts.length, 10, 'ten pieces at normal intensity');
  assert.ok(hearts.every((b) => b.startsWith('url("data:image/svg+xml')), 'pink hearts without an event');
  await waitFor(page, () => document.querySelectorAll('.like-burst-bit').length === 0, null, 'pieces removed when they land');

  await page.click('#action-heart');
  assert.equal(await page.evaluate(() => document.getElementById('action-heart').classList.contains('active')), false);
  assert.deepEqual(await bits(), [], 'unliking throws nothing');

  await publish(page, doc(WINTER));
  await page.evaluate(() => window.vlqApplyAudioSettings({ season_intensity: 1.6, season_art_off: true }));
  await page.click('#action-heart');
  const pictures = await bits();
  assert.equal(pictures.length, 16, 'sixteen at heavy intensity');
  assert.ok(pictures.every((b) => b === 'url("http://static.test/seasonal/p1.png")'), 'the event\'s particle picture, artwork off or not');
  await page.evaluate(() => PageMotion.setWindowVisible(false));
  assert.deepEqual(await bits(), [], 'hiding the window mid-burst leaves no piece');
  await page.evaluate(() => PageMotion.setWindowVisible(true));

  await page.click('#action-heart');
  await page.evaluate(() => window.vlqApplyAudioSettings({ season_fx_off: true }));
  await page.click('#action-heart');
  assert.deepEqual(await bits(), [], 'falling effects off: no burst');
  assert.deepEqual(page.__errors, []);
});

test('the Now Playing sticker leaves the Up Next heading and its rows clear, wide and narrow', async (t) => {
  const event = Object.assign({}, WINTER, { art: Object.assign({}, WINTER.art, { 'deco-nowplaying': 'np.png' }) });
  const page = await openSeason(t, doc(event));
  await waitFor(page, () => (document.body.dataset.seasonSlots || '').split(' ').includes('deco-nowplaying'), null, 'the sticker slot');
  await page.click('#segment-cards .seg-card[data-id="seg-0"]');
  await waitFor(page, () => document.querySelectorAll('#queue-list .q-item').length > 0 &&
    !document.getElementById('view-nowplaying').classList.contains('hidden'), null, 'Up Next');
  // The boxes in the window: the sticker, the heading's words and every Up Next row.
  const boxes = () => page.evaluate(() => {
    const rect = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
    const head = document.querySelector('.np-queue-head');
    const words = document.createRange();
    words.selectNodeContents(head);
    return {
      sticker: rect(document.getElementById('np-deco').getBoundingClientRect()),
      head: rect(words.getBoundingClientRect()),
      rows: Array.from(document.querySelectorAll('#queue-list .q-item'), (r) => rect(r.getBoundingClientRect())),
    };
  });
  const overlap = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  for (const [width, height] of [[1120, 720], [860, 580]]) {
    await page.setViewportSize({ width, height });
    await waitFor(page, (w) => innerWidth === w, width, `the ${width} px window`);
    const seen = await boxes();
    const at = `${width} px: ${JSON.stringify(seen)}`;
    assert.equal(seen.sticker.right - seen.sticker.left, 120, at);
    assert.equal(seen.sticker.bottom - seen.sticker.top, 120, at);
    assert.ok(!overlap(seen.sticker, seen.head), 'the heading is clear at ' + at);
    for (const row of seen.rows) assert.ok(!overlap(seen.sticker, row), 'the rows are clear at ' + at);
  }
  assert.deepEqual(page.__errors, []);
});
