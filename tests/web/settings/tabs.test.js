'use strict';
// The General, Audio, About and Trash tabs in headless Chromium: switches applied live and saved,
// the device picker and its failures, Reset defaults, removed songs restored and cleared, and
// the tabs whose module is not in this build.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openSettingsPage, openDialog, saves, record, waitFor, commands } = require('../harness');

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

async function open(t, opts) {
  const page = await openSettingsPage(browser.context, opts);
  t.after(() => page.close());
  // Records every live apply the dialog makes.
  await page.evaluate(() => {
    const orig = window.vlqApplyAudioSettings;
    window.__applied = [];
    window.vlqApplyAudioSettings = (audio) => { window.__applied.push(JSON.parse(JSON.stringify(audio))); return orig(audio); };
  });
  return page;
}

const slide = (page, key, value) => page.evaluate(([k, v]) => {
  const el = document.querySelector(`input[data-key="${k}"]`);
  el.value = v;
  el.dispatchEvent(new Event('input', { bubbles: true }));
}, [key, value]);

// Waits until the last save sent satisfies `fn` (run in the page on the record); gives it.
const saveWhere = async (page, fn, what) => {
  await waitFor(page, (src) => {
    const last = window.__calls.filter((c) => c.cmd === 'save_settings').at(-1);
    return !!last && (0, eval)(src)(last.args.settings);
  }, fn.toString(), what);
  return (await saves(page)).at(-1);
};

const lastSave = async (page, n) => {
  await waitFor(page, (count) => window.__calls.filter((c) => c.cmd === 'save_settings').length >= count, n, `save ${n}`);
  return (await saves(page)).at(-1);
};

test('General switches apply at once and save; the seasonal-segment switch keeps its own storage', async (t) => {
  const base = record();
  base.audio.season_intensity = 0.8;
  const page = await open(t, { answers: { get_settings: base } });
  await openDialog(page, 'general');
  assert.equal(await page.inputValue('#season-intensity'), '1', '0.8 shows Normal');
  assert.equal(await page.isChecked('#gen-season-art'), true);
  assert.equal(await page.isChecked('#gen-season-fx'), true);
  assert.equal(await page.isChecked('#gen-include-seasonal'), false);

  await page.check('#gen-disable-visualizer');
  let saved = await lastSave(page, 1);
  assert.equal(saved.audio.disable_visualizer, true);
  assert.equal(saved.audio.disable_vinyl, true);
  assert.equal(await page.evaluate(() => window.__vlqVizDisabled), true, 'applied to the player');
  assert.equal(await page.evaluate(() => window.__applied.length), 1);

  await page.uncheck('#gen-season-art');
  await page.selectOption('#season-intensity', '0.6');
  saved = await saveWhere(page, (s) => s.audio.season_intensity === 0.6, 'the intensity saved');
  assert.equal(saved.audio.season_art_off, true);
  assert.equal(saved.audio.season_fx_off, false);
  assert.equal(saved.audio.season_intensity, 0.6);
  assert.equal(await page.evaluate(() => window.__vlqSeasonIntensity), 0.6);

  const applies = await page.evaluate(() => window.__applied.length);
  const savesBefore = (await saves(page)).length;
  await page.check('#gen-include-seasonal');
  assert.equal(await page.evaluate(() => localStorage.getItem('vlq_include_seasonal_v1')), 'true');
  await page.waitForTimeout(500);
  assert.equal((await saves(page)).length, savesBefore, 'the seasonal-segment switch is not saved in the record');
  assert.equal(await page.evaluate(() => window.__applied.length), applies);
  // Redrawn at each opening: changes made elsewhere show.
  await page.keyboard.press('Escape');
  await page.evaluate(() => RararodVisibility.setIncludeSeasonal(false));
  await openDialog(page);
  assert.equal(await page.isChecked('#gen-include-seasonal'), false);
  assert.equal(await page.isChecked('#gen-disable-visualizer'), true);
});

test('Audio sliders: labels, live apply except the default volume, one save', async (t) => {
  const page = await open(t);
  await openDialog(page, 'audio');
  assert.equal(await page.textContent('[data-value-for="crossfade_duration"]'), '3.0s');
  assert.equal(await page.textContent('[data-value-for="volume"]'), '30%');
  await slide(page, 'volume', '0.5');
  assert.equal(await page.textContent('[data-value-for="volume"]'), '50%');
  assert.equal(await page.evaluate(() => window.__applied.length), 0, 'the default volume is not applied live');
  let saved = await lastSave(page, 1);
  assert.equal(saved.audio.volume, 0.5);
  await slide(page, 'crossfade_duration', '6.4');
  await slide(page, 'fade_out_ms', '500');
  assert.equal(await page.textContent('[data-value-for="fade_out_ms"]'), '500ms');
  assert.equal(await page.evaluate(() => document.querySelector('input[data-key="fade_out_ms"]').style.getPropertyValue('--fill')), '50%');
  saved = await lastSave(page, 2);
  assert.equal(saved.audio.crossfade_duration, 6.4);
  assert.equal(saved.audio.fade_out_ms, 500);
  const applied = await page.evaluate(() => window.__applied);
  assert.equal(applied.length, 2);
  assert.equal(applied[1].fade_out_ms, 500);
  assert.equal(applied[1].volume, 0.5, 'the record handed over carries the default volume');
});

