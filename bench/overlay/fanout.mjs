// WebSocket fan-out: N clients follow the overlay server's feed; each round changes the hub's play
// state through the test server's stdin driver (written via /proc/<pid>/fd/0, the fifo run.sh
// holds open) and measures, per client, the time from the write to the receipt of the change.
// All clients live in this one Node process, so its own event loop is part of the measured time.
// Usage: node fanout.mjs <port> <server pid> [clients=1000] [rounds=50]
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(import.meta.url);
const WebSocket = require(path.resolve('node_modules/ws'));
const [port, pid, clients = '1000', rounds = '50'] = process.argv.slice(2);
const N = Number(clients);
const R = Number(rounds);
const fifo = `/proc/${pid}/fd/0`;

const rss = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const rssBefore = rss();

const sockets = [];
let greeted = 0;
const waiting = new Map();  // round -> {t0, left, latencies}
const latencies = [];
for (let i = 0; i < N; i++) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
  let texts = 0;
  ws.on('message', (data) => {
    texts += 1;
    if (texts === 2) greeted += 1;
    if (texts <= 2) return;
    const m = /"playing":(true|false)/.exec(data.toString());
    const round = current;
    const r = waiting.get(round);
    if (m && r) {
      latencies.push(performance.now() - r.t0);
      r.left -= 1;
      if (r.left === 0) r.done();
    }
  });
  sockets.push(ws);
}
let current = -1;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
while (greeted < N) await sleep(20);
await sleep(500);
const rssAfter = rss();
console.error(`idle connections: ${N}, server RSS ${rssBefore} kB -> ${rssAfter} kB, ` +
  `${((rssAfter - rssBefore) / N).toFixed(1)} kB per connection`);

const roundMax = [];
for (let i = 0; i < R; i++) {
  current = i;
  await new Promise((done) => {
    const r = { t0: performance.now(), left: N, done };
    waiting.set(i, r);
    writeFileSync(fifo, JSON.stringify({ id: 1000 + i, invoke: 'set_play_state', args: { playing: i % 2 === 0 } }) + '\n');
  });
  const all = latencies.slice(-N);
  roundMax.push(Math.max(...all));
  await sleep(20);
}
latencies.sort((a, b) => a - b);
const q = (p) => latencies[Math.min(latencies.length - 1, Math.floor(p * latencies.length))];
roundMax.sort((a, b) => a - b);
console.error(`change -> receipt over ${R} rounds x ${N} clients: median ${q(0.5).toFixed(2)} ms, ` +
  `p99 ${q(0.99).toFixed(2)} ms; last client per round: median ${roundMax[Math.floor(R / 2)].toFixed(2)} ms, ` +
  `worst ${roundMax[R - 1].toFixed(2)} ms`);
for (const ws of sockets) ws.terminate();
