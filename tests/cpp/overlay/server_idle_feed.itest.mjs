// A feed with no traffic either way stays open: browsers send no Pings, and an overlay whose
// track does not change for minutes must not disappear and come back. Slow: it waits out the
// WebSocket layer's usual five-minute idle limit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { startServer } from './test_server.mjs';

const require = createRequire(import.meta.url);
const WebSocket = require(`${process.env.VLQ_SOURCE_DIR || process.cwd()}/node_modules/ws`);
const SILENCE_MS = Number(process.env.VLQ_IDLE_FEED_MS || 330000);

let server;
before(async () => { server = await startServer(); });
after(async () => { await server.stop(); });

test('a silent feed stays open past the usual idle limit and still gets changes', { timeout: SILENCE_MS + 60000 },
  async () => {
    // The client neither sends nor answers anything (no automatic Pongs either: no Pings come).
    const ws = new WebSocket(`ws://127.0.0.1:${server.port}/ws`, { autoPong: false });
    const texts = [];
    let closedAt = null;
    ws.on('message', (data) => texts.push(data.toString()));
    ws.on('close', () => { closedAt = Date.now(); });
    await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
    const opened = Date.now();
    // Silence: the wait ends early only if the server closes the feed.
    await new Promise((resolve) => {
      const timer = setTimeout(resolve, SILENCE_MS);
      ws.once('close', () => { clearTimeout(timer); resolve(); });
    });
    assert.equal(closedAt, null, `the feed was closed after ${((closedAt - opened) / 1000).toFixed(0)} s of silence`);
    assert.equal(texts.length, 2, 'only the greeting came');
    assert.equal((await server.invoke('set_play_state', { playing: true })).ok, true);
    const deadline = Date.now() + 20000;
    while (texts.length < 3 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    assert.ok(texts.length >= 3, 'the change reached the feed');
    ws.terminate();
  });