test('device picker: failures, an empty list, a missing saved device, a change, Reset defaults', async (t) => {
  const failing = await open(t, { fail: { audio_list_devices: 'no audio subsystem' } });
  await openDialog(failing, 'audio');
  await waitFor(failing, () => document.getElementById('audio-device-state').textContent === 'unavailable', null, 'unavailable');
  assert.deepEqual(await failing.$$eval('#audio-device option', (o) => o.map((x) => x.textContent)), ['Could not list audio devices']);

  const empty = await open(t, { answers: { audio_list_devices: [] } });
  await openDialog(empty, 'audio');
  await waitFor(empty, () => document.getElementById('audio-device-state').textContent === 'none', null, 'none');
  assert.deepEqual(await empty.$$eval('#audio-device option', (o) => o.map((x) => x.textContent)), ['No output devices found']);

  const base = record();
  base.audio.output_device = 'USB <DAC> "2"';
  const page = await open(t, { answers: { get_settings: base } });
  await openDialog(page, 'audio');
  await waitFor(page, () => document.getElementById('audio-device-state').textContent === 'custom', null, 'custom');
  assert.deepEqual(await page.$$eval('#audio-device option', (o) => o.map((x) => [x.textContent, x.value, x.selected])), [
    ['System default (Speakers)', '', false], ['Speakers', 'Speakers', false], ['Headphones', 'Headphones', false],
    ['USB <DAC> "2" (not currently available)', 'USB <DAC> "2"', true]]);
  await page.selectOption('#audio-device', 'Headphones');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_set_output_device'), null, 'the switch');
  assert.deepEqual((await commands(page, 'audio_set_output_device')).map((c) => c.args), [{ name: 'Headphones' }]);
  assert.equal((await lastSave(page, 1)).audio.output_device, 'Headphones');
  assert.equal(await page.evaluate(() => window.__applied.length), 0, 'the device is not a live-apply change');

  // Reset with a chosen device: defaults saved, applied, and the system default device at once.
  await slide(page, 'crossfade_duration', '8');
  await page.click('#audio-reset');
  const saved = await saveWhere(page, (s) => s.audio.output_device === null, 'the reset saved');
  assert.equal(saved.audio.crossfade_duration, 3);
  assert.deepEqual((await commands(page, 'audio_set_output_device')).map((c) => c.args), [{ name: 'Headphones' }, { name: null }]);
  assert.equal(await page.textContent('[data-value-for="crossfade_duration"]'), '3.0s');
  await waitFor(page, () => document.getElementById('audio-device-state').textContent === 'default', null, 'default');
  // Reset again, with the system default already in use: no device command.
  const count = (await saves(page)).length;
  await page.click('#audio-reset');
  await lastSave(page, count + 1);
  assert.equal((await commands(page, 'audio_set_output_device')).length, 2);
});

// A catalogue stand-in for the personal library's mapping of saved entries to current tracks.
function installLibrary(page) {
  return page.evaluate(() => {
    const catalogue = [
      { uuid: 'u1', file: 'Neon/Artist 1 - New Name.mp3', title: 'Song <1>', artist: 'Artist 1', genre: 'Synth' },
      { uuid: 'u2', file: 'Neon/Artist 2 - Two.mp3', title: '', artist: 'Artist 2', genre: '' },
    ];
    const renames = { 'Neon/Artist 1 - Old Name.mp3': 'Neon/Artist 1 - New Name.mp3' };
    window.visibleSavedTracks = (list) => list.map((e) => catalogue.find((t) => (e.uuid && t.uuid === e.uuid)
      || t.file === (renames[e.file] || e.file))).filter(Boolean);
    window.__playlistsDrawn = 0;
    window.renderPlaylists = () => { window.__playlistsDrawn++; };
  });
}

