'use strict';
// Sign-in and start-up of the real page (real auth.js, library/access.js and main.js) in headless
// Chromium, with a fake shell bridge and a scripted service.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const {
  launch, openPage, makeService, makeToken, waitFor, waitForRequest, commands, storageOf, SECURE, LOOPBACK_PORT,
} = require('./harness');
const { api: API, site: SITE } = SECURE;

const USER = { displayName: 'Ada <b>Lovelace</b>', provider: 'google', providerId: 'u1' };
const CATALOG = { segments: [] };
const verifyOk = (user = USER) => ({ body: { valid: true, user } });

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

// The sign-in module has wired its buttons and result listeners.
const authReady = (page) => waitFor(page, () => window.__listening('auth-loopback'), null, 'sign-in wired');

const loginVisible = (page) => page.evaluate(() => {
  const el = document.getElementById('login-screen');
  return !el.classList.contains('hidden') && getComputedStyle(el).display !== 'none';
});

async function signedInSession(extra = {}) {
  const token = makeToken();
  return {
    token,
    storage: {
      vlq_auth_token: token,
      vlq_auth_user: JSON.stringify(USER),
      vlq_auth_refresh: 'r-1',
      ...extra,
    },
  };
}

test('with a stored session the page verifies it, then sets up the player in order', async (t) => {
  const { token, storage } = await signedInSession({ vlq_compact: '1' });
  const service = makeService({
    '/auth/rararod/verify': verifyOk(),
    '/library/catalog': { body: CATALOG },
  });
  const page = await openPage(browser.context, { service, storage });
  t.after(() => page.close());

  await waitFor(page, () => document.getElementById('version-label').textContent === 'v1.1.0', null, 'version label');
  const verify = await waitForRequest(page, '/auth/rararod/verify');
  assert.deepEqual(verify.body, { token, appVersion: '1.1.0' });
  assert.equal(await page.textContent('#pb-user-name'), USER.displayName, 'the name is text, not markup');
  assert.equal(await page.isVisible('#pb-user'), true);
  await waitFor(page, () => getComputedStyle(document.getElementById('login-screen')).display === 'none', null, 'login gone');

  // The start line is forwarded to the back end's log; compact mode never carries over.
  const calls = await page.evaluate(() => window.__calls.map((c) => c.cmd));
  const forwarded = (await commands(page, 'emit:js-console')).map((c) => c.args);
  assert.ok(forwarded.some((m) => m.level === 'log' && m.msg === '[VLQLibrary] page v1.0.5 init'));
  assert.deepEqual((await commands(page, 'set_compact_window')).map((c) => c.args), [{ compact: false }]);
  assert.equal((await storageOf(page)).vlq_compact, undefined);
  assert.equal(await page.evaluate(() => document.body.classList.contains('compact')), false);
  // Nothing of the player is set up before the sign-in is confirmed: the window set-up comes
  // after the display version the sign-in module asked for.
  assert.ok(calls.indexOf('set_compact_window') > calls.indexOf('get_display_version'));
  // The catalogue is asked for with the bearer token once signed in.
  const catalogue = await waitForRequest(page, '/library/catalog');
  assert.equal(catalogue.auth, `Bearer ${token}`);
  assert.deepEqual(page.__errors, []);
});

