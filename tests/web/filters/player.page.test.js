'use strict';
// The filter UI inside the whole player page with the real filter runtime and stores (headless
// Chromium, fake bridge): the Custom Segment cards across the Browse grid's redraws, and the
// settings dialog's genre and language panels keeping saved values that no track offers today.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPlayer, waitFor } = require('../harness');

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const track = (n, genre, filterTags) => ({
  uuid: uuid(n), file: `x/${genre}/Artist ${n} - Song ${n}.mp3`, title: `Song ${n}`, artist: `Artist ${n}`, genre, duration: 200, filterTags,
});
const CATALOG = {
  visibilityVersion: 1,
  filterSchema: 1,
  segments: [
    { id: 'neon-drift', name: 'Neon Drift', tracks: [
      track(1, 'Synthwave', { vocals: 'Lyrics', voice: 'Female Vocals', language: 'english' }),
      track(2, 'Retrowave', { vocals: 'Instrumental' }),
    ] },
    { id: 'lofi', name: 'Lo-Fi', tracks: [track(3, 'Lo-Fi', { vocals: 'Lyrics', language: 'spanish' })] },
  ],
};
// The harness's stand-in session carries no account, so the stores use the signed-out key.
const ACCOUNT = 'signed-out';
const SAVED = { version: 1, segments: [
  { id: 'mine', name: '<b>Mine</b>', color: 'green', includeFilters: { genreId: ['synthwave'] } },
  { id: 'none', name: 'Nothing', color: 'blue', includeFilters: { genreId: ['polka'] } },
] };

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

async function open(t, storage) {
  const page = await openPlayer(browser.context, {
    catalog: CATALOG,
    beforeLoad: (p) => p.addInitScript((items) => {
      if (window.top !== window || sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      localStorage.clear();
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, storage),
  });
  t.after(() => page.close());
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card[data-id]').length >= 3, null, 'the segment cards');
  return page;
}

test('the create card and saved cards stay the same elements across the Browse redraw and follow the stores', async (t) => {
  const page = await open(t, { [`vlq_custom_segments_v1:${ACCOUNT}`]: JSON.stringify(SAVED) });
  await waitFor(page, () => document.querySelectorAll('#segment-cards .has-custom-segment').length === 2, null, 'the saved cards');
  const grid = () => page.evaluate(() => Array.from(document.querySelectorAll('#segment-cards > .seg-card'),
    (c) => c.id || c.dataset.customSegment || c.dataset.id));
  const order = await grid();
  assert.deepEqual(order.slice(-3), ['custom-segment-card', 'mine', 'none'], 'the create card, then the saved cards in order, after the segments');
  assert.equal(await page.evaluate(() => document.querySelector('[data-custom-segment="mine"] .custom-seg-name').textContent), '<b>Mine</b>');
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.has-custom-segment .seg-card-count'), (e) => e.textContent)),
    ['1 TRACK', '0 TRACKS']);

  // main.js redraws the grid (catalogue re-check, visibility change): the same elements come back.
  await page.evaluate(() => {
    window.__cards = Array.from(document.querySelectorAll('.seg-card-custom'));
    document.querySelector('[data-custom-segment="mine"] .custom-seg-play').focus();
    renderCards();
    renderCards();
  });
  assert.deepEqual(await grid(), order);
  assert.ok(await page.evaluate(() => {
    const now = Array.from(document.querySelectorAll('.seg-card-custom'));
    return now.length === window.__cards.length && now.every((c, i) => c === window.__cards[i]);
  }), 'the custom cards are kept, not rebuilt');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.seg-card').dataset.customSegment), 'mine', 'focus is kept');

  // A global genre exclusion saved through the runtime updates the counts in place.
  await page.evaluate(() => filterApp.saveGlobal(['synthwave']));
  await waitFor(page, () => document.querySelector('[data-custom-segment="mine"] .seg-card-count').textContent === '0 TRACKS', null, 'the count to follow');
  assert.equal(await page.evaluate(() => document.querySelector('[data-custom-segment="mine"]') === window.__cards[1]), true);
  assert.equal(await page.evaluate(() => document.querySelector('[data-custom-segment="mine"] .custom-seg-play').disabled), true);

  // Deleting through the card's menu and its question removes that card only.
  await page.click('[data-custom-segment="none"] .custom-seg-options');
  await page.click('[data-custom-segment="none"] .custom-seg-menu >> text=Delete');
  await page.getByRole('button', { name: 'Delete Segment', exact: true }).click();
  await waitFor(page, () => !document.querySelector('[data-custom-segment="none"]'), null, 'the card to go');
  assert.deepEqual((await grid()).slice(-2), ['custom-segment-card', 'mine']);
  assert.deepEqual(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), `vlq_custom_segments_v1:${ACCOUNT}`)).segments.map((s) => s.id), ['mine']);
  assert.deepEqual(page.__errors, []);
});

