'use strict';
// The filter dialogs and Custom Segment cards in headless Chromium, on a page of their own with a
// recording stand-in for the filter runtime: the dialog frame (inert page, focus cycling, Escape,
// the backdrop rule), the builder's form and preview, the join question, the settings panels with
// saved values that are no longer on offer, the segment dialog, and the cards with their menus.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openUi, waitFor, calls, notices, dialogOpen } = require('./ui-harness');

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const T = (n, genre, filterTags, extra = {}) => ({
  uuid: `u${n}`, title: `Song ${n}`, artist: `Artist ${n}`, genre, duration: 125, filterTags, ...extra,
});
const TRACKS = [
  T(1, 'Synthwave', { vocals: 'Lyrics', voice: 'Female Vocals', mood: 'Chill', language: 'english' }, { title: HOSTILE, artist: '"Tom" & <i>Jerry</i>' }),
  T(2, 'Lo-Fi', { vocals: 'Instrumental', mood: 'Focus' }),
  T(3, 'Lo-Fi', { vocals: 'Lyrics', voice: 'Male Vocals', mood: 'Chill', language: 'spanish' }),
  T(4, '<b>Bass</b>', { vocals: 'Vocal Elements', mood: 'Dark', language: 'english' }),
  T(5, 'Synthwave', { vocals: 'Lyrics', voice: 'Duet', mood: 'Hype', language: 'english' }),
];

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

async function open(t, seed) {
  const page = await openUi(browser.context, Object.assign({ tracks: TRACKS }, seed));
  t.after(() => page.close());
  return page;
}

const option = (dimension, value) => `#filters-modal .filters-options[data-dimension="${dimension}"] label:has(input[value="${value}"])`;
const optionState = (page, dimension) => page.evaluate((d) => Array.from(
  document.querySelectorAll(`#filters-modal .filters-options[data-dimension="${d}"] input`),
  (i) => ({ value: i.value, checked: i.checked, disabled: i.disabled })), dimension);
const button = (page, name) => page.getByRole('button', { name, exact: true });
const text = (page, selector) => page.evaluate((s) => document.querySelector(s).textContent, selector);
const noMarkup = (page) => page.evaluate(() => !window.__pwned && !document.querySelector('#filters-modal img, #filters-modal b, #filters-modal i, .segment-cards b, .segment-cards i, #general-body b'));