test('reload keys and the context menu are blocked everywhere; only tagged console lines are forwarded', async (t) => {
  const { storage } = await signedInSession();
  const page = await openPage(browser.context, { service: makeService({ '/auth/rararod/verify': verifyOk() }), storage });
  t.after(() => page.close());
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'set_compact_window'), null, 'set-up');
  const blocked = await page.evaluate(() => {
    const input = document.getElementById('tb-search-input');
    // A field that tries to handle the keys itself first still cannot let them through.
    input.addEventListener('keydown', (e) => e.stopPropagation());
    const press = (init) => {
      const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      input.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    input.dispatchEvent(menu);
    return {
      f5: press({ key: 'F5' }), shiftF5: press({ key: 'F5', shiftKey: true }), ctrlR: press({ key: 'r', ctrlKey: true }),
      ctrlShiftR: press({ key: 'R', ctrlKey: true, shiftKey: true }), plainR: press({ key: 'r' }), menu: menu.defaultPrevented,
    };
  });
  assert.deepEqual(blocked, { f5: true, shiftF5: true, ctrlR: true, ctrlShiftR: true, plainR: false, menu: true });

  await page.evaluate(() => {
    console.log('[VLQ_PARTY] joined', { code: 'AB12', n: 2 });
    console.warn('[art-viewer] init failed');
    console.error('[engine] boom', 42);
    console.log('[engine] audio-playing', { currentTrackUrl: 'http://127.0.0.1:8787/a/x?exp=1&sig=SECRET#f' });
    console.log('[scrubber] seek https://h/x.mp3?sig=SECRET2 done');
  });
  const forwarded = (await commands(page, 'emit:js-console')).map((c) => c.args);
  assert.ok(forwarded.some((m) => m.level === 'log' && m.msg === '[VLQ_PARTY] joined {"code":"AB12","n":2}'));
  assert.ok(forwarded.some((m) => m.level === 'error' && m.msg === '[engine] boom 42'));
  assert.ok(!forwarded.some((m) => m.msg.startsWith('[art-viewer]')));
  // Signed URLs leave the page without their query strings.
  assert.ok(forwarded.some((m) => m.msg === '[engine] audio-playing {"currentTrackUrl":"http://127.0.0.1:8787/a/x"}'));
  assert.ok(forwarded.some((m) => m.msg === '[scrubber] seek https://h/x.mp3 done'));
  assert.ok(!forwarded.some((m) => m.msg.includes('SECRET')));
});

test('signing in through the browser with the loopback receiver', async (t) => {
  const fresh = makeToken('u1', 900);
  const service = makeService({
    '/auth/rararod/token': { body: { token: fresh, refreshToken: 'r-new', expiresIn: 900 } },
    '/auth/rararod/verify': verifyOk(),
  });
  const page = await openPage(browser.context, { service });
  t.after(() => page.close());
  await authReady(page);

  assert.equal(await loginVisible(page), true);
  assert.equal(await page.textContent('#login-version'), 'v1.1.0');
  assert.deepEqual(await page.$$eval('.login-btn', (b) => b.map((x) => x.textContent.trim())),
    ['Continue with Twitch', 'Continue with Google', 'Continue with Discord']);

  await page.click('#login-google');
  await waitFor(page, () => window.__opened.length === 1, null, 'browser opened');
  const [url] = await page.evaluate(() => window.__opened);
  const opened = new URL(url);
  assert.equal(opened.origin + opened.pathname, `${API}/auth/app/rararod/google`);
  assert.deepEqual([...opened.searchParams.keys()], ['code_challenge', 'port', 'state']);
  assert.equal(opened.searchParams.get('port'), String(LOOPBACK_PORT));
  const stored = await storageOf(page);
  const verifier = stored.vlq_auth_pkce_verifier;
  assert.match(verifier, /^[A-Za-z0-9_-]{64}$/);
  assert.equal(opened.searchParams.get('code_challenge'), crypto.createHash('sha256').update(verifier).digest('base64url'));
  assert.ok(Number(stored.vlq_auth_pending) > 0);
  assert.match(stored.vlq_auth_state, /^[A-Za-z0-9_-]{22}$/);
  assert.equal(opened.searchParams.get('state'), stored.vlq_auth_state);
  await waitFor(page, () => document.getElementById('login-waiting')?.classList.contains('open'), null, 'waiting panel');
  assert.equal(await page.textContent('#login-waiting-text'), 'Waiting for Google in your browser…');
  assert.equal(await page.isDisabled('#login-twitch'), true);

  // Answers that do not name this sign-in change nothing, and the receiver keeps waiting: an error
  // from any local process, with a wrong state or none, and a code with a wrong state.
  for (const forged of [{ code: null, error: 'access_denied' }, { code: null, error: 'access_denied', state: 'x' },
    { code: 'forged', error: null, state: 'x' }]) {
    await page.evaluate((p) => window.__fire('auth-loopback', p), forged);
  }
  await page.evaluate(() => window.__fire('deep-link://new-url', ['vlq://auth?error=x']));
  assert.equal(await page.evaluate(() => document.getElementById('login-error')?.textContent || ''), '');
  assert.equal((await commands(page, 'auth_loopback_stop')).length, 0);
  assert.ok((await storageOf(page)).vlq_auth_pending);

  await page.evaluate((state) => window.__fire('auth-loopback', { code: 'c-1', error: null, state }), stored.vlq_auth_state);
  const exchange = await waitForRequest(page, '/auth/rararod/token');
  assert.deepEqual(exchange.body, { code: 'c-1', code_verifier: verifier });
  await waitFor(page, () => document.getElementById('pb-user-name').textContent !== '', null, 'signed in');
  assert.equal((await commands(page, 'auth_loopback_stop')).length, 1);
  const after = await storageOf(page);
  assert.equal(after.vlq_auth_token, fresh);
  assert.equal(after.vlq_auth_refresh, 'r-new');
  assert.equal(after.vlq_auth_pending, undefined);
  assert.equal(after.vlq_auth_pkce_verifier, undefined);

  // A later stray callback neither starts an exchange nor shows anything.
  await page.evaluate(() => window.__fire('auth-loopback', { code: 'c-2', error: null }));
  await page.evaluate(() => window.__fire('auth-loopback', { code: null, error: 'auth_failed' }));
  assert.equal(service.requests.filter((r) => r.path === '/auth/rararod/token').length, 1);
  assert.equal(await page.evaluate(() => document.getElementById('login-error')?.textContent || ''), '');
});

