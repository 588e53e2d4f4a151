'use strict';
// The personal library's edges in the player page (headless Chromium, fake bridge): names with
// characters outside the basic plane, the control interface's playlist list, deleting an open
// playlist, the import dialog while a request hangs, and the sidebar's texts.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPlayer, waitFor, commands, API } = require('../harness');

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const track = (n, seg) => ({
  uuid: uuid(n), file: `${seg}/Synth/Artist ${n} - Song ${n}.mp3`, title: `Song ${n}`,
  artist: `Artist ${n}`, genre: 'Synth', duration: 200,
});
const CATALOG = {
  visibilityVersion: 1,
  segments: [{ id: 'neon-drift', name: 'Neon Drift', tracks: [1, 2, 3].map((n) => track(n, 'Neon Drift')) }],
};
const saved = (n) => ({ ...track(n, 'Neon Drift') });
const NOTE = '\u{1F3B5}';  // one character, two UTF-16 units

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

// The bridge refuses a call whose arguments hold half a character, as the shell's strict JSON
// reader does; the lists the control interface accepted are kept in window.__controlLists.
async function strictBridge(page) {
  await page.addInitScript(() => {
    const fake = window.__VLQ__;
    window.__controlLists = [];
    const strict = (cmd, args) => {
      if (/(?<!\\)(?:\\\\)*\\ud[89a-f]/.test(JSON.stringify(args || {}))) {
        return Promise.reject('invalid args: not well-formed JSON');
      }
      if (cmd === 'set_control_query_state') window.__controlLists.push(args.state.playlists);
      return fake.core.invoke(cmd, args);
    };
    window.__VLQ__ = Object.assign({}, fake, { invoke: strict, core: { invoke: strict } });
  });
}

async function openLibrary(storage, opts = {}) {
  const page = await openPlayer(browser.context, {
    catalog: CATALOG,
    ...opts,
    beforeLoad: async (p) => {
      await p.addInitScript((items) => {
        if (sessionStorage.getItem('seeded')) return;
        sessionStorage.setItem('seeded', '1');
        localStorage.clear();
        for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
      }, storage);
      await strictBridge(p);
      if (opts.beforeLoad) await opts.beforeLoad(p);
    },
  });
  await waitFor(page, () => document.querySelectorAll('#playlist-list .seg-item').length >= 1 && catalog, null, 'the sidebar');
  await page.evaluate(() => {
    window.__toasts = [];
    const show = window.showToast;
    window.showToast = (m) => { window.__toasts.push(String(m)); show(m); };
  });
  return page;
}

const sidebar = (page) => page.$$eval('#playlist-list .seg-item', (rows) =>
  rows.map((r) => [r.querySelector('.seg-name').textContent, r.querySelector('.seg-sub').textContent]));
const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);

test('a stored name cut inside a character still finds its tracks, and the control interface lists it', async () => {
  // An older release cut "a" + 25 notes at 40 UTF-16 units: the name ends in half a note. The
  // web view keeps a storage key well formed, so after a restart the tracks sit under U+FFFD.
  const broken = ('a' + NOTE.repeat(25)).slice(0, 40);
  const table = [
    ['after a restart (key with U+FFFD)', broken.slice(0, -1) + '\uFFFD'],
    ['in the same run (key as written)', broken],
  ];
  for (const [what, keyName] of table) {
    const page = await openLibrary({
      vlq_playlist_names: JSON.stringify(['Mix', broken]),
      vlq_pl_Mix: JSON.stringify([saved(1)]),
      ['vlq_pl_' + keyName]: JSON.stringify([saved(2), saved(3)]),
      vlq_pl_shuffle: JSON.stringify({ [broken]: false }),
    });
    const shown = broken.slice(0, -1) + '\uFFFD';
    assert.deepEqual(await sidebar(page), [['Liked Songs', '0 TRACKS'], ['Mix', '1 TRACK'], [shown, '2 TRACKS']], what);
    assert.equal(await page.evaluate((n) => getPlaylistShuffle(n), shown), false, `${what}: its shuffle choice`);
    await waitFor(page, () => window.__controlLists.length > 0, null, 'a control push');
    assert.deepEqual(await page.evaluate(() => window.__controlLists.at(-1)), ['Liked Songs', 'Mix', shown], what);

    // Playing it plays its tracks; renaming moves them under the new name.
    await page.hover(`#playlist-list .seg-item[data-id="pl-${shown}"]`);
    await page.click(`#playlist-list .seg-item[data-id="pl-${shown}"] .pl-play-btn`);
    await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play'), null, `${what}: play`);
    assert.ok([uuid(2), uuid(3)].includes(await page.evaluate(() => currentTrack.uuid)), what);
    await page.evaluate((n) => renamePlaylist(n, 'Notes'), shown);
    assert.deepEqual((await stored(page, 'vlq_pl_Notes')).map((t) => t.uuid), [uuid(2), uuid(3)], what);
    assert.deepEqual(await stored(page, 'vlq_playlist_names'), ['Mix', 'Notes'], what);
    assert.equal(await page.evaluate((k) => localStorage.getItem('vlq_pl_' + k), keyName), null, `${what}: old key gone`);
    assert.deepEqual(await stored(page, 'vlq_pl_shuffle'), { Notes: false }, what);
    assert.deepEqual(page.__errors, []);
    await page.close();
  }
});

