'use strict';
// The page frame in headless Chromium: the toast line, window buttons and compact mode, the
// return-to-playback twin and the Twitch renew pill, with a signed-in session and a fake shell.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, makeService, makeToken, waitFor, commands, holdClock } = require('../harness');

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

async function openSignedIn(t, opts = {}) {
  const page = await openPage(browser.context, {
    service: makeService({
      '/auth/rararod/verify': { body: { valid: true, user: { displayName: 'Tester' } } },
      '/library/catalog': { body: { segments: [] } },
    }),
    storage: { vlq_auth_token: makeToken(), vlq_auth_user: '{"displayName":"Tester"}' },
    ...opts,
  });
  t.after(() => page.close());
  await waitFor(page, () => document.getElementById('version-label').textContent === 'v1.1.0', null, 'set-up done');
  return page;
}

test('the toast shows the newest text at once and hides 2.2 s after the last call', async (t) => {
  const page = await openSignedIn(t);
  await page.clock.install();
  await holdClock(page);
  await page.evaluate(() => showToast('first <b>'));
  await page.clock.runFor(1000);
  await page.evaluate(() => showToast('second'));
  const state = () => page.evaluate(() => {
    const el = document.getElementById('toast');
    return { text: el.textContent, shown: el.classList.contains('show'), count: document.querySelectorAll('.toast').length };
  });
  assert.deepEqual(await state(), { text: 'second', shown: true, count: 1 });
  await page.clock.runFor(2199);
  assert.equal((await state()).shown, true);
  await page.clock.runFor(2);
  assert.equal((await state()).shown, false);
});

test('window buttons go to the shell window; compact mode switches the layout and the window', async (t) => {
  const page = await openSignedIn(t);
  await page.click('#btn-minimize');
  await page.click('#btn-maximize');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'window:maximize'), null, 'maximise');
  // The restore icon: two squares.
  assert.equal(await page.evaluate(() => document.querySelectorAll('#icon-maximize rect').length), 2);
  await page.click('#btn-compact');
  await waitFor(page, () => document.body.classList.contains('compact'), null, 'compact');
  assert.equal(await page.isVisible('#compact-bar'), true);
  assert.equal(await page.isVisible('#app-root'), false);
  assert.equal(await page.textContent('#cb-title'), 'Velquist');
  assert.equal(await page.evaluate(() => localStorage.getItem('vlq_compact')), '1');
  await page.click('#cb-expand');
  await waitFor(page, () => !document.body.classList.contains('compact'), null, 'normal');
  assert.deepEqual((await commands(page, 'set_compact_window')).map((c) => c.args.compact), [false, true, false]);
  await page.click('#btn-close');
  const cmds = await page.evaluate(() => window.__calls.map((c) => c.cmd));
  for (const cmd of ['window:minimize', 'window:maximize', 'window:close']) assert.ok(cmds.includes(cmd), cmd);
});

test('the return twin shows only on browse, while something plays, once the pill scrolled away', async (t) => {
  const page = await openSignedIn(t);
  const twinShown = () => page.evaluate(() => !document.getElementById('tb-return-playback').classList.contains('hidden'));
  await page.evaluate(() => {
    // Make the browse view scrollable and mark something as playing.
    document.getElementById('segment-cards').style.height = '3000px';
    document.getElementById('btn-np-return').classList.remove('hidden');
    showView('browse');
  });
  assert.equal(await twinShown(), false, 'pill in sight');
  await page.evaluate(() => {
    const view = document.getElementById('view-browse');
    const pill = document.getElementById('btn-np-return');
    view.scrollTop = pill.getBoundingClientRect().bottom - view.getBoundingClientRect().top - 4;
  });
  await waitFor(page, () => !document.getElementById('tb-return-playback').classList.contains('hidden'), null, 'twin shown');
  await page.click('#tb-return-playback');
  assert.equal(await page.isVisible('#view-nowplaying'), true);
  assert.equal(await twinShown(), false, 'hidden on the now-playing view');
  await page.evaluate(() => showView('browse'));
  assert.equal(await twinShown(), true);
  await page.evaluate(() => { document.getElementById('btn-np-return').classList.add('hidden'); recomputeReturn(); });
  assert.equal(await twinShown(), false, 'nothing plays');
});

test('the Twitch renew pill follows the Twitch module and opens its settings tab', async (t) => {
  const page = await openSignedIn(t);
  const pillShown = () => page.evaluate(() => !document.getElementById('tb-twitch-renew').classList.contains('hidden'));
  assert.equal(await pillShown(), false, 'no Twitch module');
  await page.evaluate(() => {
    window.__tw = { enabled: true, reauth: true };
    window.vlqTwitch = { isEnabled: () => window.__tw.enabled, needsReauth: () => window.__tw.reauth };
    window.__vlqOpenSettings = (tab) => { window.__openedTab = tab; };
    window.dispatchEvent(new CustomEvent('vlq-twitch-reauth', { detail: { needsReauth: true } }));
  });
  assert.equal(await pillShown(), true);
  await page.click('#tb-twitch-renew');
  assert.equal(await page.evaluate(() => window.__openedTab), 'twitch');
  await page.evaluate(() => {
    window.__tw.enabled = false;
    window.dispatchEvent(new CustomEvent('vlq-twitch-reauth', { detail: { needsReauth: true } }));
  });
  assert.equal(await pillShown(), false, 'feature off');
});