test('builder: Instrumental turns the voices off, Save & Play needs matches, the preview is text, saving sends the form', async (t) => {
  const page = await open(t, { global: ['lo-fi'] });
  await page.evaluate(() => FilterUI.openCustom());
  assert.equal(await page.evaluate(() => document.activeElement.id), 'filter-custom-name', 'the name field has the focus');
  assert.equal(await text(page, '#filters-title'), 'Create Custom Segment');
  // Globally excluded genres are offered disabled, with the reason.
  const genres = await page.evaluate(() => Array.from(document.querySelectorAll('#filters-modal [data-dimension="genreId"] label'),
    (l) => [l.textContent, l.querySelector('input').disabled]));
  assert.deepEqual(genres, [['<b>Bass</b>', false], ['Lo-Fi (Global Genre Filter)', true], ['Synthwave', false]]);
  // Three matches (the Lo-Fi songs are excluded globally), their titles as text.
  assert.equal(await text(page, '.filters-match-count'), '3');
  assert.equal(await text(page, '.filters-match-duration'), '6 min in one pass');
  assert.equal(await text(page, '.filters-match-title'), HOSTILE);
  assert.equal(await text(page, '.filters-match-meta'), '"Tom" & <i>Jerry</i> · Synthwave');
  assert.ok(await noMarkup(page));

  await page.click(option('voice', 'Female Vocals'));
  await page.click(option('vocals', 'Instrumental'));
  assert.ok((await optionState(page, 'voice')).every((o) => !o.checked && o.disabled), 'voices unchecked and disabled');
  assert.equal(await text(page, '.filters-match-count'), '0');
  assert.equal(await text(page, '.filters-match-duration'), 'No songs match these filters');
  assert.equal(await text(page, '.filters-match-none'), 'You can still save this segment and adjust its filters later.');
  assert.equal(await button(page, 'Save & Play').isDisabled(), true);
  assert.equal(await button(page, 'Save Segment').isDisabled(), false);
  await page.click(option('vocals', 'Lyrics'));
  assert.ok((await optionState(page, 'voice')).every((o) => !o.disabled), 'Lyrics brings the voices back');
  await page.click(option('voice', 'Duet'));
  assert.equal(await text(page, '.filters-match-count'), '1');
  assert.equal(await button(page, 'Save & Play').isDisabled(), false);

  await page.fill('#filter-custom-name', 'Duets');
  await page.click('.filters-swatch:has(input[value="green"])');
  await page.evaluate(() => { window.__app.fail.saveCustom = 'Your account changed. Reopen the Custom Segment builder.'; });
  await button(page, 'Save & Play').click();
  await waitFor(page, () => window.__app.notices.length === 1, null, 'the failure notice');
  assert.deepEqual(await notices(page), ['Your account changed. Reopen the Custom Segment builder.']);
  assert.ok(await dialogOpen(page), 'a failed save keeps the builder and its input');
  assert.equal(await page.inputValue('#filter-custom-name'), 'Duets');
  assert.equal(await button(page, 'Save & Play').isDisabled(), false);

  await page.evaluate(() => { window.__app.fail = {}; });
  await button(page, 'Save & Play').click();
  await waitFor(page, () => !document.getElementById('filters-modal'), null, 'the builder closed');
  const [last] = (await calls(page, 'saveCustom')).slice(-1);
  assert.deepEqual(last, [null, 'Duets', {
    genreId: [], vocals: ['Lyrics', 'Instrumental'], voice: ['Duet'], mood: [], bpmBand: [], contentRating: [], language: [],
  }, true, 'google:tester', 'green']);
  assert.deepEqual(page.__errors, []);
});

test('builder edits a saved definition: its name, criteria and colour, and its id on save', async (t) => {
  const saved = { id: 'p-1', name: 'Mine', color: 'cyan', includeFilters: { genreId: ['synthwave'], vocals: ['Instrumental'], voice: [], mood: [], bpmBand: [], contentRating: [], language: ['klingon'] } };
  const page = await open(t, { presets: [saved] });
  await page.evaluate((s) => FilterUI.openCustom(s), saved);
  assert.equal(await text(page, '#filters-title'), 'Edit Custom Segment');
  assert.equal(await page.inputValue('#filter-custom-name'), 'Mine');
  assert.equal(await page.evaluate(() => document.querySelector('input[name="custom-card-color"]:checked').value), 'cyan');
  assert.ok((await optionState(page, 'voice')).every((o) => o.disabled), 'Instrumental alone: no voices');
  // A saved language no longer on offer stays, removable.
  assert.equal(await page.getAttribute('.filters-unavailable', 'aria-label'), 'Remove saved language: Klingon (unavailable)');
  await button(page, 'Save Segment').click();
  await waitFor(page, () => !document.getElementById('filters-modal'), null, 'the builder closed');
  const [args] = await calls(page, 'saveCustom');
  assert.equal(args[0], 'p-1');
  assert.deepEqual(args[2].language, ['klingon']);
  assert.equal(args[3], false);
  assert.equal(args[5], 'cyan');
});

