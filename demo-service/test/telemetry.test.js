'use strict';
// The events endpoint: token check, each id stored once per account, rejected events, the
// scripted acknowledgement modes and the capability answer.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startService, signIn, postJson, control, controlAnswer } = require('./helpers');

test('events are stored once per id, bad ones rejected, and the ack modes script failures', async (t) => {
  const svc = await startService();
  t.after(() => svc.close());
  const { token } = await signIn(svc, 'twitch');
  const url = `${svc.apiBase}/auth/rararod/events`;

  const caps = await fetch(`${url}-capabilities`).then((r) => r.json());
  assert.deepEqual(caps, { protocol: 3, durable: true, ready: true });

  assert.equal((await postJson(url, { protocol: 3, token: 'forged', events: [] })).status, 401);

  const events = [
    { id: 'e1', t: 'play', ts: 1700000000, file: 'a.mp3' },
    { id: 'e2', t: 'skip', ts: 'soon' },
    { t: 'like', ts: 1 },
  ];
  const first = await postJson(url, { protocol: 3, token, events });
  assert.equal(first.status, 200);
  assert.deepEqual(first.json, { protocol: 3, durable: true, acked: ['e1'], rejected: [{ id: 'e2' }] });
  const again = await postJson(url, { protocol: 3, token, events: [events[0]] });
  assert.deepEqual(again.json.acked, ['e1']);

  const state = (await control(svc, 'state', null, 'GET')).json;
  assert.deepEqual(state.events, [{ account: 'twitch:demo-twitch-1001', event: events[0] }]);

  const cases = [
    { mode: 'none', acked: [] },
    { mode: 'foreign', acked: (ids) => ids.length === 1 && ids[0] !== 'e9' },
  ];
  for (const c of cases) {
    assert.equal((await control(svc, 'config', { eventsAck: c.mode })).status, 200);
    const r = await postJson(url, { protocol: 3, token, events: [{ id: 'e9', t: 'like', ts: 1 }] });
    if (typeof c.acked === 'function') assert.ok(c.acked(r.json.acked), c.mode);
    else assert.deepEqual(r.json.acked, c.acked, c.mode);
  }
  assert.equal((await control(svc, 'state', null, 'GET')).json.events.length, 1);
  assert.equal((await controlAnswer(svc, 'config', { eventsAck: 'sometimes' })).status, 400);
});
