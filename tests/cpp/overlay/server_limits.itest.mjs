// Black-box tests of the overlay server's bounds: connection limits and deadlines that keep a
// local client from taking the process's descriptors or memory, and malformed transfer codings.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import net from 'node:net';
import { createRequire } from 'node:module';
import { startServer, request, rawRequest } from './test_server.mjs';

const require = createRequire(import.meta.url);
const WebSocket = require(`${process.env.VLQ_SOURCE_DIR || process.cwd()}/node_modules/ws`);

const MAX_HTTP = 256;
const MAX_BUSY = 32;
const MAX_FEEDS = 128;
const HEAD_DEADLINE_MS = 10000;

let server;
let idleDescriptors;  // the server's descriptors with no connection open
before(async () => {
  server = await startServer();
  idleDescriptors = descriptors(server.child.pid);
});
after(async () => { await server.stop(); });

function descriptors(pid) { return readdirSync(`/proc/${pid}/fd`).length; }
function rssBytes(pid) {
  return Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
}

// Waits for `test()` to hold, checking every 50 ms, up to `ms`.
async function until(test, ms, what) {
  const deadline = Date.now() + ms;
  while (!(await test())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// `count` connections that send nothing; each records when the server closed it.
async function idleConnections(port, count) {
  const conns = [];
  for (let i = 0; i < count; i++) {
    const socket = net.connect(port, '127.0.0.1');
    const conn = { socket, closedAt: null, data: '' };
    socket.on('data', (d) => { conn.data += d; });
    socket.on('error', () => {});
    socket.on('close', () => { conn.closedAt = Date.now(); });
    conns.push(conn);
    await new Promise((resolve) => { socket.once('connect', resolve); socket.once('close', resolve); });
  }
  return conns;
}

test('chunked is the only transfer coding read; any other is refused with 400 and a close', async () => {
  const p = server.port;
  const head = (coding) => `POST /api/control/next HTTP/1.1\r\nHost: 127.0.0.1:${p}\r\n` +
    `Transfer-Encoding: ${coding}\r\n\r\n`;
  for (const coding of ['xchunked', 'gzip, chunked', 'chunked, gzip', 'gzip', 'identity']) {
    const answer = await rawRequest(p, head(coding) + '5\r\nhello\r\n0\r\n\r\n');
    assert.match(answer, /^HTTP\/1\.1 400 /, coding);
    assert.match(answer, /Connection: close/i, coding);
  }
  const twice = await rawRequest(p, `POST /api/control/next HTTP/1.1\r\nHost: 127.0.0.1:${p}\r\n` +
    'Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n');
  assert.match(twice, /^HTTP\/1\.1 400 /);
  // A real chunked body is still read: the control answer (disabled) follows, not a 400.
  const chunked = await rawRequest(p, head('Chunked') + '0\r\n\r\n' +
    `GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:${p}\r\nConnection: close\r\n\r\n`);
  assert.doesNotMatch(chunked, /^HTTP\/1\.1 400 /);
  assert.equal(chunked.match(/HTTP\/1\.1 /g).length, 2, chunked);
  // Other requests the parser cannot read get the same refusal.
  assert.match(await rawRequest(p, `GET / HTTP/1.1\r\nHost: 127.0.0.1:${p}\r\nContent-Length: x\r\n\r\n`),
    /^HTTP\/1\.1 400 /);
});

test('embedded files are served without a copy per response', async () => {
  const p = server.port;
  const pid = server.child.pid;
  // Clients that ask for the 593 KB vinyl picture again and again and never read: the answers
  // wait in the server, one per connection.
  const before = rssBytes(pid);
  const sockets = [];
  const ask = `GET /assets/vinyl.png HTTP/1.1\r\nHost: 127.0.0.1:${p}\r\n\r\n`.repeat(20);
  for (let i = 0; i < 150; i++) {
    const socket = net.connect(p, '127.0.0.1');
    socket.on('error', () => {});
    socket.pause();
    await new Promise((resolve) => socket.once('connect', resolve));
    socket.write(ask);
    sockets.push(socket);
  }
  // Every connection is being answered once /api/state (asked last) answers.
  assert.equal((await request(p, '/api/state')).status, 200);
  let peak = 0;
  const deadline = Date.now() + 2000;
  while (Date.now() < deadline) {
    peak = Math.max(peak, rssBytes(pid) - before);
    await new Promise((r) => setTimeout(r, 50));
  }
  for (const s of sockets) s.destroy();
  // A copy per waiting answer would be 150 x 593 KB = 89 MB.
  assert.ok(peak < 30 * 1024 * 1024, `server grew by ${(peak / 1048576).toFixed(1)} MB`);
});

test('a flood of idle connections is bounded, told busy, cut at the head deadline, and the server answers again',
  async () => {
    const p = server.port;
    const pid = server.child.pid;
    // Connections of the tests before have all been let go.
    await until(() => descriptors(pid) <= idleDescriptors + 2, 10000, 'earlier connections to close');
    const base = descriptors(pid);
    const flood = await idleConnections(p, MAX_HTTP);
    // The next connection is read only to be told busy.
    const busy = await rawRequest(p, `GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:${p}\r\n\r\n`);
    assert.match(busy, /^HTTP\/1\.1 503 /);
    assert.match(busy, /Too many connections/);
    // Beyond the HTTP places every connection is told busy without having to send a request
    // (a client that sends its head slowly must not hold the busy places), and beyond the busy
    // places connections are closed at once.
    const more = await idleConnections(p, MAX_BUSY + 400);
    const start = Date.now();
    await until(() => more.filter((c) => c.closedAt !== null).length >= 400, 5000,
      'the connections over every limit to be closed');
    await until(() => more.every((c) => /^HTTP\/1\.1 503 /.test(c.data)), 5000, 'every connection over the limit to be told busy');
    // While the flood still holds every HTTP place, a new request is told busy, not cut off.
    const again = await rawRequest(p, `GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:${p}\r\n\r\n`);
    assert.match(again, /^HTTP\/1\.1 503 /);
    const held = descriptors(pid) - base;
    assert.ok(held <= MAX_HTTP + MAX_BUSY + 8, `the server holds ${held} more descriptors`);
    // The head deadline frees the places: the server answers again while the client still holds
    // every one of its sockets open.
    await until(async () => {
      try { return (await request(p, '/api/state')).status === 200; } catch { return false; }
    }, HEAD_DEADLINE_MS + 5000, '/api/state to answer again');
    await until(() => flood.every((c) => c.closedAt !== null), HEAD_DEADLINE_MS + 5000, 'every idle connection to be cut');
    assert.ok(flood.every((c) => c.closedAt - start <= HEAD_DEADLINE_MS + 3000), 'within the head deadline');
    for (const c of [...flood, ...more]) c.socket.destroy();
  });

test('feeds are limited; the next upgrade is told busy and the others stay', async () => {
  const p = server.port;
  const feeds = [];
  for (let i = 0; i < MAX_FEEDS; i++) {
    const ws = new WebSocket(`ws://127.0.0.1:${p}/ws`);
    await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
    feeds.push(ws);
  }
  const refused = await new Promise((resolve) => {
    const ws = new WebSocket(`ws://127.0.0.1:${p}/ws`);
    ws.once('unexpected-response', (_req, res) => resolve(res.statusCode));
    ws.once('open', () => resolve('open'));
    ws.once('error', () => {});
  });
  assert.equal(refused, 503);
  // Plain requests still have their own places.
  assert.equal((await request(p, '/api/state')).status, 200);
  assert.ok(feeds.every((ws) => ws.readyState === WebSocket.OPEN));
  const closed = feeds.map((ws) => new Promise((r) => ws.once('close', r)));
  for (const ws of feeds) ws.terminate();
  await Promise.all(closed);
  // A closed feed gives its place back.
  await until(() => new Promise((resolve) => {
    const ws = new WebSocket(`ws://127.0.0.1:${p}/ws`);
    ws.once('open', () => { ws.terminate(); resolve(true); });
    ws.once('unexpected-response', () => resolve(false));
    ws.once('error', () => resolve(false));
  }), 5000, 'a feed place to come back');
});
