'use strict';
// The listening-party relay: party tokens, the upgrade's checks, codes, joining, the relayed
// playback messages, host moves, the grace period with its reclaim, and the control switches.
const test = require('node:test');
const assert = require('node:assert/strict');
const WebSocket = require('ws');
const { startService, signIn, postJson, control, controlAnswer } = require('./helpers');

async function partyToken(svc, accountToken) {
  const r = await postJson(`${svc.apiBase}/party/token`, { token: accountToken });
  assert.equal(r.status, 200, r.text);
  return r.json.token;
}

function relayUrl(svc, token) {
  return `ws://127.0.0.1:${svc.port}/api/submit/party?token=${encodeURIComponent(token)}`;
}

// A relay connection whose frames queue up; next() waits for the next frame (of a type) with a
// deadline.
function openSocket(url, headers = {}) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { headers });
    const frames = [];
    const waiters = [];
    ws.closed = new Promise((r) => ws.on('close', (code) => r(code)));
    ws.on('message', (data) => {
      frames.push(JSON.parse(data.toString()));
      for (const w of waiters.splice(0)) w();
    });
    ws.next = async (type, ms = 3000) => {
      const deadline = Date.now() + ms;
      for (;;) {
        const i = frames.findIndex((f) => !type || f.type === type);
        if (i >= 0) return frames.splice(i, 1)[0];
        const left = deadline - Date.now();
        if (left <= 0) throw new Error(`no ${type || 'frame'} within ${ms} ms (have ${JSON.stringify(frames)})`);
        await new Promise((r) => { const t = setTimeout(r, left); waiters.push(() => { clearTimeout(t); r(); }); });
      }
    };
    ws.frames = frames;
    ws.sendJson = (v) => ws.send(JSON.stringify(v));
    ws.once('open', () => resolve(ws));
    ws.once('unexpected-response', (req, res) => reject(Object.assign(new Error(`refused ${res.statusCode}`), { status: res.statusCode })));
    ws.once('error', reject);
  });
}

async function connect(svc, accountToken, hello) {
  const ws = await openSocket(relayUrl(svc, await partyToken(svc, accountToken)));
  if (hello) ws.sendJson({ type: 'hello', ...hello });
  return ws;
}

async function setup(t) {
  const svc = await startService();
  const sockets = [];
  t.after(async () => { for (const s of sockets) s.terminate(); await svc.close(); });
  const host = (await signIn(svc, 'twitch')).token;
  const guest = (await signIn(svc, 'google')).token;
  const open = async (token, hello) => { const ws = await connect(svc, token, hello); sockets.push(ws); return ws; };
  return { svc, host, guest, open };
}

async function partyState(svc) {
  return (await control(svc, 'state', null, 'GET')).json.party;
}

test('party tokens are one-shot, and the upgrade checks the token, the path and the Origin', async (t) => {
  const { svc, host } = await setup(t);
  assert.equal((await postJson(`${svc.apiBase}/party/token`, { token: 'forged' })).status, 401);
  assert.equal((await postJson(`${svc.apiBase}/party/token`, {})).status, 401);

  const token = await partyToken(svc, host);
  const okOrigin = await openSocket(relayUrl(svc, token), { Origin: 'vlqapp://localhost' });
  okOrigin.close();
  const refusals = [
    { name: 'reused token', url: relayUrl(svc, token) },
    { name: 'no token', url: `ws://127.0.0.1:${svc.port}/api/submit/party` },
    { name: 'other page origin', url: relayUrl(svc, await partyToken(svc, host)), headers: { Origin: 'https://evil.example' }, status: 403 },
    { name: 'other path', url: `ws://127.0.0.1:${svc.port}/api/submit/partyx?token=${await partyToken(svc, host)}`, status: 404 },
    { name: 'foreign Host', url: relayUrl(svc, await partyToken(svc, host)), headers: { Host: 'evil.example' }, status: 421 },
  ];
  for (const r of refusals) {
    await assert.rejects(openSocket(r.url, r.headers), (e) => e.status === (r.status || 401), r.name);
  }
  // A frame over 16 KiB closes the socket.
  const big = await openSocket(relayUrl(svc, await partyToken(svc, host)));
  big.sendJson({ type: 'hello', role: 'master', pad: 'x'.repeat(17 * 1024) });
  assert.equal(await big.closed, 1009);
});

test('a host starts a party, a listener joins by code, and the host\'s playback reaches it unchanged', async (t) => {
  const { svc, host, guest, open } = await setup(t);
  const h = await open(host, { role: 'master' });
  const { code } = await h.next('party_created');
  assert.match(code, /^[A-Z2-9]{6}$/);

  const lost = await open(guest, { role: 'listener', code: code === 'AAAAAA' ? 'BBBBBB' : 'AAAAAA' });
  assert.deepEqual(await lost.next('error'), { type: 'error', error: 'Party not found.' });

  const l = await open(guest, { role: 'listener', code: code.toLowerCase() });
  assert.deepEqual(await l.next('party_joined'), { type: 'party_joined', code, masterName: 'Demo Streamer' });
  const roster = await h.next('party_state');
  assert.deepEqual(roster.listeners.map((x) => x.name), ['Demo Listener']);
  assert.equal(roster.masterName, 'Demo Streamer');

  const play = { type: 'play', track: { uuid: 'u1', file: 'a.mp3', url: '', positionMs: 1234, sentAt: 5, paused: false }, extra: [1, 2] };
  h.sendJson(play);
  assert.deepEqual(await l.next('play'), play);
  h.sendJson({ type: 'pause' });
  assert.deepEqual(await l.next('pause'), { type: 'pause' });
  h.sendJson({ type: 'resume', positionMs: 2000, sentAt: 9 });
  assert.deepEqual(await l.next('resume'), { type: 'resume', positionMs: 2000, sentAt: 9 });

  // A listener cannot drive playback; its frame is refused and not relayed.
  l.sendJson({ type: 'play', track: { uuid: 'u2' } });
  assert.equal((await l.next('error')).error, 'Only the host controls playback.');
  assert.deepEqual((await partyState(svc)).parties[0].lastPlay, play);
  // Frames that are not JSON are ignored; the socket stays.
  h.send('not json');

  // Pings go to every member; a member that does not answer is dropped at the next one.
  await control(svc, 'party', { pingIntervalMs: 100 });
  await h.next('ping');
  await l.next('ping');
  h.send('{"type":"pong"}');
  l.removeAllListeners('message');
  assert.equal(await l.closed, 1006);
  const after = await h.next('party_state');
  assert.deepEqual(after.listeners, []);
  assert.equal((await partyState(svc)).parties[0].host.name, 'Demo Streamer');
});

