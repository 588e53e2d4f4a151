'use strict';
// The page's layout and state classes in headless Chromium: the frame at the normal and at the
// smallest window size, compact mode, the layer order and the classes the scripts set.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPlayer, waitFor, holdClock } = require('./harness');

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const LONG = 'An Extremely Long Track Title That Keeps Going Well Past Any Reasonable Width Of The Player';
const track = (n, seg) => ({
  uuid: uuid(n), file: `${seg}/Synth/${n}.mp3`, title: n === 1 ? LONG : `Song ${n}`,
  artist: `Artist ${n}`, genre: 'Synthwave', duration: 200,
});
const NAMES = ['Neon Drive', 'Night Shift', 'Deep Focus', 'Chill Hop', 'Retro Wave', 'Lo-Fi Beats', 'Bass Lab'];
const CATALOG = {
  visibilityVersion: 1,
  segments: NAMES.map((name, i) => ({ id: `seg-${i}`, name, tracks: [1, 2, 3].map((n) => track(i * 10 + n, name)) })),
};

let browser;
test.before(async () => {
  browser = await launch();
  // No font service here: the page must lay out with the fallback faces.
  await browser.context.route('https://fonts.googleapis.com/**', (route) => route.abort());
  await browser.context.route('https://fonts.gstatic.com/**', (route) => route.abort());
});
test.after(async () => { if (browser) await browser.close(); });

async function openAt(width, height, context = browser.context) {
  const page = await openPlayer(context, { catalog: CATALOG });
  await page.setViewportSize({ width, height });
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card:not(.seg-card-custom)').length === 8, null, 'cards');
  return page;
}

async function playFirst(page) {
  await page.click('#segment-cards .seg-card[data-id="seg-0"]');
  await waitFor(page, () => !document.getElementById('btn-play').disabled, null, 'transport enabled');
  // Put the long title in front, whichever track the shuffle chose.
  await page.evaluate((t) => { updateNowPlayingDOM(Object.assign({}, currentTrack, { title: t })); }, LONG);
}

const box = (page, sel) => page.evaluate((s) => {
  const el = document.querySelector(s);
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: r.x, y: r.y, w: r.width, h: r.height, cx: r.x + r.width / 2, right: r.right, bottom: r.bottom };
}, sel);
const style = (page, sel, props) => page.evaluate(([s, p]) => {
  const cs = getComputedStyle(document.querySelector(s));
  return Object.fromEntries(p.map((k) => [k, cs.getPropertyValue(k).trim()]));
}, [sel, props]);
const cardColumns = (page) => page.evaluate(() => new Set(Array.from(document.querySelectorAll('#segment-cards .seg-card'),
  (c) => Math.round(c.getBoundingClientRect().x))).size);
const ellipsized = (page, sel) => page.evaluate((s) => {
  const el = document.querySelector(s);
  return getComputedStyle(el).textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth && el.clientWidth > 0;
}, sel);

