'use strict';
// The Account tab in headless Chromium: the card and identities, the profile edits against the
// service (blank, e-mail rule, success, the service's refusal, a network failure), the refresh
// of connected accounts (also when the panel was redrawn meanwhile), and the log-out.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openSettingsPage, openDialog, waitFor, waitForRequest, makeToken } = require('../harness');
const { isValidEmail, providerLabel, identitiesOf, avatarLetter } = require('../../../web/settings/account.js');

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

const USER = { displayName: 'Tester', provider: 'twitch', email: 'old@example.com' };

async function open(t, opts = {}) {
  const user = opts.user || USER;
  const page = await openSettingsPage(browser.context, {
    user,
    storage: { vlq_auth_token: makeToken(), vlq_auth_refresh: 'refresh-1', vlq_auth_user: JSON.stringify(user) },
    ...opts,
  });
  t.after(() => page.close());
  return page;
}

const msg = (page) => page.evaluate(() => {
  const el = document.getElementById('account-edit-msg');
  const kind = el.classList.contains('account-edit-msg-error') ? 'error' : el.classList.contains('account-edit-msg-success') ? 'success' : '';
  return { text: el.hidden ? '' : el.textContent, kind };
});

async function editField(page, field, value) {
  await page.click(`.account-edit-row[data-field="${field}"] .account-edit-pencil`);
  await page.fill(`.account-edit-row[data-field="${field}"] .account-edit-input`, value);
  await page.click(`.account-edit-row[data-field="${field}"] .account-edit-save`);
}

test('the e-mail rule, provider labels, identity rows and the avatar letter', () => {
  const emails = [['a@b.c', true], ['name@example.com', true], ['a@b', false], ['a@b.', false], ['@b.c', false],
    ['a@.c', false], ['a@b.c.d', true], ['a@@b.c', false], ['a@b@c.d', false], ['a b@c.d', false], ['', false], ['   ', false], [null, false]];
  for (const [text, ok] of emails) assert.equal(isValidEmail(text), ok, String(text));
  assert.deepEqual(['twitch', 'google', 'discord', 'x', 'kick', undefined, ''].map(providerLabel),
    ['Twitch', 'Google', 'Discord', 'X (Twitter)', 'kick', '—', '—']);
  assert.deepEqual(identitiesOf({ provider: 'google', displayName: 'Ann' }), [{ label: 'Google', name: 'Ann' }]);
  assert.deepEqual(identitiesOf({ provider: 'google', displayName: 'Ann', identities: [
    { provider: 'twitch', displayName: 'ann_tv' }, { provider: 'discord', email: 'a@d.c' }, { provider: 'x' }, { displayName: 'no provider' }, null] }),
  [{ label: 'Twitch', name: 'ann_tv' }, { label: 'Discord', name: 'a@d.c' }, { label: 'X (Twitter)', name: 'Connected' }]);
  assert.deepEqual(identitiesOf(null), []);
  assert.deepEqual(['  ann', '', null, 'ébc', '😀x'].map(avatarLetter), ['A', '?', '?', 'É', '😀']);
});

test('the card, the profile rows and the identities; texts from the service stay text', async (t) => {
  const hostile = { displayName: '<img src=x onerror="window.__pwned=1">', provider: 'google' };
  const page = await open(t, { user: hostile });
  await openDialog(page, 'account');
  assert.equal(await page.textContent('.account-name'), hostile.displayName);
  assert.equal(await page.textContent('.account-meta'), 'Google');
  assert.equal(await page.textContent('.account-avatar'), '<');
  assert.equal(await page.textContent('.account-edit-row[data-field="email"] .account-edit-value'), '(not set)');
  assert.deepEqual(await page.$$eval('.account-connection', (r) => r.map((x) => x.textContent)), ['Google' + hostile.displayName]);
  // The opening refreshed the record: it has no identities list.
  await waitFor(page, () => document.getElementById('account-connections-status').textContent.startsWith('Showing your sign-in account'), null, 'the status line');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.getAttribute('.account-edit-row[data-field="displayName"] .account-edit-input', 'maxlength'), '40');
  // Manage: the site's account page through the shell's opener.
  await page.click('#account-manage-connections');
  await waitFor(page, () => window.__opened.length === 1, null, 'the opener');
  assert.deepEqual(await page.evaluate(() => window.__opened), ['https://site.test/account/#signin']);
});

