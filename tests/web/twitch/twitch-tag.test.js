'use strict';
// The stream-title tag with a fake clock, fake storage and a fake twitch_http that plays Twitch.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createTwitchTag, TAG, TWITCH_MAX } = require('../../../web/twitch/tag.js');

const SCOPE = 'channel:manage:broadcast';

function memoryStorage(init = {}) {
  const m = new Map(Object.entries(init));
  return { map: m, getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)) };
}

// Twitch as the fake relay sees it. `device` scripts the device-code answers.
function fakeTwitch(opts = {}) {
  const tw = {
    title: opts.title === undefined ? 'Chill stream' : opts.title,
    live: opts.live !== undefined ? opts.live : true,
    valid: new Set(['acc-1']),
    refreshTokens: new Set(['ref-1']),
    scopes: [SCOPE],
    writes: [],
    calls: [],
    device: opts.device || { answer: { device_code: 'dc', user_code: 'ABCD', verification_uri: 'https://id.test/activate', interval: 2, expires_in: 60 }, polls: [] },
    fail: null,
  };
  tw.invoke = async (args) => {
    tw.calls.push(args);
    if (tw.fail) throw new Error(tw.fail);
    const u = new URL(args.url);
    if (u.pathname === '/oauth2/validate') {
      const t = args.headers.Authorization.replace(/^OAuth /, '');
      return tw.valid.has(t) ? { status: 200, json: { login: 'streamer<b>', user_id: '42', scopes: tw.scopes, expires_in: 100 } } : { status: 401, json: { status: 401 } };
    }
    if (u.pathname === '/oauth2/token' && args.form.grant_type === 'refresh_token') {
      if (!tw.refreshTokens.delete(args.form.refresh_token)) return { status: 400, json: { message: 'Invalid refresh token' } };
      const n = tw.calls.length;
      tw.valid.add('acc-' + n);
      tw.refreshTokens.add('ref-' + n);
      return { status: 200, json: { access_token: 'acc-' + n, refresh_token: 'ref-' + n } };
    }
    if (u.pathname === '/oauth2/device') return { status: 200, json: tw.device.answer };
    if (u.pathname === '/oauth2/token') {
      const next = tw.device.polls.shift() || { status: 400, json: { message: 'authorization_pending' } };
      if (next.json && next.json.access_token) tw.valid.add(next.json.access_token);
      return next;
    }
    if (u.pathname === '/helix/channels' && args.method === 'GET') return { status: 200, json: { data: [{ title: tw.title }] } };
    if (u.pathname === '/helix/channels' && args.method === 'PATCH') {
      const { title } = JSON.parse(args.body);
      tw.writes.push(title);
      tw.title = title;
      return { status: 204, json: null };
    }
    if (u.pathname === '/helix/streams') return { status: 200, json: { data: tw.live ? [{ type: 'live' }] : [] } };
    return { status: 404, json: null };
  };
  return tw;
}

function rig(opts = {}) {
  const tw = fakeTwitch(opts);
  const clock = { t: 1_700_000_000_000 };
  const storage = memoryStorage(Object.assign({ vlq_tw_enabled: '1', vlq_tw_access: 'acc-1', vlq_tw_refresh: 'ref-1', vlq_tw_user_id: '42', vlq_tw_login: 'streamer' }, opts.storage || {}));
  const events = [];
  const opened = [];
  const fetches = [];
  const sleeps = [];
  const tag = createTwitchTag({
    invoke: tw.invoke,
    storage,
    now: () => clock.t,
    sleep: async (ms) => { sleeps.push(ms); clock.t += ms; },
    every: () => 1,
    stopEvery: () => {},
    fetch: async (url, init) => { fetches.push({ url, body: JSON.parse(init.body) }); return { ok: true }; },
    open: async (url) => { opened.push(url); },
    dispatch: (v) => events.push(v),
    serviceToken: () => (opts.noServiceToken ? null : 'svc-token'),
    clientId: () => (opts.clientId === undefined ? 'client123' : opts.clientId),
    identity: () => 'https://id.test',
    helix: () => 'https://api.test',
    api: () => 'https://svc.test/api/submit',
  });
  return { tag, tw, clock, storage, events, opened, fetches, sleeps };
}

