'use strict';
// Curated lists, the sidebar's playlists and the playlist page in the player page (headless
// Chromium, fake bridge, the service's curated answer in the demo service's shape).
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPlayer, waitFor, commands } = require('../harness');

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const track = (n, seg, extra = {}) => ({
  uuid: uuid(n), file: `${seg}/Synth/Artist ${n} - Song ${n}.mp3`, title: `Song ${n}`,
  artist: `Artist ${n}`, genre: 'Synth', duration: 1200, ...extra,
});
const CATALOG = {
  visibilityVersion: 1,
  segments: [
    { id: 'neon-drift', name: 'Neon Drift', tracks: [1, 2, 3, 4].map((n) => track(n, 'Neon Drift')) },
    { id: 'lofi-lounge', name: 'Lo-Fi Lounge', tracks: [5, 6].map((n) => track(n, 'Lo-Fi Lounge')) },
    { id: 'vault', name: 'Vault', hidden: true, tracks: [track(7, 'Vault')] },
  ],
};
const CURATED = {
  ok: true,
  playlists: {
    'staff-picks': { title: 'Staff Picks', uuids: [uuid(3), uuid(5).toUpperCase(), 'ffffffff-0000-4000-8000-000000000000', uuid(3)] },
    'just-added': { title: '', uuids: [uuid(6), uuid(7)] },
  },
};

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

async function ready(opts = {}) {
  const page = await openPlayer(browser.context, { catalog: CATALOG, curated: CURATED, ...opts });
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card').length >= 2, null, 'cards');
  await page.evaluate(() => {
    window.__toasts = [];
    const show = window.showToast;
    window.showToast = (m) => { window.__toasts.push(String(m)); show(m); };
  });
  return page;
}
const rowTexts = (page, sel) => page.$$eval(sel, (els) => els.map((e) => [e.dataset.id, e.querySelector('.seg-name').textContent, e.querySelector('.seg-sub').textContent]));
const pageRows = (page) => page.$$eval('#pl-page-list .pl-track', (els) => els.map((e) => e.querySelector('.pl-track-title').textContent));
const plays = (page) => commands(page, 'audio_play');

test('curated rows from the service answer; the page plays, queues and keeps its own shuffle choice', async () => {
  const page = await ready();
  await waitFor(page, () => !document.getElementById('curated-section').classList.contains('hidden'), null, 'curated');
  assert.deepEqual(await rowTexts(page, '#curated-list .seg-item'), [
    ['pl-curated-staff-picks', 'Staff PicksVLQ', '3 TRACKS · 1H 0M'],
    ['pl-curated-just-added', 'New TracksVLQ', '1 TRACK · 20M'],
  ]);
  await page.click('#curated-list .seg-item[data-id="pl-curated-staff-picks"] .seg-name');
  assert.equal(await page.textContent('#pl-page-name'), 'Staff Picks');
  assert.equal(await page.textContent('#pl-page-count'), '3 tracks · 1h 0m');
  assert.equal(await page.textContent('#pl-page-badge'), 'Curated by Velquist');
  assert.deepEqual(await pageRows(page), ['Song 3', 'Song 5', 'Song 3']);
  assert.equal(await page.$$eval('#pl-page-list .pl-track-remove', (e) => e.length), 0);
  assert.equal(await page.isVisible('#pl-page-return'), false);

  // SHUFFLE changes only this list's choice, keyed by its title.
  assert.equal(await page.getAttribute('#pl-page-shuffle', 'aria-pressed'), 'true');
  await page.click('#pl-page-shuffle');
  assert.equal(await page.getAttribute('#pl-page-shuffle', 'aria-pressed'), 'false');
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('vlq_pl_shuffle'))), { 'Staff Picks': false });

  await page.click('#pl-page-play');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play'), null, 'play');
  let s = await page.evaluate(() => ({ seg: currentSegment.name, queue: queue.map((t) => t.uuid), index: queueIndex }));
  assert.deepEqual(s, { seg: 'Staff Picks', queue: [uuid(3), uuid(5), uuid(3)], index: 0 }, 'in order, unshuffled');

  // QUEUE from another list's page adds its tracks as a hand-queued run.
  await page.click('#curated-list .seg-item[data-id="pl-curated-just-added"] .seg-name');
  assert.equal(await page.isVisible('#pl-page-return'), true);
  await page.click('#pl-page-queue');
  s = await page.evaluate(() => ({ queue: queue.map((t) => t.uuid), end: _manualQueueEnd }));
  // A playlist context takes a queued list at its end.
  assert.deepEqual(s.queue, [uuid(3), uuid(5), uuid(3), uuid(6)]);
  assert.equal(s.end, 3);
  assert.equal((await page.evaluate(() => window.__toasts)).at(-1), '"New Tracks" added to queue — 1 track');

  // A row plays the list from that track.
  await page.click('#curated-list .seg-item[data-id="pl-curated-staff-picks"] .seg-name');
  const before = (await plays(page)).length;
  await page.click('#pl-page-list .pl-track:nth-child(2)');
  await waitFor(page, (n) => window.__calls.filter((c) => c.cmd === 'audio_play').length > n, before, 'row play');
  assert.ok((await plays(page)).at(-1).args.url.includes(uuid(5)));
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('a curated request that never answers leaves the section hidden and later re-checks still reach the sidebar', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG, curated: CURATED, beforeLoad: async (p) => { p.__service.curatedHang = true; } });
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card').length >= 2, null, 'cards');
  const addSegment = async (id, n) => {
    page.__service.catalog = JSON.parse(JSON.stringify(page.__service.catalog));
    page.__service.catalog.segments.push({ id, name: id, tracks: [track(n, id)] });
    // The re-check runs again and again (as its timer does) until the new segment is drawn.
    await waitFor(page, (i) => {
      window.dispatchEvent(new Event('online'));
      return !!document.querySelector(`#segment-list .seg-item[data-id="${i}"]`);
    }, id, id);
  };
  await addSegment('first-new', 20);
  await addSegment('second-new', 21);
  assert.ok(page.__service.curatedRequests >= 2);
  assert.ok(await page.evaluate(() => document.getElementById('curated-section').classList.contains('hidden')));
  await page.close();
});

