'use strict';
// Keys while a modal dialog is open (headless Chromium, player page): the page's shortcuts rest,
// and Tab and Shift+Tab go round the dialog's controls without leaving it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPlayer, waitFor } = require('../harness');

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const track = (n) => ({ uuid: uuid(n), file: `Neon Drift/Synth/A - S${n}.mp3`, title: `Song ${n}`, artist: 'A', genre: 'Synth', duration: 200 });
const CATALOG = { visibilityVersion: 1, segments: [{ id: 'neon-drift', name: 'Neon Drift', tracks: [1, 2, 3].map(track) }] };

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

// Each dialog: how it opens, its root, and the control to start from (its first one).
const DIALOGS = [
  ['settings', () => window.__vlqOpenSettings('general'), '#settings-modal .settings-shell', '#settings-close'],
  ['Custom Segment builder', () => FilterUI.openCustom(), '#filters-modal .filters-shell', '.filters-close'],
  ['add to playlist', () => openCreatePlaylistModal(catalog.segments[0].tracks[0]), '#create-playlist-modal .modal-box', '#cpm-close'],
  ['import playlist', () => document.getElementById('btn-import-playlist').click(), '#import-code-modal .modal-box', '#ic-close'],
  ['feedback', () => document.getElementById('btn-feedback').click(), '#feedback-modal .modal-box', '#fb-close'],
  ['delete playlist', () => { addToPlaylist('Mix', catalog.segments[0].tracks[0]); openConfirmDeleteModal('Mix'); },
    '#confirm-delete-modal .modal-box', '#cdm-close'],
];

test('behind an open modal dialog "/" and Ctrl+K do nothing, and focus goes round the dialog both ways', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card').length >= 1 && typeof FilterUI !== 'undefined',
    null, 'the page');
  // Without a dialog the shortcut reaches the search field.
  await page.focus('#btn-feedback');
  await page.keyboard.press('/');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tb-search-input');
  await page.evaluate(() => document.activeElement.blur());

  for (const [name, open, root, first] of DIALOGS) {
    await page.evaluate(`(${open})()`);
    await waitFor(page, (sel) => !!document.querySelector(sel) && document.querySelector(sel).getClientRects().length > 0, root, name);
    // The dialogs focus their field 50 to 80 ms after opening: a page timer set later for longer
    // runs after theirs, however late the page's timers come.
    await page.evaluate(() => new Promise((r) => setTimeout(r, 150)));
    const inside = () => page.evaluate((sel) => document.querySelector(sel).contains(document.activeElement), root);

    for (const keys of ['/', 'Control+k', 'Control+K']) {
      await page.focus(`${root} ${first}`);
      await page.keyboard.press(keys);
      assert.notEqual(await page.evaluate(() => document.activeElement.id), 'tb-search-input', `${name}: ${keys}`);
      assert.equal(await page.inputValue('#tb-search-input'), '', `${name}: ${keys} typed nothing into the search`);
      assert.ok(await inside(), `${name}: ${keys} left the focus in the dialog`);
    }

    await page.focus(`${root} ${first}`);
    await page.keyboard.press('Shift+Tab');
    assert.ok(await inside(), `${name}: Shift+Tab on the first control stays inside`);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), `${root} ${first}`), true,
      `${name}: Tab on the last control wraps to the first`);
    // Forward all the way round: never outside, back at the first.
    for (let i = 0; i < 200; i++) {
      await page.keyboard.press('Tab');
      assert.ok(await inside(), `${name}: Tab ${i + 1} stays inside`);
      if (await page.evaluate((sel) => document.activeElement === document.querySelector(sel), `${root} ${first}`)) break;
    }
    await page.keyboard.press('Escape');
    await page.evaluate(() => {
      for (const m of document.querySelectorAll('.modal-overlay.open')) m.classList.remove('open');
      if (typeof FilterUI !== 'undefined') FilterUI.close();
    });
    await waitFor(page, () => !document.querySelector('.filters-modal, .modal-overlay.open, #settings-modal.open'), null, `${name} closed`);
  }
  assert.deepEqual(page.__errors, []);
  await page.close();
});
