// Black-box tests of the overlay server's WebSocket feed with a real client (ws).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { startServer } from './test_server.mjs';

const require = createRequire(import.meta.url);
const WebSocket = require(`${process.env.VLQ_SOURCE_DIR || process.cwd()}/node_modules/ws`);
const DEADLINE_MS = 20000;

const FRESH_SNAPSHOT = '{"type":"snapshot","snapshot":{"track":null,"playing":false,"pos":0.0,"dur":0.0,' +
  '"volume":0.0,"muted":false,"isLive":false}}';

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.stop(); });

// A client that keeps every text frame and lets a test wait for a condition on them.
function connect(options = {}) {
  const ws = new WebSocket(`ws://127.0.0.1:${server.port}/ws`, options);
  const texts = [];
  const waiters = [];
  ws.on('message', (data, isBinary) => {
    if (!isBinary) texts.push(data.toString());
    for (const w of [...waiters]) if (w.test()) { waiters.splice(waiters.indexOf(w), 1); w.resolve(); }
  });
  const client = {
    ws,
    texts,
    opened: new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); }),
    until(test, what) {
      if (test()) return Promise.resolve();
      return new Promise((resolve, reject) => {
        waiters.push({ test, resolve });
        setTimeout(() => reject(new Error(`timed out waiting for ${what}; got ${texts.length} texts: ` +
          texts.slice(-3).join(' | ').slice(0, 500))), DEADLINE_MS).unref();
      });
    },
    close() { ws.terminate(); },
  };
  return client;
}

async function greeted() {
  const c = connect();
  await c.opened;
  await c.until(() => c.texts.length >= 2, 'greeting');
  return c;
}

test('a new client gets the snapshot, then the configurations, then nothing', async () => {
  const c = await greeted();
  assert.deepEqual(c.texts, [FRESH_SNAPSHOT, '{"type":"configs","configs":{}}']);
  c.close();
});

test('each trigger reaches the client as its sequence of messages', async () => {
  const c = await greeted();
  const track = { title: 'T', artist: 'A', genre: 'G', duration: 180, segment: ['#0d2238', '#3b9eff', 'bars'] };
  const trackText = '{"type":"track","track":{"title":"T","artist":"A","genre":"G","duration":180.0,' +
    '"segment":{"bg":"#0d2238","fg":"#3b9eff","icon":"bars"}}}';
  const steps = [
    [() => server.invoke('set_now_playing', { track }), []],
    [() => server.emit('audio-playing'), [trackText, '{"type":"play_state","playing":true}']],
    [() => server.emit('audio-progress', { track_id: 'u', pos: 12.5, dur: 180 }), ['{"type":"progress","pos":12.5,"dur":180.0}']],
    [() => server.invoke('set_play_state', { playing: false }), ['{"type":"play_state","playing":false}']],
    [() => server.invoke('push_volume_state', { volume: 0.25, muted: true }), ['{"type":"volume","volume":0.25,"muted":true}']],
    [() => server.invoke('set_overlay_config', { overlay: 'ticker', config: { popup: 3 } }),
      ['{"type":"config","overlay":"ticker","config":{"popup":3}}']],
    // A track the page stands on without playing it, and the live track, show at once from 0:00.
    [() => server.invoke('set_now_playing', { track: { title: 'F', artist: 'A', duration: 200 }, stopped: true }),
      ['{"type":"track","track":{"title":"F","artist":"A","genre":"","duration":200.0,"segment":null}}',
        '{"type":"progress","pos":0.0,"dur":200.0}']],
    [() => server.invoke('set_live_state', { live: true, track: ['Live Radio', 'Velquist', 'LIVE', 0, null] }),
      ['{"type":"track","track":{"title":"Live Radio","artist":"Velquist","genre":"LIVE","duration":0.0,"segment":null}}',
        '{"type":"progress","pos":0.0,"dur":0.0}']],
    [() => server.invoke('set_live_state', { live: false, track: null }), []],
    [() => server.invoke('clear_now_playing'), ['{"type":"track","track":null}', '{"type":"play_state","playing":false}']],
  ];
  let expected = c.texts.slice();
  for (const [act, texts] of steps) {
    assert.equal((await act()).ok, true);
    expected = expected.concat(texts);
    // A marker broadcast proves that nothing else was sent in between.
    await server.invoke('set_overlay_config', { overlay: 'marker', config: expected.length });
    expected.push(`{"type":"config","overlay":"marker","config":${expected.length}}`);
    await c.until(() => c.texts.length >= expected.length, 'step');
    assert.deepEqual(c.texts, expected);
  }
  c.close();
});

