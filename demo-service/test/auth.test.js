'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const jwt = require('../src/jwt');
const { startService, pkce, postJson, browserEntry, getCode, signIn, control } = require('./helpers');

let svc;
test.before(async () => { svc = await startService(); });
test.after(async () => { await svc.close(); });

const api = (p) => `${svc.apiBase}${p}`;

test('browser entry redirects to the loopback receiver, the deep link, or with an error', async () => {
  const { challenge } = pkce();
  let r = await browserEntry(svc, 'google', `code_challenge=${challenge}&port=50123`);
  assert.equal(r.status, 302);
  let loc = new URL(r.location);
  assert.equal(`${loc.origin}${loc.pathname}`, 'http://127.0.0.1:50123/callback');
  assert.match(loc.searchParams.get('code'), /^[A-Za-z0-9_-]{20,}$/);

  r = await browserEntry(svc, 'discord', `code_challenge=${challenge}`);
  assert.match(r.location, /^vlq:\/\/auth\?code=[A-Za-z0-9_-]+$/);

  // Bad input is refused: a challenge of the wrong form, a plain method, an unknown provider.
  for (const [provider, query, error] of [
    ['twitch', 'code_challenge=short&port=50123', 'invalid_request'],
    ['twitch', `code_challenge=${challenge}&code_challenge_method=plain&port=50123`, 'invalid_request'],
    ['twitch', `code_challenge=${challenge}&code_challenge=${challenge}&port=50123`, 'invalid_request'],
    ['myspace', `code_challenge=${challenge}&port=50123`, 'auth_failed'],
  ]) {
    r = await browserEntry(svc, provider, query);
    assert.equal(r.status, 302, query);
    assert.equal(new URL(r.location).searchParams.get('error'), error, query);
    assert.equal(new URL(r.location).searchParams.get('code'), null);
  }
  for (const port of ['0', '65536', 'abc', '80%00']) {
    r = await browserEntry(svc, 'twitch', `code_challenge=${challenge}&port=${port}`);
    assert.equal(r.status, 400, port);
  }

  // Test mode: the next sign-in ends with the scripted error, the one after it succeeds again.
  assert.equal((await control(svc, 'config', { signinError: 'server_error' })).status, 200);
  r = await browserEntry(svc, 'twitch', `code_challenge=${challenge}&port=50123`);
  assert.equal(r.location, 'http://127.0.0.1:50123/callback?error=server_error');
  r = await browserEntry(svc, 'twitch', `code_challenge=${challenge}&port=50123`);
  assert.ok(new URL(r.location).searchParams.get('code'));

  // The app's state comes back with the code and with an error.
  r = await browserEntry(svc, 'twitch', `code_challenge=${challenge}&port=50123&state=s%2F1`);
  assert.equal(new URL(r.location).searchParams.get('state'), 's/1');
  assert.ok(new URL(r.location).searchParams.get('code'));
  r = await browserEntry(svc, 'nope', `code_challenge=${challenge}&state=s-2`);
  assert.equal(r.location, 'vlq://auth?error=auth_failed&state=s-2');
});

test('code exchange checks the PKCE verifier and spends each code once', async () => {
  // Success: an access token with the account claims, a refresh token and its lifetime.
  const ok = await getCode(svc, 'twitch');
  const good = await postJson(api('/auth/rararod/token'), { code: ok.code, code_verifier: ok.verifier });
  assert.equal(good.status, 200);
  assert.equal(good.json.expiresIn, 3600);
  assert.ok(good.json.refreshToken);
  const claims = JSON.parse(Buffer.from(good.json.token.split('.')[1], 'base64url').toString());
  assert.equal(claims.provider, 'twitch');
  assert.equal(claims.providerId, 'demo-twitch-1001');
  assert.ok(claims.exp > Date.now() / 1000 + 3500);

  // Reused code: refused, and what the first exchange gave out is withdrawn.
  const again = await postJson(api('/auth/rararod/token'), { code: ok.code, code_verifier: ok.verifier });
  assert.equal(again.status, 400);
  assert.equal(again.json.error, 'invalid_grant');
  const r = await postJson(api('/auth/rararod/refresh'), { refreshToken: good.json.refreshToken });
  assert.equal(r.status, 401);

  // Wrong verifier: refused, and the code is spent (the right verifier no longer works).
  const c = await getCode(svc, 'google');
  const wrong = await postJson(api('/auth/rararod/token'), { code: c.code, code_verifier: pkce().verifier });
  assert.equal(wrong.status, 400);
  assert.equal(wrong.json.error, 'invalid_grant');
  const late = await postJson(api('/auth/rararod/token'), { code: c.code, code_verifier: c.verifier });
  assert.equal(late.status, 400);

  // Malformed bodies never reach the exchange.
  for (const body of ['', 'not json', '[]', '{"code":1,"code_verifier":"x"}', '{"code":"abc"}', JSON.stringify({ code: 'unknown', code_verifier: c.verifier })]) {
    const res = await postJson(api('/auth/rararod/token'), body);
    assert.equal(res.status, 400, body);
  }
});

