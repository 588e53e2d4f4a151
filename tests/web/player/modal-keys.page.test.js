'use strict';
// Keys while a modal dialog is open (headless Chromium, player page), every dialog opened with the
// keyboard from its own control: focus goes into the dialog, the page's shortcuts rest, Tab and
// Shift+Tab move one control per press round the dialog's controls without leaving it, Escape
// closes it from any control in it (only the one in front when two are stacked), and focus comes
// back to the control that opened it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPlayer, waitFor } = require('../harness');

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const track = (n) => ({ uuid: uuid(n), file: `Neon Drift/Synth/A - S${n}.mp3`, title: `Song ${n}`, artist: 'A', genre: 'Synth', duration: 200 });
const CATALOG = { visibilityVersion: 1, segments: [{ id: 'neon-drift', name: 'Neon Drift', tracks: [1, 2, 3].map(track) }] };

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

// Each dialog: its name, the controls that open it with Enter (the first is where focus comes
// back to: the opener itself, or the button of the menu whose item opened it), its root, what
// to do first, what shows once it has filled in (`ready`) and, when it is stacked over another
// dialog, that dialog (it stays open).
const DIALOGS = [
  { name: 'settings', open: ['#btn-settings'], root: '#settings-modal .settings-shell' },
  { name: 'log-out question', open: ['#account-logout'], root: '#confirm-logout-modal .modal-box', under: '#settings-modal',
    before: async (page) => {
      await page.focus('#btn-settings');
      await page.keyboard.press('Enter');
      await waitFor(page, () => { const b = document.querySelector('[data-tab="account"]'); return b && b.getClientRects().length > 0; }, null, 'settings');
      await page.click('#settings-tabs [data-tab="account"]');
      await waitFor(page, () => !!document.getElementById('account-logout'), null, 'the log-out button');
    } },
  { name: 'Filter this segment', open: ['#btn-segment-filters'], root: '#filters-modal .filters-shell' },
  { name: 'Create Custom Segment', open: ['#custom-segment-card .custom-seg-plus'], root: '#filters-modal .filters-shell',
    before: (page) => page.evaluate(() => showView('browse')) },
  { name: 'feedback', open: ['#btn-feedback'], root: '#feedback-modal .modal-box' },
  { name: 'import playlist', open: ['#btn-import-playlist'], root: '#import-code-modal .modal-box' },
  { name: 'listening party', open: ['#btn-party'], root: '#party-modal .modal-box' },
  { name: 'add to playlist', open: ['#action-plus'], root: '#create-playlist-modal .modal-box',
    before: (page) => page.evaluate(() => showView('nowplaying')) },
  { name: 'report issue', open: ['#action-dots', '#dots-report'], root: '#report-modal .modal-box' },
  { name: 'artist profile', open: ['#action-dots', '#dots-artist'], root: '#artist-modal .modal-box' },
  { name: 'share playlist', open: ['.pl-menu-btn', '#pl-dots-share'], root: '#share-modal .modal-box', ready: '#share-copy' },
  { name: 'rename playlist', open: ['.pl-menu-btn', '#pl-dots-rename'], root: '#rename-playlist-modal .modal-box' },
  { name: 'delete playlist', open: ['.pl-menu-btn', '#pl-dots-delete'], root: '#confirm-delete-modal .modal-box' },
];

// The focused control, told by its place among the dialog's controls (-1: outside them).
const focusIndex = (page, root) => page.evaluate((sel) => {
  const box = document.querySelector(sel);
  return box ? modalFocusables(box).indexOf(document.activeElement) : -2;
}, root);
const shown = (page, sel) => page.evaluate((s) => { const n = document.querySelector(s); return !!n && n.getClientRects().length > 0; }, sel);
const isFocused = (page, sel) => page.evaluate((s) => document.activeElement === document.querySelector(s), sel);

