'use strict';
// The settings dialog's frame and Overlays tab in headless Chromium: the debounced whole-record
// save and its gates (unreadable record, failed save, a new token on its way), the token field,
// the server status poll, the overlay cards, profiles and the port field.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openSettingsPage, openDialog, pauseClock, saves, record, waitFor, watchFor, commands, TOKEN } = require('../harness');

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

async function open(t, opts) {
  const page = await openSettingsPage(browser.context, opts);
  t.after(() => page.close());
  return page;
}

// Sets an input's value and fires its input and change events, as a user's edit does.
const edit = (page, selector, value) => page.evaluate(([sel, v]) => {
  const el = document.querySelector(sel);
  if (el.type === 'checkbox') el.checked = v; else el.value = v;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
}, [selector, value]);

const stateLine = (page) => page.evaluate(() => {
  const el = document.getElementById('settings-state-line');
  return el.hidden ? '' : el.textContent;
});

test('changes within 220 ms of each other give one save with all of them; closing keeps it', async (t) => {
  const page = await open(t);
  await openDialog(page);
  await pauseClock(t, page);
  await edit(page, '#server-enabled', false);
  await page.clock.runFor(100);
  await edit(page, '.overlay-card[data-overlay="vinyl"] input[data-param="popup"]', '7');
  await page.clock.runFor(200);
  await edit(page, '#control-enabled', false);
  await page.click('#settings-close');
  assert.equal(await page.evaluate(() => document.getElementById('settings-modal').getAttribute('aria-hidden')), 'true');
  await page.clock.runFor(219);
  assert.equal((await saves(page)).length, 0, 'nothing before 220 ms after the last change');
  await page.clock.runFor(2);
  const sent = await saves(page);
  assert.equal(sent.length, 1);
  assert.equal(sent[0].server_enabled, false);
  assert.equal(sent[0].current.vinyl.popup, 7);
  assert.equal(sent[0].control.enabled, false);
  assert.equal(sent[0].control.token, TOKEN);
  assert.equal(sent[0].audio.crossfade_duration, 3, 'the whole record');
  await page.clock.resume();
});

test('an unreadable record is never saved and the dialog says so; a failed save shows until a good one', async (t) => {
  const page = await open(t, { fail: { get_settings: 'no file access' } });
  await openDialog(page);
  assert.match(await stateLine(page), /could not be read/);
  await pauseClock(t, page);
  await edit(page, '#server-enabled', false);
  await edit(page, '.overlay-card[data-overlay="ticker"] input[data-param="showGenre"]', false);
  await page.clock.runFor(1000);
  assert.equal((await page.evaluate(() => window.__calls.map((c) => c.cmd))).includes('save_settings'), false);
  assert.equal(await page.isChecked('#server-enabled'), false, 'the change still shows for this run');
  assert.equal(await page.inputValue('#control-token-display'), '(generating on next save...)');
  await page.clock.resume();

  const page2 = await open(t, { fail: { save_settings: 'Permission denied (os error 13)' } });
  await openDialog(page2);
  assert.equal(await stateLine(page2), '');
  await edit(page2, '#server-enabled', false);
  await waitFor(page2, () => !document.getElementById('settings-state-line').hidden, null, 'the failure line');
  assert.equal(await stateLine(page2), 'Settings could not be saved: Permission denied (os error 13)');
  assert.ok(await page2.evaluate(() => window.__consoleLines.some((l) => l.text.startsWith('[settings] save failed'))));
  await page2.evaluate(() => { delete window.__bridge.fail.save_settings; });
  await edit(page2, '#server-enabled', true);
  await waitFor(page2, () => document.getElementById('settings-state-line').hidden, null, 'the line cleared');
  const sent = await saves(page2);
  assert.equal(sent.length, 2);
  assert.equal(sent[1].server_enabled, true);
});