test('an imported name of notes is kept whole, and a refused control push is logged', async () => {
  const page = await openLibrary({}, { failCommands: ['set_control_query_state'] });
  const name = 'a' + NOTE.repeat(25);
  page.__service.shares.set('ABCDEFGH', { name, tracks: [saved(1)] });
  await page.click('#btn-import-playlist');
  await page.fill('#ic-input', 'ABCD-EFGH');
  await page.click('#ic-submit');
  await waitFor(page, () => getPlaylistNames().length === 1, null, 'the import');
  assert.deepEqual(await stored(page, 'vlq_playlist_names'), [name]);
  assert.deepEqual((await stored(page, 'vlq_pl_' + name)).map((t) => t.uuid), [uuid(1)]);
  assert.deepEqual((await sidebar(page)).at(-1), [name, '1 TRACK']);
  await waitFor(page, () => window.__consoleLines.some((l) => l.level === 'warn' &&
    l.text.startsWith('[VLQLibrary] control state push failed')), null, 'the failed push logged');
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('deleting a playlist drops its shuffle choice and leaves its page', async () => {
  const page = await openLibrary({ vlq_playlist_names: JSON.stringify(['Road Two', 'Mix']),
    'vlq_pl_Road Two': JSON.stringify([saved(1), saved(2)]), vlq_pl_Mix: JSON.stringify([saved(3)]) });
  await page.click('#playlist-list .seg-item[data-id="pl-Road Two"]');
  await waitFor(page, () => !document.getElementById('view-playlist').classList.contains('hidden'), null, 'the page');
  assert.equal(await page.getAttribute('#pl-page-shuffle', 'aria-pressed'), 'true');
  await page.click('#pl-page-shuffle');
  assert.deepEqual(await stored(page, 'vlq_pl_shuffle'), { 'Road Two': false });

  await page.hover('#playlist-list .seg-item[data-id="pl-Road Two"]');
  await page.click('#playlist-list .seg-item[data-id="pl-Road Two"] .pl-menu-btn');
  await page.click('#pl-dots-delete');
  await page.click('#cdm-confirm');
  assert.equal(await page.isVisible('#view-playlist'), false, 'the deleted playlist\'s page is gone');
  assert.equal(await page.isVisible('#view-browse'), true);
  assert.equal(await page.isVisible('#pl-page-shuffle'), false);
  assert.deepEqual(await stored(page, 'vlq_pl_shuffle'), {});

  // A new playlist of the same name follows the settings default.
  await page.evaluate(() => addToPlaylist('Road Two', catalog.segments[0].tracks[2]));
  assert.equal(await page.evaluate(() => getPlaylistShuffle('Road Two')), true);
  // Deleting another playlist while this page shows leaves it open.
  await page.click('#playlist-list .seg-item[data-id="pl-Road Two"]');
  await page.evaluate(() => deletePlaylist('Mix'));
  assert.equal(await page.isVisible('#view-playlist'), true);
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('the import dialog reopened while a request hangs is usable; the late answer is dropped', async () => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let imports = 0;
  const page = await openLibrary({}, {
    beforeLoad: async (p) => {
      await p.route(`${API}/auth/rararod/playlist-share/import`, async (route) => {
        imports += 1;
        const late = imports === 1;
        if (late) await held;
        await route.fulfill({ contentType: 'application/json',
          body: JSON.stringify({ ok: true, name: late ? 'Late' : 'Fresh', tracks: [saved(late ? 1 : 2)] }) });
      });
    },
  });
  const submit = () => page.evaluate(() => {
    const b = document.getElementById('ic-submit');
    return { label: b.textContent, disabled: b.disabled };
  });
  await page.click('#btn-import-playlist');
  await page.fill('#ic-input', 'ABCD-EFGH');
  await page.click('#ic-submit');
  await waitFor(page, () => document.getElementById('ic-submit').disabled, null, 'the request under way');
  assert.deepEqual(await submit(), { label: 'IMPORTING…', disabled: true });
  await page.click('#ic-cancel');

  await page.click('#btn-import-playlist');
  assert.deepEqual(await submit(), { label: 'IMPORT', disabled: false });
  assert.equal(await page.inputValue('#ic-input'), '');
  // The answer for the closed dialog arrives now: nothing is stored, nothing is said.
  release();
  await waitFor(page, () => !document.getElementById('ic-submit').disabled, null, 'settled');
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(await page.evaluate(() => getPlaylistNames()), []);
  assert.deepEqual(await page.evaluate(() => window.__toasts), []);
  assert.deepEqual(await submit(), { label: 'IMPORT', disabled: false });
  assert.ok(await page.evaluate(() => document.getElementById('import-code-modal').classList.contains('open')));

  await page.fill('#ic-input', 'BCDE-FGHJ');
  await page.click('#ic-submit');
  await waitFor(page, () => getPlaylistNames().length === 1, null, 'the second import');
  assert.deepEqual(await page.evaluate(() => getPlaylistNames()), ['Fresh']);
  assert.deepEqual(await page.evaluate(() => window.__toasts), ['Imported "Fresh"']);
  assert.equal(imports, 2);
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('sidebar and playlist page texts', async () => {
  const page = await openLibrary({ vlq_playlist_names: JSON.stringify(['Mix']), vlq_pl_Mix: JSON.stringify([saved(1)]) });
  const texts = await page.evaluate(() => {
    const imp = document.getElementById('btn-import-playlist');
    return {
      importTitle: imp.title,
      importLabel: imp.getAttribute('aria-label'),
      returnText: document.getElementById('pl-page-return').textContent.trim(),
    };
  });
  assert.deepEqual(texts, {
    importTitle: 'Import a playlist from a share code',
    importLabel: 'Import a playlist from a share code',
    returnText: 'RETURN TO PLAYBACK',
  });
  assert.deepEqual((await commands(page, 'audio_play')), []);
  await page.close();
});
