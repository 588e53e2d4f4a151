'use strict';
// The player page in headless Chromium with a fake bridge standing in for the audio engine.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPlayer, waitFor, commands, API } = require('./page-harness');

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const track = (n, seg, extra = {}) => ({
  uuid: uuid(n), file: `${seg}/Synth/Artist ${n} - Song ${n}.mp3`, title: `Song ${n}`,
  artist: `Artist ${n}`, genre: 'Synth', duration: 200, ...extra,
});
const CATALOG = {
  visibilityVersion: 1,
  segments: [
    { id: 'neon-drive', name: 'Neon Drive', tracks: [1, 2, 3, 4].map((n) => track(n, 'Neon Drive')) },
    { id: 'night-shift', name: 'Night Shift', tracks: [5, 6].map((n) => track(n, 'Night Shift')) },
  ],
};

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

async function startFirstSegment(page) {
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card').length >= 2, null, 'cards');
  await page.click('#segment-cards .seg-card[data-id="neon-drive"]');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play'), null, 'audio_play');
}

test('clicking a card plays the segment with a signed URL on the API origin and its gain', async () => {
  const page = await openPlayer(browser.context, {
    catalog: CATALOG,
    levels: { count: 1, target: -14, g: Object.fromEntries([1, 2, 3, 4].map((n) => [uuid(n), -6])) },
  });
  await waitFor(page, () => window.__consoleLines.some((l) => l.text.includes('[VLQLevels]')), null, 'levels');
  await startFirstSegment(page);
  const [play] = await commands(page, 'audio_play');
  const url = new URL(play.args.url);
  assert.equal(url.origin, new URL(API).origin);
  assert.match(url.pathname, /^\/api\/submit\/library\/audio\/00000000-0000-4000-8000-00000000000[1-4]$/);
  assert.equal(play.args.durationHint, 200);
  assert.ok(Math.abs(play.args.gain - Math.pow(10, -6 / 20)) < 1e-6, `gain ${play.args.gain}`);
  assert.equal(await page.evaluate(() => document.getElementById('view-nowplaying').classList.contains('hidden')), false);
  assert.equal(await page.textContent('#np-seg-name'), 'Neon Drive');
  assert.deepEqual(page.__errors, []);
  await page.close();
});
