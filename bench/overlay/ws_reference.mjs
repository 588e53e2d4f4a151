// The fan-out reference of bench/overlay/run.sh: a Node `ws` server on 127.0.0.1 that behaves as
// the overlay feed does for the harness: on connecting, a client gets two greeting texts; every
// line on stdin sends one change text (the overlay feed's play-state text) to every client.
// Prints "READY <port>" once serving.
// Usage: node ws_reference.mjs GREETING_FILE
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { createInterface } from 'node:readline';

const require = createRequire(import.meta.url);
const { WebSocketServer } = require(path.resolve('node_modules/ws'));
const greeting = readFileSync(process.argv[2], 'utf8');

const server = createServer((req, res) => { res.writeHead(404); res.end(); });
const wss = new WebSocketServer({ server, path: '/ws', perMessageDeflate: false });
wss.on('connection', (ws) => {
  ws.send(greeting);
  ws.send(greeting);
});
let n = 0;
createInterface({ input: process.stdin }).on('line', () => {
  // A fresh text each change, as the hub builds one per change.
  const text = JSON.stringify({ type: 'play_state', playing: n++ % 2 === 0 });
  for (const client of wss.clients) client.send(text);
});
server.listen(0, '127.0.0.1', () => console.log(`READY ${server.address().port}`));
