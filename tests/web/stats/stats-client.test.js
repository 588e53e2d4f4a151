'use strict';
// The telemetry outbox with an injected clock, storage, fetch and random source.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createStatsClient, tokenAccount } = require('../../../web/stats/client.js');

const KEY = 'vlq_stats_outbox_v3';

function tokenFor(provider, providerId) {
  const enc = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  return `${enc({ alg: 'HS256' })}.${enc({ sub: 'x', provider, providerId })}.sig`;
}
const TOKEN_A = tokenFor('twitch', 'a-1');
const TOKEN_B = tokenFor('google', 'b-2');

function memoryStorage() {
  const m = new Map();
  return {
    map: m,
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => { m.set(k, String(v)); },
    removeItem: (k) => { m.delete(k); },
  };
}

// A service that answers by a handler; each call is recorded with its parsed body.
function fakeService(handler) {
  const calls = [];
  const fetch = async (url, init = {}) => {
    const body = init.body ? JSON.parse(init.body) : null;
    calls.push({ url, init, body });
    const ans = await handler(url, body, init);
    if (ans instanceof Error) throw ans;
    return { ok: ans.status >= 200 && ans.status < 300, json: async () => ans.json };
  };
  return { calls, fetch };
}

const capsOk = { status: 200, json: { protocol: 3, durable: true, ready: true } };
const ackAll = (url, body) => (url.endsWith('-capabilities') ? capsOk
  : { status: 200, json: { protocol: 3, durable: true, acked: body.events.map((e) => e.id), rejected: [] } });

function makeClient(over = {}) {
  const clock = { t: 1_700_000_000_000 };
  const storage = over.storage || memoryStorage();
  const svc = fakeService(over.handler || ackAll);
  let n = 0;
  let token = over.token === undefined ? TOKEN_A : over.token;
  const client = createStatsClient({
    endpoint: 'http://svc/api/submit/auth/rararod/events',
    getToken: () => token,
    fetch: svc.fetch,
    storage,
    now: () => clock.t,
    random: () => 0.5,
    flushMs: 0,
    events: null,
    makeId: () => `id-${++n}`,
    ...over.options,
  });
  return { client, clock, storage, svc, setToken: (t) => { token = t; } };
}

const deliveries = (svc) => svc.calls.filter((c) => !c.url.endsWith('-capabilities'));
const stored = (storage) => JSON.parse(storage.getItem(KEY));

test('tokenAccount reads provider and providerId, and nothing else', () => {
  const cases = [
    [TOKEN_A, 'twitch:a-1'],
    [tokenFor('x', 42), 'x:42'],
    [tokenFor('x', null), null],
    ['not-a-token', null],
    ['a.%%%.b', null],
    [null, null],
  ];
  for (const [token, want] of cases) assert.equal(tokenAccount(token), want, String(token));
});

test('recording: no account, field order, progress replacement and the on-the-wire mark', async () => {
  {
    const { client, storage } = makeClient({ token: null });
    assert.equal(client.play('f.mp3', 'u'), false);
    assert.equal(storage.getItem(KEY), null);
  }
  const { client, storage, clock } = makeClient({ options: { checkCapabilities: false } });
  const id = client.play('Seg/a.mp3', 'u1', { play_id: 'p1', dur: 30 });
  assert.equal(id, 'id-1');
  const ev = stored(storage).queue[0];
  assert.deepEqual(Object.keys(ev.event), ['id', 't', 'ts', 'file', 'uuid', 'play_id', 'dur']);
  assert.equal(ev.account, 'twitch:a-1');
  assert.equal(ev.event.ts, Math.floor(clock.t / 1000));
  assert.equal(client.track('stop', { file: 'f', ts: 123 }) && stored(storage).queue[1].event.ts, 123);

  for (let i = 0; i < 3; i++) client.track('progress', { play_id: 'p1', pos: i });
  const progress = stored(storage).queue.filter((e) => e.event.t === 'progress');
  assert.deepEqual(progress.map((e) => e.event.pos), [2]);

  // A progress report on the wire is not replaced by a newer one.
  let release;
  const gate = new Promise((r) => { release = r; });
  const held = makeClient({
    options: { checkCapabilities: false },
    handler: async (url, body) => { await gate; return ackAll(url, body); },
  });
  held.client.track('progress', { play_id: 'p9', pos: 1 });
  const flushing = held.client.flush();
  await new Promise((r) => setImmediate(r));
  held.client.track('progress', { play_id: 'p9', pos: 2 });
  const during = stored(held.storage).queue.map((e) => e.event.pos);
  release();
  await flushing;
  assert.deepEqual(during, [1, 2]);
  assert.deepEqual(stored(held.storage).queue, [], 'the newer report goes out in the next round');
  assert.deepEqual(deliveries(held.svc).map((d) => d.body.events.map((e) => e.pos)), [[1], [2]]);
});