test('profile edits: blanks and bad e-mails send nothing; success updates everywhere; refusals and failures show', async (t) => {
  let answer = null;
  const page = await open(t, { service: { '/auth/rararod/update-profile': (body) => answer(body) } });
  await openDialog(page, 'account');
  const sent = () => page.__requests.filter((r) => r.path === '/auth/rararod/update-profile');

  await editField(page, 'displayName', '    ');
  assert.deepEqual(await msg(page), { text: 'Cannot be blank.', kind: 'error' });
  await page.click('.account-edit-row[data-field="displayName"] .account-edit-cancel');
  assert.deepEqual(await msg(page), { text: '', kind: '' }, 'Cancel clears the line');
  for (const bad of ['a@b', 'a@@b.c', 'a@b@c.d']) {
    await editField(page, 'email', bad);
    assert.deepEqual(await msg(page), { text: "That doesn't look like a valid email.", kind: 'error' }, bad);
    await page.click('.account-edit-row[data-field="email"] .account-edit-cancel');
  }
  assert.equal(sent().length, 0);

  // The service refuses: its text, and Save works again.
  answer = () => ({ status: 400, body: { ok: false, error: 'Display name is taken.' } });
  await editField(page, 'displayName', 'Taken');
  assert.equal(await page.textContent('.account-edit-row[data-field="displayName"] .account-edit-value'), 'Tester');
  await waitFor(page, () => document.getElementById('account-edit-msg').textContent === 'Display name is taken.', null, 'the refusal');
  assert.equal(await page.isDisabled('.account-edit-row[data-field="displayName"] .account-edit-save'), false);
  // An answer that is not JSON: "Save failed."
  answer = () => ({ status: 502, body: '<html>bad gateway</html>' });
  await page.click('.account-edit-row[data-field="displayName"] .account-edit-save');
  await waitFor(page, () => document.getElementById('account-edit-msg').textContent === 'Save failed.', null, 'save failed');
  // No answer at all.
  answer = () => 'network';
  await page.click('.account-edit-row[data-field="displayName"] .account-edit-save');
  await waitFor(page, () => document.getElementById('account-edit-msg').textContent.startsWith('Network error: '), null, 'network error');
  assert.equal((await msg(page)).kind, 'error');

  // Success: 40 characters accepted; the card, the row, the player bar and the stored record follow.
  const forty = 'N'.repeat(40);
  answer = (body) => ({ body: { ok: true, user: { displayName: body.displayName, email: 'old@example.com' } } });
  await page.fill('.account-edit-row[data-field="displayName"] .account-edit-input', forty + 'X');
  assert.equal(await page.inputValue('.account-edit-row[data-field="displayName"] .account-edit-input'), forty, 'no 41st character');
  await page.press('.account-edit-row[data-field="displayName"] .account-edit-input', 'Enter');
  await waitFor(page, () => document.getElementById('account-edit-msg').textContent === 'Saved.', null, 'saved');
  assert.equal((await msg(page)).kind, 'success');
  const last = sent().at(-1).body;
  assert.deepEqual(Object.keys(last).sort(), ['displayName', 'token']);
  assert.equal(last.displayName, forty);
  assert.equal(await page.textContent('.account-name'), forty);
  assert.equal(await page.textContent('.account-edit-row[data-field="displayName"] .account-edit-value'), forty);
  assert.equal(await page.textContent('#pb-user-name'), forty);
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('vlq_auth_user'))).displayName, forty);
  assert.equal(await page.evaluate(() => AUTH.getUser().displayName), forty);

  answer = (body) => ({ body: { ok: true, user: { displayName: forty, email: body.email } } });
  await editField(page, 'email', '  a@b.c ');
  await waitFor(page, () => document.querySelector('.account-meta').textContent === 'Twitch · a@b.c', null, 'the e-mail shown');
  assert.deepEqual(sent().at(-1).body.email, 'a@b.c');
  // Escape in the editor cancels it and leaves the dialog open.
  await page.click('.account-edit-row[data-field="email"] .account-edit-pencil');
  await page.press('.account-edit-row[data-field="email"] .account-edit-input', 'Escape');
  assert.equal(await page.isVisible('.account-edit-row[data-field="email"] .account-edit-input'), false);
  assert.equal(await page.evaluate(() => document.getElementById('settings-modal').classList.contains('open')), true);
});