test('sidebar playlists, their menu, and removing from the page by identity down to the empty line', async () => {
  const page = await ready();
  await page.evaluate(([a, b]) => {
    localStorage.setItem('vlq_favorites', JSON.stringify([a]));
    // The second entry was stored under a file the service has since renamed.
    localStorage.setItem('vlq_pl_Mix', JSON.stringify([a, Object.assign({}, b, { file: 'Old/Name.mp3' })]));
    localStorage.setItem('vlq_playlist_names', JSON.stringify(['Mix']));
    renderPlaylists();
  }, [track(1, 'Neon Drift'), track(2, 'Neon Drift')]);
  assert.deepEqual(await rowTexts(page, '#playlist-list .seg-item'), [
    ['pl-liked-songs', 'Liked Songs', '1 TRACK'], ['pl-Mix', 'Mix', '2 TRACKS'],
  ]);
  assert.equal(await page.getAttribute('#playlist-list .seg-item[data-id="pl-liked-songs"] img', 'src'), 'icons/heart.png');
  assert.equal(await page.getAttribute('#playlist-list .seg-item[data-id="pl-Mix"] img', 'src'), 'icons/playlist-orange.png');
  const ctrl = (await commands(page, 'set_control_query_state')).at(-1);
  assert.deepEqual(ctrl.args.state.playlists, ['Liked Songs', 'Mix']);

  // The menu button opens the playlist menu; Rename goes to its dialog.
  await page.hover('#playlist-list .seg-item[data-id="pl-Mix"]');
  await page.click('#playlist-list .seg-item[data-id="pl-Mix"] .pl-menu-btn');
  assert.ok(await page.isVisible('#playlist-dots-menu'));
  await page.click('#pl-dots-rename');
  assert.ok(await page.evaluate(() => document.getElementById('rename-playlist-modal').classList.contains('open')));
  assert.equal(await page.inputValue('#rpm-name-input'), 'Mix');
  await page.click('#rpm-cancel');

  await page.click('#playlist-list .seg-item[data-id="pl-Mix"] .seg-name');
  assert.equal(await page.textContent('#pl-page-count'), '2 tracks');
  assert.deepEqual(await page.$$eval('#pl-page-list .pl-track', (els) => els.map((e) => e.dataset.file)),
    ['Neon Drift/Synth/Artist 1 - Song 1.mp3', 'Neon Drift/Synth/Artist 2 - Song 2.mp3']);
  await page.click('#pl-page-list .pl-track:nth-child(2) .pl-track-remove');
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('vlq_pl_Mix')).map((t) => t.file)),
    ['Neon Drift/Synth/Artist 1 - Song 1.mp3']);
  assert.equal(await page.textContent('#pl-page-count'), '1 track');
  await page.click('#pl-page-list .pl-track .pl-track-remove');
  assert.equal(await page.textContent('#pl-page-list .queue-empty'), 'This playlist is empty. Add songs with the “+” on the player.');
  assert.equal(await page.evaluate(() => localStorage.getItem('vlq_pl_Mix')), '[]');
  assert.equal(await page.textContent('#playlist-list .seg-item[data-id="pl-Mix"] .seg-sub'), '0 TRACKS');

  // Liked Songs: removing on its page unlikes.
  await page.click('#playlist-list .seg-item[data-id="pl-liked-songs"] .seg-name');
  await page.click('#pl-page-list .pl-track .pl-track-remove');
  assert.equal(await page.evaluate(() => localStorage.getItem('vlq_favorites')), '[]');
  assert.ok(await page.isVisible('#pl-page-list .queue-empty'));
  assert.deepEqual(page.__errors, []);
  await page.close();
});
