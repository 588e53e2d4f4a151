'use strict';
// A listener's player follows the host's: two Chromium players with the test bridge's engine in a
// party on the real demo service (its relay, catalogue and signed URLs). The host's engine events
// are fired by the test; what the listener's engine is told is read from its bridge calls.
const test = require('node:test');
const assert = require('node:assert/strict');
const { startService, DATA_DIR } = require('../../../demo-service/test/helpers');
const {
  ACCOUNTS, startBrowser, openMember, partyState, hostStarts, listenerJoins, waitFor, commands,
} = require('./party-harness');

// Tracks of 30 s, long enough for positions a few seconds in and a crossfade near the end.
const TRACK_S = 30;

async function startLongService(t) {
  const svc = await startService({ dataDir: `${DATA_DIR}-${TRACK_S}s`, trackSeconds: TRACK_S });
  t.after(() => svc.close());
  return svc;
}

const catalogueReady = (page) => waitFor(page, () => typeof catalog !== 'undefined' && !!catalog, null, 'the catalogue');

// The engine reports what it was told to play as started, then its position `pos`.
async function engineStarted(page) {
  await page.evaluate(() => window.__fire('audio-playing'));
}
async function progress(page, pos) {
  await page.evaluate(([p, d]) => window.__fire('audio-progress', { track_id: engine._currentTrackUrl, pos: p, dur: d }), [pos, TRACK_S]);
}

// The host starts a segment; answers the uuid of its first track once the engine reported it.
async function hostPlaysSegment(host) {
  const uuid = await host.evaluate(async () => {
    const seg = catalog.segments.find((s) => !s.hidden && s.tracks.length >= 3);
    await startSegment(seg, { shuffle: false });
    return currentTrack.uuid;
  });
  await engineStarted(host);
  return uuid;
}

// Waits until the listener's engine was told to play `uuid` (its `n`-th play), reports it started.
async function listenerLoads(listener, uuid, n) {
  await waitFor(listener, ([u, count]) => window.__calls.filter((c) => c.cmd === 'audio_play').length >= count &&
    currentTrack && currentTrack.uuid === u && isPlaying, [uuid, n], `the listener to play ${uuid}`);
  await engineStarted(listener);
}

// A party of a host and one listener, both with the catalogue; `listenerSetup(page)` runs on the
// listener before it joins.
async function party(t, { listenerSetup } = {}) {
  const [svc, browser] = await Promise.all([startLongService(t), startBrowser(t)]);
  const [host, listener] = await Promise.all([
    openMember(t, svc, browser, ACCOUNTS.host), openMember(t, svc, browser, ACCOUNTS.listener)]);
  await Promise.all([catalogueReady(host), catalogueReady(listener)]);
  const code = await hostStarts(host);
  if (listenerSetup) await listenerSetup(listener);
  await listenerJoins(listener, code);
  for (const page of [host, listener]) {
    await page.click('#party-close');
    // The test sends the heartbeats itself: the page's own timer would come at random moments.
    await page.evaluate(() => clearInterval(_partyHeartbeat));
    // The engine finishes every seek, as the real one does: until then the facade holds back
    // progress events (a slow start under load can make the start's own seek).
    await page.evaluate((d) => {
      const core = window.__VLQ__.core;
      const invoke = core.invoke;
      core.invoke = (cmd, args) => {
        const answer = invoke(cmd, args);
        if (cmd === 'audio_seek') {
          setTimeout(() => window.__fire('audio-seek-result',
            { request_id: args.requestId, track_id: args.url, pos: args.pos, dur: d, status: 'ok' }), 0);
        }
        return answer;
      };
    }, TRACK_S);
  }
  // Every relayed message the listener handles, in order.
  await listener.evaluate(() => {
    window.__partyMsgs = [];
    window.__atMessage = null;  // runs once just before the next message is handled
    vlqParty.setListenerHandler((m) => {
      window.__partyMsgs.push(m);
      const at = window.__atMessage;
      window.__atMessage = null;
      if (at) at(m);
      handlePartyMessage(m);
    });
  });
  return { svc, host, listener, code };
}

// Waits until the listener has handled more than `n` relayed messages, and its handler's
// follow-ups (an engine call after a resolved promise) have run.
async function handled(listener, n) {
  await waitFor(listener, (count) => window.__partyMsgs.length > count, n, 'a relayed message');
  await listener.evaluate(() => new Promise((r) => setTimeout(r, 50)));
}
const messageCount = (listener) => listener.evaluate(() => window.__partyMsgs.length);

