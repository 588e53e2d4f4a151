'use strict';
// The personal library in the player page (headless Chromium, fake bridge): the action row, the
// playlist dialogs checked key by key in storage, Don't Play Again, and share codes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPlayer, waitFor, commands } = require('../harness');

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const track = (n, seg, extra = {}) => ({
  uuid: uuid(n), file: `${seg}/Synth/Artist ${n} - Song ${n}.mp3`, title: `Song ${n}`,
  artist: `Artist ${n}`, genre: 'Synth', duration: 200, ...extra,
});
const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const CATALOG = {
  visibilityVersion: 1,
  segments: [
    { id: 'neon-drift', name: 'Neon Drift', tracks: [1, 2, 3].map((n) => track(n, 'Neon Drift')) },
    { id: 'lofi-lounge', name: 'Lo-Fi Lounge', tracks: [track(4, 'Lo-Fi Lounge', { title: HOSTILE })] },
  ],
};

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

// Opens the player, records notices, and starts the first segment.
async function playingPage(opts = {}) {
  const page = await openPlayer(browser.context, { catalog: CATALOG, ...opts });
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card').length >= 2, null, 'cards');
  await page.evaluate(() => {
    window.__toasts = [];
    const show = window.showToast;
    window.showToast = (m) => { window.__toasts.push(String(m)); show(m); };
    localStorage.clear();
  });
  await page.click('#segment-cards .seg-card[data-id="neon-drift"]');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play'), null, 'audio_play');
  return page;
}

const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);
const current = (page) => page.evaluate(() => currentTrack.uuid);
const toasts = (page) => page.evaluate(() => window.__toasts);