test('every dialog: focus in, one control per Tab and Shift+Tab, shortcuts rest, Escape from any control, focus back', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card').length >= 1 && typeof FilterUI !== 'undefined',
    null, 'the page');
  // A segment playing (its track gives the action row and the filter button) and one playlist.
  await page.click('#segment-cards .seg-card[data-id="neon-drift"]');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play'), null, 'audio_play');
  // Paused: the keys need not wait on the playing page's frames.
  await page.click('#btn-play');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_pause'), null, 'audio_pause');
  await page.evaluate(() => { addToPlaylist('Mix', catalog.segments[0].tracks[0]); renderPlaylists(); });
  await waitFor(page, () => !!document.querySelector('.pl-menu-btn') && !!document.getElementById('custom-segment-card'),
    null, 'the playlist row and the create card');
  // Without a dialog the shortcut reaches the search field.
  await page.focus('#btn-feedback');
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tb-search-input');

  // Every dialog is walked to the end; what went wrong is gathered and told at once.
  const faults = [];
  const expect = (ok, what) => { if (!ok) faults.push(what); };
  const focusedText = () => page.evaluate(() => (document.activeElement ? document.activeElement.outerHTML.slice(0, 60) : 'nothing'));
  for (const d of DIALOGS) {
    if (d.before) await d.before(page);
    const back = d.open[0];
    await page.focus(back);
    for (const key of d.open) {
      if (key !== back) await waitFor(page, (s) => { const n = document.querySelector(s); return !!n && n.getClientRects().length > 0; }, key, `${d.name}: ${key}`);
      await page.focus(key);
      await page.keyboard.press('Enter');
    }
    await waitFor(page, (sel) => { const n = document.querySelector(sel); return !!n && n.getClientRects().length > 0; }, d.root, d.name);
    // A dialog that fills in once an answer comes (the share code and its Copy button) is walked
    // once it has.
    if (d.ready) await waitFor(page, (sel) => { const n = document.querySelector(sel); return !!n && n.getClientRects().length > 0; }, d.ready, `${d.name}: ${d.ready}`);
    expect(await focusIndex(page, d.root) >= 0, `${d.name}: focus stayed behind the dialog on ${await focusedText()}`);

    const count = await page.evaluate((sel) => modalFocusables(document.querySelector(sel)).length, d.root);
    assert.ok(count >= 1, `${d.name}: has controls`);
    // From its first control: each Tab one control on, round to the first; each Shift+Tab one back.
    // The place of each control focused is recorded in the page as the keys come.
    await page.evaluate((sel) => {
      modalFocusables(document.querySelector(sel))[0].focus();
      window.__focusSteps = [];
      window.__focusRecorder = () => window.__focusSteps.push(modalFocusables(document.querySelector(sel)).indexOf(document.activeElement));
      document.addEventListener('focusin', window.__focusRecorder);
    }, d.root);
    for (let i = 1; i <= count; i++) await page.keyboard.press('Tab');
    for (let i = 1; i <= count; i++) await page.keyboard.press('Shift+Tab');
    const steps = await page.evaluate(() => {
      document.removeEventListener('focusin', window.__focusRecorder);
      return window.__focusSteps;
    });
    const forward = Array.from({ length: count }, (_, i) => (i + 1) % count);
    const backward = Array.from({ length: count }, (_, i) => (count - 1 - i) % count);
    // With one control, Tab leaves focus where it is: nothing is recorded.
    const want = count === 1 ? [] : forward.concat(backward);
    expect(JSON.stringify(steps) === JSON.stringify(want), `${d.name}: Tab and Shift+Tab visited ${JSON.stringify(steps)}, not ${JSON.stringify(want)}`);
    for (const keys of ['/', 'Control+k']) {
      await page.evaluate((sel) => modalFocusables(document.querySelector(sel))[0].focus(), d.root);
      await page.keyboard.press(keys);
      expect(await focusIndex(page, d.root) >= 0, `${d.name}: ${keys} took the focus out of the dialog`);
    }
    // Escape from the last control (a button, not a text field).
    await page.evaluate((sel) => modalFocusables(document.querySelector(sel)).at(-1).focus(), d.root);
    await page.keyboard.press('Escape');
    const closed = !await shown(page, d.root);
    expect(closed, `${d.name}: Escape left it open`);
    if (closed) expect(await isFocused(page, back), `${d.name}: focus came back to ${await focusedText()}, not ${back}`);
    if (d.under) {
      expect(await shown(page, d.under), `${d.name}: Escape closed the dialog under it too`);
      await page.keyboard.press('Escape');
      expect(!await shown(page, d.under), `${d.name}: a second Escape left the one under it open`);
      expect(await isFocused(page, '#btn-settings'), `${d.name}: then focus was on ${await focusedText()}, not the cog`);
    }
    // Whatever Escape left open is closed by its own close control before the next one.
    await page.evaluate(() => {
      for (let i = 0; i < 5 && topModalDialog(); i++) topModalDialog().querySelector('.modal-close, .dialog-close').click();
    });
  }
  assert.deepEqual(faults, []);
  assert.equal(await page.inputValue('#tb-search-input'), '', 'the keys typed in dialogs reached no search field');
  assert.deepEqual(page.__errors, []);
  await page.close();
});