const seeks = async (page) => (await commands(page, 'audio_seek')).map((c) => c.args.pos);

test('the host\'s track, heartbeat, pause and resume reach the listener', async (t) => {
  const { svc, host, listener, code } = await party(t);
  const uuid = await hostPlaysSegment(host);
  await listenerLoads(listener, uuid, 1);
  assert.equal(await listener.evaluate(() => document.getElementById('np-seg-name').textContent), 'PARTY');
  assert.equal(await listener.evaluate(() => document.getElementById('np-title').textContent),
    await host.evaluate(() => currentTrack.title));
  const relayed = (await partyState(svc)).parties.find((p) => p.code === code).lastPlay;
  assert.equal(relayed.track.uuid, uuid);
  assert.equal(relayed.track.url, '', 'the host\'s signed URL never reaches the relay');
  const hostUrl = await host.evaluate(() => engine._currentTrackUrl);
  assert.ok(!relayed.track.url.includes(hostUrl) && !JSON.stringify(relayed).includes('sig='));

  // Heartbeats on the same track: 1.5 s apart changes nothing; 2.1 s apart seeks once.
  const plays = (await commands(listener, 'audio_play')).length;
  for (const [offset, wantSeek] of [[1.5, false], [2.1, true]]) {
    const before = await seeks(listener);
    const n = await messageCount(listener);
    // The listener's engine reports a position `offset` behind the host's just as it gets the
    // heartbeat (the time in transit counted on both sides).
    await listener.evaluate(([off, d]) => {
      window.__atMessage = (m) => {
        window.__heard = { pos: m.track.positionMs / 1000, sentAt: m.track.sentAt, at: Date.now() };
        window.__fire('audio-progress', {
          track_id: engine._currentTrackUrl, pos: (m.track.positionMs + Date.now() - m.track.sentAt) / 1000 - off, dur: d,
        });
      };
    }, [offset, TRACK_S]);
    // The host is 12 s in when it sends: its position carried forward over the heartbeat's own step.
    const step = await host.evaluate((d) => {
      const t0 = performance.now();
      window.__fire('audio-progress', { track_id: engine._currentTrackUrl, pos: 12, dur: d });
      _partyHeartbeatTick();
      return (performance.now() - t0) / 1000;
    }, TRACK_S);
    await handled(listener, n);
    const added = (await seeks(listener)).slice(before.length);
    assert.equal(added.length, wantSeek ? 1 : 0, `${offset} s apart: ${added}`);
    if (wantSeek) {
      // The host's position plus the time in transit when the listener handled the heartbeat: not
      // before the message was handed over, not after this check (one millisecond of rounding).
      const { heard, now } = await listener.evaluate(() => ({ heard: window.__heard, now: Date.now() }));
      assert.ok(heard.pos >= 12 - 0.001 && heard.pos <= 12 + step + 0.001, `the host's position as sent: ${heard.pos} (step ${step} s)`);
      const earliest = heard.pos + (heard.at - heard.sentAt) / 1000 - 0.001;
      const latest = heard.pos + (now - heard.sentAt) / 1000 + 0.001;
      assert.ok(added[0] >= earliest && added[0] <= latest, `a seek to the host's position: ${added[0]}, not in [${earliest}, ${latest}]`);
    }
  }
  assert.equal((await commands(listener, 'audio_play')).length, plays, 'no reload on a heartbeat');

  // The host pauses and resumes with its play button.
  await host.click('#btn-play');
  await waitFor(listener, () => isPaused && window.__calls.some((c) => c.cmd === 'audio_pause'), null, 'the listener to pause');
  const seeksBefore = (await seeks(listener)).length;
  await host.click('#btn-play');
  await waitFor(listener, () => isPlaying && !isPaused && window.__calls.some((c) => c.cmd === 'audio_resume'), null,
    'the listener to resume');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal((await seeks(listener)).length, seeksBefore, 'no re-seek within the tolerance');
});