test('REGEN: no save carries the old token after the new one; cancelled or failed changes nothing', async (t) => {
  const NEW = 'b'.repeat(32);
  const page = await open(t, { hold: { regenerate_control_token: true } });
  await openDialog(page);
  await pauseClock(t, page);
  // A change, then REGEN confirmed at once while its save is still pending.
  await edit(page, '.overlay-card[data-overlay="vinyl"] input[data-param="popup"]', '5');
  page.once('dialog', (d) => d.accept());
  await page.click('#control-token-regen');
  assert.equal(await page.evaluate(() => window.__bridge.held.length), 1, 'the regen call');
  // Another change while the token is being made.
  await edit(page, '.overlay-card[data-overlay="vinyl"] input[data-param="popup"]', '6');
  await page.clock.runFor(1000);
  assert.equal((await saves(page)).length, 0, 'no save while the new token is on its way');
  await page.evaluate((tok) => window.__release('regenerate_control_token', true, tok), NEW);
  await page.clock.resume();
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'save_settings'), null, 'the held save');
  const sent = await saves(page);
  assert.equal(sent.length, 1);
  assert.equal(sent[0].control.token, NEW);
  assert.equal(sent[0].current.vinyl.popup, 6);

  // Cancelled at the question: no command.
  const before = (await commands(page, 'regenerate_control_token')).length;
  page.once('dialog', (d) => d.dismiss());
  await page.click('#control-token-regen');
  assert.equal((await commands(page, 'regenerate_control_token')).length, before);

  // Rejected: the old token stays and later saves carry it.
  await page.evaluate(() => { window.__bridge.hold = {}; window.__bridge.fail.regenerate_control_token = 'rng failure'; });
  page.once('dialog', (d) => d.accept());
  await page.click('#control-token-regen');
  await waitFor(page, () => window.__consoleLines.some((l) => l.text.startsWith('[settings] token regen failed')), null, 'the warning');
  await edit(page, '#server-enabled', false);
  await waitFor(page, () => window.__calls.filter((c) => c.cmd === 'save_settings').length === 2, null, 'the next save');
  assert.equal((await saves(page))[1].control.token, NEW);
});

test('the token is masked until shown; COPY copies the real token; an empty token copies nothing', async (t) => {
  const page = await open(t);
  await openDialog(page);
  await page.evaluate(() => {
    window.__clip = [];
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (s) => { window.__clip.push(s); } } });
  });
  assert.equal(await page.getAttribute('#control-token-display', 'type'), 'password');
  assert.equal(await page.inputValue('#control-token-display'), TOKEN);
  await page.click('#control-token-reveal');
  assert.equal(await page.getAttribute('#control-token-display', 'type'), 'text');
  await page.click('#control-token-reveal');
  assert.equal(await page.getAttribute('#control-token-display', 'type'), 'password');
  // COPIED shows for 1.1 s.
  const copied = await watchFor(page, () => document.getElementById('control-token-copy').textContent === 'COPIED', null, 'COPIED');
  await page.click('#control-token-copy');
  await copied();
  assert.deepEqual(await page.evaluate(() => window.__clip), [TOKEN]);
  // The example line and the hint keep a placeholder.
  assert.equal((await page.textContent('#control-api-block')).includes(TOKEN), false);

  const empty = await open(t, { answers: { get_settings: record({ control: { enabled: true, token: '' } }) } });
  await openDialog(empty);
  await empty.evaluate(() => {
    window.__clip = [];
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (s) => { window.__clip.push(s); } } });
  });
  assert.equal(await empty.getAttribute('#control-token-display', 'type'), 'text');
  assert.equal(await empty.inputValue('#control-token-display'), '(generating on next save...)');
  await empty.click('#control-token-copy');
  assert.deepEqual(await empty.evaluate(() => window.__clip), []);
  assert.equal(await empty.textContent('#control-token-copy'), 'COPY');
});