test('dialog frame: the page is inert, Tab cycles inside, Escape closes and focus returns', async (t) => {
  const page = await open(t, { current: { id: 'neon', name: 'Neon' } });
  await page.evaluate(() => {
    const b = document.getElementById('opener');
    b.addEventListener('click', () => FilterUI.openSession());
  });
  await page.click('#opener');
  assert.ok(await dialogOpen(page));
  assert.deepEqual(await page.evaluate(() => [document.getElementById('app-root').inert, document.getElementById('settings-modal').inert]), [true, true]);
  assert.ok(await page.evaluate(() => document.activeElement === document.querySelector('#filters-modal .filters-close')), 'the close button has the focus');
  const dialog = await page.evaluate(() => ({ role: document.getElementById('filters-modal').getAttribute('role'),
    modal: document.getElementById('filters-modal').getAttribute('aria-modal'), label: document.querySelector('.filters-close').getAttribute('aria-label') }));
  assert.deepEqual(dialog, { role: 'dialog', modal: 'true', label: 'Close filters' });

  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Apply Filters', 'Shift+Tab from the first goes to the last');
  await page.keyboard.press('Tab');
  assert.ok(await page.evaluate(() => document.activeElement === document.querySelector('#filters-modal .filters-close')), 'Tab from the last goes to the first');
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press('Tab');
    assert.ok(await page.evaluate(() => document.getElementById('filters-modal').contains(document.activeElement)), 'focus stays in the dialog');
  }
  await page.keyboard.press('Escape');
  assert.equal(await dialogOpen(page), false);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('app-root').inert, document.getElementById('settings-modal').inert]), [false, false]);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'opener', 'focus returns');
});

test('the backdrop closes only a press that began on it', async (t) => {
  const page = await open(t, { current: { id: 'neon', name: 'Neon' } });
  await page.evaluate(() => FilterUI.openSession());
  const shell = await page.locator('.filters-shell').boundingBox();
  // Pressed inside the dialog, released on the backdrop (a text selection that ran over): stays.
  await page.mouse.move(shell.x + 40, shell.y + 40);
  await page.mouse.down();
  await page.mouse.move(6, 6, { steps: 4 });
  await page.mouse.up();
  assert.ok(await dialogOpen(page), 'a press that began in the dialog does not close it');
  // Pressed on the backdrop, released inside: stays.
  await page.mouse.move(6, 6);
  await page.mouse.down();
  await page.mouse.move(shell.x + 40, shell.y + 40, { steps: 4 });
  await page.mouse.up();
  assert.ok(await dialogOpen(page));
  // A secondary press on the backdrop: stays.
  await page.mouse.click(6, 6, { button: 'right' });
  assert.ok(await dialogOpen(page));
  await page.mouse.click(6, 6);
  assert.equal(await dialogOpen(page), false, 'a click on the backdrop closes');
});

test('the join question answers true only for Join', async (t) => {
  const page = await open(t, { current: { id: 'neon', name: 'Neon' } });
  const ways = {
    join: () => document.querySelector('.filters-btn-primary').click(),
    cancel: () => Array.from(document.querySelectorAll('.filters-btn')).find((b) => b.textContent === 'Cancel').click(),
    close: () => document.querySelector('.filters-close').click(),
    closeCall: () => FilterUI.close(),
    otherDialog: () => FilterUI.openSession(),
  };
  for (const [way, act] of Object.entries(ways)) {
    const answer = page.evaluate(() => FilterUI.confirmShared());
    await waitFor(page, () => document.getElementById('filters-title')?.textContent === 'Join shared playback', null, 'the question');
    assert.equal(await text(page, '.filters-subtitle'), 'LISTENING PARTY');
    await page.evaluate(act);
    assert.equal(await answer, way === 'join', way);
    await page.evaluate(() => FilterUI.close());
  }
  for (const key of ['Escape', 'backdrop']) {
    const answer = page.evaluate(() => FilterUI.confirmShared());
    await waitFor(page, () => !!document.getElementById('filters-modal'), null, 'the question');
    if (key === 'Escape') await page.keyboard.press('Escape');
    else await page.mouse.click(4, 4);
    assert.equal(await answer, false, key);
  }
});