// The keys typed into a dialog must not wait behind the page's frames: in the program's web view a
// click is handled as soon as it comes, before keys still waiting, and a text read by that click
// missed its last characters. So while a dialog is open the visualiser's display-rate drawing
// rests (no frames asked, no spectrum wanted); the scrubber, the position reports and the CSS
// animations go on, and the visualiser wakes when the dialog closes.
test('behind an open dialog the visualiser rests and the rest of the page goes on', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card').length >= 1, null, 'the page');
  await page.click('#segment-cards .seg-card[data-id="neon-drift"]');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play'), null, 'audio_play');
  const resting = () => page.evaluate(() => {
    const paces = window.__calls.filter((c) => c.cmd === 'plugin:event|pace' && c.args.event === 'audio-progress');
    return { drawing: _vizPageShown(), spectrum: !!engine._spectrumWanted && !!engine._fftSubscription,
      paused: document.documentElement.classList.contains('motion-paused'), pace: paces.length ? paces[paces.length - 1].args.interval : 0 };
  });
  await page.evaluate(() => showView('nowplaying'));
  await waitFor(page, () => _vizPageShown() && !!engine._fftSubscription, null, 'the visualiser drawing');
  assert.deepEqual(await resting(), { drawing: true, spectrum: true, paused: false, pace: 0 }, 'playing, no dialog');
  for (const [name, opener, root] of [['feedback', '#btn-feedback', '#feedback-modal'], ['Custom Segment builder', null, '#filters-modal']]) {
    if (opener) await page.click(opener);
    else await page.evaluate(() => FilterUI.openCustom());
    await waitFor(page, (sel) => !!document.querySelector(sel) && document.querySelector(sel).getClientRects().length > 0, root, name);
    assert.deepEqual(await resting(), { drawing: false, spectrum: false, paused: false, pace: 0 }, `${name}: the visualiser rests, the rest goes on`);
    await page.keyboard.press('Escape');
    await waitFor(page, () => _vizPageShown() && !!engine._fftSubscription, null, `${name}: the visualiser drawing again`);
    assert.deepEqual(await resting(), { drawing: true, spectrum: true, paused: false, pace: 0 }, `${name}: closed`);
  }
  assert.deepEqual(page.__errors, []);
  await page.close();
});

// The web view can hand the page a click before keys typed just ahead of it: a press on a choice
// in the dialog leaves focus in the text box, so those keys still land there, in order.
test('keys that arrive after a click on a choice still reach the text box being typed into', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card').length >= 1 && typeof FilterUI !== 'undefined',
    null, 'the page');
  await page.evaluate(() => FilterUI.openCustom());
  await waitFor(page, () => document.activeElement && document.activeElement.id === 'filter-custom-name', null, 'the name box');
  await page.keyboard.type('Night');
  const chip = page.locator('#filters-modal [data-dimension="genreId"] label').first();
  await chip.scrollIntoViewIfNeeded();
  const box = await chip.boundingBox();
  await page.mouse.click(box.x + 4, box.y + box.height / 2);
  await page.keyboard.type(' Drive');
  assert.equal(await page.inputValue('#filter-custom-name'), 'Night Drive');
  assert.equal(await page.evaluate(() => document.querySelector('#filters-modal [data-dimension="genreId"] input').checked), true,
    'the click still picked the genre');
  assert.deepEqual(page.__errors, []);
  await page.close();
});