test('server status: one poll of the saved port while open, a silent port reads as not reachable', async (t) => {
  let answer = 200;
  const page = await open(t, { state: () => answer });
  assert.equal(page.__stateRequests.length, 0, 'no poll while closed');
  await openDialog(page);
  const statusIs = (text) => waitFor(page, (s) => document.getElementById('server-status-text').textContent === s, text, text);
  await statusIs('Running on 9007');
  assert.ok(await page.evaluate(() => document.getElementById('server-status').classList.contains('up')));
  answer = 500;
  await statusIs('Not reachable on 9007');
  assert.ok(await page.evaluate(() => document.getElementById('server-status').classList.contains('down')));
  answer = 200;
  await statusIs('Running on 9007');

  // Opening again while open (as the renew pill or the update button may) starts no second poll.
  await page.evaluate(() => { window.__vlqOpenSettings('general'); window.__vlqOpenSettings('overlays'); });
  await waitFor(page, () => document.querySelector('.settings-panel.active').dataset.panel === 'overlays', null, 'tab back');
  const n0 = page.__stateRequests.length;
  while (page.__stateRequests.length < n0 + 3) await page.waitForTimeout(50);
  const polls = page.__stateRequests.slice(n0);
  for (let i = 1; i < polls.length; i++) {
    assert.ok(polls[i].t - polls[i - 1].t > 2000, `one poll every 3 s, saw ${polls[i].t - polls[i - 1].t} ms`);
  }

  // A port that accepts and never answers: not reachable, and never more than one request open.
  answer = 'hang';
  const hangStart = page.__stateRequests.length;
  await statusIs('Not reachable on 9007');
  while (page.__stateRequests.length < hangStart + 3) await page.waitForTimeout(50);
  const during = page.__stateRequests.slice(hangStart);
  for (let i = 1; i < during.length; i++) {
    assert.ok(during[i].t - during[i - 1].t >= 2400, `a new request only after the last one timed out (${during[i].t - during[i - 1].t} ms)`);
  }
  answer = 200;
  await statusIs('Running on 9007');

  await page.click('.settings-backdrop', { position: { x: 5, y: 5 } });
  assert.equal(await page.evaluate(() => document.getElementById('settings-modal').classList.contains('open')), false);
  const afterClose = page.__stateRequests.length;
  await page.waitForTimeout(3500);
  assert.equal(page.__stateRequests.length, afterClose, 'the poll stops on close');
});

test('profiles save, apply without a save, and delete by id; names are text; COPY URL', async (t) => {
  const params = { accent: '#ff0000', showGenre: false, hideOnPause: true, popup: 4 };
  const page = await open(t, {
    answers: {
      get_settings: record({
        current: { vinyl: { accent: '', showGenre: true, hideOnPause: true, popup: 0 } },
        profiles: [
          { id: 'vinyl-1', overlay: 'vinyl', name: 'Twin', params },
          { id: 'vinyl-2', overlay: 'vinyl', name: 'Twin', params: { popup: 9 } },
          { id: 'ticker-1', overlay: 'ticker', name: '<img src=x onerror="window.__pwned=1">', params: {} },
        ],
      }),
    },
  });
  await openDialog(page);
  const chips = (id) => page.evaluate((o) => Array.from(document.querySelectorAll(`.overlay-card[data-overlay="${o}"] .profile-chip`))
    .map((c) => ({ id: c.dataset.profile, name: c.querySelector('.profile-chip-name').textContent })), id);
  assert.deepEqual(await chips('ticker'), [{ id: 'ticker-1', name: '<img src=x onerror="window.__pwned=1">' }]);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // Apply: pushed at once, the controls show it, and no save is scheduled.
  await page.click('.profile-chip[data-profile="vinyl-1"] .profile-chip-name');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'set_overlay_config'), null, 'the push');
  const pushed = (await commands(page, 'set_overlay_config')).at(-1).args;
  assert.deepEqual(pushed, { overlay: 'vinyl', config: params });
  assert.equal(await page.inputValue('.overlay-card[data-overlay="vinyl"] input[data-param="popup"]'), '4');
  assert.equal(await page.isChecked('.overlay-card[data-overlay="vinyl"] input[data-param="showGenre"]'), false);
  await page.waitForTimeout(400);
  assert.equal((await saves(page)).length, 0, 'applying saves nothing');

  // Delete one of the two of the same name: only that one goes.
  await page.click('.profile-chip[data-profile="vinyl-2"] .profile-chip-x');
  assert.deepEqual(await chips('vinyl'), [{ id: 'vinyl-1', name: 'Twin' }]);
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'save_settings'), null, 'the save');
  assert.deepEqual((await saves(page))[0].profiles.map((p) => p.id), ['vinyl-1', 'ticker-1']);
  assert.equal((await saves(page))[0].current.vinyl.popup, 4, 'the applied parameters travel with the next save');

  // Save current as…: trimmed, cut to 32, a deep copy of the parameters.
  page.once('dialog', (d) => {
    assert.equal(d.message(), 'Save current Genre Card settings as profile — name?');
    d.accept('   ' + 'x'.repeat(40) + '  ');
  });
  await page.click('.overlay-card[data-overlay="genre-card"] .profile-save');
  await waitFor(page, () => window.__calls.filter((c) => c.cmd === 'save_settings').length === 2, null, 'the second save');
  const saved = (await saves(page))[1].profiles.at(-1);
  assert.equal(saved.name, 'x'.repeat(32));
  assert.equal(saved.overlay, 'genre-card');
  assert.match(saved.id, /^genre-card-[0-9a-z]+$/);
  assert.deepEqual(saved.params, { accent: '', showGenre: true, hideOnPause: true, popup: 0 });
  // A blank name saves nothing.
  page.once('dialog', (d) => d.accept('    '));
  await page.click('.overlay-card[data-overlay="genre-card"] .profile-save');
  assert.equal((await chips('genre-card')).length, 1);

  await page.evaluate(() => {
    window.__clip = [];
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (s) => { window.__clip.push(s); } } });
  });
  // The button's COPIED mark shows for a moment: its text as the mark came.
  const copied = await watchFor(page, () => {
    const button = document.querySelector('.overlay-card[data-overlay="progress-ring"] .copy-url');
    return button.classList.contains('copied') && button.textContent;
  }, null, 'copied');
  await page.click('.overlay-card[data-overlay="progress-ring"] .copy-url');
  assert.equal(await copied(), 'COPIED ✓');
  assert.deepEqual(await page.evaluate(() => window.__clip), ['http://127.0.0.1:9007/overlay/progress-ring']);
});

