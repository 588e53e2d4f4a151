'use strict';
// The Twitch stand-in: device flow with its scripted outcomes, single-use refresh, validation,
// Helix channel and stream reads, the title write and its limit, and the go-live count.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startService, signIn, postJson, control } = require('./helpers');

const CLIENT = 'vlqdemo0client0id000000000000a';
const form = (base, path, fields) => fetch(base + path, {
  method: 'POST', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: new URLSearchParams(fields).toString(),
}).then(async (r) => ({ status: r.status, json: await r.json() }));

test('device flow, tokens, Helix and go-live', async (t) => {
  const svc = await startService();
  t.after(() => svc.close());
  const grant = 'urn:ietf:params:oauth:grant-type:device_code';

  await control(svc, 'twitch', { slowDowns: 1 });
  const dev = await form(svc.base, '/oauth2/device', { client_id: CLIENT, scopes: 'channel:manage:broadcast' });
  assert.equal(dev.status, 200);
  assert.match(dev.json.verification_uri, /^http:\/\/127\.0\.0\.1:\d+\/activate\?user_code=[0-9A-F]{8}$/);
  const poll = () => form(svc.base, '/oauth2/token', { client_id: CLIENT, device_code: dev.json.device_code, grant_type: grant });
  assert.equal((await poll()).json.message, 'slow_down');
  assert.equal((await poll()).json.message, 'authorization_pending');
  assert.equal((await fetch(dev.json.verification_uri)).status, 200);
  const tok = await poll();
  assert.equal(tok.status, 200);
  assert.deepEqual(tok.json.scope, ['channel:manage:broadcast']);

  for (const outcome of [['deny', 'authorization_denied'], ['expire', 'expired_token']]) {
    await control(svc, 'twitch', { device: outcome[0] });
    const d = await form(svc.base, '/oauth2/device', { client_id: CLIENT });
    const r = await form(svc.base, '/oauth2/token', { client_id: CLIENT, device_code: d.json.device_code, grant_type: grant });
    assert.equal(r.json.message, outcome[1]);
  }

  const refreshed = await form(svc.base, '/oauth2/token', { client_id: CLIENT, grant_type: 'refresh_token', refresh_token: tok.json.refresh_token });
  assert.equal(refreshed.status, 200);
  const again = await form(svc.base, '/oauth2/token', { client_id: CLIENT, grant_type: 'refresh_token', refresh_token: tok.json.refresh_token });
  assert.deepEqual([again.status, again.json.message], [400, 'Invalid refresh token']);

  const access = refreshed.json.access_token;
  const v = await fetch(`${svc.base}/oauth2/validate`, { headers: { Authorization: 'OAuth ' + access } }).then((r) => r.json());
  assert.equal(v.client_id, CLIENT);
  const helix = { Authorization: 'Bearer ' + access, 'Client-Id': CLIENT };
  const ch = `${svc.base}/helix/channels?broadcaster_id=${v.user_id}`;
  assert.equal((await fetch(ch)).status, 401);
  assert.equal((await fetch(ch, { headers: helix }).then((r) => r.json())).data[0].title, 'Chill beats all night');
  const patch = (title) => fetch(ch, { method: 'PATCH', headers: { ...helix, 'Content-Type': 'application/json' }, body: JSON.stringify({ title }) });
  assert.equal((await patch('x'.repeat(141))).status, 400);
  assert.equal((await patch('y'.repeat(140))).status, 204);
  const streams = () => fetch(`${svc.base}/helix/streams?user_id=${v.user_id}`, { headers: helix }).then((r) => r.json());
  assert.deepEqual((await streams()).data, []);
  await control(svc, 'twitch', { live: true });
  assert.equal((await streams()).data.length, 1);

  const { token } = await signIn(svc, 'twitch');
  assert.deepEqual((await postJson(`${svc.apiBase}/golive`, { token, twitchLogin: v.login })).json, { ok: true });
  const state = (await control(svc, 'state', null, 'GET')).json.twitch;
  assert.deepEqual([state.title, state.live, state.golive, state.refreshes], ['y'.repeat(140), true, 1, 1]);

  await control(svc, 'twitch', { expireAccess: true });
  assert.equal((await fetch(`${svc.base}/oauth2/validate`, { headers: { Authorization: 'OAuth ' + access } })).status, 401);
});