test('the heart and the remote like toggle the playing track in Liked Songs', async () => {
  const page = await playingPage();
  const id = await current(page);
  await page.click('#action-heart');
  assert.deepEqual((await stored(page, 'vlq_favorites')).map((t) => t.uuid), [id]);
  assert.deepEqual(Object.keys((await stored(page, 'vlq_favorites'))[0]).sort(), ['artist', 'duration', 'file', 'genre', 'title', 'uuid']);
  assert.ok(await page.evaluate(() => document.getElementById('action-heart').classList.contains('active')));
  await page.evaluate(() => window.__fire('ctrl-like', null));
  assert.deepEqual(await stored(page, 'vlq_favorites'), []);
  assert.equal(await page.evaluate(() => document.getElementById('action-heart').classList.contains('active')), false);
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('create, add, rename and delete move every key; reserved names are refused', async () => {
  const page = await playingPage();
  const first = await current(page);
  await page.evaluate(() => localStorage.setItem('vlq_pl_shuffle', JSON.stringify({ Mix: false, Other: true })));

  // Reserved: the notice shows and the dialog stays open; nothing is stored.
  await page.click('#action-plus');
  await waitFor(page, () => document.activeElement && document.activeElement.id === 'cpm-name-input', null, 'focus');
  assert.equal(await page.textContent('#cpm-track-name'), `Song ${Number(first.slice(-4))}`);
  await page.fill('#cpm-name-input', 'color_Mix');
  await page.press('#cpm-name-input', 'Enter');
  assert.deepEqual(await toasts(page), ['That name is reserved.']);
  assert.ok(await page.evaluate(() => document.getElementById('create-playlist-modal').classList.contains('open')));
  assert.equal(await stored(page, 'vlq_playlist_names'), null);

  await page.fill('#cpm-name-input', '  Mix  ');
  await page.click('#cpm-confirm');
  assert.equal(await page.evaluate(() => document.getElementById('create-playlist-modal').classList.contains('open')), false);
  assert.deepEqual(await stored(page, 'vlq_playlist_names'), ['Mix']);
  assert.deepEqual((await stored(page, 'vlq_pl_Mix')).map((t) => t.uuid), [first]);
  assert.equal((await toasts(page)).at(-1), 'Added to "Mix"');

  // The next track goes to the existing playlist through its button.
  await page.click('#btn-next');
  await waitFor(page, (f) => currentTrack.uuid !== f, first, 'next track');
  const second = await current(page);
  await page.click('#action-plus');
  assert.equal(await page.textContent('#cpm-existing .cpm-existing-item'), 'Mix1 track');
  assert.equal(await page.isVisible('#cpm-new-label'), true);
  await page.click('#cpm-existing .cpm-existing-item');
  assert.deepEqual((await stored(page, 'vlq_pl_Mix')).map((t) => t.uuid), [first, second]);
  await page.evaluate(() => localStorage.setItem('vlq_pl_color_Mix', 'orange'));

  // Rename: refused names show in the error line, then the rename moves every key.
  await page.evaluate(() => { addToPlaylist('Road', currentTrack); openRenamePlaylistModal('Mix'); });
  await waitFor(page, () => document.activeElement && document.activeElement.id === 'rpm-name-input', null, 'rename focus');
  for (const [typed, error] of [['Road', 'A playlist with that name already exists.'], ['Liked Songs', 'That name is reserved.'],
    ['shuffle', 'That name is reserved.'], ['  ', 'Enter a playlist name.']]) {
    await page.fill('#rpm-name-input', typed);
    await page.click('#rpm-confirm');
    assert.equal(await page.textContent('#rpm-error'), error, typed);
  }
  await page.fill('#rpm-name-input', 'Evening');
  assert.equal(await page.textContent('#rpm-error'), '', 'typing clears the error');
  await page.press('#rpm-name-input', 'Enter');
  assert.deepEqual(await stored(page, 'vlq_playlist_names'), ['Evening', 'Road']);
  assert.equal(await stored(page, 'vlq_pl_Mix'), null);
  assert.deepEqual((await stored(page, 'vlq_pl_Evening')).map((t) => t.uuid), [first, second]);
  assert.equal(await page.evaluate(() => localStorage.getItem('vlq_pl_color_Evening')), 'orange');
  assert.equal(await page.evaluate(() => localStorage.getItem('vlq_pl_color_Mix')), null);
  assert.deepEqual(await stored(page, 'vlq_pl_shuffle'), { Other: true, Evening: false });
  assert.equal((await toasts(page)).at(-1), 'Renamed to "Evening"');

  await page.evaluate(() => openConfirmDeleteModal('Evening'));
  assert.equal(await page.textContent('#cdm-playlist-name'), 'Evening');
  await page.click('#cdm-confirm');
  assert.deepEqual(await stored(page, 'vlq_playlist_names'), ['Road']);
  for (const key of ['vlq_pl_Evening', 'vlq_pl_color_Evening']) assert.equal(await stored(page, key), null, key);
  assert.deepEqual(await stored(page, 'vlq_pl_shuffle'), { Other: true });
  assert.equal((await toasts(page)).at(-1), '"Evening" deleted');
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('the create and rename boxes hold 40 whole characters, as typed or pasted', async () => {
  const page = await playingPage();
  const FAMILY = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}';
  const HEBREW = '\u05E9\u05DC\u05D5\u05DD';
  const NOTE = '\u{1F3B5}';
  // box, what is put in (in turns), the box's value after it
  const cases = [
    ['#cpm-name-input', ['a'.repeat(39), FAMILY], 'a'.repeat(39) + FAMILY],
    ['#cpm-name-input', ['a'.repeat(39) + FAMILY, 'xyz'], 'a'.repeat(39) + FAMILY],
    ['#cpm-name-input', [HEBREW.repeat(9) + NOTE.repeat(5)], HEBREW.repeat(9) + NOTE.repeat(4)],
    ['#rpm-name-input', [NOTE.repeat(37) + 'abc', 'd'], NOTE.repeat(37) + 'abc'],
    ['#rpm-name-input', ['b'.repeat(38), FAMILY + FAMILY + FAMILY], 'b'.repeat(38) + FAMILY + FAMILY],
  ];
  await page.evaluate(() => addToPlaylist('Mix', currentTrack));
  for (const [box, parts, want] of cases) {
    await page.evaluate((b) => (b === '#cpm-name-input' ? openCreatePlaylistModal(currentTrack) : openRenamePlaylistModal('Mix')), box);
    await waitFor(page, (b) => document.activeElement === document.querySelector(b), box, 'focus');
    await page.evaluate((b) => { document.querySelector(b).value = ''; }, box);
    for (const part of parts) await page.keyboard.insertText(part);
    assert.equal(await page.inputValue(box), want, `${box} ${parts.join(' + ')}`);
    if (box === '#cpm-name-input') await page.press(box, 'Enter');
    else await page.click('#rpm-cancel');
  }
  // The names created were stored whole.
  assert.deepEqual((await stored(page, 'vlq_playlist_names')).sort(), ['Mix', 'a'.repeat(39) + FAMILY, HEBREW.repeat(9) + NOTE.repeat(4)].sort());
  // Text put in the middle is what gives way; the name around it stays.
  await page.evaluate(() => openRenamePlaylistModal('Mix'));
  await waitFor(page, () => document.activeElement && document.activeElement.id === 'rpm-name-input', null, 'focus');
  await page.evaluate(() => { const i = document.getElementById('rpm-name-input'); i.value = 'Start' + 'e'.repeat(30) + 'End'; i.setSelectionRange(5, 5); });
  await page.keyboard.insertText('123456789');
  assert.equal(await page.inputValue('#rpm-name-input'), 'Start12' + 'e'.repeat(30) + 'End');
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test("Don't Play Again lists the track and cuts to the next one without a crossfade", async () => {
  const page = await playingPage();
  const first = await current(page);
  const plays = (await commands(page, 'audio_play')).length;
  await page.click('#action-dots');
  assert.ok(await page.isVisible('#dots-menu'));
  // The artwork and feedback modules are on the page: their entries are offered.
  assert.deepEqual(await page.$$eval('#dots-menu button', (els) => els.filter((e) => !e.hidden).map((e) => e.textContent)),
    ['View Artist Profile', 'Report Issue', "Don't Play Again"]);
  await page.click('#dots-trash');
  await waitFor(page, (n) => window.__calls.filter((c) => c.cmd === 'audio_play').length > n, plays, 'next play');
  const next = await page.evaluate(() => queue[queueIndex].uuid);
  assert.notEqual(next, first);
  const last = (await commands(page, 'audio_play')).at(-1);
  assert.ok(last.args.url.includes(next));
  assert.deepEqual(await commands(page, 'audio_crossfade_to'), []);
  assert.deepEqual((await stored(page, 'vlq_trash')).map((t) => t.uuid), [first]);
  assert.equal(await page.isVisible('#dots-menu'), false);
  await page.close();
});

test('share and import: code, a "(2)" copy, the refusal text and network errors; outside text stays text', async () => {
  const page = await playingPage();
  await page.evaluate((name) => {
    for (const t of catalog.segments[0].tracks) addToPlaylist('Mix', t);
    addToPlaylist(name, catalog.segments[1].tracks[0]);
    addToPlaylist('Gone', { uuid: 'ffffffff-0000-4000-8000-000000000000', file: 'x.mp3', title: 'Gone' });
  }, HOSTILE);

  // A playlist whose entries all left the catalogue shares nothing.
  await page.evaluate(() => sharePlaylist('Gone'));
  assert.equal((await toasts(page)).at(-1), 'Playlist is empty');

  await page.evaluate(() => sharePlaylist('Mix'));
  await waitFor(page, () => document.getElementById('share-code-value'), null, 'share code');
  const code = await page.textContent('#share-code-value');
  assert.match(code, /^[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}$/);
  assert.match(await page.textContent('#share-body'), /get a copy of Mix\..*Code expires .*2030\./);
  const [create] = page.__service.shareRequests;
  assert.equal(create.body.token, 'token');
  assert.equal(create.body.tracks.length, 3);
  await page.click('#share-done');

  // The hostile name shares with its markup shown as text.
  await page.evaluate((name) => sharePlaylist(name), HOSTILE);
  await waitFor(page, () => document.getElementById('share-code-value'), null, 'second code');
  assert.equal(await page.textContent('#share-body strong'), HOSTILE);
  const hostileCode = await page.textContent('#share-code-value');
  await page.click('#share-close');

  const importCode = async (typed) => {
    await page.evaluate(() => openImportCodeModal());
    await page.fill('#ic-input', '');
    await page.type('#ic-input', typed);
    await page.press('#ic-input', 'Enter');
  };
  // Typed in lower case with blanks: reshaped, imported as "Mix (2)".
  await importCode(code.toLowerCase().replace('-', ' '));
  await waitFor(page, () => !document.getElementById('import-code-modal').classList.contains('open'), null, 'import');
  assert.deepEqual(await stored(page, 'vlq_playlist_names'), ['Mix', HOSTILE, 'Gone', 'Mix (2)']);
  assert.deepEqual(await stored(page, 'vlq_pl_Mix (2)'), await stored(page, 'vlq_pl_Mix'));
  assert.equal((await toasts(page)).at(-1), 'Imported "Mix (2)"');
  assert.equal(await page.textContent('#ic-submit'), 'IMPORT');

  await importCode(hostileCode);
  await waitFor(page, (n) => (JSON.parse(localStorage.getItem('vlq_playlist_names')) || []).includes(n), HOSTILE.slice(0, 36) + ' (2)', 'hostile import');

  // Seven characters: refused before any request.
  const before = page.__service.shareRequests.length;
  await importCode('ABCD-EFG');
  assert.equal(await page.textContent('#ic-error'), 'Please paste the full 8-character code.');
  assert.equal(page.__service.shareRequests.length, before);

  await page.fill('#ic-input', 'ZZZZ-ZZZZ');
  await page.click('#ic-submit');
  await waitFor(page, () => document.getElementById('ic-error').textContent !== '', null, '404 text');
  assert.equal(await page.textContent('#ic-error'), 'That code is invalid or has expired.');

  page.__service.shareFault = 'network';
  await page.click('#ic-submit');
  await waitFor(page, () => document.getElementById('ic-error').textContent.startsWith('Network error: '), null, 'network error');
  assert.equal(await page.textContent('#ic-submit'), 'IMPORT');
  assert.equal(await page.isEnabled('#ic-submit'), true);
  await page.click('#ic-cancel');

  // The hostile names in the add-to-playlist dialog are text too.
  await page.click('#action-plus');
  const items = await page.$$eval('#cpm-existing .cpm-existing-name', (els) => els.map((e) => e.textContent));
  assert.ok(items.includes(HOSTILE) && items.includes(HOSTILE.slice(0, 36) + ' (2)'));
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.$$eval('img[src="x"]', (els) => els.length), 0);
  assert.deepEqual(page.__errors, []);
  await page.close();
});
