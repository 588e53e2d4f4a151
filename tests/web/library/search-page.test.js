'use strict';
// The search box in the player page (headless Chromium, fake bridge): typing, the keyboard, the
// queue marks, and the three ways a result starts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPlayer, waitFor, commands } = require('../harness');

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const track = (n, seg, extra = {}) => ({
  uuid: uuid(n), file: `${seg}/Synth/Artist ${n} - Song ${n}.mp3`, title: `Song ${n}`,
  artist: n === 6 ? 'Artist 5' : `Artist ${n}`, genre: 'Synth', duration: 200, ...extra,
});
const CATALOG = {
  visibilityVersion: 1,
  segments: [
    { id: 'neon-drift', name: 'Neon Drift', tracks: [1, 2, 3, 4].map((n) => track(n, 'Neon Drift')) },
    { id: 'lofi-lounge', name: 'Lo-Fi Lounge', tracks: [5, 6, 7].map((n) => track(n, 'Lo-Fi Lounge')) },
  ],
};

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

async function ready() {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card').length >= 2, null, 'cards');
  await page.evaluate(() => {
    window.__toasts = [];
    const show = window.showToast;
    window.showToast = (m) => { window.__toasts.push(String(m)); show(m); };
    localStorage.clear();
  });
  return page;
}

const rows = (page) => page.$$eval('#tb-search-results .tb-search-result', (els) => els.map((e) => ({
  title: e.querySelector('.tb-sr-title').textContent, sel: e.classList.contains('sel'),
})));
const plays = (page) => commands(page, 'audio_play');
const state = (page) => page.evaluate(() => ({
  seg: currentSegment && currentSegment.id, queue: queue.map((t) => t.uuid), index: queueIndex, end: _manualQueueEnd,
  heading: document.getElementById('np-seg-name').textContent,
}));