test('settings panels: saved genres and languages not on offer stay listed and saved until removed', async (t) => {
  const page = await open(t, {
    global: ['lo-fi', 'polka'],
    advanced: { mood: ['Dark'], language: ['english', 'klingon'] },
  });
  await page.evaluate(() => FilterUI.mountGlobal(document.getElementById('general-body')));
  const panel = (key) => `#general-body [data-filters-panel="${key}"]`;
  const panelText = (key, sel) => text(page, `${panel(key)} ${sel}`);
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('#general-body .audio-row-title'), (e) => e.textContent)),
    ['Global Genre Filter', 'Global Advanced Filters', 'Global Language Filters']);
  assert.equal(await panelText('genres', '.filters-panel-count'), '2 genres excluded');
  assert.equal(await panelText('advanced', '.filters-panel-count'), '1 exclusion');
  assert.equal(await panelText('languages', '.filters-panel-count'), '2 languages excluded');
  assert.equal(await page.getAttribute(`${panel('genres')} .filters-unavailable`, 'aria-label'), 'Remove saved genre: polka (unavailable)');
  assert.equal(await page.getAttribute(`${panel('languages')} .filters-unavailable`, 'aria-label'), 'Remove saved language: Klingon (unavailable)');
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.filters-genre-chip'), (c) => c.textContent)), ['Lo-Fi ×']);
  assert.ok(await noMarkup(page), 'the genre "<b>Bass</b>" is text');

  // Saved untouched: both kept entries go back as they were.
  await page.click(`${panel('genres')} .filters-save`);
  await page.click(`${panel('languages')} .filters-save`);
  await page.click(`${panel('advanced')} .filters-save`);
  await waitFor(page, () => window.__app.calls.length === 3, null, 'three saves');
  assert.deepEqual(await calls(page, 'saveGlobal'), [[['lo-fi', 'polka']]]);
  assert.deepEqual(await calls(page, 'saveLanguages'), [[['english', 'klingon']]]);
  const [[advanced]] = await calls(page, 'saveAdvanced');
  assert.deepEqual(advanced, { genreId: [], vocals: [], voice: [], mood: ['Dark'], bpmBand: [], contentRating: [], language: ['english', 'klingon'] },
    'the advanced panel leaves the language list as saved');
  await waitFor(page, () => document.querySelector('[data-filters-panel="genres"] .filters-status').textContent !== '', null, 'the saved line');
  assert.equal(await panelText('genres', '.filters-status'), 'Saved. Your playlists and favourites stay intact.');
  assert.equal(await panelText('languages', '.filters-status'), 'Saved. Your language filters apply to personal playback.');
  assert.equal(await panelText('advanced', '.filters-status'), 'Saved. Your advanced filters apply to personal playback.');

  // Removing the kept genre, unchecking by its chip, and the search.
  await page.click(`${panel('genres')} .filters-unavailable`);
  assert.equal(await panelText('genres', '.filters-status'), '', 'a change clears the saved line');
  assert.equal(await panelText('genres', '.filters-panel-count'), '1 genre excluded');
  await page.click(`${panel('genres')} label:has(input[value="synthwave"])`);
  await page.click('.filters-genre-chip:has-text("Lo-Fi")');
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.filters-genre-chip'), (c) => c.textContent)), ['Synthwave ×']);
  await page.fill(`${panel('genres')} input[type="search"]`, 'WAVE');
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('[data-filters-panel="genres"] .filters-chip'))
    .filter((c) => !c.hidden).map((c) => c.textContent)), ['Synthwave']);
  assert.equal(await page.getAttribute(`${panel('genres')} input[type="search"]`, 'aria-label'), 'Genres to exclude');
  await page.click(`${panel('genres')} .filters-save`);
  await waitFor(page, () => window.__app.calls.filter((c) => c[0] === 'saveGlobal').length === 2, null, 'the second save');
  assert.deepEqual((await calls(page, 'saveGlobal'))[1], [['synthwave']]);

  // Clear exclusions drops the kept language too; a failing save says why and comes back.
  await page.click(`${panel('languages')} .filters-clear`);
  assert.equal(await panelText('languages', '.filters-panel-count'), '0 languages excluded');
  assert.equal(await page.locator(`${panel('languages')} .filters-unavailable`).count(), 0);
  await page.evaluate(() => { window.__app.fail.saveLanguages = 'Storage is full'; });
  await page.click(`${panel('languages')} .filters-save`);
  await waitFor(page, () => window.__app.notices.length === 1, null, 'the notice');
  assert.deepEqual(await notices(page), ['Storage is full']);
  assert.equal(await page.isDisabled(`${panel('languages')} .filters-save`), false);
  assert.equal(await panelText('languages', '.filters-status'), '');
});

