// WebSocket fan-out: N clients follow the overlay server's feed; each round changes the hub's play
// state through the test server's stdin driver (written via /proc/<pid>/fd/0, the fifo run.sh
// holds open) and measures, per client, the time from the write to the receipt of the change.
// The clients are spread over worker threads (each its own event loop) so that the measuring side
// does not dominate; times are absolute (timeOrigin + now), comparable across threads.
// Usage: node fanout.mjs <port> <server pid> [clients=1000] [rounds=50] [threads=4]
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const require = createRequire(import.meta.url);
const now = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

if (!isMainThread) {
  const WebSocket = require(path.resolve('node_modules/ws'));
  const { port, count } = workerData;
  let greeted = 0;
  let receipts = [];
  for (let i = 0; i < count; i++) {
    const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
    let texts = 0;
    ws.on('message', () => {
      texts += 1;
      if (texts === 2 && ++greeted === count) parentPort.postMessage({ greeted: true });
      if (texts > 2) {
        receipts.push(now());
        if (receipts.length === count) {
          parentPort.postMessage({ receipts });
          receipts = [];
        }
      }
    });
  }
  parentPort.on('message', (m) => { if (m === 'stop') process.exit(0); });
} else {
  const [port, pid, clients = '1000', rounds = '50', threads = '4'] = process.argv.slice(2);
  const N = Number(clients), R = Number(rounds), T = Number(threads);
  const rss = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  const rssBefore = rss();
  const workers = [];
  let greeted = 0;
  let pending = null;
  for (let t = 0; t < T; t++) {
    const count = Math.floor(N / T) + (t < N % T ? 1 : 0);
    const w = new Worker(new URL(import.meta.url), { workerData: { port: Number(port), count } });
    w.on('message', (m) => {
      if (m.greeted) greeted += 1;
      if (m.receipts && pending) pending.add(m.receipts);
    });
    workers.push(w);
  }
  while (greeted < T) await sleep(20);
  await sleep(500);
  const rssAfter = rss();
  console.error(`idle connections: ${N}, server RSS ${rssBefore} kB -> ${rssAfter} kB, ` +
    `${((rssAfter - rssBefore) / N).toFixed(1)} kB per connection`);

  const latencies = [];
  const lastPerRound = [];
  for (let i = 0; i < R; i++) {
    await new Promise((done) => {
      let got = 0;
      const t0 = now();
      let last = 0;
      pending = {
        add(receipts) {
          for (const t of receipts) { latencies.push(t - t0); last = Math.max(last, t - t0); }
          got += receipts.length;
          if (got === N) { lastPerRound.push(last); done(); }
        },
      };
      writeFileSync(`/proc/${pid}/fd/0`,
        JSON.stringify({ id: 1000 + i, invoke: 'set_play_state', args: { playing: i % 2 === 0 } }) + '\n');
    });
    await sleep(20);
  }
  latencies.sort((a, b) => a - b);
  lastPerRound.sort((a, b) => a - b);
  const q = (a, p) => a[Math.min(a.length - 1, Math.floor(p * a.length))].toFixed(2);
  console.error(`change -> receipt over ${R} rounds x ${N} clients (${T} client threads): ` +
    `median ${q(latencies, 0.5)} ms, p99 ${q(latencies, 0.99)} ms; ` +
    `last client per round: median ${q(lastPerRound, 0.5)} ms, worst ${q(lastPerRound, 1)} ms`);
  for (const w of workers) w.postMessage('stop');
}
