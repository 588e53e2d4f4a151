'use strict';
// The page's tooltips (headless Chromium, player page): the text of the control under the pointer
// comes in the page's own box after a short rest, with no title left for the web view to show as
// well; the box stays inside the window, follows a title changed while it is shown, and goes at
// once on an action (a click, its control hidden, a dialog opening) without coming back while the
// pointer stays. The page's clock is held by the test, so "does not come back" is a span of it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPlayer, waitFor, holdClock } = require('./harness');

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const track = (n) => ({ uuid: uuid(n), file: `Neon Drift/Synth/A - S${n}.mp3`, title: `Song ${n}`, artist: 'A', genre: 'Synth', duration: 200 });
const CATALOG = { visibilityVersion: 1, segments: [{ id: 'neon-drift', name: 'Neon Drift', tracks: [1, 2, 3].map(track) }] };
const VIEW = { width: 1120, height: 720 };

// Longer than any rest the page waits before it shows a tooltip.
const REST_MS = 2000;

let browser;
let page;
test.before(async () => {
  browser = await launch('vlq-chromium-', VIEW);
  page = await openPlayer(browser.context, { catalog: CATALOG, beforeLoad: (p) => p.clock.install() });
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card').length >= 1, null, 'the segment cards');
  await page.click('#segment-cards .seg-card[data-id="neon-drift"]');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play'), null, 'audio_play');
  await page.evaluate(() => { addToPlaylist('Mix', catalog.segments[0].tracks[0]); renderPlaylists(); });
  await waitFor(page, () => !!document.querySelector('.pl-menu-btn') && document.querySelectorAll('#queue-list .q-remove').length > 0,
    null, 'the playlist row and Up Next');
  await holdClock(page);
});
test.after(async () => { if (browser) await browser.close(); });

// The tooltip box as the page shows it, or null.
const tip = () => page.evaluate(() => {
  const box = document.querySelector('[role="tooltip"]');
  if (!box || box.getClientRects().length === 0 || getComputedStyle(box).visibility === 'hidden') return null;
  const r = box.getBoundingClientRect();
  return { text: box.textContent, left: r.left, top: r.top, right: r.right, bottom: r.bottom };
});

// The titles the web view could show for the element at `sel`: its own and those around it.
const nativeTitles = (sel) => page.evaluate((s) => {
  const out = [];
  for (let n = document.querySelector(s); n; n = n.parentElement) if (n.getAttribute('title')) out.push(n.getAttribute('title'));
  return out;
}, sel);

async function rest() {
  await page.clock.runFor(REST_MS);
}

// Takes the pointer to the middle of `sel` (from a blank spot, so it enters it afresh, by way of
// `via` when given) and lets it rest.
async function hover(sel, via) {
  await page.mouse.move(1, 1);
  if (via) {
    const row = await page.locator(via).first().boundingBox();
    await page.mouse.move(row.x + row.width / 2, row.y + row.height / 2);
  }
  const box = await page.locator(sel).first().boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 2 });
  await rest();
  return box;
}

// Dialogs and menus closed, compact mode left, the pointer on a blank spot.
async function reset() {
  for (let i = 0; i < 3 && await page.evaluate(() => !!topModalDialog()); i++) await page.keyboard.press('Escape');
  await page.evaluate(() => {
    closePlaylistDotsMenu();
    closeDotsMenu();
    if (document.body.classList.contains('compact')) applyCompactMode(false);
  });
  await page.mouse.move(1, 1);
}

const click = (sel) => () => page.click(sel);
const compact = () => page.evaluate(() => applyCompactMode(true));

// What is hovered, the text it shows, what happens, and the pointer's wiggle afterwards (kept on
// the control, which must not bring the tooltip back).
const GONE = [
  { name: 'Settings, clicked: its dialog opens', at: '#btn-settings', text: 'Settings', act: click('#btn-settings') },
  { name: 'Playlist menu, clicked: its menu opens below it', at: '.pl-menu-btn', via: '.seg-item:has(.pl-menu-btn)', text: 'Playlist menu',
    act: click('.pl-menu-btn') },
  { name: 'Expand, clicked: compact mode is left', at: '#cb-expand', text: 'Expand', before: compact, act: click('#cb-expand') },
  { name: 'Expand, hidden by compact mode left from elsewhere', at: '#cb-expand', text: 'Expand', before: compact,
    act: () => page.evaluate(() => applyCompactMode(false)) },
  { name: 'Mute, under a dialog opened from elsewhere', at: '#btn-mute', text: 'Mute',
    act: () => page.evaluate(() => window.__vlqOpenSettings()) },
  { name: 'Close of the party dialog, clicked', at: '#party-close', text: 'Close', before: () => page.click('#btn-party'),
    act: click('#party-close') },
];

