// Starts overlay_test_server (the real server behind a stdin driver) and talks to it.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import http from 'node:http';
import net from 'node:net';

const BIN = process.env.VLQ_OVERLAY_TEST_SERVER ||
  `${process.env.VLQ_BINARY_DIR || 'build'}/tests/cpp/overlay/overlay_test_server`;
const DEADLINE_MS = 20000;

export async function startServer({ port = 0, configs } = {}) {
  const args = [String(port)];
  if (configs !== undefined) args.push(JSON.stringify(configs));
  const child = spawn(BIN, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = [];
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  createInterface({ input: child.stdout }).on('line', (line) => {
    lines.push(line);
    for (const w of [...waiters]) if (w.test(line)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(line); }
  });
  const waitLine = (test, what) => new Promise((resolve, reject) => {
    const hit = lines.find(test);
    if (hit) return resolve(hit);
    const w = { test, resolve };
    waiters.push(w);
    setTimeout(() => reject(new Error(`timed out waiting for ${what}; stdout: ${lines.join(' | ')}; stderr: ${stderr}`)), DEADLINE_MS).unref();
  });
  const first = await waitLine((l) => l.startsWith('READY') || l === 'NO-SERVER', 'start');
  let nextId = 1;
  const server = {
    child,
    port: first.startsWith('READY') ? Number(first.split(' ')[1]) : null,
    lines,
    get stderr() { return stderr; },
    waitLine,
    async send(command) {
      const id = nextId++;
      child.stdin.write(JSON.stringify({ id, ...command }) + '\n');
      const line = await waitLine((l) => l.startsWith(`REPLY ${id} `), `reply ${id}`);
      const rest = line.slice(`REPLY ${id} `.length);
      const ok = rest.startsWith('true ');
      return { ok, value: JSON.parse(rest.slice(ok ? 5 : 6)) };
    },
    invoke(cmd, args = {}) { return this.send({ invoke: cmd, args }); },
    emit(name, payload = null) { return this.send({ emit: name, payload }); },
    cells(enabled, token) { return this.send({ cells: { enabled, token } }); },
    events() { return lines.filter((l) => l.startsWith('EVENT ')).map((l) => l.slice(6)); },
    async stop() {
      child.stdin.end();
      if (child.exitCode === null) await new Promise((r) => child.once('exit', r));
    },
  };
  return server;
}

// One HTTP request with full control of the headers; answers status, headers and raw body.
export function request(port, path, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: '127.0.0.1', port, path, method, agent: false,
      headers: { Host: `127.0.0.1:${port}`, ...headers },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// A raw request, for what the HTTP client would not send (bad Host, huge heads).
export function rawRequest(port, text) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let data = '';
    socket.on('data', (d) => { data += d; });
    socket.on('end', () => resolve(data));
    socket.on('error', (e) => (data ? resolve(data) : reject(e)));
    socket.write(text);
  });
}