test('a sign-in that fails, is cancelled, or cannot open the browser says so and keeps the app page', async (t) => {
  const page = await openPage(browser.context, { service: makeService() });
  t.after(() => page.close());
  await authReady(page);
  await page.click('#login-twitch');
  await waitFor(page, () => window.__opened.length === 1, null, 'browser opened');
  const { vlq_auth_state: state } = await storageOf(page);
  await page.evaluate((s) => window.__fire('auth-loopback', { code: null, error: 'auth_failed', state: s }), state);
  await waitFor(page, () => document.getElementById('login-error')?.textContent === 'That sign-in did not complete. Please try again.', null, 'error text');
  // The service's own code never shows: an unknown one gets the page's general text.
  await page.click('#login-twitch');
  await waitFor(page, () => window.__opened.length === 2, null, 'browser opened again');
  const { vlq_auth_state: second } = await storageOf(page);
  await page.evaluate((s) => window.__fire('deep-link://new-url', ['vlq://auth?error=access_denied&state=' + s]), second);
  await waitFor(page, () => document.getElementById('login-error')?.textContent === 'Sign-in failed. Please try again.', null, 'general text');
  assert.equal((await storageOf(page)).vlq_auth_pending, undefined);
  assert.equal((await storageOf(page)).vlq_auth_state, undefined);
  assert.equal(await page.isDisabled('#login-twitch'), false);

  await page.click('#login-discord');
  await waitFor(page, () => document.getElementById('login-waiting')?.classList.contains('open'), null, 'waiting panel');
  assert.equal(await page.textContent('#login-waiting-text'), 'Waiting for Discord in your browser…');
  await page.click('#login-waiting-cancel');
  assert.equal(await page.textContent('#login-error'), 'Sign-in cancelled.');
  assert.equal(await page.evaluate(() => document.getElementById('login-waiting').classList.contains('open')), false);
  // A code for the cancelled attempt is no longer accepted.
  await page.evaluate(() => window.__fire('deep-link://new-url', ['vlq://auth?code=late']));
  await waitFor(page, () => document.getElementById('login-error').textContent === 'That sign-in link is no longer valid. Please sign in again.', null, 'refusal');
  assert.equal(page.__service.requests.length, 0);

  const noBrowser = await openPage(browser.context, { service: makeService(), shellOpenFails: true });
  t.after(() => noBrowser.close());
  const popups = [];
  browser.context.on('page', (p) => popups.push(p));
  await authReady(noBrowser);
  await noBrowser.click('#login-google');
  await waitFor(noBrowser, () => document.getElementById('login-error')?.textContent === 'Could not open your browser. Please try again.', null, 'browser error');
  assert.equal(popups.length, 0, 'the provider page never opens inside the app');
  assert.equal((await storageOf(noBrowser)).vlq_auth_pending, undefined);
  assert.equal((await commands(noBrowser, 'auth_loopback_stop')).length, 1);
});

