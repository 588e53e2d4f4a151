'use strict';
// Settings → Twitch in headless Chromium with a fake `vlqTwitch`: texts and ids, the sign-in
// started by the tag box, its cancellation, and a login with markup shown as text.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, serveWeb, waitFor } = require('../harness');

const ORIGIN = 'https://vlq.test';
const PAGE = `<!doctype html><html><head><meta charset="utf-8"></head><body><div id="twitch-body"></div>
<script>window.__setup && window.__setup();</script><script src="twitch/tab.js"></script>
<script>renderTwitch();</script></body></html>`;

function fakes(opts) {
  const state = { enabled: false, configured: !!opts.connected, login: opts.login || '', announce: false, calls: [], cancel: null };
  window.__tw = state;
  window.vlqTwitch = {
    getConnection: () => ({ connected: state.configured, login: state.login }),
    isEnabled: () => state.enabled,
    isConfigured: () => state.configured,
    isDiscordAnnounceEnabled: () => state.announce,
    setDiscordAnnounce: (on) => { state.announce = on; state.calls.push('announce:' + on); },
    setEnabled: async (on) => { state.enabled = on; state.calls.push('enabled:' + on); },
    cancelAuthorize: () => { state.calls.push('cancel'); if (state.cancel) state.cancel(); },
    authorize: (onProgress) => new Promise((resolve) => {
      state.calls.push('authorize');
      onProgress({ userCode: 'AB<i>CD', uri: 'https://id.test/activate?user_code=AB' });
      state.cancel = () => resolve({ ok: false, message: 'Authorization cancelled.' });
      state.approve = () => { state.configured = true; state.login = 'new_login'; resolve({ ok: true, message: 'Connected as new_login.', login: 'new_login' }); };
    }),
  };
}

let browser;
test.before(async () => { browser = await launch('vlq-twitch-chromium-'); });
test.after(async () => { if (browser) await browser.close(); });

async function openTab(opts = {}) {
  const page = await browser.context.newPage();
  await serveWeb(page, ORIGIN, { 'tab.html': PAGE });
  await page.addInitScript(`window.__setup = () => (${fakes.toString()})(${JSON.stringify(opts)});`);
  await page.goto(`${ORIGIN}/tab.html`);
  await waitFor(page, () => !!document.getElementById('tw-auth'), null, 'the tab');
  return page;
}

test('the tab: texts, ids and a login with markup as text', async () => {
  const page = await openTab({ connected: true, login: '<img src=x onerror="window.__pwned=1">' });
  const shown = await page.evaluate(() => ({
    title: document.querySelector('.tw-title').textContent,
    boxes: [...document.querySelectorAll('#twitch-body input')].map((i) => i.id + ':' + i.parentElement.textContent),
    label: document.getElementById('tw-conn-label').textContent,
    dot: document.querySelector('.tw-conn-dot').className,
    auth: document.getElementById('tw-auth').textContent,
    cancelHidden: document.getElementById('tw-cancel').hidden,
    codeHidden: document.getElementById('tw-code').hidden,
    imgs: document.querySelectorAll('#twitch-body img').length,
  }));
  assert.deepEqual(shown, {
    title: 'TWITCH STREAM TITLE',
    boxes: ['tw-enabled:Add the tag to my title while live + playing', 'tw-discord:Announce my stream in the Velquist Discord when I go live'],
    label: 'Connected as <img src=x onerror="window.__pwned=1">',
    dot: 'tw-conn-dot on',
    auth: 'Re-authorize with Twitch',
    cancelHidden: true,
    codeHidden: true,
    imgs: 0,
  });
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.close();
});

test('ticking the tag box without a connection signs in first; cancelling leaves it off', async () => {
  const page = await openTab();
  assert.equal(await page.textContent('#tw-conn-label'), 'Not connected');
  await page.click('#tw-enabled');
  await waitFor(page, () => !document.getElementById('tw-code').hidden, null, 'the code line');
  const code = await page.evaluate(() => ({
    text: document.getElementById('tw-code').textContent,
    href: document.querySelector('#tw-code a').href,
    bold: document.querySelector('#tw-code b').textContent,
    status: document.getElementById('tw-status').textContent,
    cancel: document.getElementById('tw-cancel').hidden,
  }));
  assert.match(code.text, /^Approve in the browser window that just opened\. If it didn't open, go to https:\/\/id\.test\/activate\?user_code=AB and enter code AB<i>CD$/);
  assert.equal(code.bold, 'AB<i>CD');
  assert.equal(code.status, 'Waiting for you to approve in Twitch…');
  assert.equal(code.cancel, false);
  await page.click('#tw-cancel');
  await waitFor(page, () => document.getElementById('tw-status').textContent === 'Authorization cancelled.', null, 'cancelled');
  assert.equal(await page.evaluate(() => document.getElementById('tw-enabled').checked), false);
  assert.deepEqual(await page.evaluate(() => window.__tw.calls), ['authorize', 'cancel']);
  assert.equal(await page.evaluate(() => document.getElementById('tw-status').className), 'tw-status err');

  await page.click('#tw-enabled');
  await waitFor(page, () => window.__tw.approve, null, 'second sign-in');
  await page.evaluate(() => window.__tw.approve());
  await waitFor(page, () => document.getElementById('tw-conn-label').textContent === 'Connected as new_login', null, 'redrawn');
  assert.equal(await page.evaluate(() => document.getElementById('tw-enabled').checked), true);
  assert.deepEqual((await page.evaluate(() => window.__tw.calls)).slice(2), ['authorize', 'enabled:true']);
  await page.close();
});