test('title rules: the handle, the 140-unit limit, and removal after an edit or a deletion', async () => {
  const fits = 'x'.repeat(TWITCH_MAX - TAG.length);
  const cases = [
    { name: 'handle in lower case is left alone', title: 'music by @velquist', writes: [], status: 'Already in your title — left as-is' },
    { name: 'exactly 140 with the tag is tagged', title: fits, writes: [fits + TAG], status: 'Tag added to your title' },
    { name: 'one unit more is left alone', title: fits + 'y', writes: [], status: 'Title too long for VLQ tag' },
    { name: 'a surrogate pair counts as two units', title: fits.slice(1) + '😀', writes: [], status: 'Title too long for VLQ tag' },
  ];
  for (const c of cases) {
    const r = rig({ title: c.title });
    r.tag.api.notifyPlayback(true);
    await r.tag.evaluate();
    assert.deepEqual(r.tw.writes, c.writes, c.name);
    assert.equal(r.tag.api.getStatus(), c.status, c.name);
  }

  const removals = [
    { name: 'edited around the tag: every occurrence goes, the edit stays', edit: (t) => 'New ' + t + TAG, want: ['New Chill stream'] },
    { name: 'tag deleted by the streamer: nothing written', edit: () => 'Chill stream (edited)', want: [] },
    { name: 'untouched: the original comes back', edit: (t) => t, want: ['Chill stream'] },
  ];
  for (const c of removals) {
    const r = rig();
    r.tag.api.notifyPlayback(true);
    await r.tag.evaluate();
    r.tw.title = c.edit(r.tw.title);
    r.tw.writes.length = 0;
    await r.tag.api.setEnabled(false);
    assert.deepEqual(r.tw.writes, c.want, c.name);
  }
});

test('the tag leaves 600,000 ms after the music stops, and when the stream ends', async () => {
  const r = rig();
  r.tag.api.notifyPlayback(true);
  await r.tag.evaluate();
  assert.equal(r.tw.title, 'Chill stream' + TAG);
  r.tag.api.notifyPlayback(false);
  await r.tag.evaluate();
  r.clock.t += 599_999;
  await r.tag.evaluate();
  assert.equal(r.tw.title, 'Chill stream' + TAG, 'still within ten minutes');
  r.clock.t += 20_000; // the next tick
  await r.tag.evaluate();
  assert.equal(r.tw.title, 'Chill stream');
  assert.equal(r.tag.api.getStatus(), 'Tag removed from your title');

  const s = rig();
  s.tag.api.notifyPlayback(true);
  await s.tag.evaluate();
  s.tw.live = false;
  s.clock.t += 60_000;
  await s.tag.evaluate();
  assert.equal(s.tw.title, 'Chill stream' + TAG, 'the live status is not yet 90 s old');
  s.clock.t += 40_000;
  await s.tag.evaluate();
  assert.equal(s.tw.title, 'Chill stream');
});

test('turning the feature off during an evaluation never leaves the tag behind', async () => {
  const r = rig();
  let release;
  const inner = r.tw.invoke;
  r.tw.invoke = undefined;
  const gate = new Promise((res) => { release = res; });
  const tag = createTwitchTag({
    invoke: async (args) => { if (args.method === 'GET' && args.url.includes('/helix/channels')) await gate; return inner(args); },
    storage: r.storage, now: () => r.clock.t, sleep: async () => {}, every: () => 1, stopEvery: () => {},
    fetch: async () => ({}), open: async () => {}, dispatch: () => {}, serviceToken: () => null,
    clientId: () => 'client123', identity: () => 'https://id.test', helix: () => 'https://api.test', api: () => '',
  });
  tag.api.notifyPlayback(true); // starts an evaluation, which waits on the title read
  await new Promise((res) => setImmediate(res));
  const off = tag.api.setEnabled(false);
  release();
  await off;
  assert.equal(r.tw.title, 'Chill stream');
  assert.ok(!r.tw.writes.some((t) => t.includes(TAG)), `writes: ${r.tw.writes}`);
});

test('tokens: concurrent callers share one refresh; reauth events only on change', async () => {
  const r = rig({ storage: { vlq_tw_access: 'stale' } });
  const [a, b, c] = await Promise.all([r.tag.ensureToken(), r.tag.ensureToken(), r.tag.api.validateNow()]);
  assert.ok(a.ok && b.ok && c.ok, JSON.stringify([a, b, c]));
  assert.equal(r.tw.calls.filter((x) => x.form && x.form.grant_type === 'refresh_token').length, 1);
  assert.deepEqual(r.events, []);

  const dead = rig({ storage: { vlq_tw_access: 'stale', vlq_tw_refresh: 'spent' } });
  await dead.tag.ensureToken();
  await dead.tag.ensureToken();
  assert.equal(dead.tag.api.needsReauth(), true);
  assert.deepEqual(dead.events, [true], 'one event for one change');
  assert.equal(dead.tag.api.getStatus(), '');
  await dead.tag.evaluate();
  assert.equal(dead.tag.api.getStatus(), 'Twitch sign-in expired — click Renew');
});

