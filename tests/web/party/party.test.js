'use strict';
// The party module's pure rules without a browser: the code field, the reconnection waits, the
// resume offer's window and the relay's address.
const test = require('node:test');
const assert = require('node:assert/strict');
const party = require('../../../web/party/client.js');

test('the code field keeps upper-cased A–Z and 2–9, six at most', () => {
  const cases = [
    ['abc234', 'ABC234'],
    ['a b-c.0 1d', 'ABCD'],
    ['QWERTYUIOP', 'QWERTY'],
    ['<img src=x>', 'IMGSRC'],
    ['ÄÖ9z', '9Z'],
    ['', ''],
    [null, ''],
  ];
  for (const [typed, kept] of cases) assert.equal(party.filterCode(typed), kept, JSON.stringify(typed));
});

test('reconnection waits 1, 2, 4, 8, 8 and 8 s, and the seventh scheduling gives up', () => {
  const waits = [];
  for (let attempt = 1; ; attempt++) {
    const ms = party.reconnectDelayMs(attempt);
    if (ms === null) { assert.equal(attempt, party.RECONNECT_MAX + 1); break; }
    waits.push(ms);
  }
  assert.deepEqual(waits, [1000, 2000, 4000, 8000, 8000, 8000]);
  assert.equal(party.reconnectDelayMs(0), null);
});

test('the resume offer: inside the window offered, past it removed, signed out kept', () => {
  const now = 1_700_000_000_000;
  const rec = (agoMs) => ({ code: 'ABC234', ts: now - agoMs });
  const cases = [
    { name: '117 s, signed in', record: rec(117000), signedIn: true, want: 'offer' },
    { name: '119 s, signed in', record: rec(119000), signedIn: true, want: 'remove' },
    { name: '117 s, signed out', record: rec(117000), signedIn: false, want: 'keep' },
    { name: '119 s, signed out', record: rec(119000), signedIn: false, want: 'remove' },
    { name: 'no record', record: null, signedIn: true, want: 'none' },
    { name: 'no code', record: { ts: now }, signedIn: true, want: 'none' },
    { name: 'unreadable time', record: { code: 'ABC234', ts: 'soon' }, signedIn: true, want: 'remove' },
  ];
  for (const c of cases) assert.equal(party.resumeDecision(c.record, now, c.signedIn), c.want, c.name);
});

test('the relay is reached with wss, or ws only on loopback, with the token encoded', () => {
  assert.equal(party.relayUrl('https://svc.example/api/submit', 'a+b/c'), 'wss://svc.example/api/submit/party?token=a%2Bb%2Fc');
  assert.equal(party.relayUrl('http://127.0.0.1:8787/api/submit/', 't'), 'ws://127.0.0.1:8787/api/submit/party?token=t');
  assert.throws(() => party.relayUrl('http://svc.example/api/submit', 't'));
});
