// A stand-in for the overlay server in page tests: serves the overlay pages and assets from
// overlay/ and lets a test decide every feed message, the cold-start state and refusals.
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { createRequire } from 'node:module';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const require = createRequire(import.meta.url);
const { WebSocketServer } = require(path.join(ROOT, 'node_modules/ws'));

const PAGES = ['vinyl', 'ticker', 'genre-card', 'progress-ring'];
const TYPES = { 'overlay-client.js': 'application/javascript; charset=utf-8', 'vinyl.png': 'image/png' };

export async function startFeedServer() {
  const sockets = new Set();
  let accepting = true;
  let state = null;  // the /api/state answer; null answers 503
  let onConnect = null;
  let upgrades = 0;
  const wss = new WebSocketServer({ noServer: true });
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const [, kind, name] = url.pathname.split('/');
    if (kind === 'overlay' && PAGES.includes(name)) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-cache' });
      return res.end(readFileSync(path.join(ROOT, 'overlay', `${name}.html`)));
    }
    if (kind === 'assets' && TYPES[name]) {
      res.writeHead(200, { 'Content-Type': TYPES[name] });
      return res.end(readFileSync(path.join(ROOT, 'overlay', name)));
    }
    if (url.pathname === '/api/state') {
      if (!state) { res.writeHead(503); return res.end(); }
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end(JSON.stringify(state));
    }
    res.writeHead(404);
    res.end();
  });
  server.on('upgrade', (req, socket, head) => {
    upgrades += 1;
    if (!accepting) return socket.destroy();
    wss.handleUpgrade(req, socket, head, (ws) => {
      sockets.add(ws);
      ws.on('close', () => sockets.delete(ws));
      if (onConnect) onConnect(ws);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;
  return {
    port,
    url: (page, query = '') => `http://127.0.0.1:${port}/overlay/${page}${query}`,
    get upgrades() { return upgrades; },
    setState(s) { state = s; },
    // Sends to every open feed; objects are written as JSON, texts as they are.
    send(msg) { for (const ws of sockets) ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg)); },
    onConnect(fn) { onConnect = fn; },
    openFeeds() { return sockets.size; },
    refuse() { accepting = false; for (const ws of sockets) ws.terminate(); },
    accept() { accepting = true; },
    close() { for (const ws of sockets) ws.terminate(); return new Promise((r) => server.close(r)); },
  };
}