test('overlay controls push their parameter; the port field takes only a valid port', async (t) => {
  const page = await open(t);
  await openDialog(page);
  await page.click('.overlay-card[data-overlay="ticker"] input[data-param="showGenre"]');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'set_overlay_config'), null, 'the push');
  assert.deepEqual((await commands(page, 'set_overlay_config')).at(-1).args,
    { overlay: 'ticker', config: { accent: '', showGenre: false, hideOnPause: true, popup: 0 } });
  assert.equal(await page.inputValue('.overlay-card[data-overlay="ticker"] input[data-param="accent"]'), '#3b9eff');
  const src = await page.getAttribute('.overlay-card[data-overlay="ticker"] iframe', 'src');
  assert.equal(src, 'http://127.0.0.1:9007/overlay/ticker');

  for (const bad of ['80', '']) {
    await page.fill('#server-port', bad);
    await page.dispatchEvent('#server-port', 'change');
  }
  assert.equal(await page.inputValue('.overlay-card[data-overlay="vinyl"] .overlay-url'), 'http://127.0.0.1:9007/overlay/vinyl');
  await page.fill('#server-port', '9010');
  await page.dispatchEvent('#server-port', 'change');
  assert.equal(await page.inputValue('.overlay-card[data-overlay="vinyl"] .overlay-url'), 'http://127.0.0.1:9010/overlay/vinyl');
  assert.equal(await page.getAttribute('.overlay-card[data-overlay="vinyl"] iframe', 'src'), 'http://127.0.0.1:9010/overlay/vinyl');
  assert.equal(await page.textContent('#about-server'), 'http://127.0.0.1:9010');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'save_settings'), null, 'the save');
  await waitFor(page, () => window.__calls.filter((c) => c.cmd === 'save_settings').at(-1).args.settings.port === 9010, null, 'the port saved');
  assert.equal((await saves(page)).at(-1).current.ticker.showGenre, false);
  // Escape closes; the previews unload.
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('settings-modal').classList.contains('open')), false);
  assert.equal(await page.getAttribute('.overlay-card[data-overlay="vinyl"] iframe', 'src'), 'about:blank');
  assert.deepEqual(page.__errors, []);
});