test('verify accepts only unexpired tokens signed by the service, and reports a required update', async () => {
  const { token } = await signIn(svc, 'google');
  const v = await postJson(api('/auth/rararod/verify'), { token, appVersion: '1.1.0' });
  assert.equal(v.status, 200);
  assert.equal(v.json.valid, true);
  assert.equal(v.json.user.provider, 'google');
  assert.equal(v.json.user.identities, undefined);
  assert.equal(v.json.update.required, false);

  const [h, p] = token.split('.');
  const claims = JSON.parse(Buffer.from(p, 'base64url').toString());
  const forged = (c) => `${h}.${Buffer.from(JSON.stringify(c)).toString('base64url')}`;
  const noneHeader = Buffer.from(JSON.stringify({ alg: 'none', typ: 'JWT' })).toString('base64url');
  const expired = jwt.sign({ ...claims, exp: Math.floor(Date.now() / 1000) - 1 }, svc.ctx.store.jwtKey);
  for (const bad of [
    `${forged({ ...claims, providerId: 'someone-else' })}.${token.split('.')[2]}`,
    `${noneHeader}.${p}.`,
    jwt.sign(claims, Buffer.alloc(32, 7)),
    expired, 'abc', 42, null,
  ]) {
    const r = await postJson(api('/auth/rararod/verify'), { token: bad, appVersion: '1.1.0' });
    assert.equal(r.status, 401, String(bad));
    assert.equal(r.json.valid, false);
    assert.ok(r.json.error);
  }

  await control(svc, 'config', { minVersion: '1.2.0' });
  try {
    const old = await postJson(api('/auth/rararod/verify'), { token, appVersion: '1.1.0' });
    assert.equal(old.json.update.required, true);
    assert.equal(old.json.update.minVersion, '1.2.0');
    assert.equal(old.json.update.appVersion, '1.1.0');
    assert.match(old.json.update.downloadPage, /\/account\/#rararod$/);
    const current = await postJson(api('/auth/rararod/verify'), { token, appVersion: '1.10.0' });
    assert.equal(current.json.update.required, false);
  } finally {
    await control(svc, 'config', { minVersion: null });
  }
});

test('refresh rotates the refresh token; a rotated-out token revokes the chain; sign-out revokes', async () => {
  const first = await signIn(svc, 'discord');
  const r1 = await postJson(api('/auth/rararod/refresh'), { refreshToken: first.refreshToken });
  assert.equal(r1.status, 200);
  assert.notEqual(r1.json.refreshToken, first.refreshToken);
  assert.notEqual(r1.json.token, first.token);
  assert.equal(r1.json.expiresIn, 3600);
  const v = await postJson(api('/auth/rararod/verify'), { token: r1.json.token, appVersion: null });
  assert.equal(v.json.user.provider, 'discord');

  const r2 = await postJson(api('/auth/rararod/refresh'), { refreshToken: r1.json.refreshToken });
  assert.equal(r2.status, 200);
  // The first token comes back after rotation: refused, and the newest one of its chain dies too.
  const replay = await postJson(api('/auth/rararod/refresh'), { refreshToken: first.refreshToken });
  assert.equal(replay.status, 401);
  assert.equal((await postJson(api('/auth/rararod/refresh'), { refreshToken: r2.json.refreshToken })).status, 401);

  const other = await signIn(svc, 'discord');
  const out = await postJson(api('/auth/rararod/signout'), { refreshToken: other.refreshToken });
  assert.equal(out.status, 200);
  assert.equal((await postJson(api('/auth/rararod/refresh'), { refreshToken: other.refreshToken })).status, 401);
  // Sign-out is best effort: any body answers ok.
  assert.equal((await postJson(api('/auth/rararod/signout'), 'nonsense')).status, 200);

  for (const body of [{}, { refreshToken: 5 }, { refreshToken: '' }]) {
    assert.equal((await postJson(api('/auth/rararod/refresh'), body)).status, 400);
  }
  assert.equal((await postJson(api('/auth/rararod/refresh'), { refreshToken: 'never-issued' })).status, 401);
});

test('refresh tokens and the signing key survive a restart of the service', async () => {
  const { startService: start } = require('./helpers');
  const fs = require('node:fs');
  const os = require('node:os');
  const path = require('node:path');
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlq-demo-restart-'));
  try {
    let s = await start({ stateDir });
    const t = await signIn(s, 'twitch');
    await s.close();
    s = await start({ stateDir });
    try {
      assert.equal((await postJson(`${s.apiBase}/auth/rararod/verify`, { token: t.token })).json.valid, true);
      assert.equal((await postJson(`${s.apiBase}/auth/rararod/refresh`, { refreshToken: t.refreshToken })).status, 200);
      assert.equal((fs.statSync(path.join(stateDir, 'secret.key')).mode & 0o077), 0);
    } finally {
      await s.close();
    }
  } finally {
    fs.rmSync(stateDir, { recursive: true, force: true });
  }
});

test('update-profile changes one field and validates it', async () => {
  const { token } = await signIn(svc, 'x');
  const cases = [
    [{ token, displayName: '  New Name  ' }, 200, (j) => assert.equal(j.user.displayName, 'New Name')],
    [{ token, displayName: 'x'.repeat(40) }, 200, (j) => assert.equal(j.user.displayName.length, 40)],
    [{ token, displayName: 'x'.repeat(41) }, 400],
    [{ token, displayName: '   ' }, 400, (j) => assert.equal(j.error, 'Cannot be blank.')],
    [{ token, email: 'a@b.c' }, 200, (j) => assert.equal(j.user.email, 'a@b.c')],
    [{ token, email: 'a@bc' }, 400, (j) => assert.equal(j.ok, false)],
    [{ token, email: 'a@b.c', displayName: 'Both' }, 400],
    [{ token }, 400],
    [{ token, displayName: 7 }, 400],
    [{ token: 'bad', displayName: 'Name' }, 401],
  ];
  for (const [body, status, check] of cases) {
    const r = await postJson(api('/auth/rararod/update-profile'), body);
    assert.equal(r.status, status, JSON.stringify(body));
    if (status === 200) assert.equal(r.json.ok, true);
    if (check) check(r.json);
  }
  const v = await postJson(api('/auth/rararod/verify'), { token });
  assert.equal(v.json.user.email, 'a@b.c');
});