test('a tooltip goes at once on an action and does not come back while the pointer stays', async () => {
  const faults = [];
  for (const c of GONE) {
    if (c.before) await c.before();
    const at = await hover(c.at, c.via);
    const shown = await tip();
    if (!shown || shown.text !== c.text) {
      faults.push(`${c.name}: shown ${JSON.stringify(shown)} instead of "${c.text}"`);
    } else {
      await c.act();
      await page.clock.runFor(50);
      const now = await tip();
      if (now) faults.push(`${c.name}: still shown after the action: ${JSON.stringify(now)}`);
      await page.mouse.move(at.x + at.width / 2 + 2, at.y + at.height / 2 + 1);
      await rest();
      const later = await tip();
      if (later) faults.push(`${c.name}: came back with the pointer still there: ${JSON.stringify(later)}`);
    }
    await reset();
  }
  assert.deepEqual(faults, []);
  assert.deepEqual(page.__errors, []);
});

test('a tooltip stays inside the window, beside its control, and the web view has no title to show', async () => {
  const PLACES = [
    { name: 'bottom bar: above it', at: '#btn-mute', text: 'Mute', side: 'above', named: 'Mute' },
    { name: 'Up Next remove near the right edge', at: '#queue-list .q-remove', text: 'Remove from Up Next', side: 'below',
      named: /^Remove Song \d+ from Up Next$/ },
    { name: 'window close in the top right corner', at: '#btn-close', text: 'Close', side: 'below', named: 'Close' },
  ];
  for (const p of PLACES) {
    const at = await hover(p.at);
    const box = await tip();
    assert.ok(box, `${p.name}: shown`);
    assert.equal(box.text, p.text, p.name);
    assert.ok(box.left >= 0 && box.top >= 0 && box.right <= VIEW.width && box.bottom <= VIEW.height,
      `${p.name}: inside the window: ${JSON.stringify(box)}`);
    if (p.side === 'above') assert.ok(box.bottom <= at.y, `${p.name}: above its control`);
    else assert.ok(box.top >= at.y + at.height, `${p.name}: below its control`);
    assert.deepEqual(await nativeTitles(p.at), [], `${p.name}: no title left for the web view`);
    assert.equal(await page.getByRole('button', { name: p.named, exact: true })
      .evaluateAll((found, s) => found.includes(document.querySelector(s)), p.at), true, `${p.name}: keeps its name`);
    await reset();
    assert.equal(await page.getAttribute(p.at, 'title'), p.text, `${p.name}: the title is back once the pointer left`);
  }
});

test('a title changed while its tooltip is shown, or after a click on it, is the text shown', async () => {
  await hover('#btn-mute');
  assert.equal((await tip()).text, 'Mute');
  // Muted from elsewhere (the slider) while the tooltip is shown: it follows.
  await page.evaluate(() => setVolIcon(0));
  assert.equal((await tip() || {}).text, 'Unmute');
  assert.deepEqual(await nativeTitles('#btn-mute'), []);
  await page.evaluate(() => setVolIcon(0.5));
  await reset();
  // A click changes the title: gone at once, and the next visit shows the new text.
  await hover('#btn-mute');
  await page.click('#btn-mute');
  assert.equal(await tip(), null);
  assert.equal(await page.getAttribute('#btn-mute', 'title'), 'Unmute');
  await hover('#btn-mute');
  assert.equal((await tip() || {}).text, 'Unmute');
  await page.click('#btn-mute');
  await reset();
  // A title removed while hovered is not put back; the tooltip goes.
  await hover('#btn-next');
  await page.evaluate(() => document.getElementById('btn-next').removeAttribute('title'));
  await page.clock.runFor(50);
  assert.equal(await tip(), null);
  await reset();
  assert.equal(await page.getAttribute('#btn-next', 'title'), null);
  await page.evaluate(() => { document.getElementById('btn-next').title = 'Next'; });
  assert.deepEqual(page.__errors, []);
});