test('the 5,000 bound: another account gives way first, then the new event is refused; one error event reports it', async () => {
  const cases = [
    { name: 'all entries of the current account', others: 0, accepted: false },
    { name: 'an older account holds entries', others: 3, accepted: true },
  ];
  for (const c of cases) {
    const storage = memoryStorage();
    const queue = [];
    for (let i = 0; i < 5000; i++) {
      const account = i < c.others ? 'google:b-2' : 'twitch:a-1';
      queue.push({ account, event: { id: `old-${i}`, t: 'like', ts: 1 } });
    }
    storage.setItem(KEY, JSON.stringify({ queue, overflow: 0 }));
    const { client, svc } = makeClient({ storage, options: { checkCapabilities: false, maxBatch: 100 } });
    const got = client.like('f', 'u');
    assert.equal(!!got, c.accepted, c.name);
    const doc = stored(storage);
    assert.equal(doc.queue.length, 5000, c.name);
    assert.equal(doc.overflow, 1, c.name);
    if (c.others) assert.equal(doc.queue.filter((e) => e.account === 'google:b-2').length, c.others - 1, c.name);

    // Delivery brings the outbox below 4,999: the overflow is reported once, as an error event.
    await client.flush();
    const after = stored(storage);
    assert.equal(after.overflow, 0, c.name);
    const errors = after.queue.filter((e) => e.event.t === 'error');
    assert.equal(errors.length, 1, c.name);
    assert.deepEqual([errors[0].event.msg, errors[0].event.dropped], ['Telemetry outbox reached its bound', 1], c.name);
    assert.ok(deliveries(svc).length >= 1);
  }
});

test('an event too large for any batch is refused and counted', () => {
  const { client, storage } = makeClient();
  assert.equal(client.session({ note: 'x'.repeat(16000) }), false);
  assert.deepEqual(stored(storage), { queue: [], overflow: 1 });
  assert.ok(client.session({ note: 'x'.repeat(15000) }));
});

test('batches stop at the batch limit and at the size estimate', async () => {
  const cases = [
    { name: '100 events', count: 150, size: 10, want: [100, 50] },
    { name: '48,000 estimate', count: 10, size: 6000, want: [2, 2, 2, 2, 2] },
  ];
  for (const c of cases) {
    const { client, svc } = makeClient({ options: { checkCapabilities: false, maxBatch: 100 } });
    // Recording stays below the batch limit so that no flush starts before the test asks.
    const all = [];
    for (let i = 0; i < c.count; i++) all.push({ account: 'twitch:a-1', event: { id: `e${i}`, t: 'session', ts: 1, pad: 'p'.repeat(c.size) } });
    const storage = memoryStorage();
    storage.setItem(KEY, JSON.stringify({ queue: all, overflow: 0 }));
    const again = makeClient({ storage, options: { checkCapabilities: false } });
    await again.client.flush();
    const sizes = deliveries(again.svc).map((d) => d.body.events.length);
    assert.deepEqual(sizes, c.want, c.name);
    for (const d of deliveries(again.svc)) {
      assert.equal(d.init.keepalive, true);
      assert.ok(d.init.body.length < 64 * 1024, c.name);
    }
    assert.equal(deliveries(svc).length, 0);
    void client;
  }
});

test('delivery failures back off 2, 4, 8, 16, 32, 60, 60 s and a success resets it', async () => {
  let failing = true;
  const { client, clock, svc } = makeClient({
    options: { checkCapabilities: false },
    handler: (url, body) => (failing ? { status: 503, json: { error: 'down' } } : ackAll(url, body)),
  });
  client.like('f', 'u');
  await client.flush();
  assert.equal(deliveries(svc).length, 1);
  for (const gap of [2, 4, 8, 16, 32, 60, 60]) {
    const start = clock.t;
    const before = deliveries(svc).length;
    clock.t = start + gap * 1000 - 1;
    await client.flush();
    assert.equal(deliveries(svc).length, before, `nothing before ${gap} s`);
    clock.t = start + gap * 1000;
    await client.flush();
    assert.equal(deliveries(svc).length, before + 1, `a retry at ${gap} s`);
  }
  failing = false;
  clock.t += 60000;
  await client.flush();
  assert.equal(deliveries(svc).length, 9);
  assert.ok(client.like('g', 'v'));
  failing = true;
  const n = deliveries(svc).length;
  await client.flush();
  assert.equal(deliveries(svc).length, n + 1);
  clock.t += 2000;
  await client.flush();
  assert.equal(deliveries(svc).length, n + 2, 'after a success the spacing starts again at 2 s');
});