test('typing, arrows with wrap, Enter, Shift+Enter, Escape, Ctrl+K and "/"', async () => {
  const page = await ready();
  assert.equal(await page.getAttribute('#tb-search-input', 'placeholder'), 'Search tracks…');
  await page.keyboard.press('Control+K');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tb-search-input');
  await page.keyboard.type('artist 5');
  assert.deepEqual(await rows(page), [
    { title: 'Song 5', sel: true }, { title: 'Song 6', sel: false }, { title: 'Artist 5', sel: false },
  ]);
  assert.equal(await page.textContent('#tb-search-results .tb-sr-artist-row .tb-sr-meta'), 'Artist · 2 tracks');
  assert.equal(await page.$$eval('#tb-search-results .tb-hl', (e) => e.map((x) => x.textContent).join('|')),
    '5|Artist|5|Artist|5|Artist|5');
  await page.keyboard.press('ArrowUp');
  assert.equal((await rows(page)).findIndex((r) => r.sel), 2, 'up from the first wraps to the last');
  await page.keyboard.press('ArrowDown');
  assert.equal((await rows(page)).findIndex((r) => r.sel), 0, 'down from the last wraps to the first');
  await page.keyboard.press('ArrowDown');

  // Shift+Enter with nothing playing: the notice, no mark, the panel stays.
  await page.keyboard.press('Shift+Enter');
  assert.equal((await page.evaluate(() => window.__toasts)).at(-1), 'Nothing playing — use Play now');
  assert.equal(await page.$$eval('#tb-search-results .queue.queued', (e) => e.length), 0);

  await page.keyboard.press('Enter');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play'), null, 'play');
  assert.ok((await plays(page))[0].args.url.includes(uuid(6)));
  assert.equal(await page.inputValue('#tb-search-input'), '');
  assert.ok(await page.evaluate(() => document.getElementById('tb-search-results').classList.contains('hidden')));
  const s = await state(page);
  assert.equal(s.seg, 'lofi-lounge');
  assert.equal(s.queue[0], uuid(6));
  assert.equal(s.heading, 'Lo-Fi Lounge');

  // "/" outside a text field focuses the box and selects its text; Escape clears and leaves it.
  await page.fill('#tb-search-input', 'song');
  await page.evaluate(() => document.activeElement.blur());
  await page.click('#view-nowplaying');
  assert.ok(await page.evaluate(() => document.getElementById('tb-search-results').classList.contains('hidden')), 'click outside');
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => [document.activeElement.id, window.getSelection().toString() ||
    document.activeElement.value.slice(document.activeElement.selectionStart, document.activeElement.selectionEnd)].join(':')),
  'tb-search-input:song');
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#tb-search-input'), '');
  assert.notEqual(await page.evaluate(() => document.activeElement.id), 'tb-search-input');

  // Shift+Enter while playing queues the selected result.
  await page.keyboard.press('Control+K');
  await page.keyboard.type('song 2');
  await page.keyboard.press('Shift+Enter');
  assert.equal((await page.evaluate(() => window.__toasts)).at(-1), '"Song 2" added to queue');
  assert.equal(await page.getAttribute('#tb-search-results .queue', 'data-qcount'), '1');
  const after = await state(page);
  assert.equal(after.queue[after.index + 1], uuid(2));
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('the queue button queues a track three times and shows 3; a result of another segment starts it shuffled', async () => {
  const page = await ready();
  await page.click('#segment-cards .seg-card[data-id="neon-drift"]');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play'), null, 'first play');
  await page.click('#tb-search-input');
  await page.keyboard.type('song 7');
  for (let i = 0; i < 3; i++) await page.click('#tb-search-results .tb-search-result .queue');
  const q = await page.$eval('#tb-search-results .queue', (b) => ({ n: b.dataset.qcount, text: b.textContent, title: b.title, queued: b.classList.contains('queued') }));
  assert.deepEqual(q, { n: '3', text: '3', title: 'Added to Up Next 3 times', queued: true });
  let s = await state(page);
  assert.deepEqual(s.queue.slice(s.index + 1, s.index + 4), [uuid(7), uuid(7), uuid(7)]);
  assert.equal(s.end, s.index + 3);

  // A run lies ahead: a played result goes in front of it; the run and the heading stay.
  await page.fill('#tb-search-input', 'song 5');
  const before = (await plays(page)).length;
  await page.click('#tb-search-results .tb-search-result .play');
  await waitFor(page, (n) => window.__calls.filter((c) => c.cmd === 'audio_play').length > n, before, 'run play');
  s = await state(page);
  assert.equal(s.seg, 'neon-drift');
  assert.equal(s.heading, 'Neon Drift');
  assert.deepEqual(s.queue.slice(s.index, s.index + 4), [uuid(5), uuid(7), uuid(7), uuid(7)]);
  assert.equal(s.end, s.index + 3);
  assert.ok((await plays(page)).at(-1).args.url.includes(uuid(5)));

  // Without a run: the result's segment becomes the context, with the result first.
  await page.evaluate(() => { queue.splice(queueIndex + 1); _manualQueueEnd = -1; });
  await page.fill('#tb-search-input', 'song 6');
  await page.click('#tb-search-results .tb-search-result .tb-sr-title');
  await waitFor(page, () => currentSegment.id === 'lofi-lounge', null, 'segment switch');
  s = await state(page);
  assert.equal(s.index, 0);
  assert.equal(s.queue[0], uuid(6));
  assert.deepEqual([...s.queue].sort(), [uuid(5), uuid(6), uuid(7)]);
  assert.equal(s.heading, 'Lo-Fi Lounge');
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('a newer click during the URL wait wins: one play, for the newer track', async () => {
  const page = await ready();
  let release;
  page.__service.holdUrls.set(uuid(3), new Promise((r) => { release = r; }));
  await page.click('#tb-search-input');
  await page.keyboard.type('song 3');
  await page.click('#tb-search-results .tb-search-result .play');
  await page.click('#tb-search-input');
  await page.keyboard.type('song 4');
  await page.click('#tb-search-results .tb-search-result .play');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play'), null, 'play');
  assert.ok(!page.__service.signed.includes(uuid(3)), 'the older URL is still held');
  // Once the held answer for the older click has arrived and been handled, still one play.
  release();
  const deadline = Date.now() + 10000;
  while (!page.__service.signed.includes(uuid(3)) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.ok(page.__service.signed.includes(uuid(3)), 'the older URL was answered');
  await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
  const all = await plays(page);
  assert.equal(all.length, 1);
  assert.ok(all[0].args.url.includes(uuid(4)));
  assert.equal(await page.evaluate(() => currentTrack.uuid), uuid(4));
  assert.deepEqual(page.__errors, []);
  await page.close();
});
