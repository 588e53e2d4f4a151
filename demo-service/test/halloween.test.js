'use strict';
// The Halloween event: the anonymous state the page's gate reads, the hunt's status and claims
// (kept by request id, with a cooldown), the rules page and the seasonal segment.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startService, postJson, signIn, control, controlAnswer } = require('./helpers');

let svc;
test.before(async () => { svc = await startService(); });
test.after(async () => { await svc.close(); });
test.afterEach(async () => { await control(svc, 'reset', {}); });

const state = async () => (await fetch(`${svc.apiBase}/halloween/state`)).json();
const hunt = (action, body) => postJson(`${svc.apiBase}/auth/rararod/halloween/${action}`, { previewVersion: 1, previewOnly: false, ...body });

test('the event is closed by default and follows the schedule set through the control endpoint', async () => {
  const closed = await state();
  assert.equal(closed.eventId, 'halloween-2026');
  assert.equal(closed.active, false);
  for (const k of ['serverNowMs', 'startsAtMs', 'endsAtMs']) assert.equal(typeof closed[k], 'number', k);
  assert.ok(closed.startsAtMs > closed.serverNowMs, 'no opening in sight');

  assert.equal((await control(svc, 'config', { halloween: { opensInMs: 0, closesInMs: 60000 } })).json.config.halloween.open, true);
  const open = await state();
  assert.equal(open.active, true);
  assert.ok(open.startsAtMs <= open.serverNowMs && open.serverNowMs < open.endsAtMs);
  assert.ok(open.endsAtMs - open.serverNowMs <= 60000);

  await control(svc, 'config', { halloween: { opensInMs: 5000, closesInMs: 60000 } });
  const soon = await state();
  assert.equal(soon.active, false);
  assert.ok(soon.startsAtMs - soon.serverNowMs > 4000);

  await control(svc, 'config', { halloween: null });
  assert.equal((await state()).active, false);
  for (const bad of [{ opensInMs: 'soon' }, { closesInMs: 1.5 }, { nextClaim: { status: 'won' } }, { preview: 'yes' }, []]) {
    assert.equal((await controlAnswer(svc, 'config', { halloween: bad })).status, 400, JSON.stringify(bad));
  }
});

test('hunt status and claims: a repeated request id gets the same answer and counts once, each claim starts a cooldown', async () => {
  const { token } = await signIn(svc);
  assert.equal((await hunt('status', { token: 'nope' })).status, 401);
  const closed = (await hunt('status', { token })).json;
  assert.deepEqual({ active: closed.active, retryAt: closed.retryAt, buttonVisible: closed.buttonVisible }, { active: false, retryAt: null, buttonVisible: false });
  assert.equal((await hunt('claim', { token, requestId: 'f3a1c2d4-0000-4000-8000-000000000001' })).json.status, 'event-inactive');

  await control(svc, 'config', { halloween: { opensInMs: 0, closesInMs: 600000, cooldownMs: 125000, nextClaim: { status: 'collected', firstFinder: true } } });
  const open = (await hunt('status', { token })).json;
  assert.equal(open.active, true);
  assert.equal(open.buttonVisible, true);

  const id = 'f3a1c2d4-0000-4000-8000-000000000002';
  const first = (await hunt('claim', { token, requestId: id })).json;
  assert.equal(first.status, 'collected');
  assert.equal(first.firstFinder, true);
  assert.ok(first.retryAt - first.serverNowMs > 120000 && first.retryAt - first.serverNowMs <= 125000);
  const again = (await hunt('claim', { token, requestId: id })).json;
  assert.equal(again.status, 'collected', 'the same attempt gets the same answer');
  assert.equal(again.retryAt, first.retryAt);
  const other = (await hunt('claim', { token, requestId: 'f3a1c2d4-0000-4000-8000-000000000003' })).json;
  assert.equal(other.status, 'cooldown');
  const counted = (await control(svc, 'state', null, 'GET')).json.halloween.claims;
  assert.equal(counted, 3, 'the repeated id was not counted again');
  assert.equal((await hunt('status', { token })).json.retryAt, first.retryAt);

  assert.equal((await hunt('claim', { token, requestId: 'x' })).status, 400);
  assert.equal((await hunt('claim', { token, requestId: id, previewVersion: 2 })).status, 400);
});

test('the rules page and the Halloween segment under its own folder', async () => {
  const page = await fetch(`${svc.base}/halloween/`);
  assert.equal(page.status, 200);
  assert.match(page.headers.get('content-type'), /text\/html/);
  assert.match(await page.text(), /Halloween Hunt/);

  const { token } = await signIn(svc);
  const res = await fetch(`${svc.apiBase}/library/catalog?seasonal=1`, { headers: { Authorization: `Bearer ${token}` } });
  const seg = (await res.json()).segments.find((s) => s.season === 'halloween');
  assert.ok(seg, 'the Halloween segment is in the catalogue');
  assert.ok(seg.tracks.length >= 2);
  for (const t of seg.tracks) assert.match(t.file, /^halloween\//);
  assert.ok(seg.tracks.some((t) => t.seasonalReleased === true));
});