test('after a host\'s output switch the listener stays put; after a crossfade it starts 3 s in', async (t) => {
  const { svc, host, listener, code } = await party(t);
  const first = await hostPlaysSegment(host);
  await listenerLoads(listener, first, 1);

  // The output switch reports the track again in mid-play, its position just before.
  const before = await seeks(listener);
  const n = await messageCount(listener);
  await listener.evaluate((d) => {
    window.__atMessage = (m) => window.__fire('audio-progress', {
      track_id: engine._currentTrackUrl, pos: 12 + (Date.now() - m.track.sentAt) / 1000, dur: d,
    });
  }, TRACK_S);
  await host.evaluate((d) => {
    window.__fire('audio-progress', { track_id: engine._currentTrackUrl, pos: 12, dur: d });
    window.__fire('audio-playing');
  }, TRACK_S);
  await handled(listener, n);
  assert.deepEqual((await seeks(listener)).slice(before.length), [], 'no seek back to the start');
  const relayed = (await partyState(svc)).parties.find((p) => p.code === code).lastPlay.track;
  assert.ok(relayed.positionMs >= 12000 && relayed.positionMs < 13100, `sent at ${relayed.positionMs} ms`);

  // The host's crossfade into its next track completes 3 s into that track.
  await progress(host, TRACK_S - 3.1);
  await waitFor(host, () => window.__calls.some((c) => c.cmd === 'audio_crossfade_to'), null, 'the host\'s crossfade');
  const next = await host.evaluate(() => _pendingTitleTrack && _pendingTitleTrack.uuid);
  assert.ok(next && next !== first, 'the host crossfades into another track');
  const seekCount = (await seeks(listener)).length;
  const sentAfter = Date.now();
  await engineStarted(host);
  await listenerLoads(listener, next, 2);
  const pos = await waitFor(listener, (k) => { const s = window.__calls.filter((c) => c.cmd === 'audio_seek'); return s.length > k && s[k].args.pos; },
    seekCount, 'the listener\'s seek into the new track');
  // 3 s in when the host sent it, plus the time it took to reach the listener (at most what the
  // test waited, however slow the machine).
  const waited = (Date.now() - sentAfter) / 1000;
  assert.ok(pos >= 3 && pos <= 3 + waited, `the listener starts where the host is, 3 s in plus ${waited} s at most: ${pos}`);
});

test('a listener\'s own cues do not advance its own queue while it listens', async (t) => {
  let ownUuid;
  const { host, listener } = await party(t, {
    listenerSetup: async (page) => {
      ownUuid = await page.evaluate(async () => {
        const seg = catalog.segments.filter((s) => !s.hidden && s.tracks.length >= 3).at(-1);
        await startSegment(seg, { shuffle: false });
        return currentTrack.uuid;
      });
      await engineStarted(page);
    },
  });
  const own = await listener.evaluate(() => ({ queueIndex, segment: currentSegment.id }));
  const hostUuid = await hostPlaysSegment(host);
  assert.notEqual(hostUuid, ownUuid);
  await listenerLoads(listener, hostUuid, 2);

  // The party track nears its end and ends: the listener waits for the host.
  // An advance would take a play selection at once, before it asks for its next track's URL.
  const since = await listener.evaluate(() => ({ calls: window.__calls.length, selection: _playSelection }));
  const selections = await listener.evaluate((d) => {
    const seen = [];
    window.__fire('audio-progress', { track_id: engine._currentTrackUrl, pos: d - 3.1, dur: d });
    seen.push(_playSelection);
    window.__fire('audio-ended');
    seen.push(_playSelection);
    return seen;
  }, TRACK_S);
  assert.deepEqual(selections, [since.selection, since.selection], 'no advance began at the cues or the end');
  await listener.evaluate(() => new Promise((r) => setTimeout(r, 500)));
  const calls = await listener.evaluate((k) => window.__calls.slice(k).map((c) => c.cmd), since.calls);
  assert.deepEqual(calls.filter((c) => c === 'audio_play'), [], 'no start of its own next track');
  assert.deepEqual(calls.filter((c) => c === 'audio_crossfade_to' || c === 'audio_preload_next'), []);
  assert.deepEqual(await listener.evaluate(() => ({ queueIndex, segment: currentSegment.id })), own);
  assert.equal(await listener.evaluate(() => currentTrack.uuid), hostUuid);
});

test('a listener made host stops its playback, and its listeners (the old host) get pause', async (t) => {
  const { host, listener } = await party(t);
  const uuid = await hostPlaysSegment(host);
  await listenerLoads(listener, uuid, 1);

  await host.click('#btn-party');
  await waitFor(host, () => document.querySelectorAll('.party-listener-promote').length === 1, null, 'the roster row');
  await host.click('.party-listener-promote');
  await waitFor(listener, () => window.vlqParty.isMaster(), null, 'the listener made host');
  await waitFor(listener, () => !isPlaying && !currentTrack && window.__calls.some((c) => c.cmd === 'audio_stop'), null,
    'the new host to stop its party track');
  await waitFor(host, () => window.vlqParty.isListener() && isPaused && window.__calls.some((c) => c.cmd === 'audio_pause'),
    null, 'the old host, now listening, to pause');
});