test('Ping is answered with Pong; client texts are discarded and the feed goes on', async () => {
  const c = await greeted();
  const pong = new Promise((resolve) => c.ws.once('pong', (data) => resolve(data.toString())));
  c.ws.ping('abc');
  assert.equal(await pong, 'abc');
  c.ws.send('hello');
  c.ws.send(Buffer.from([1, 2, 3]), { binary: true });
  await server.invoke('set_play_state', { playing: true });
  await c.until(() => c.texts.length >= 3, 'broadcast after client frames');
  assert.equal(c.texts[2], '{"type":"play_state","playing":true}');
  c.close();
});

test('two clients receive the same texts; a closing client does not disturb the other', async () => {
  const a = await greeted();
  const b = await greeted();
  for (let i = 0; i < 20; i++) await server.emit('audio-progress', [i, 100]);
  await a.until(() => a.texts.length >= 22, 'a');
  await b.until(() => b.texts.length >= 22, 'b');
  assert.deepEqual(a.texts.slice(2), b.texts.slice(2));
  const closed = new Promise((resolve) => a.ws.once('close', resolve));
  a.ws.close();
  await closed;
  await server.invoke('set_play_state', { playing: false });
  await b.until(() => b.texts.length >= 23, 'b after a closed');
  b.close();
});

test('a client that stops reading holds back only itself and then gets a fresh state', async () => {
  const slow = await greeted();
  const fast = await greeted();
  slow.ws.pause();  // stops reading the socket: the server's write to it stalls
  const big = 'x'.repeat(60000);
  const total = 300;
  for (let i = 0; i < total; i++) server.child.stdin.write(JSON.stringify({ id: 100000 + i, invoke: 'set_overlay_config', args: { overlay: 'bulk', config: `${i}:${big}` } }) + '\n');
  await server.invoke('set_play_state', { playing: true });
  await fast.until(() => fast.texts.length >= 2 + total + 1, 'fast client');
  assert.equal(fast.texts.at(-1), '{"type":"play_state","playing":true}');

  slow.ws.resume();
  const isFreshSnapshot = (t) => t.startsWith('{"type":"snapshot"') && t.includes('"playing":true');
  await slow.until(() => slow.texts.some(isFreshSnapshot), 'fresh snapshot');
  await slow.until(() => slow.texts.length > slow.texts.findIndex(isFreshSnapshot) + 1, 'fresh configs');
  const at = slow.texts.findIndex(isFreshSnapshot);
  assert.ok(slow.texts[at + 1].startsWith('{"type":"configs","configs":{'));
  assert.ok(slow.texts[at + 1].includes(`"bulk":"${total - 1}:`));
  const bulkSeen = slow.texts.filter((t) => t.includes('"overlay":"bulk"')).length;
  assert.ok(bulkSeen < total, `the stalled client skipped stale changes (saw ${bulkSeen})`);
  assert.ok(!slow.texts.slice(at).some((t) => t.includes('"overlay":"bulk"')), 'nothing stale after the fresh state');

  await server.invoke('set_play_state', { playing: false });
  await slow.until(() => slow.texts.at(-1) === '{"type":"play_state","playing":false}', 'goes on');
  slow.close();
  fast.close();
});

test('Origin must be absent, this server or the app page', async () => {
  const p = server.port;
  for (const origin of [undefined, `http://127.0.0.1:${p}`, `http://localhost:${p}`, 'vlqapp://localhost']) {
    const c = connect(origin ? { origin } : {});
    await c.opened;
    c.close();
  }
  for (const origin of ['http://evil.example', `http://127.0.0.1:${p + 1}`, 'null', 'vlqapp://evil']) {
    const ws = new WebSocket(`ws://127.0.0.1:${p}/ws`, { origin });
    const status = await new Promise((resolve) => {
      ws.on('unexpected-response', (req, res) => resolve(res.statusCode));
      ws.on('open', () => resolve('open'));
      ws.on('error', () => {});
    });
    assert.equal(status, 403, origin);
  }
  const rebinding = new WebSocket(`ws://127.0.0.1:${p}/ws`, { headers: { Host: `evil.example:${p}` } });
  const status = await new Promise((resolve) => {
    rebinding.on('unexpected-response', (req, res) => resolve(res.statusCode));
    rebinding.on('open', () => resolve('open'));
    rebinding.on('error', () => {});
  });
  assert.equal(status, 403);
});

test('an oversized client message ends that feed', async () => {
  const c = await greeted();
  const closed = new Promise((resolve) => c.ws.once('close', (code) => resolve(code)));
  c.ws.send('y'.repeat(100 * 1024));
  assert.equal(await closed, 1009);
});