test('numeric fields keep to their ranges; a refused port says why and the field shows the kept port', async (t) => {
  const stored = record({ current: { ticker: { accent: '', showGenre: true, hideOnPause: true, popup: 999999999999 } } });
  const page = await open(t, { answers: { get_settings: stored } });
  await openDialog(page);
  const popup = (id) => `.overlay-card[data-overlay="${id}"] input[data-param="popup"]`;
  assert.equal(await page.inputValue(popup('ticker')), '60', 'a stored value out of range shows the nearest');
  const portError = () => page.evaluate(() => {
    const el = document.getElementById('server-port-error');
    return el.hidden ? '' : el.textContent;
  });
  const lastSave = () => page.evaluate(() => {
    const c = window.__calls.filter((x) => x.cmd === 'save_settings').at(-1);
    return c ? c.args.settings : null;
  });

  // [field, text typed, text shown once committed, value kept (record path), refusal shown]
  const cases = [
    [popup('vinyl'), '-5', '0', ['current', 'vinyl', 'popup'], 0],
    [popup('vinyl'), '999999999999', '60', ['current', 'vinyl', 'popup'], 60],
    [popup('vinyl'), '61', '60', ['current', 'vinyl', 'popup'], 60],
    [popup('vinyl'), '12', '12', ['current', 'vinyl', 'popup'], 12],
    [popup('vinyl'), '1e3', '60', ['current', 'vinyl', 'popup'], 60],
    [popup('vinyl'), '7.6', '8', ['current', 'vinyl', 'popup'], 8],
    [popup('genre-card'), '', '0', ['current', 'genre-card', 'popup'], 0],
    [popup('progress-ring'), '60', '60', ['current', 'progress-ring', 'popup'], 60],
    ['#server-port', '80', '9007', ['port'], 9007, true],
    ['#server-port', '-5', '9007', ['port'], 9007, true],
    ['#server-port', '1e4', '9007', ['port'], 9007, true],
    ['#server-port', '65536', '9007', ['port'], 9007, true],
    ['#server-port', '9010', '9010', ['port'], 9010, false],
    ['#server-port', '1023', '9010', ['port'], 9010, true],
    ['input[data-key="crossfade_duration"]', '50', '10', ['audio', 'crossfade_duration'], 10],
    ['input[data-key="volume"]', '-1', '0', ['audio', 'volume'], 0],
    ['input[data-key="fade_out_ms"]', '5000', '1000', ['audio', 'fade_out_ms'], 1000],
    ['input[data-key="fade_in_ms"]', '-20', '0', ['audio', 'fade_in_ms'], 0],
  ];
  for (const [field, typed, shown, keyPath, kept, refused] of cases) {
    const what = `${field} <- ${JSON.stringify(typed)}`;
    const before = (await commands(page, 'save_settings')).length;
    await edit(page, field, typed);
    assert.equal(await page.inputValue(field), shown, what + ': the field');
    if (refused !== undefined) {
      assert.equal(await portError(page), refused ? 'Use a whole number from 1024 to 65535. The port stays ' + kept + '.' : '', what + ': the word');
    }
    if (refused) {
      await new Promise((r) => setTimeout(r, 300));
      assert.equal((await commands(page, 'save_settings')).length, before, what + ': nothing saved');
    } else {
      await waitFor(page, (n) => window.__calls.filter((c) => c.cmd === 'save_settings').length > n, before, what + ': the save');
    }
    const saved = await lastSave();
    if (saved) assert.equal(keyPath.reduce((o, k) => (o ? o[k] : undefined), saved), kept, what + ': the record');
    const url = await page.inputValue('.overlay-card[data-overlay="vinyl"] .overlay-url');
    assert.equal(url, `http://127.0.0.1:${keyPath[0] === 'port' ? kept : url.match(/:(\d+)\//)[1]}/overlay/vinyl`);
  }
  // Every pop-up pushed to the overlays was in range; the stored one goes out as 60 with the next save.
  const pushed = (await commands(page, 'set_overlay_config')).map((c) => c.args.config.popup);
  assert.ok(pushed.length >= 6 && pushed.every((p) => p >= 0 && p <= 60), JSON.stringify(pushed));
  assert.equal((await lastSave()).current.ticker.popup, 60);
  // Typing again clears the word.
  await edit(page, '#server-port', '80');
  assert.notEqual(await portError(page), '');
  await page.fill('#server-port', '90');
  assert.equal(await portError(page), '');
  assert.deepEqual(page.__errors, []);
});

test('each overlay preview keeps its "PREVIEW" label clear of the overlay it shows', async (t) => {
  const page = await open(t);
  await openDialog(page);
  const boxes = await page.$$eval('.overlay-card', (cards) => cards.map((card) => {
    const r = (el) => { const b = el.getBoundingClientRect(); return { top: b.top, bottom: b.bottom, left: b.left, right: b.right }; };
    return { id: card.dataset.overlay, box: r(card.querySelector('.overlay-preview')), frame: r(card.querySelector('.overlay-preview iframe')),
      label: r(card.querySelector('.overlay-preview-label')) };
  }));
  assert.equal(boxes.length, 4);
  for (const { id, box, frame, label } of boxes) {
    assert.ok(label.top >= frame.bottom, `${id}: the label (top ${label.top}) below the overlay (bottom ${frame.bottom})`);
    assert.ok(label.bottom <= box.bottom && frame.top >= box.top, `${id}: both inside the box`);
  }
});
