'use strict';
// The sign-in screen's provider buttons in the real page (real auth.js and main.js) in headless
// Chromium: they work from the first paint, one press starts one sign-in, and they stay disabled
// while a stored session is being checked.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPage, makeService, makeToken, waitFor, waitForRequest, commands } = require('./harness');

const USER = { displayName: 'Ada', provider: 'google', providerId: 'u1' };

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

const buttonsDisabled = (page) => page.evaluate(() =>
  ['login-twitch', 'login-google', 'login-discord'].map((id) => document.getElementById(id).disabled));

test('a double press starts one sign-in', async (t) => {
  const page = await openPage(browser.context);
  t.after(() => page.close());
  await waitFor(page, () => window.__listening('auth-loopback'), null, 'sign-in wired');
  await page.evaluate(() => {
    const b = document.getElementById('login-google');
    b.click();
    b.click();  // a click on a disabled button does nothing
  });
  await waitFor(page, () => window.__opened.length === 1, null, 'browser opened');
  await page.waitForTimeout(300);
  assert.equal((await commands(page, 'auth_loopback_start')).length, 1);
  assert.equal(await page.evaluate(() => window.__opened.length), 1);
  assert.deepEqual(await buttonsDisabled(page), [true, true, true], 'disabled while the sign-in is waited for');
});

test('a press while the start still waits for the display version is not lost', async (t) => {
  const page = await openPage(browser.context, { holds: ['get_display_version'] });
  t.after(() => page.close());
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'get_display_version'), null, 'version asked');
  assert.deepEqual(await buttonsDisabled(page), [false, false, false], 'no stored session: the buttons work');
  await page.evaluate(() => document.getElementById('login-twitch').click());
  await waitFor(page, () => window.__opened.length === 1, null, 'browser opened');
  assert.match(await page.evaluate(() => window.__opened[0]), /\/auth\/app\/rararod\/twitch\?/);
  assert.equal(await page.evaluate(() => window.__release('get_display_version')), true, 'still held');
});

test('while a stored session is checked the buttons are disabled with a line saying so', async (t) => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const service = makeService({
    '/auth/rararod/verify': () => held.then(() => ({ body: { valid: true, user: USER } })),
    '/library/catalog': { body: { segments: [] } },
  });
  const storage = { vlq_auth_token: makeToken(), vlq_auth_user: JSON.stringify(USER), vlq_auth_refresh: 'r-1' };
  const page = await openPage(browser.context, { service, storage, holds: ['get_display_version'] });
  t.after(() => page.close());
  // From the start, before the version is read, and while the service has not answered.
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'get_display_version'), null, 'version asked');
  assert.equal(await page.evaluate(() => !!document.getElementById('login-checking')), true);
  assert.deepEqual(await buttonsDisabled(page), [true, true, true]);
  await page.evaluate(() => window.__release('get_display_version'));
  await waitForRequest(page, '/auth/rararod/verify');
  assert.deepEqual(await buttonsDisabled(page), [true, true, true]);
  assert.equal(await page.textContent('#login-checking'), 'Checking your session…');
  await page.evaluate(() => document.getElementById('login-google').click());
  release();
  await waitFor(page, () => document.getElementById('pb-user-name').textContent === 'Ada', null, 'signed in');
  assert.deepEqual(await commands(page, 'auth_loopback_start'), [], 'no second sign-in');
  assert.deepEqual(await page.evaluate(() => window.__opened), []);
  assert.equal(await page.evaluate(() => document.getElementById('login-checking').hidden), true);
  assert.deepEqual(page.__errors, []);
});
