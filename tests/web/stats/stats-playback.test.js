'use strict';
// Play measurement over a recording client: heard time, progress spacing, end reasons, the
// stored play of an earlier run and account changes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createStatsPlayback } = require('../../../web/stats/playback.js');

function memoryStorage() {
  const m = new Map();
  return {
    map: m,
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => { m.set(k, String(v)); },
    removeItem: (k) => { m.delete(k); },
  };
}

// A client that records what it is asked to send, in the outbox's field order.
function recordingClient() {
  const sent = [];
  let n = 0;
  const c = {
    account: 'twitch:a-1',
    sent,
    getAccount: () => c.account,
    makeId: () => `play-${++n}`,
    track: (t, fields) => { sent.push({ t, ...fields }); return true; },
    play: (file, uuid, extra) => c.track('play', { file, uuid, ...extra }),
    complete: (file, pct, uuid, extra) => c.track('complete', { file, pct, uuid, ...extra }),
    skip: (file, pos, dur, uuid, extra) => c.track('skip', { file, pos, dur, uuid, ...extra }),
    stop: (file, uuid, extra) => c.track('stop', { file, uuid, ...extra }),
  };
  return c;
}

function rig(storage = memoryStorage()) {
  const clock = { mono: 0, wall: 1_700_000_000_000 };
  const client = recordingClient();
  const m = createStatsPlayback({ client, storage, now: () => clock.mono, wallNow: () => clock.wall });
  // Plays forward from `from` to `to` with progress every 0.1 s of both clocks.
  const play = (track, from, to, dur) => {
    for (let p = from; p <= to + 1e-9; p += 0.1) {
      clock.mono += 100;
      clock.wall += 100;
      m.observe(track, Math.round(p * 10) / 10, dur, true);
    }
  };
  return { m, client, clock, storage, play };
}

const TRACK = { file: 'Seg/Genre/one.mp3', uuid: 'u-1', duration: 60 };
const OTHER = { file: 'Seg/Genre/two.mp3', uuid: 'u-2', duration: 40 };
const kinds = (sent) => sent.map((e) => e.t + (e.reason ? ':' + e.reason : ''));

test('a straight play: play, progress at most every 15 s, complete near 1', () => {
  const { m, client, play } = rig();
  m.begin(TRACK, 60);
  play(TRACK, 0, 60, 60);
  m.end('complete', 'automatic_advance');
  assert.deepEqual(kinds(client.sent), ['play', 'progress', 'progress', 'progress', 'progress', 'complete:automatic_advance']);
  const done = client.sent.at(-1);
  assert.ok(done.pct > 0.99 && done.pct <= 1, String(done.pct));
  assert.equal(done.play_id, client.sent[0].play_id);
  assert.deepEqual(Object.keys(done), ['t', 'file', 'pct', 'uuid', 'play_id', 'pos', 'dur', 'heard', 'reason']);
});

test('pauses, seeks and stretches heard twice add nothing', () => {
  const cases = [
    {
      name: 'a minute\'s pause',
      run: ({ m, clock, play }) => {
        play(TRACK, 0, 10, 60);
        m.suspend();
        clock.mono += 60000;
        m.observe(TRACK, 10, 60, false);
        clock.mono += 100;
        m.observe(TRACK, 10.1, 60, true);
        play(TRACK, 10.2, 20, 60);
      },
      heard: 20,
    },
    {
      name: 'a seek past half the track, then to the end',
      run: ({ m, clock, play }) => {
        play(TRACK, 0, 1, 60);
        clock.mono += 100;
        m.observe(TRACK, 31, 60, true);
        play(TRACK, 31.1, 60, 60);
      },
      heard: 30,
    },
    {
      name: 'a seek back over heard time (the worked example)',
      run: ({ m, clock }) => {
        const at = (dt, pos) => { clock.mono += dt; m.observe(TRACK, pos, 60, true); };
        at(0, 10);
        at(1000, 11);
        at(100, 100);
        at(100, 10);
        for (let p = 10.1; p <= 11.01; p += 0.1) at(100, Math.round(p * 10) / 10);
      },
      heard: 1,
    },
  ];
  for (const c of cases) {
    const r = rig();
    r.m.begin(TRACK, 60);
    c.run(r);
    r.m.end('complete', 'automatic_advance');
    const done = r.client.sent.at(-1);
    assert.ok(Math.abs(done.heard - c.heard) < 0.35, `${c.name}: heard ${done.heard}`);
  }
});

test('end reasons: Previous restart, track change, live and file-less tracks', () => {
  const { m, client, play } = rig();
  m.begin(TRACK, 60);
  play(TRACK, 0, 4, 60);
  m.end('stop', 'restart');
  m.begin(TRACK, 60);
  assert.deepEqual(kinds(client.sent), ['play', 'stop:restart', 'play']);
  assert.notEqual(client.sent[0].play_id, client.sent[2].play_id);

  m.begin(TRACK, 60); // a second audio-playing for the same file
  assert.equal(client.sent.length, 3);
  m.begin(OTHER, 40);
  m.begin({ title: 'Live Radio', isLive: true });
  m.begin({ title: 'no file' });
  assert.deepEqual(kinds(client.sent).slice(3), ['stop:track_changed', 'play', 'stop:live_radio']);
});

test('account rules: a switch sends nothing; the play comes back later as interrupted with its old time', () => {
  const storage = memoryStorage();
  const first = rig(storage);
  first.m.begin(TRACK, 60);
  first.play(TRACK, 0, 16, 60); // stored with the progress report
  const lastWall = Math.floor(first.clock.wall / 1000);
  first.client.account = 'google:b-2';
  first.play(TRACK, 16.1, 17, 60);
  first.m.end('stop', 'app_closed');
  assert.deepEqual(kinds(first.client.sent), ['play', 'progress']);

  // A later run (or a crash): the next play of that account reports the stored one first.
  const next = rig(storage);
  next.clock.wall += 3600_000;
  next.m.begin(OTHER, 40);
  assert.deepEqual(kinds(next.client.sent), ['stop:interrupted', 'play']);
  const stop = next.client.sent[0];
  assert.equal(stop.play_id, first.client.sent[0].play_id);
  assert.ok(stop.ts >= lastWall - 1 && stop.ts <= lastWall + 1, `${stop.ts} vs ${lastWall}`);
  assert.ok(stop.heard > 14.5 && stop.heard < 17, String(stop.heard));
  next.m.begin(TRACK, 60);
  assert.equal(kinds(next.client.sent).filter((k) => k === 'stop:interrupted').length, 1);
});