test('at 1120 by 720 the frame fills the window with its fixed bars, columns and a four-across grid', async () => {
  const page = await openAt(1120, 720);
  const root = await box(page, '#app-root');
  assert.deepEqual([root.x, root.y, root.w, root.h], [0, 0, 1120, 720]);
  assert.equal((await box(page, '.titlebar')).h, 40);
  const bar = await box(page, '.player-bar');
  assert.equal(bar.h, 90);
  assert.equal(Math.round(bar.bottom), 719);  // inside the 1 px frame
  assert.equal((await box(page, '.sidebar')).w, 256);
  assert.deepEqual(await style(page, '.player-bar', ['grid-template-columns']), { 'grid-template-columns': '256px 592px 270px' });
  assert.deepEqual(await style(page, 'html', ['overflow', 'user-select']), { overflow: 'hidden', 'user-select': 'none' });
  assert.deepEqual(await style(page, ':root', ['--orange', '--sidebar-w', '--playerbar-h']),
    { '--orange': '#ff9200', '--sidebar-w': '256px', '--playerbar-h': '90px' });
  assert.match((await style(page, 'body', ['font-family']))['font-family'], /^Rajdhani,/);
  assert.equal(await cardColumns(page), 4);
  const sq = await box(page, '#segment-cards .seg-card[data-id="seg-0"]');
  assert.equal(Math.round(sq.w), Math.round(sq.h), 'cards are square');
  assert.ok(await page.evaluate(() => { const v = document.getElementById('view-browse'); return v.scrollWidth <= v.clientWidth; }));

  // The play button stands centred under the visualiser card, and stays put on the live face.
  await playFirst(page);
  const card = await box(page, '.np-card');
  const play = await box(page, '#btn-play');
  assert.ok(Math.abs(card.cx - play.cx) <= 2, `play ${play.cx} under card ${card.cx}`);
  assert.equal((await box(page, '#np-queue')).w, 270);
  assert.ok(await ellipsized(page, '#np-title'), 'long title ends in an ellipsis');
  await page.evaluate(() => document.getElementById('pb-flip').classList.add('flipped'));
  await waitFor(page, () => getComputedStyle(document.getElementById('pb-flip')).transform !== 'none' &&
    document.getAnimations().every((a) => !(a.effect && a.effect.target && a.effect.target.id === 'pb-flip')), null, 'flip done');
  // The live face's play button comes to rest where the track face's was (on a time-out the check
  // below says where it stopped).
  await waitFor(page, (cx) => {
    const r = document.getElementById('btn-play-live').getBoundingClientRect();
    return Math.abs(r.x + r.width / 2 - cx) <= 1;
  }, play.cx, 'the live play button in place').catch(() => {});
  const live = await box(page, '#btn-play-live');
  assert.ok(Math.abs(live.cx - play.cx) <= 1, `live play ${live.cx} at ${play.cx}`);
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('at the smallest window the grid fits whole 160 px columns and nothing spills out', async () => {
  const page = await openAt(860, 580);
  const view = await page.evaluate(() => { const v = document.getElementById('view-browse'); return { sw: v.scrollWidth, cw: v.clientWidth }; });
  assert.ok(view.sw <= view.cw, 'no horizontal scroll');
  const gridWidth = (await box(page, '#segment-cards')).w;
  assert.equal(await cardColumns(page), Math.floor((gridWidth + 14) / (160 + 14)));
  await playFirst(page);
  const card = await box(page, '.np-card');
  for (const sel of ['.np-actions', '.np-art', '#np-title']) {
    const b = await box(page, sel);
    assert.ok(b.x >= card.x && b.right <= card.right + 0.5 && b.bottom <= card.bottom + 0.5, `${sel} inside the card`);
  }
  assert.ok(await ellipsized(page, '#np-title'));
  assert.ok(await page.evaluate((t) => {
    const el = Array.from(document.querySelectorAll('#queue-list .q-title')).find((q) => q.textContent === t);
    return !!el && getComputedStyle(el).textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth;
  }, LONG), 'queue titles end in an ellipsis');
  const bar = await box(page, '.player-bar');
  for (const sel of ['#btn-play', '#vol-slider', '#btn-queue', '#time-tot']) {
    const b = await box(page, sel);
    assert.ok(b.x >= 0 && b.right <= 860 && b.y >= bar.y, `${sel} in the player bar`);
  }
  await page.close();
});

test('compact mode shows only the compact bar, also over the sign-in screen', async () => {
  const page = await openAt(1120, 720);
  await playFirst(page);
  assert.equal((await style(page, '#compact-bar', ['display'])).display, 'none');
  await page.evaluate(() => {
    document.getElementById('login-screen').classList.remove('hidden');
    document.body.classList.add('compact');
    syncCompactBar();
  });
  await page.setViewportSize({ width: 480, height: 64 });
  assert.equal((await style(page, '#app-root', ['display'])).display, 'none');
  assert.equal((await style(page, '#login-screen', ['display'])).display, 'none');
  const bar = await box(page, '#compact-bar');
  assert.deepEqual([bar.x, bar.y, bar.w, bar.h], [0, 0, 480, 64]);
  assert.equal((await box(page, '.cb-logo')).w, 52);
  for (const id of ['cb-mute', 'cb-minimize', 'cb-expand', 'cb-close']) {
    const b = await box(page, '#' + id);
    assert.deepEqual([b.w, b.h], [30, 30], id);
    assert.ok(b.right <= 480, `${id} inside the window`);
  }
  assert.equal(await page.textContent('#cb-title'), LONG);
  assert.ok(await ellipsized(page, '#cb-title'));
  await page.close();
});

test('layers stack in their order and the state classes change what they should', async (t) => {
  // The toast's hiding timer runs on the page's clock, held by the test while it looks at the
  // toast; the clock belongs to the whole context, so this page has a browser of its own.
  const own = await launch();
  t.after(() => own.close());
  await own.context.route(/^https:\/\/fonts\.(googleapis|gstatic)\.com\//, (route) => route.abort());
  const page = await openAt(1120, 720, own.context);
  await playFirst(page);
  const z = (sel) => style(page, sel, ['z-index']).then((s) => Number(s['z-index']));
  await page.clock.install();
  await holdClock(page);
  await page.evaluate(() => {
    document.getElementById('party-banner').classList.remove('hidden');
    document.getElementById('tb-search-results').classList.remove('hidden');
    showToast('hello');
  });
  const order = [['#party-banner', 200], ['.modal-overlay', 900], ['#toast', 999], ['#tb-search-results', 1100],
    ['#login-screen', 2000]];
  for (const [sel, value] of order) assert.equal(await z(sel), value, sel);
  assert.equal((await box(page, '#party-banner')).bottom, (await box(page, '.player-bar')).y);

  // Dialogs show only with `open`, centred.
  assert.equal((await style(page, '#rename-playlist-modal', ['display'])).display, 'none');
  await page.evaluate(() => document.getElementById('rename-playlist-modal').classList.add('open'));
  const dlg = await box(page, '#rename-playlist-modal .modal-box');
  assert.ok(Math.abs(dlg.cx - 560) <= 1 && dlg.w === 420);
  await page.evaluate(() => document.getElementById('rename-playlist-modal').classList.remove('open'));

  // Toast fades in with `show`, 16 px above the player bar.
  await waitFor(page, () => getComputedStyle(document.getElementById('toast')).opacity === '1', null, 'toast shown');
  assert.equal(Math.round((await box(page, '.player-bar')).y - (await box(page, '#toast')).bottom), 16);
  await page.clock.resume();

  // Muted: the mute button turns red. Queue open: its button is orange.
  await page.click('#btn-mute');
  await waitFor(page, () => getComputedStyle(document.getElementById('btn-mute')).color === 'rgb(255, 68, 102)', null, 'muted red');
  assert.equal((await style(page, '#btn-queue', ['color'])).color, 'rgb(255, 146, 0)');

  // Paused: the small bars stop and dim.
  await page.click('#btn-play');
  await waitFor(page, () => document.body.classList.contains('audio-paused'), null, 'paused');
  const eq = await style(page, '#btn-np-return .eq-bars', ['opacity']);
  assert.equal(eq.opacity, '0.5');
  assert.equal((await style(page, '#btn-np-return .eq-bars i', ['animation-play-state']))['animation-play-state'], 'paused');

  // Listener mode: the queue panel goes and the card takes its width; transport and rows dim.
  const before = (await box(page, '.np-card')).w;
  await page.evaluate(() => document.body.classList.add('listener-mode'));
  assert.equal((await style(page, '#np-queue', ['display'])).display, 'none');
  assert.equal((await style(page, '#btn-queue', ['display'])).display, 'none');
  assert.equal((await box(page, '.np-card')).w, before + 270);
  for (const sel of ['#btn-next', '#btn-prev', '.seg-card', '.seg-item', '.pb-scrubber', '#action-heart']) {
    await waitFor(page, (s) => getComputedStyle(document.querySelector(s)).opacity === '0.45', sel, `${sel} dimmed`);
    assert.equal((await style(page, sel, ['pointer-events']))['pointer-events'], 'none', sel);
  }
  // Master mode: the live radio row and card cannot be used.
  await page.evaluate(() => { document.body.classList.remove('listener-mode'); document.body.classList.add('master-mode'); });
  for (const sel of ['.seg-item[data-id="live-radio"]', '.seg-card-live']) {
    await waitFor(page, (s) => getComputedStyle(document.querySelector(s)).opacity === '0.4', sel, `${sel} dimmed`);
    assert.equal((await style(page, sel, ['pointer-events']))['pointer-events'], 'none');
  }
  // `hidden` wins over any display rule.
  await page.evaluate(() => document.getElementById('compact-bar').classList.add('hidden'));
  await page.evaluate(() => document.body.classList.add('compact'));
  assert.equal((await style(page, '#compact-bar', ['display'])).display, 'none');
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('with reduced motion the track change is a plain short fade and the card art does not zoom', async () => {
  const page = await openAt(1120, 720);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await playFirst(page);
  await page.evaluate(() => updateNowPlayingDOM(Object.assign({}, currentTrack, { title: 'Another' })));
  assert.deepEqual(await style(page, '#np-title', ['animation-name', 'animation-duration']),
    { 'animation-name': 'vlq-fade-in', 'animation-duration': '0.22s' });
  await page.emulateMedia({ reducedMotion: 'no-preference' });
  await page.evaluate(() => updateNowPlayingDOM(Object.assign({}, currentTrack, { title: 'Third' })));
  assert.deepEqual(await style(page, '#np-title', ['animation-name', 'animation-duration']),
    { 'animation-name': 'vlq-rise-in', 'animation-duration': '0.5s' });
  await page.close();
});

test('a notice that has faded out is hidden, not only transparent', async () => {
  const page = await openAt(1120, 720);
  const state = () => page.evaluate(() => {
    for (const a of document.getElementById('toast').getAnimations()) a.finish();  // its fades at their end
    const s = getComputedStyle(document.getElementById('toast'));
    return [s.opacity, s.visibility];
  });
  await page.evaluate(() => showToast('hello'));
  assert.deepEqual(await state(), ['1', 'visible']);
  await page.evaluate(() => document.getElementById('toast').classList.remove('show'));  // what the hiding timer does
  assert.deepEqual(await state(), ['0', 'hidden']);
  await page.evaluate(() => showToast('again'));
  assert.deepEqual(await state(), ['1', 'visible']);
  await page.close();
});