test('capabilities: ready false delays delivery 60 to 75 s; a confirmation lasts 60 s', async () => {
  let ready = false;
  const { client, clock, svc } = makeClient({
    handler: (url, body) => (url.endsWith('-capabilities')
      ? { status: 200, json: { protocol: 3, durable: true, ready } }
      : ackAll(url, body)),
  });
  client.like('f', 'u');
  await client.flush();
  assert.equal(deliveries(svc).length, 0);
  const capsCalls = () => svc.calls.length - deliveries(svc).length;
  assert.equal(capsCalls(), 1);
  assert.equal(svc.calls[0].init.credentials, 'omit');
  ready = true;
  clock.t += 59_999;
  await client.flush();
  assert.equal(capsCalls(), 1, 'nothing before 60 s');
  clock.t += 75_000 - 59_999;
  await client.flush();
  assert.equal(deliveries(svc).length, 1);
  client.like('g', 'v');
  clock.t += 30_000;
  await client.flush();
  assert.equal(capsCalls(), 2, 'confirmation still valid');
  assert.equal(deliveries(svc).length, 2);
});

test('answers: another batch\'s ids remove nothing and count as a failure; rejected ids leave the outbox', async () => {
  const cases = [
    { name: 'foreign ack', answer: () => ({ acked: ['nope'], rejected: [] }), left: 2, failed: true },
    { name: 'one acked, one rejected', answer: (ids) => ({ acked: [ids[0]], rejected: [{ id: ids[1] }] }), left: 0, failed: false },
    { name: 'unexpected form', answer: () => ({ ok: true }), left: 2, failed: true },
  ];
  for (const c of cases) {
    const { client, storage, svc, clock } = makeClient({
      options: { checkCapabilities: false },
      handler: (url, body) => ({ status: 200, json: { protocol: 3, durable: true, ...c.answer(body.events.map((e) => e.id)) } }),
    });
    client.like('f', 'u');
    client.unlike('f', 'u');
    await client.flush();
    assert.equal(stored(storage).queue.length, c.left, c.name);
    const n = deliveries(svc).length;
    clock.t += 1000;
    await client.flush();
    assert.equal(deliveries(svc).length, c.failed ? n : n, c.name);
  }
});

test('a token of another account sends nothing; storage that throws keeps the queue in memory', async () => {
  {
    const { client, svc, setToken } = makeClient({
      options: { checkCapabilities: false, getAccount: () => 'google:b-2' },
    });
    setToken(TOKEN_A);
    client.like('f', 'u');
    await client.flush();
    assert.equal(deliveries(svc).length, 0);
    setToken(TOKEN_B);
    await client.flush();
    assert.equal(deliveries(svc).length, 1);
  }
  {
    const storage = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('full'); } };
    const { client, svc } = makeClient({ storage, options: { checkCapabilities: false } });
    assert.ok(client.like('f', 'u'));
    assert.ok(client.unlike('f', 'u'));
    await client.flush();
    assert.deepEqual(deliveries(svc)[0].body.events.map((e) => e.t), ['like', 'unlike']);
  }
});

test('a second flush joins the one in flight, and entries of other accounts stay untouched', async () => {
  let release;
  const gate = new Promise((r) => { release = r; });
  const storage = memoryStorage();
  const other = { account: 'google:b-2', event: { id: 'b-1', t: 'like', ts: 1 } };
  storage.setItem(KEY, JSON.stringify({ queue: [other], overflow: 0 }));
  const again = makeClient({
    storage,
    options: { checkCapabilities: false },
    handler: async (url, body) => { await gate; return ackAll(url, body); },
  });
  again.client.like('f', 'u');
  const a = again.client.flush();
  const b = again.client.flush();
  assert.equal(a, b);
  await new Promise((r) => setImmediate(r));
  release();
  await a;
  assert.equal(deliveries(again.svc).length, 1);
  assert.deepEqual(stored(storage).queue, [other]);
});