test('device flow: intervals, slow-down, and every ending with its message', async () => {
  const ok = { status: 200, json: { access_token: 'new-acc', refresh_token: 'new-ref' } };
  const pending = { status: 400, json: { message: 'authorization_pending' } };
  const slow = { status: 400, json: { message: 'slow_down' } };
  const base = { device_code: 'dc', user_code: 'CODE', verification_uri: 'https://id.test/activate?c=1', expires_in: 60 };
  const cases = [
    { name: 'no interval polls every 5 s; slow_down adds 1 s for the rest', answer: base, polls: [pending, slow, pending, slow, ok], sleeps: [5000, 5000, 6000, 6000, 7000], message: 'Connected as streamer<b>.', ok: true },
    { name: 'denied', answer: { ...base, interval: 1 }, polls: [{ status: 400, json: { message: 'authorization_denied' } }], message: 'Authorization was denied in Twitch.' },
    { name: 'expired', answer: { ...base, interval: 1 }, polls: [{ status: 400, json: { message: 'expired_token' } }], message: 'The code expired before you approved. Try again.' },
    { name: 'timed out', answer: { ...base, interval: 10, expires_in: 25 }, polls: [], message: 'Authorization timed out. Click Authorize to try again.' },
    { name: 'a javascript: address is not opened', answer: { ...base, verification_uri: 'javascript:alert(1)' }, polls: [], message: 'Could not start Twitch authorization. Try again.', opened: [] },
    { name: 'no broadcast scope', answer: { ...base, interval: 1 }, polls: [ok], scopes: [], message: 'Authorized, but the broadcast permission was not granted.' },
  ];
  for (const c of cases) {
    const r = rig({ device: { answer: c.answer, polls: c.polls.slice() }, storage: { vlq_tw_access: '', vlq_tw_refresh: '' } });
    if (c.scopes) r.tw.scopes = c.scopes;
    const progress = [];
    const result = await r.tag.api.authorize((p) => progress.push(p));
    assert.equal(result.message, c.message, c.name);
    assert.equal(!!result.ok, !!c.ok, c.name);
    if (c.sleeps) assert.deepEqual(r.sleeps, c.sleeps, c.name);
    if (c.opened) assert.deepEqual(r.opened, c.opened, c.name);
    if (c.ok) {
      assert.deepEqual(progress, [{ userCode: 'CODE', uri: 'https://id.test/activate?c=1' }]);
      assert.deepEqual(r.opened, ['https://id.test/activate?c=1']);
      assert.equal(r.storage.getItem('vlq_tw_access'), 'new-acc');
      assert.equal(r.storage.getItem('vlq_tw_client_secret'), '');
    }
  }

  const cancelled = rig({ device: { answer: { ...base, interval: 1 }, polls: [] } });
  const running = cancelled.tag.api.authorize();
  assert.equal((await cancelled.tag.api.authorize()).message, 'Authorization already in progress.');
  cancelled.tag.api.cancelAuthorize();
  assert.equal((await running).message, 'Authorization cancelled.');

  const broken = rig();
  broken.tw.fail = 'bridge gone';
  assert.equal((await broken.tag.api.authorize()).message, 'Authorization failed (network). Try again.');
  assert.equal((await rig({ clientId: '' }).tag.api.authorize()).message, 'Twitch sign-in is not configured in this build.');
});

test('go-live notice: once per tag period, only with the switch, a service token and a login', async () => {
  const cases = [
    { name: 'announce on', storage: { vlq_tw_discord_announce: '1' }, sent: 2 },
    { name: 'announce off', storage: {}, sent: 0 },
    { name: 'no service token', storage: { vlq_tw_discord_announce: '1' }, noServiceToken: true, sent: 0 },
  ];
  for (const c of cases) {
    const r = rig({ storage: c.storage, noServiceToken: c.noServiceToken });
    r.tw.valid.add('acc-1');
    r.tag.api.notifyPlayback(true);
    await r.tag.evaluate();
    await r.tag.evaluate(); // still tagged: no second notice
    r.tw.live = false;
    r.clock.t += 100_000;
    await r.tag.evaluate(); // removed
    r.tw.live = true;
    r.clock.t += 100_000;
    await r.tag.evaluate(); // a new tag period
    assert.equal(r.fetches.length, c.sent, c.name);
    for (const f of r.fetches) assert.deepEqual(f, { url: 'https://svc.test/api/submit/golive', body: { token: 'svc-token', twitchLogin: 'streamer<b>' } });
  }
});