test('promote moves the host role, kick and leave remove a listener, end_party ends it for all', async (t) => {
  const { host, guest, open } = await setup(t);
  const h = await open(host, { role: 'master' });
  const { code } = await h.next('party_created');
  const a = await open(guest, { role: 'listener', code });
  await a.next('party_joined');
  const aId = (await h.next('party_state')).listeners[0].id;
  const b = await open(guest, { role: 'listener', code });
  await b.next('party_joined');
  const bId = (await h.next('party_state')).listeners.find((x) => x.id !== aId).id;

  h.sendJson({ type: 'promote', listenerId: aId });
  const promoted = await a.next('master_changed');
  assert.equal(promoted.youAreMaster, true);
  assert.deepEqual(promoted.listeners.map((x) => x.id).sort(), [bId, promoted.listeners.find((x) => x.id !== bId).id].sort());
  const demoted = await h.next('master_changed');
  assert.equal(demoted.youAreMaster, false);
  assert.equal(demoted.masterName, 'Demo Listener');
  assert.equal((await b.next('master_changed')).youAreMaster, false);
  // The old host is now a listener: it gets the new host's playback and cannot drive it.
  a.sendJson({ type: 'pause' });
  await h.next('pause');
  h.sendJson({ type: 'kick', listenerId: bId });
  assert.equal((await h.next('error')).error, 'Only the host can do that.');

  a.sendJson({ type: 'kick', listenerId: bId });
  assert.deepEqual(await b.next('party_ended'), { type: 'party_ended', reason: 'kicked' });
  await b.closed;
  assert.equal((await a.next('party_state')).listeners.length, 1);

  h.sendJson({ type: 'leave_party' });
  await h.closed;
  assert.deepEqual((await a.next('party_state')).listeners, []);

  const c = await open(guest, { role: 'listener', code });
  await c.next('party_joined');
  a.sendJson({ type: 'end_party' });
  assert.deepEqual(await c.next('party_ended'), { type: 'party_ended', reason: 'master_ended' });
  await a.closed;
  const late = await open(guest, { role: 'listener', code });
  assert.equal((await late.next('error')).error, 'Party not found.');
});

test('a dropped host keeps its party for the grace period and reclaims it with the last play', async (t) => {
  const { svc, host, guest, open } = await setup(t);
  await control(svc, 'party', { graceMs: 600 });
  const h = await open(host, { role: 'master' });
  const { code } = await h.next('party_created');
  const l = await open(guest, { role: 'listener', code });
  await l.next('party_joined');
  const play = { type: 'play', track: { uuid: 'u1', url: '', positionMs: 0, sentAt: 1, paused: false } };
  h.sendJson(play);
  await l.next('play');

  // A reclaim while the relay still holds the host's socket takes the party over from it.
  const twin = await open(host, { role: 'master', reclaim: code });
  assert.deepEqual(await twin.next('party_created'), { type: 'party_created', code });
  await h.closed;
  twin.terminate();
  await twin.closed;
  const other = await open(guest, { role: 'master', reclaim: code });
  assert.equal((await other.next('error')).error, 'This party has another host.');

  const back = await open(host, { role: 'master', reclaim: code });
  assert.deepEqual(await back.next(), { type: 'party_created', code });
  assert.deepEqual(await back.next(), play);
  assert.equal((await back.next()).type, 'party_state');

  // Past the grace period the listeners are told the host timed out.
  back.terminate();
  assert.deepEqual(await l.next('party_ended', 3000), { type: 'party_ended', reason: 'master_timeout' });
  assert.deepEqual((await partyState(svc)).parties, []);
  // A reclaim of a party that is gone starts a new one.
  const fresh = await open(host, { role: 'master', reclaim: code });
  const created = await fresh.next('party_created');
  assert.notEqual(created.code, code);
});

test('control: a silent relay never answers hello, and dropAll closes every socket', async (t) => {
  const { svc, host, open } = await setup(t);
  const h = await open(host, { role: 'master' });
  await h.next('party_created');
  await control(svc, 'party', { silent: true });
  const mute = await open(host, { role: 'master' });
  mute.sendJson({ type: 'ping' });
  assert.deepEqual(await mute.next(), { type: 'pong' }); // the hello before it got no answer
  assert.equal((await partyState(svc)).sockets, 2);

  await control(svc, 'party', { dropAll: true });
  assert.equal(await h.closed, 1006);
  await mute.closed;
  assert.equal((await controlAnswer(svc, 'party', { graceMs: 'soon' })).status, 400);
  assert.equal((await control(svc, 'reset', {})).status, 200);
  const after = await partyState(svc);
  assert.equal(after.config.silent, false);
  assert.deepEqual(after.parties, []);
});