test('the settings panels keep a saved genre and a saved language that no available track carries until removed', async (t) => {
  const page = await open(t, {
    [`vlq_filters_v2:${ACCOUNT}`]: JSON.stringify({ version: 2, genres: ['lo-fi', 'winter chill'], advanced: { language: ['spanish', 'klingon'] } }),
  });
  await page.evaluate(() => window.__vlqOpenSettings('general'));
  await waitFor(page, () => !!document.querySelector('#general-body [data-filters-panel="languages"]'), null, 'the filter panels');
  const unavailable = (key) => page.evaluate((k) => Array.from(document.querySelectorAll(`[data-filters-panel="${k}"] .filters-unavailable`),
    (b) => b.getAttribute('aria-label')), key);
  assert.deepEqual(await unavailable('genres'), ['Remove saved genre: winter chill (unavailable)']);
  assert.deepEqual(await unavailable('languages'), ['Remove saved language: Klingon (unavailable)']);
  const stored = () => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), `vlq_filters_v2:${ACCOUNT}`);

  await page.click('[data-filters-panel="genres"] .filters-save');
  await page.click('[data-filters-panel="languages"] .filters-save');
  await waitFor(page, () => document.querySelector('[data-filters-panel="languages"] .filters-status').textContent !== '', null, 'saved');
  let record = await stored();
  assert.deepEqual(record.genres, ['lo-fi', 'winter chill'], 'the unavailable genre is saved again, not dropped');
  assert.deepEqual(record.advanced.language, ['spanish', 'klingon']);

  await page.click('[data-filters-panel="genres"] .filters-unavailable');
  await page.click('[data-filters-panel="languages"] .filters-unavailable');
  await page.click('[data-filters-panel="genres"] .filters-save');
  await page.click('[data-filters-panel="languages"] .filters-save');
  await waitFor(page, (k) => JSON.parse(localStorage.getItem(k)).advanced.language.length === 1, `vlq_filters_v2:${ACCOUNT}`, 'the second save');
  record = await stored();
  assert.deepEqual(record.genres, ['lo-fi']);
  assert.deepEqual(record.advanced.language, ['spanish']);
  assert.deepEqual(page.__errors, []);
});

test('segment cards and rows count the songs the filters let play; a card with none says so when clicked', async (t) => {
  const page = await open(t, {});
  await page.evaluate(() => {
    window.__toasts = [];
    const show = window.showToast;
    window.showToast = (m) => { window.__toasts.push(String(m)); show(m); };
  });
  const counts = () => page.evaluate(() => ['neon-drift', 'lofi'].map((id) => [
    document.querySelector(`#segment-cards .seg-card[data-id="${id}"] .seg-card-count`).textContent,
    document.querySelector(`#segment-list .seg-item[data-id="${id}"] .seg-sub`).textContent]));
  // what changes, the counts after it (card, sidebar row) for Neon Drift and Lo-Fi
  const steps = [
    ['nothing excluded', null, [['2 TRACKS', '2 TRACKS'], ['1 TRACK', '1 TRACK']]],
    ['Synthwave excluded', () => filterApp.saveGlobal(['synthwave']), [['1 TRACK', '1 TRACK'], ['1 TRACK', '1 TRACK']]],
    ['Lo-Fi as well', () => filterApp.saveGlobal(['synthwave', 'lo-fi']), [['1 TRACK', '1 TRACK'], ['0 TRACKS', '0 TRACKS']]],
    ['the other Neon Drift song never played again', () => trashTrack(catalog.segments[0].tracks[1]), [['0 TRACKS', '0 TRACKS'], ['0 TRACKS', '0 TRACKS']]],
    ['the catalogue drawn again', () => { renderCards(); renderSidebar(); }, [['0 TRACKS', '0 TRACKS'], ['0 TRACKS', '0 TRACKS']]],
    ['nothing excluded again', () => filterApp.saveGlobal([]), [['1 TRACK', '1 TRACK'], ['1 TRACK', '1 TRACK']]],
  ];
  for (const [what, change, want] of steps) {
    if (change) await page.evaluate(change);
    assert.deepEqual(await counts(), want, what);
  }
  await page.evaluate(() => filterApp.saveGlobal(['lo-fi']));
  await page.click('#segment-cards .seg-card[data-id="lofi"]');
  await waitFor(page, () => window.__toasts.length > 0, null, 'a notice');
  assert.deepEqual(await page.evaluate(() => window.__toasts), ['No songs match these filters. Review your filters or choose another segment.']);
  assert.equal(await page.evaluate(() => window.__calls.some((c) => c.cmd === 'audio_play')), false);
  assert.deepEqual(page.__errors, []);
});