test('connected accounts: a refresh outlived by a redraw leaves the new panel alone; a failure says so', async (t) => {
  let hold = null;
  let verify = { body: { valid: true, user: { ...USER, identities: [{ provider: 'twitch', displayName: 'tv' }, { provider: 'google', email: 'g@x.y' }] } } };
  const page = await open(t, {
    service: { '/auth/rararod/verify': () => (hold ? hold.then(() => verify) : verify) },
  });
  await openDialog(page, 'account');
  await waitFor(page, () => document.querySelectorAll('.account-connection').length === 2, null, 'two identities');
  // The panel may draw the identities it already knows before the check it starts on opening ends.
  await waitFor(page, () => document.getElementById('account-connections-status').textContent === '', null,
    'the opening check to end');

  // Held answer: the panel is redrawn meanwhile; the old refresh must not touch the new panel.
  let release;
  hold = new Promise((r) => { release = r; });
  const before = page.__requests.filter((r) => r.path === '/auth/rararod/verify').length;
  await page.click('#account-refresh-connections');
  assert.equal(await page.textContent('#account-connections-status'), 'Checking connected accounts…');
  assert.equal(await page.isDisabled('#account-refresh-connections'), true);
  await waitForRequest(page, '/auth/rararod/verify', before + 1);
  await page.evaluate(() => renderAccount());
  verify = { body: { valid: true, user: { ...USER, identities: [] } } };
  release();
  // The redrawn panel's own check ends with an empty status line and the button back; the old
  // refresh, answered meanwhile, has written nothing into it.
  await waitFor(page, () => document.getElementById('account-connections-status').textContent === '' &&
    !document.getElementById('account-refresh-connections').disabled, null, 'the redrawn panel\'s check to end');
  assert.equal(await page.textContent('#account-connections-status'), '');
  assert.equal(await page.isDisabled('#account-refresh-connections'), false);
  hold = null;

  verify = { status: 503, body: {} };
  await page.click('#account-refresh-connections');
  await waitFor(page, () => document.getElementById('account-connections-status').textContent === 'Could not refresh. Showing saved account details.', null, 'the failure line');
  assert.equal(await page.isDisabled('#account-refresh-connections'), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('vlq_auth_token')) !== null, true, 'the session stays');
});

test('a sign-in that completes while the dialog is open fills the Account tab in', async (t) => {
  const user = { displayName: 'Again', provider: 'twitch' };
  const page = await open(t, {
    user,
    storage: {},
    waitReady: false,
    service: { '/auth/rararod/token': { body: { token: makeToken(), refreshToken: 'refresh-2', expiresIn: 3600 } } },
  });
  await waitFor(page, () => !document.getElementById('login-twitch').disabled, null, 'the sign-in screen');
  await page.click('#login-twitch');
  const state = await waitFor(page, () => localStorage.getItem('vlq_auth_state'), null, 'the sign-in started');
  // Settings open while the browser is away (the title bar's Settings, behind the sign-in screen).
  await page.focus('#btn-settings');
  await page.keyboard.press('Enter');
  await openDialog(page, 'account');
  assert.equal(await page.textContent('#account-body'), 'Not signed in.');

  await page.evaluate((s) => window.__fire('deep-link://new-url', [`vlq://auth?code=c-1&state=${s}`]), state);
  await waitFor(page, () => document.getElementById('pb-user-name').textContent === 'Again', null, 'the player bar signed in');
  await waitFor(page, () => !!document.getElementById('account-logout'), null, 'the Log out button');
  assert.equal(await page.textContent('.account-name'), 'Again');
});

test('log-out: the question opens and closes cleanly; confirming signs out at the service once and reloads once', async (t) => {
  const page = await open(t);
  await openDialog(page, 'account');
  const questionOpen = () => page.evaluate(() => document.getElementById('confirm-logout-modal').classList.contains('open'));
  for (const close of [
    () => page.click('#clm-cancel'),
    () => page.click('#clm-close'),
    () => page.click('#confirm-logout-modal', { position: { x: 5, y: 5 } }),
    () => page.keyboard.press('Escape'),
  ]) {
    await page.click('#account-logout');
    assert.equal(await questionOpen(), true);
    await close();
    assert.equal(await questionOpen(), false);
    assert.equal(await page.evaluate(() => document.getElementById('settings-modal').classList.contains('open')), true,
      'the settings dialog stays open');
  }
  await page.evaluate(() => localStorage.setItem('vlq_auth_pending', '{"x":1}'));
  await page.evaluate(() => localStorage.setItem('vlq_auth_pkce_verifier', 'v'));
  await page.click('#account-logout');
  await page.click('#clm-confirm');
  await waitFor(page, () => window.__loads === 2 && document.readyState === 'complete', null, 'the reload');
  const signouts = page.__requests.filter((r) => r.path === '/auth/rararod/signout');
  assert.deepEqual(signouts.map((r) => r.body), [{ refreshToken: 'refresh-1' }]);
  const keys = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('vlq_auth_')));
  assert.deepEqual(keys, []);
  await waitFor(page, () => !document.getElementById('login-screen').classList.contains('hidden'), null, 'the sign-in screen');
  await page.waitForTimeout(500);
  assert.equal(await page.evaluate(() => window.__loads), 2, 'one reload');
});

test('log-out goes on when the sign-out request fails', async (t) => {
  const page = await open(t, { service: { '/auth/rararod/signout': 'network' } });
  await openDialog(page, 'account');
  await page.click('#account-logout');
  await page.click('#clm-confirm');
  await waitFor(page, () => window.__loads === 2 && document.readyState === 'complete', null, 'the reload');
  assert.equal(await page.evaluate(() => localStorage.getItem('vlq_auth_token')), null);
});
