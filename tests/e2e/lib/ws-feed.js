'use strict';
// Prints every message of the overlay WebSocket feed as one line "[ws] <text>", so an end-to-end
// test can wait for the messages it expects. Usage: node ws-feed.js <port>
const path = require('node:path');
const WebSocket = require(path.join(process.env.VLQ_SOURCE_DIR || process.cwd(), 'node_modules', 'ws'));

const ws = new WebSocket(`ws://127.0.0.1:${process.argv[2]}/ws`);
ws.on('open', () => console.log('[ws] open'));
ws.on('message', (data) => console.log('[ws] ' + data.toString()));
ws.on('close', () => { console.log('[ws] closed'); process.exit(0); });
ws.on('error', (e) => { console.log('[ws] error ' + e.message); process.exit(1); });
process.on('SIGTERM', () => ws.terminate());