test('an unreachable or busy server keeps the stored session and offers a retry', async (t) => {
  for (const [name, routes] of [
    ['verify unreachable', { '/auth/rararod/verify': 'network' }],
    ['verify busy', { '/auth/rararod/verify': { status: 503, body: {} } }],
    ['refused, renewal busy', { '/auth/rararod/verify': { status: 401, body: { error: 'expired' } }, '/auth/rararod/refresh': { status: 503, body: {} } }],
    ['refused, renewal rate-limited', { '/auth/rararod/verify': { status: 401, body: { error: 'expired' } }, '/auth/rararod/refresh': { status: 429, body: {} } }],
  ]) {
    const { token, storage } = await signedInSession();
    const service = makeService(routes);
    const page = await openPage(browser.context, { service, storage });
    t.after(() => page.close());
    await waitFor(page, () => document.getElementById('login-offline')?.classList.contains('open'), null, `${name}: offline panel`);
    assert.equal(await page.textContent('.login-offline-title'), "Can't reach Velquist", name);
    assert.equal(await page.isVisible('#login-btns'), false, name);
    const kept = await storageOf(page);
    assert.equal(kept.vlq_auth_token, token, name);
    assert.equal(kept.vlq_auth_refresh, 'r-1', name);

    // The server is back: Try again runs the whole check and the player starts.
    service.routes['/auth/rararod/verify'] = verifyOk();
    await page.click('#login-offline-retry');
    await waitFor(page, () => document.getElementById('pb-user-name').textContent !== '', null, `${name}: signed in after retry`);
    assert.equal(await page.isVisible('#login-offline'), false, name);
  }
});

test('a definite refusal that renewal cannot cure clears the session and shows why', async (t) => {
  const { storage } = await signedInSession();
  const service = makeService({
    '/auth/rararod/verify': { status: 401, body: { error: 'Session expired.' } },
    '/auth/rararod/refresh': { status: 401, body: { error: 'revoked' } },
  });
  const page = await openPage(browser.context, { service, storage });
  t.after(() => page.close());
  await waitFor(page, () => document.getElementById('login-error')?.textContent === 'Session expired.', null, 'refusal text');
  const left = await storageOf(page);
  for (const key of ['vlq_auth_token', 'vlq_auth_user', 'vlq_auth_refresh']) assert.equal(left[key], undefined, key);
  assert.equal(await loginVisible(page), true);
});

test('a refused token renewed by the refresh token is verified again and rotated', async (t) => {
  const { storage } = await signedInSession();
  const renewed = makeToken('u1', 7200);
  const service = makeService({
    '/auth/rararod/verify': (body) => (body.token === renewed ? verifyOk() : { status: 401, body: { error: 'expired' } }),
    '/auth/rararod/refresh': { body: { token: renewed, refreshToken: 'r-2', expiresIn: 7200 } },
  });
  const page = await openPage(browser.context, { service, storage });
  t.after(() => page.close());
  await waitFor(page, () => document.getElementById('pb-user-name').textContent !== '', null, 'signed in');
  assert.deepEqual((await waitForRequest(page, '/auth/rararod/refresh')).body, { refreshToken: 'r-1' });
  const after = await storageOf(page);
  assert.equal(after.vlq_auth_token, renewed);
  assert.equal(after.vlq_auth_refresh, 'r-2');
});

test('the service can require a newer version; its texts stay text and only safe pages open', async (t) => {
  const cases = [
    ['https download page', 'https://dl.example/get', 'https://dl.example/get'],
    ['unsafe download page', 'javascript:alert(1)', `${SITE}/account/#rararod`],
    ['no download page', undefined, `${SITE}/account/#rararod`],
  ];
  for (const [name, downloadPage, expected] of cases) {
    const { token, storage } = await signedInSession();
    const update = { required: true, minVersion: '<img src=x onerror=window.__pwned=1>2.0', appVersion: '1.1.0', downloadPage };
    const page = await openPage(browser.context, {
      service: makeService({ '/auth/rararod/verify': { body: { valid: true, user: USER, update } } }), storage,
    });
    t.after(() => page.close());
    await waitFor(page, () => document.getElementById('update-required')?.classList.contains('open'), null, `${name}: screen`);
    assert.equal(await page.textContent('.upd-title'), 'Update required');
    assert.equal(await page.textContent('.upd-text'),
      `This version of the app is too old to connect. Version ${update.minVersion} or newer is needed — you are on 1.1.0.`);
    assert.equal(await page.evaluate(() => document.querySelector('.upd-text img')), null);
    await page.click('#upd-run');
    await waitFor(page, () => window.__opened.length === 1, null, `${name}: opened`);
    assert.deepEqual(await page.evaluate(() => window.__opened), [expected], name);
    // The player never started and nothing was stored.
    assert.equal(await page.textContent('#pb-user-name'), '');
    assert.equal((await storageOf(page)).vlq_auth_token, token);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
  }

  const { storage } = await signedInSession();
  const page = await openPage(browser.context, {
    service: makeService({ '/auth/rararod/verify': { body: { valid: true, user: USER, update: { required: 'true' } } } }), storage,
  });
  t.after(() => page.close());
  await waitFor(page, () => document.getElementById('pb-user-name').textContent !== '', null, 'let in');
});