test('settings panels: ticking genres moves neither the list nor the save button under the pointer', async (t) => {
  const page = await open(t);
  await page.evaluate(() => FilterUI.mountGlobal(document.getElementById('general-body')));
  const panel = '#general-body [data-filters-panel="genres"]';
  const where = (sel) => page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  }, sel);
  // The pointer works on what it sees: no scrolling between its clicks.
  await page.evaluate((s) => document.querySelector(s).scrollIntoView({ block: 'end' }), `${panel} .filters-save`);
  const save = await where(`${panel} .filters-save`);
  const synthwave = await where(`${panel} label:has(input[value="synthwave"])`);
  const lofi = await where(`${panel} label:has(input[value="lo-fi"])`);
  assert.ok(lofi.y > 0 && synthwave.y > 0 && save.y < 720, 'all three in view');
  // The first tick shows the chip row; the second genre and the save button are still where
  // the pointer saw them.
  await page.mouse.click(lofi.x, lofi.y);
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.filters-genre-chip'), (c) => c.textContent)), ['Lo-Fi ×']);
  assert.deepEqual(await where(`${panel} label:has(input[value="synthwave"])`), synthwave);
  await page.mouse.click(synthwave.x, synthwave.y);
  assert.deepEqual(await where(`${panel} .filters-save`), save);
  await page.mouse.click(save.x, save.y);
  await waitFor(page, () => window.__app.calls.some((c) => c[0] === 'saveGlobal'), null, 'the save');
  assert.deepEqual(await calls(page, 'saveGlobal'), [[['lo-fi', 'synthwave']]]);
  // Unticking by a chip takes the chip away and keeps the button in place too.
  // Unticking by a chip (under the buttons) takes the chip away and leaves the button in place.
  const offset = () => page.evaluate((p) => document.querySelector(`${p} .filters-save`).getBoundingClientRect().top
    - document.querySelector(p).getBoundingClientRect().top, panel);
  const before = await offset();
  await page.click('.filters-genre-chip:has-text("Lo-Fi")');
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('.filters-genre-chip'), (c) => c.textContent)), ['Synthwave ×']);
  assert.equal(await offset(), before);
});

test('segment dialog: the segment\'s own options, the global line, the remaining count, Apply and Manage', async (t) => {
  const page = await open(t, {
    current: { id: 'after-dark', name: 'R&B <After> "Dark"' },
    sessionTracks: TRACKS.slice(0, 3),
    global: ['polka'],
    advanced: { mood: ['Dark'], language: ['klingon'] },
    session: { mood: ['Focus'] },
  });
  await page.evaluate(() => FilterUI.openSession());
  assert.equal(await text(page, '#filters-title'), 'Filter this segment');
  assert.equal(await text(page, '.filters-subtitle'), 'R&B <After> "Dark"');
  assert.equal(await text(page, '.filters-global-list'), 'polka, Mood: Dark, Language: Klingon');
  assert.deepEqual((await optionState(page, 'genreId')).map((o) => o.value), ['lo-fi', 'synthwave'], 'the segment\'s genres only');
  assert.deepEqual((await optionState(page, 'language')).map((o) => o.value), ['english', 'spanish']);
  assert.deepEqual((await optionState(page, 'mood')).filter((o) => o.checked).map((o) => o.value), ['Focus']);
  assert.equal(await text(page, '.filters-remaining'), '2 songs remain');
  assert.equal(await text(page, '.filters-section-toggle .filters-note'), '(none)');
  await page.click(option('genreId', 'synthwave'));
  assert.equal(await text(page, '.filters-section-toggle .filters-note'), '(1 selected)');
  assert.equal(await text(page, '.filters-remaining'), '1 songs remain');
  await button(page, 'Apply Filters').click();
  await waitFor(page, () => !document.getElementById('filters-modal'), null, 'the dialog closed');
  assert.deepEqual(await calls(page, 'saveSession'), [[{ genreId: ['synthwave'], vocals: [], voice: [], mood: ['Focus'], bpmBand: [], contentRating: [], language: [] }]]);

  await page.evaluate(() => FilterUI.openSession());
  await button(page, 'Reset').click();
  assert.equal(await text(page, '.filters-remaining'), '3 songs remain');
  await page.click('text=Manage');
  assert.equal(await dialogOpen(page), false);
  assert.deepEqual(await page.evaluate(() => window.__app.opened), ['general']);

  // Not for a playlist, nor without a segment.
  for (const current of [{ id: 'pl-x', name: 'Mix', isPlaylist: true }, null]) {
    await page.evaluate((c) => { window.__app.current = c; FilterUI.openSession(); }, current);
    assert.equal(await dialogOpen(page), false);
  }
  assert.ok(await noMarkup(page));
});