test('Trash: rows from the catalogue, RESTORE by song (renamed file, duplicates), Clear all', async (t) => {
  const trash = [
    { file: 'Neon/Artist 1 - Old Name.mp3', title: 'Song <1>', uuid: null },
    { file: 'Neon/Artist 1 - Old Name.mp3', title: 'Song <1>', uuid: null },
    { file: 'Neon/Artist 1 - New Name.mp3', title: 'Song <1>', uuid: 'u1' },
    { file: 'Gone/Left the catalogue.mp3', title: 'Gone', uuid: 'u9' },
    { file: 'Neon/Artist 2 - Two.mp3', uuid: 'u2' },
  ];
  const page = await open(t, { storage: undefined });
  await page.evaluate((list) => localStorage.setItem('vlq_trash', JSON.stringify(list)), trash);
  await installLibrary(page);
  await openDialog(page, 'trash');
  const rows = () => page.$$eval('.trash-item', (items) => items.map((i) => i.textContent));
  assert.equal(await page.textContent('#trash-body h3'), 'REMOVED SONGS (4)');
  const shown = await rows();
  assert.equal(shown.length, 4);
  assert.equal(shown[0], 'Song <1>Artist 1 · SynthRESTORE');
  assert.equal(shown[3], 'Neon/Artist 2 - Two.mp3RESTORE', 'the file name without a title; no meta line without a genre');

  await page.click('.trash-item >> nth=0 >> .trash-restore');
  const left = await page.evaluate(() => JSON.parse(localStorage.getItem('vlq_trash')));
  assert.deepEqual(left.map((e) => e.file), ['Gone/Left the catalogue.mp3', 'Neon/Artist 2 - Two.mp3'],
    'every stored entry of the song went, whatever file it was stored under');
  assert.equal(await page.evaluate(() => window.__playlistsDrawn), 1);
  assert.deepEqual(await rows(), ['Neon/Artist 2 - Two.mp3RESTORE']);

  page.once('dialog', (d) => d.dismiss());
  await page.click('#trash-tab-clear');
  assert.equal((await rows()).length, 1, 'cancelled');
  page.once('dialog', (d) => {
    assert.equal(d.message(), "Clear all removed songs? They'll return to normal rotation.");
    d.accept();
  });
  await page.click('#trash-tab-clear');
  assert.equal(await page.evaluate(() => localStorage.getItem('vlq_trash')), '[]');
  assert.equal(await page.textContent('.trash-empty'), 'No tracks have been removed.');

  // Redrawn when the catalogue changes.
  await page.evaluate(() => {
    localStorage.setItem('vlq_trash', JSON.stringify([{ file: 'Neon/Artist 2 - Two.mp3', uuid: 'u2' }]));
    window.dispatchEvent(new Event('rararod-catalog-updated'));
  });
  assert.equal((await rows()).length, 1);
  await page.evaluate(() => { localStorage.setItem('vlq_trash', '{not json'); window.dispatchEvent(new Event('rararod-catalog-updated')); });
  assert.equal(await page.textContent('.trash-empty'), 'No tracks have been removed.');
});

test('About, the tabs of modules not in this build, and opening on an unknown tab', async (t) => {
  const page = await open(t);
  await openDialog(page, 'about');
  assert.equal(await page.textContent('#about-version'), 'v1.2.3');
  assert.equal(await page.textContent('#about-server'), 'http://127.0.0.1:9007');
  assert.deepEqual(await page.$$eval('.about-grid a', (a) => a.map((x) => [x.getAttribute('href'), x.target])),
    [['https://site.test/', '_blank'], ['http://live.test/stream', '_blank']]);
  // A tab whose module is in the page is drawn by it; one whose module is not says so.
  for (const [tab, fn] of [['twitch', 'renderTwitch'], ['update', 'renderUpdate']]) {
    await page.evaluate((name) => window.__vlqOpenSettings(name), tab);
    await waitFor(page, (name) => document.querySelector('.settings-panel.active').dataset.panel === name, tab, `${tab} tab`);
    const present = await page.evaluate((name) => typeof window[name] === 'function', fn);
    const text = await page.textContent(`#${tab}-body`);
    if (present) assert.notEqual(text, 'Not available in this build yet.', tab);
    else assert.equal(text, 'Not available in this build yet.', tab);
  }
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.__vlqOpenSettings('no-such-tab'));
  await waitFor(page, () => document.getElementById('settings-modal').classList.contains('open'), null, 'open');
  assert.equal(await page.evaluate(() => document.querySelector('.settings-panel.active').dataset.panel), 'update', 'the tab last shown');
  assert.equal(await page.evaluate(() => document.querySelectorAll('.settings-panel.active').length), 1);
  assert.deepEqual(page.__errors, []);
});

test('each tab keeps its own scroll position: a tab not shown before opens at its top, reopening keeps the place', async (t) => {
  const page = await open(t);
  await openDialog(page);
  const scrollTo = (y) => page.evaluate((v) => {
    const body = document.getElementById('settings-body');
    body.scrollTop = v;
    return body.scrollTop;
  }, y);
  const top = () => page.evaluate(() => document.getElementById('settings-body').scrollTop);
  const tab = (name) => page.click(`.settings-tab[data-tab="${name}"]`);

  const overlaysAt = await scrollTo(100000);
  assert.ok(overlaysAt > 200, `the Overlays tab scrolls (${overlaysAt})`);
  await tab('general');
  assert.equal(await top(), 0, 'General opens at its top');
  await tab('about');
  assert.equal(await top(), 0, 'About opens at its top');
  await tab('overlays');
  assert.equal(await top(), overlaysAt, 'Overlays where it was left');
  const overlaysAgain = await scrollTo(120);
  await tab('audio');
  assert.equal(await top(), 0, 'Audio opens at its top');
  await page.click('#settings-close');
  await openDialog(page);
  assert.equal(await page.getAttribute('.settings-tab.active', 'data-tab'), 'audio', 'reopens on the last tab');
  assert.equal(await top(), 0);
  await tab('overlays');
  assert.equal(await top(), overlaysAgain);
  await page.click('#settings-close');
  await openDialog(page);
  assert.equal(await top(), overlaysAgain, 'reopened where it was closed');
  assert.deepEqual(page.__errors, []);
});