test('a sign-in link that cold-starts the program completes the pending sign-in', async (t) => {
  const fresh = makeToken('u9', 900);
  const service = makeService({
    '/auth/rararod/token': { body: { token: fresh, expiresIn: 900 } },
    '/auth/rararod/verify': verifyOk(),
  });
  const storage = { vlq_auth_pkce_verifier: 'v'.repeat(64), vlq_auth_pending: String(Date.now() - 60_000) };
  const page = await openPage(browser.context, {
    service, storage, answers: { 'plugin:deep-link|get_current': ['https://elsewhere.example/?code=x', 'vlq://auth?code=cold'] },
  });
  t.after(() => page.close());
  const exchange = await waitForRequest(page, '/auth/rararod/token');
  assert.deepEqual(exchange.body, { code: 'cold', code_verifier: 'v'.repeat(64) });
  await waitFor(page, () => document.getElementById('pb-user-name').textContent !== '', null, 'signed in');
  assert.equal(service.requests.filter((r) => r.path === '/auth/rararod/verify').length, 1, 'no stored-session check races it');

  // A code 31 minutes after the start is refused and the stale marker removed.
  const stale = await openPage(browser.context, {
    service: makeService(),
    storage: { vlq_auth_pkce_verifier: 'w'.repeat(64), vlq_auth_pending: String(Date.now() - 31 * 60_000) },
    answers: { 'plugin:deep-link|get_current': ['vlq://auth?code=late'] },
  });
  t.after(() => stale.close());
  await waitFor(stale, () => document.getElementById('login-error')?.textContent === 'That sign-in link is no longer valid. Please sign in again.', null, 'stale refusal');
  const left = await storageOf(stale);
  assert.equal(left.vlq_auth_pending, undefined);
  assert.equal(left.vlq_auth_pkce_verifier, undefined);
});

test('a link carrying a bearer token is ignored and the sign-in in progress continues', async (t) => {
  const fresh = makeToken('u3', 900);
  const service = makeService({
    '/auth/rararod/token': { body: { token: fresh, expiresIn: 900 } },
    '/auth/rararod/verify': verifyOk(),
  });
  const page = await openPage(browser.context, { service });
  t.after(() => page.close());
  await authReady(page);
  await page.click('#login-google');
  await waitFor(page, () => window.__opened.length === 1, null, 'browser opened');
  await page.evaluate(() => window.__fire('deep-link://new-url', ['vlq://auth?token=' + 'x'.repeat(20)]));
  const during = await storageOf(page);
  assert.equal(during.vlq_auth_token, undefined);
  assert.ok(during.vlq_auth_pending);
  await page.evaluate(() => window.__fire('deep-link://new-url', 'vlq://auth?code=real'));
  assert.equal((await waitForRequest(page, '/auth/rararod/token')).body.code, 'real');
  await waitFor(page, () => document.getElementById('pb-user-name').textContent !== '', null, 'signed in');
  assert.equal((await storageOf(page)).vlq_auth_token, fresh);
});

// The sign-in screen holds the keyboard as a dialog does: Tab and Shift+Tab go round its own
// controls, and the page's controls behind it (the title bar's Settings among them) and its
// shortcuts are out of reach.
test('Tab, Shift+Tab and the search shortcuts stay on the sign-in screen', async (t) => {
  const page = await openPage(browser.context, { service: makeService() });
  t.after(() => page.close());
  await authReady(page);
  assert.equal(await loginVisible(page), true);
  const onScreen = () => page.evaluate(() => {
    const a = document.activeElement;
    return a && a !== document.body ? (document.getElementById('login-screen').contains(a) ? 'in' : a.id || a.className) : 'body';
  });
  const seen = new Set();
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press(key);
      const where = await onScreen();
      assert.equal(where, 'in', `${key} ${i + 1} moved focus to ${where}`);
      seen.add(await page.evaluate(() => document.activeElement.id));
    }
  }
  assert.ok(seen.has('login-google') && seen.has('login-twitch'), `the sign-in buttons are reached: ${[...seen]}`);
  for (const key of ['/', 'Control+k']) {
    await page.keyboard.press(key);
    assert.equal(await onScreen(), 'in', `${key} leaves focus on the sign-in screen`);
  }
  await page.keyboard.press('Escape');
  assert.equal(await loginVisible(page), true, 'Escape does not close the sign-in screen');
});