test('cards: names as text, counts, in-place updates, one menu at a time, and the menu actions', async (t) => {
  const presets = [
    { id: 'a', name: HOSTILE, color: 'pink', includeFilters: { genreId: ['lo-fi'] } },
    { id: 'b', name: 'Only Epic', color: 'javascript:alert(1)', includeFilters: { mood: ['Epic'] } },
    { id: 'c', name: 'Chill', color: 'blue', includeFilters: { mood: ['Chill'], vocals: ['Lyrics'], voice: ['Female Vocals'] } },
  ];
  const page = await open(t, { presets });
  // Counts calls to document listeners from here on.
  await page.evaluate(() => {
    window.__docListeners = 0;
    const add = document.addEventListener.bind(document);
    document.addEventListener = (...a) => { window.__docListeners += 1; return add(...a); };
    FilterUI.appendCreateCard(document.getElementById('segment-cards'));
  });
  const cards = () => page.evaluate(() => Array.from(document.querySelectorAll('#segment-cards .seg-card'), (c) => ({
    id: c.id || c.dataset.customSegment, name: (c.querySelector('.custom-seg-name') || {}).textContent,
    count: c.querySelector('.seg-card-count').textContent, title: c.title, accent: c.style.getPropertyValue('--accent'),
    art: c.querySelector('.seg-card-img').getAttribute('src'), play: c.querySelector('.seg-play').title, disabled: c.querySelector('.seg-play').disabled,
  })));
  assert.deepEqual(await cards(), [
    { id: 'custom-segment-card', name: undefined, count: 'NEW SEGMENT', title: '', accent: '#d5a778', art: 'icons/custom-segment-placeholder.svg', play: 'Create Custom Segment', disabled: false },
    { id: 'a', name: HOSTILE, count: '2 TRACKS', title: HOSTILE, accent: '#ef96c3', art: 'icons/custom-segment-placeholder-pink.svg', play: 'Play ' + HOSTILE, disabled: false },
    { id: 'b', name: 'Only Epic', count: '0 TRACKS', title: 'Only Epic', accent: '#d5a778', art: 'icons/custom-segment-placeholder.svg', play: 'No matching songs. Edit this segment or your global filters.', disabled: true },
    { id: 'c', name: 'Chill', count: '1 TRACK', title: 'Chill', accent: '#79baff', art: 'icons/custom-segment-placeholder-blue.svg', play: 'Play Chill', disabled: false },
  ]);
  assert.ok(await noMarkup(page));
  assert.equal(await page.evaluate(() => document.querySelector('[data-custom-segment="c"]').dataset.count), '1');

  // Edited elsewhere: the same elements change, a deleted one goes, a new one follows in order.
  await page.evaluate(() => {
    window.__before = Array.from(document.querySelectorAll('.has-custom-segment'));
    const p = window.__app.presets;
    p[2].name = 'Chill Renamed';
    p.splice(1, 1);
    p.push({ id: 'd', name: 'New', color: 'green', includeFilters: {} });
    FilterUI.updateCustomCards();
  });
  assert.deepEqual((await cards()).map((c) => [c.id, c.name, c.count]),
    [['custom-segment-card', undefined, 'NEW SEGMENT'], ['a', HOSTILE, '2 TRACKS'], ['c', 'Chill Renamed', '1 TRACK'], ['d', 'New', '5 TRACKS']]);
  assert.ok(await page.evaluate(() => {
    const now = document.querySelectorAll('.has-custom-segment');
    return now[0] === window.__before[0] && now[1] === window.__before[2] && !window.__before[1].isConnected;
  }), 'cards are updated in place');

  // Menus: one open at a time; an outside press and Escape close them.
  const openMenus = () => page.evaluate(() => Array.from(document.querySelectorAll('.custom-seg-menu')).filter((m) => !m.hidden)
    .map((m) => m.closest('.seg-card').dataset.customSegment));
  assert.equal(await page.getAttribute('[data-custom-segment="c"] .custom-seg-options', 'aria-label'), 'Options for Chill Renamed');
  await page.click('[data-custom-segment="a"] .custom-seg-options');
  assert.deepEqual(await openMenus(), ['a']);
  await page.click('[data-custom-segment="c"] .custom-seg-options');
  assert.deepEqual(await openMenus(), ['c']);
  await page.mouse.click(700, 700);
  assert.deepEqual(await openMenus(), []);
  await page.click('[data-custom-segment="c"] .custom-seg-options');
  await page.keyboard.press('Escape');
  assert.deepEqual(await openMenus(), []);
  for (let i = 0; i < 3; i++) await page.evaluate(() => FilterUI.appendCreateCard(document.getElementById('segment-cards')));
  await page.evaluate(() => FilterUI.updateCustomCards());
  assert.equal(await page.evaluate(() => window.__docListeners), 2, 'one pointer and one key listener on the document, once');

  // The actions: Duplicate, Play, Delete after the question, Edit; none starts a card click.
  await page.click('[data-custom-segment="c"] .custom-seg-options');
  await page.click('[data-custom-segment="c"] .custom-seg-menu >> text=Duplicate');
  await page.click('[data-custom-segment="a"] .custom-seg-play');
  await page.click('[data-custom-segment="d"]');
  await waitFor(page, () => window.__app.calls.length === 3, null, 'the actions');
  assert.deepEqual(await page.evaluate(() => window.__app.calls), [['duplicateCustom', 'c'], ['playSaved', 'a'], ['playSaved', 'd']]);
  await page.click('[data-custom-segment="a"] .custom-seg-options');
  await page.click('[data-custom-segment="a"] .custom-seg-menu >> text=Delete');
  assert.equal(await text(page, '#filters-title'), 'Delete Custom Segment');
  assert.equal(await text(page, '.filters-subtitle'), HOSTILE);
  assert.equal(await text(page, '.filters-lead'), `Delete ${HOSTILE} from your saved segments?`);
  await button(page, 'Delete Segment').click();
  await waitFor(page, () => !document.getElementById('filters-modal'), null, 'the question closed');
  assert.deepEqual((await page.evaluate(() => window.__app.calls)).at(-1), ['deleteCustom', 'a']);
  await page.click('[data-custom-segment="c"] .custom-seg-options');
  await page.click('[data-custom-segment="c"] .custom-seg-menu >> text=Edit');
  assert.equal(await page.inputValue('#filter-custom-name'), 'Chill Renamed');
  await page.evaluate(() => FilterUI.close());

  // A card without matches explains itself instead of playing.
  await page.evaluate(() => { window.__app.presets.push({ id: 'e', name: 'None', includeFilters: { mood: ['Epic'] } }); FilterUI.updateCustomCards(); });
  await page.click('[data-custom-segment="e"]');
  assert.deepEqual(await notices(page), ['No songs match this segment. Edit its filters or your global filters.']);
  await page.click('#custom-segment-card');
  assert.equal(await text(page, '#filters-title'), 'Create Custom Segment');
  assert.deepEqual(page.__errors, []);
});
