'use strict';
// Every way playback ends leaves the same player: the engine told to stop (or pause), the
// scrubber at 0:00, no liked heart for a track that is gone, no moving bars, no return pill, the
// transport enabled exactly when a track is loaded, and the overlays and media controls told that
// nothing plays. One table of the ways to stop, one check of the end state.
//
// The listening-party rows talk to a stand-in relay (a fake WebSocket in the page); the party's
// service calls (token, telemetry) go to a loopback API base answered by the test.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPlayer, waitFor, commands, API, STATIC } = require('../harness');

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const track = (n, seg, genre, extra = {}) => ({
  uuid: uuid(n), file: `${seg}/${genre}/Artist ${n} - Song ${n}.mp3`, title: `Song ${n}`,
  artist: `Artist ${n}`, genre, duration: 200, ...extra,
});
const CATALOG = {
  visibilityVersion: 1,
  segments: [
    { id: 'neon-drift', name: 'Neon Drift', tracks: [1, 2, 3, 4].map((n) => track(n, 'Neon Drift', 'Synth')) },
    { id: 'lofi-lounge', name: 'Lo-Fi Lounge', tracks: [5, 6, 7].map((n) => track(n, 'Lo-Fi Lounge', n === 7 ? 'Chillhop' : 'Lo-Fi')) },
  ],
};

// The party's and telemetry's API base: loopback, so that the party client accepts a plain ws
// relay address; every request to it is answered here.
const PARTY_API = 'http://127.0.0.1:9/api/submit';
const PARTY_CODE = 'ABC234';

function jwt(payload) {
  const b64 = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  return `${b64({ alg: 'none' })}.${b64(payload)}.sig`;
}

// Runs in the page before its scripts: a signed-in account the telemetry can name, and a relay
// that answers a hello as the real one does (or refuses it, with `__relay.refuse`).
function installRelay(token) {
  if (window.top !== window) return;
  window.AUTH.getToken = () => token;
  window.AUTH.getValidToken = async () => token;
  const relay = { sockets: [], sent: [], refuse: false };
  window.__relay = relay;
  class RelaySocket {
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      relay.sockets.push(this);
      setTimeout(() => { this.readyState = 1; if (this.onopen) this.onopen(); }, 0);
    }
    send(data) {
      const msg = JSON.parse(data);
      relay.sent.push(msg);
      if (msg.type !== 'hello') return;
      const answer = relay.refuse ? { type: 'error', error: 'Party not found.' }
        : msg.role === 'listener' ? { type: 'party_joined', code: msg.code, masterName: 'Host' }
          : { type: 'party_created', code: msg.reclaim || 'NEW234' };
      setTimeout(() => this.deliver(answer), 0);
    }
    close() {
      if (this.readyState === 3) return;
      this.readyState = 3;
      setTimeout(() => { if (this.onclose) this.onclose({ code: 1000 }); }, 0);
    }
    deliver(msg) { if (this.onmessage) this.onmessage({ data: JSON.stringify(msg) }); }
    drop() {
      this.readyState = 3;
      if (this.onclose) this.onclose({ code: 1006 });
    }
  }
  window.WebSocket = RelaySocket;
}

async function open(browser, { beforeLoad } = {}) {
  const token = jwt({ provider: 'twitch', providerId: '1' });
  return openPlayer(browser.context, {
    catalog: CATALOG,
    // Each row starts from empty storage (the browser profile is shared); a reload keeps it.
    storage: {},
    files: { 'library-config.js': `'use strict';
const LIBRARY_CONFIG = Object.freeze({ api: '${API}' });
const VLQ_ENDPOINTS = Object.freeze({ api: '${PARTY_API}', staticBase: '${STATIC}', siteBase: '${STATIC}', liveStreamUrl: 'http://live.test/stream' });
` },
    beforeLoad: async (page) => {
      await page.route(`${PARTY_API}/**`, (route) => {
        const path = new URL(route.request().url()).pathname;
        if (path === '/api/submit/party/token') {
          return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ token: 'party-token' }) });
        }
        return route.fulfill({ status: 404, body: '' });
      });
      await page.addInitScript(installRelay, token);
      if (beforeLoad) await beforeLoad(page);
    },
  });
}

const cardsReady = (page) => waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card').length >= 2, null, 'cards');

// The engine reports the track it was told to play as sounding, `pos` seconds in.
async function sounding(page, pos = 120) {
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play') && !!currentTrack, null, 'a start');
  await page.evaluate((p) => {
    window.__fire('audio-playing', null);
    window.__fire('audio-progress', { track_id: engine._currentTrackUrl, pos: p, dur: 200 });
    window.__fire('audio-fft', Array.from({ length: 128 }, () => 200));
  }, pos);
  await waitFor(page, () => document.getElementById('time-cur').textContent !== '0:00', null, 'the scrubber to move');
}

// Plays the Neon Drift card with its first track liked, the Browse view showing the return pill.
async function playingLiked(page) {
  await cardsReady(page);
  await page.click('#segment-cards .seg-card[data-id="neon-drift"]');
  await sounding(page);
  await like(page);
}

// Likes the playing track and shows the Browse view (with its return pill).
async function like(page) {
  await page.evaluate(() => { toggleFavorite(currentTrack); showView('browse'); });
}

// Marks where the stop begins: commands after the mark belong to it.
const mark = (page) => page.evaluate(() => { window.__mark = window.__calls.length; });

// The player's end state as the listener sees it, and what the stop told the engine, the overlays
// and the media controls.
function endState() {
  const q = (sel) => document.querySelector(sel);
  const after = window.__calls.slice(window.__mark || 0);
  const last = (cmd) => after.filter((c) => c.cmd === cmd).pop();
  const pill = q('#btn-np-return');
  const loaded = !!currentTrack;
  return {
    engineStop: after.filter((c) => c.cmd === 'audio_stop').length,
    enginePause: after.filter((c) => c.cmd === 'audio_pause').length,
    fill: q('#scrub-fill').style.width,
    cur: q('#time-cur').textContent,
    heart: q('#action-heart').classList.contains('active'),
    heartRight: q('#action-heart').classList.contains('active') === (loaded && isFavorite(currentTrack)),
    spectrumBars: _vizAudioActive(_vizFlags(), performance.now()),
    spinning: _vizFlags().spinning,
    eqPaused: document.body.classList.contains('audio-paused'),
    playingRow: !!q('#queue-list .q-item.current') && !loaded,
    pill: !pill.hidden && !pill.classList.contains('hidden'),
    loaded,
    transport: ['#btn-play', '#btn-prev', '#btn-next'].map((s) => !q(s).disabled),
    liveButton: !q('#btn-play-live').disabled,
    playState: last('set_play_state') ? last('set_play_state').args.playing : null,
    // Clearing the hub's now-playing also clears its volume: it is pushed again afterwards.
    volumeAfterClear: after.findLastIndex((c) => c.cmd === 'clear_now_playing') < 0 ||
      after.findLastIndex((c) => c.cmd === 'push_volume_state') > after.findLastIndex((c) => c.cmd === 'clear_now_playing'),
    segmentLabel: q('#np-seg-name').textContent,
    mediaState: last('emit:smtc-play-state') ? last('emit:smtc-play-state').args.state : null,
    title: q('#np-title').textContent,
    // The title reads whole: it fits its place, or its tooltip holds it.
    titleWhole: (q('#np-title').scrollWidth <= q('#np-title').clientWidth &&
      q('#np-title').scrollHeight <= q('#np-title').clientHeight) || q('#np-title').title === q('#np-title').textContent,
    isPlaying,
  };
}

// The end state every stop must reach; `loaded`: a track stays loaded (its transport works).
function assertStopped(s, { loaded = false, live = false, what }) {
  assert.equal(s.engineStop + s.enginePause >= 1, true, `${what}: the engine is told to stop or pause`);
  assert.equal(s.fill, '0%', `${what}: the scrubber is empty`);
  assert.equal(s.cur, '0:00', `${what}: the time reads 0:00`);
  assert.equal(s.heartRight, true, `${what}: the heart shows the loaded track's own state, or nothing`);
  if (!loaded) assert.equal(s.heart, false, `${what}: no liked heart without a track`);
  assert.equal(s.spectrumBars, false, `${what}: the bars do not follow a spectrum`);
  assert.equal(s.spinning, false, `${what}: the record stands still`);
  assert.equal(s.eqPaused, true, `${what}: the equaliser bars stand still`);
  assert.equal(s.playingRow, false, `${what}: Up Next shows no playing row`);
  assert.equal(s.pill, loaded, `${what}: the return pill shows only for a loaded track`);
  assert.equal(s.loaded, loaded, `${what}: a track is loaded`);
  if (live) assert.equal(s.liveButton, true, `${what}: the live play button works`);
  else assert.deepEqual(s.transport, [loaded, loaded, loaded], `${what}: Play, Previous and Next enabled exactly when a track is loaded`);
  assert.equal(s.playState, false, `${what}: the overlays are told nothing plays`);
  assert.equal(s.volumeAfterClear, true, `${what}: the overlays keep the volume`);
  assert.equal(s.mediaState, 'paused', `${what}: the media controls are told nothing plays`);
  assert.equal(s.isPlaying, false, `${what}: the player does not count itself playing`);
}

// Joins the stand-in relay's party as a listener and plays the host's first track, liked.
async function listening(page) {
  await cardsReady(page);
  await page.click('#btn-party');
  await page.click('#party-join-toggle-btn');
  await page.fill('#party-code-input', PARTY_CODE);
  await page.click('#party-join-confirm');
  await waitFor(page, () => window.vlqParty.isListener(), null, 'joining the party');
  await page.click('#party-close');
  // The host's clock a minute ahead of the listener's adds no time in transit: the listener starts
  // at 0 however long its start takes on a busy machine.
  await page.evaluate((u) => window.__relay.sockets.at(-1).deliver({ type: 'play', track: {
    uuid: u, file: '', title: 'Song 2', artist: 'Artist 2', genre: 'Synth', duration: 200,
    positionMs: 0, sentAt: Date.now() + 60000, paused: false,
  } }), uuid(2));
  await sounding(page);
  await like(page);
}

const UNREACHABLE = 'Cannot reach the music service. Check your connection and try again.';
const titleOf = (u) => `Song ${Number(u.slice(-4))}`;

// What a failure's stop showed besides the end state: the notice, the commands that would start a
// track, the stall mark and the title of the entry the player stands on.
const failureView = (page) => page.evaluate(() => ({
  toast: document.getElementById('toast') ? document.getElementById('toast').textContent : '',
  starts: window.__calls.slice(window.__mark).filter((c) => c.cmd === 'audio_play' || c.cmd === 'audio_crossfade_to').length,
  stalled: document.body.classList.contains('audio-stalled') || document.getElementById('scrub-track').title !== '',
  entry: queue[queueIndex] && queue[queueIndex].uuid,
}));

// The crossfade cue with the incoming track's command sent; answers its URL.
async function crossfadeCue(page) {
  await page.evaluate(() => { window.vlqApplyAudioSettings({ crossfade_duration: 1 }); });
  await page.evaluate(() => window.__fire('audio-progress', { track_id: engine._currentTrackUrl, pos: 198.8, dur: 200 }));
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_crossfade_to'), null, 'the crossfade cue');
  return page.evaluate(() => window.__calls.filter((c) => c.cmd === 'audio_crossfade_to').pop().args.url);
}

const STOPS = [
  {
    name: 'log out while a song plays',
    setup: playingLiked,
    // The page reloads: the end state is read as the old page goes (after every pagehide handler).
    async stop(page) {
      await page.evaluate(() => window.addEventListener('pagehide', () => {
        sessionStorage.setItem('vlq_test_end', JSON.stringify(window.__endState()));
      }));
      await page.evaluate(() => window.__vlqOpenSettings('account'));
      await page.click('#account-logout');
      await Promise.all([page.waitForEvent('load'), page.click('#clm-confirm')]);
      const s = JSON.parse(await page.evaluate(() => sessionStorage.getItem('vlq_test_end')));
      // Telemetry: the play ends once, as the app closing, and nothing else ends it.
      const outbox = await page.evaluate(() => JSON.parse(localStorage.getItem('vlq_stats_outbox_v3') || '{"queue":[]}'));
      const events = outbox.queue.map((e) => e.event);
      s.extra = () => assert.deepEqual(events.filter((e) => e.t === 'stop').map((e) => e.reason), ['app_closed'],
        'one stop, sent as the app closing');
      return s;
    },
    expect: { title: '' },
  },
  {
    name: 'filters leave nothing to play',
    setup: playingLiked,
    async stop(page) {
      await page.evaluate(() => filterApp.saveGlobal(filterApp.genres().map(([id]) => id)));
    },
    expect: { title: 'No songs match these filters' },
  },
  {
    name: 'the filters lifted again: a paused player on a loaded track',
    async setup(page) {
      await playingLiked(page);
      await page.evaluate(() => filterApp.saveGlobal(filterApp.genres().map(([id]) => id)));
    },
    async stop(page) {
      await page.evaluate(() => filterApp.saveGlobal([]));
      await waitFor(page, () => !!currentTrack && isPaused, null, 'the player to load a track paused');
      await page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
      const s = await page.evaluate(() => window.__endState());
      // The engine has not reported the track's sound: the overlays show it all the same, at its start.
      const shown = await page.evaluate(() => window.__calls.slice(window.__mark).filter((c) => c.cmd === 'set_now_playing').pop());
      s.extra = () => assert.deepEqual([shown.args.track.title, shown.args.stopped], [s.title, true],
        'the overlays show the loaded track at once');
      return s;
    },
    loaded: true,
    async after(page) {
      // The paused player works: a media key plays, and Pause then works too. The engine's report
      // of the track's start may come after the pause (it crossed it on its way): Play still
      // resumes the engine.
      await page.evaluate(() => window.__fire('audio-playing', null));
      await mark(page);
      await page.evaluate(() => window.__fire('smtc-play', null));
      await waitFor(page, () => isPlaying, null, 'the media key to start playback');
      assert.equal((await page.evaluate(() => window.__calls.slice(window.__mark).filter((c) => c.cmd === 'audio_resume'))).length, 1,
        'the engine is told to resume');
      await page.evaluate(() => window.__fire('audio-playing', null));
      assert.equal(await page.evaluate(() => document.getElementById('btn-play').disabled), false);
      await page.click('#btn-play');
      await waitFor(page, () => isPaused, null, 'Pause to work');
    },
  },
  {
    name: "Don't Play Again empties a one-track playlist",
    async setup(page) {
      await cardsReady(page);
      await page.evaluate((u) => {
        addToPlaylist('Solo', catalog.segments[0].tracks.find((t) => t.uuid === u));
        return startPlaylist('Solo', getPlaylist('Solo'));
      }, uuid(3));
      await sounding(page);
      await like(page);
    },
    async stop(page) {
      await page.evaluate(() => showView('nowplaying'));
      await page.click('#action-dots');
      await page.click('#dots-trash');
      await waitFor(page, () => !currentTrack, null, 'the stop');
      await page.evaluate(() => showView('browse'));
    },
    expect: { title: 'No songs match these filters' },
  },
  {
    name: 'Live Radio cannot start',
    setup: playingLiked,
    async stop(page) {
      await page.evaluate(() => startLiveRadio());
      await page.evaluate(() => window.__fire('audio-error', { url: engine._currentTrackUrl, message: 'Failed to connect' }));
      await waitFor(page, () => !isPlaying, null, 'the failure');
      await page.evaluate(() => showView('browse'));
    },
    live: true,
  },
  {
    name: 'a listener is removed from the party',
    setup: listening,
    async stop(page) {
      await page.evaluate(() => window.__relay.sockets.at(-1).deliver({ type: 'party_ended', reason: 'kicked' }));
    },
    expect: { title: '', segment: '' },
  },
  {
    name: 'the party host disconnects',
    setup: listening,
    async stop(page) {
      await page.evaluate(() => window.__relay.sockets.at(-1).deliver({ type: 'party_ended', reason: 'master_timeout' }));
    },
    expect: { title: '', segment: '' },
  },
  {
    name: 'a listener loses the relay for good',
    setup: listening,
    async stop(page) {
      await page.evaluate(() => { window.__relay.refuse = true; window.__relay.sockets.at(-1).drop(); });
      await waitFor(page, () => !window.vlqParty.isListener(), null, 'giving up on the relay');
    },
    expect: { title: '', segment: '' },
  },
  {
    // The listener waits for the host's next message on the ended track; Play never resumes the
    // silent engine: with the host paused nothing starts, and the host's resume loads the track
    // again at the host's position.
    name: "a listener's copy of the host's track ends",
    setup: listening,
    async stop(page) {
      await page.evaluate(() => window.__fire('audio-ended', null));
    },
    loaded: true,
    async after(page) {
      const relay = (msg) => page.evaluate((m) => window.__relay.sockets.at(-1).deliver(m), msg);
      await relay({ type: 'pause' });
      await mark(page);
      await page.click('#btn-play');
      await waitFor(page, () => document.getElementById('toast').textContent === 'Party mode: host controls playback', null, 'the notice');
      const after = await page.evaluate(() => ({ playing: isPlaying, starts: window.__calls.slice(window.__mark)
        .filter((c) => ['audio_play', 'audio_resume'].includes(c.cmd)).length }));
      assert.deepEqual(after, { playing: false, starts: 0 }, 'Play on an ended track with the host paused starts nothing');
      await relay({ type: 'resume', positionMs: 5000, sentAt: Date.now() });
      await waitFor(page, () => window.__calls.slice(window.__mark).some((c) => c.cmd === 'audio_play'), null, 'the track loaded again');
      assert.equal(await page.evaluate(() => window.__calls.slice(window.__mark).some((c) => c.cmd === 'audio_resume')), false,
        'no resume of the silent engine');
      await page.evaluate(() => window.__fire('audio-playing', null));
      const seek = await waitFor(page, () => { const s = window.__calls.slice(window.__mark).find((c) => c.cmd === 'audio_seek'); return s && s.args.pos; },
        null, 'the seek to the host');
      assert.ok(seek >= 5, `at the host's position, got ${seek}`);
    },
  },
  {
    // The service went away while a track played: the next entry cannot be signed at the cue nor
    // at the end, so the end stops the player on that entry, with the reason, once.
    name: 'the music service gone: the track ends and the next entry cannot be signed',
    async setup(page) {
      page.__service.linkLifetimeMs = 61000;  // every later start renews its signed URL
      await playingLiked(page);
      await page.waitForTimeout(1100);
      page.__service.down = true;
    },
    async stop(page) {
      const next = await page.evaluate(() => queue[queueIndex + 1].uuid);
      await page.evaluate(() => window.__fire('audio-progress', { track_id: engine._currentTrackUrl, pos: 198.8, dur: 200 }));
      await waitFor(page, () => !!document.querySelector('#toast.show'), null, 'the notice at the cue');
      await page.evaluate(() => window.__fire('audio-ended', null));
      await waitFor(page, () => !isPlaying && !!currentTrack && !engine.isPlaying, null, 'the stop at the end');
      await page.waitForTimeout(400);
      const s = await page.evaluate(() => window.__endState());
      const seen = await failureView(page);
      s.extra = () => assert.deepEqual(seen, { toast: UNREACHABLE, starts: 0, stalled: false, entry: next },
        'the reason shown, nothing started, the player on the entry that could not start');
      s.expectTitle = titleOf(next);
      return s;
    },
    loaded: true,
    async after(page) {
      // Play tries that entry again once the service is back.
      page.__service.down = false;
      await mark(page);
      await page.click('#btn-play');
      await waitFor(page, () => window.__calls.slice(window.__mark).some((c) => c.cmd === 'audio_play'), null, 'Play to start the entry');
      const play = await page.evaluate(() => window.__calls.slice(window.__mark).find((c) => c.cmd === 'audio_play'));
      const entry = await page.evaluate(() => queue[queueIndex].uuid);
      assert.ok(play.args.url.includes(entry), 'the entry stopped on starts');
    },
  },
  {
    // A trickling track: its stall shows (the scrubber stands), and when the engine gives up on it
    // the player stops on it with the reason and never starts it again by itself.
    name: 'a trickling track: the engine reports the stall, then gives up on it',
    setup: playingLiked,
    async stop(page) {
      const current = await page.evaluate(() => currentTrack.uuid);
      // What the overlays and the media controls were last told since the mark.
      const told = () => page.evaluate(() => {
        const after = window.__calls.slice(window.__mark);
        const last = (cmd) => after.filter((c) => c.cmd === cmd).pop();
        return [last('set_play_state') && last('set_play_state').args.playing,
          last('emit:smtc-play-state') && last('emit:smtc-play-state').args.state];
      });
      const stall = (on) => page.evaluate((o) => window.__fire('audio-stalled', { track_id: engine._currentTrackUrl, stalled: o }), on);
      await stall(true);
      const during = await page.evaluate(() => ({ stalled: document.body.classList.contains('audio-stalled'),
        toast: document.getElementById('toast').textContent, cur: document.getElementById('time-cur').textContent,
        scrubber: document.getElementById('scrub-track').title }));
      const toldStalled = await told();
      await stall(false);
      const toldFlowing = await told();
      await stall(true);
      await page.waitForTimeout(1200);
      const held = await page.textContent('#time-cur');
      await mark(page);
      await page.evaluate(() => window.__fire('audio-error', {
        track_id: engine._currentTrackUrl, message: 'the stream timed out: 0.3 s of audio arrived in 10 s', stage: 'play',
      }));
      await waitFor(page, () => !isPlaying, null, 'the stop');
      await page.waitForTimeout(400);
      const s = await page.evaluate(() => window.__endState());
      const seen = await failureView(page);
      const toldPlaying = await page.evaluate(() => window.__calls.slice(window.__mark).some((c) =>
        (c.cmd === 'set_play_state' && c.args.playing) || (c.cmd === 'emit:smtc-play-state' && c.args.state === 'playing')));
      s.extra = () => {
        assert.deepEqual(during, { stalled: true, toast: 'Waiting for the music to arrive…', cur: '2:00',
          scrubber: 'Waiting for the music to arrive…' }, 'the stall is shown, and stays on the scrubber');
        assert.deepEqual(toldStalled, [false, 'paused'], 'the overlays and the media controls show the wait as not playing');
        assert.deepEqual(toldFlowing, [true, 'playing'], 'and as playing again once the music flows');
        assert.equal(toldPlaying, false, 'the failure never shows the given-up track playing');
        assert.equal(held, '2:00', 'the scrubber stands while nothing arrives');
        assert.deepEqual(seen, { toast: UNREACHABLE, starts: 0, stalled: false, entry: current });
      };
      s.expectTitle = titleOf(current);
      return s;
    },
    loaded: true,
  },
  {
    // The incoming track of a crossfade trickles: the outgoing one runs dry, the wait shows as a
    // stall, and when the engine gives up the player stops on the incoming entry. No fresh
    // download of the same trickling track follows.
    name: 'a trickling incoming track fails after the outgoing one ran dry',
    setup: playingLiked,
    async stop(page) {
      const url = await crossfadeCue(page);
      const next = await page.evaluate(() => queue[queueIndex].uuid);
      await page.evaluate(() => { window.__mark = window.__calls.length; });
      await page.evaluate((u) => {
        window.__fire('audio-ended', null);
        window.__fire('audio-stalled', { track_id: u, stalled: true });
      }, url);
      const during = await page.evaluate(() => document.body.classList.contains('audio-stalled'));
      await page.evaluate((u) => {
        window.__fire('audio-stalled', { track_id: u, stalled: false });
        window.__fire('audio-error', { track_id: u, message: "the track did not arrive within 10 s of the previous one's end", stage: 'crossfade' });
        window.__fire('audio-ended', null);
      }, url);
      await waitFor(page, () => !isPlaying, null, 'the stop');
      await page.waitForTimeout(400);
      const s = await page.evaluate(() => window.__endState());
      const seen = await failureView(page);
      s.extra = () => {
        assert.equal(during, true, 'the wait is shown as a stall');
        assert.deepEqual(seen, { toast: 'Music could not be loaded. Please try again.', starts: 0, stalled: false, entry: next });
      };
      s.expectTitle = titleOf(next);
      return s;
    },
    loaded: true,
  },
  {
    name: "a host that resumed after a relaunch reaches the end of the relay's last track",
    beforeLoad: (page) => page.addInitScript((code) => {
      if (window.top !== window) return;
      localStorage.setItem('vlq_party_host', JSON.stringify({ code, ts: Date.now() }));
    }, PARTY_CODE),
    async setup(page) {
      await cardsReady(page);
      await waitFor(page, () => document.getElementById('party-confirm-modal').classList.contains('open'), null, 'the offer to resume');
      await page.click('#party-confirm-yes');
      await waitFor(page, () => window.vlqParty.isMaster(), null, 'hosting again');
      await page.evaluate((u) => window.__relay.sockets.at(-1).deliver({ type: 'play', track: {
        uuid: u, file: '', title: 'Song 4', artist: 'Artist 4', genre: 'Synth', duration: 200,
        positionMs: 190000, sentAt: Date.now(), paused: false,
      } }), uuid(4));
      // The host catches up with the relay's position once its engine plays the track: the engine
      // finishes that seek.
      await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play'), null, 'the relay\'s track');
      await page.evaluate(() => window.__fire('audio-playing', null));
      await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_seek'), null, 'the catch-up seek');
      await page.evaluate(() => {
        const seek = window.__calls.filter((c) => c.cmd === 'audio_seek').pop();
        window.__fire('audio-seek-result', { request_id: seek.args.requestId, track_id: seek.args.url, pos: seek.args.pos, dur: 200, status: 'ok' });
      });
      await sounding(page, 199.8);
      await like(page);
    },
    async stop(page) {
      await page.evaluate(() => { window.__relay.sentMark = window.__relay.sent.length; window.__fire('audio-ended', null); });
      await waitFor(page, () => !isPlaying && !currentTrack, null, 'the end of playback');
      const told = await page.evaluate(() => window.__relay.sent.slice(window.__relay.sentMark).map((m) => m.type));
      const s = await page.evaluate(() => window.__endState());
      s.extra = () => assert.ok(told.includes('pause'), `the listeners are told to pause (sent: ${told.join(', ')})`);
      return s;
    },
    expect: { title: '' },
  },
];

let browser;
test.before(async () => {
  browser = await launch();
  await browser.context.grantPermissions(['local-network-access']).catch(() => {});
});
test.after(async () => { if (browser) await browser.close(); });

for (const row of STOPS) {
  test(`one stopped player: ${row.name}`, async () => {
    const page = await open(browser, { beforeLoad: row.beforeLoad });
    try {
      await page.evaluate((src) => { window.__endState = new Function(`return (${src})();`); }, endState.toString());
      await row.setup(page);
      if (!row.loaded) {
        const before = await page.evaluate(() => ({ playing: isPlaying, heart: document.getElementById('action-heart').classList.contains('active') }));
        assert.deepEqual(before, { playing: true, heart: true }, 'the row starts from a liked track playing');
      }
      await mark(page);
      let s = await row.stop(page);
      if (!s) {
        await waitFor(page, () => !isPlaying && !window.__calls.slice(window.__mark).every((c) => c.cmd !== 'set_play_state'),
          null, 'the stop to settle');
        // Pending fades and timers have run: a page timer set after them for longer runs after
        // theirs, however late the page's timers come.
        await page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
        s = await page.evaluate(() => window.__endState());
      }
      assertStopped(s, { loaded: !!row.loaded, live: !!row.live, what: row.name });
      if (row.expect && 'title' in row.expect) assert.equal(s.title, row.expect.title, `${row.name}: the title`);
      if (s.expectTitle) assert.equal(s.title, s.expectTitle, `${row.name}: the title of the entry stopped on`);
      assert.equal(s.titleWhole, true, `${row.name}: the title "${s.title}" can be read whole`);
      if (row.expect && 'segment' in row.expect) assert.equal(s.segmentLabel, row.expect.segment, `${row.name}: the segment label`);
      if (s.extra) s.extra();
      if (row.after) await row.after(page);
      assert.deepEqual(page.__errors, []);
    } finally {
      await page.close();
    }
  });
}

test("Don't Play Again on the playing track takes it out of Up Next and moves on", async () => {
  const page = await open(browser);
  try {
    await cardsReady(page);
    await page.click('#segment-cards .seg-card[data-id="neon-drift"]');
    await sounding(page);
    const trashed = await page.evaluate(() => currentTrack.uuid);
    await page.click('#action-dots');
    await page.click('#dots-trash');
    await waitFor(page, (u) => !!currentTrack && currentTrack.uuid !== u && isPlaying, trashed, 'the next track');
    const shown = await page.evaluate(() => ({
      rows: Array.from(document.querySelectorAll('#queue-list .q-item')).map((el) => queue[Number(el.dataset.idx)].uuid),
      queue: queue.map((t) => t.uuid),
    }));
    assert.equal(shown.queue.includes(trashed), false, 'the queue no longer holds it');
    assert.equal(shown.rows.includes(trashed), false, 'Up Next no longer lists it, played or not');
    const control = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'set_control_query_state').pop().args.state.queue);
    assert.equal(control.some((t) => t.title === `Song ${Number(trashed.slice(-4))}`), false, 'nor does the control API');
    assert.deepEqual(page.__errors, []);
  } finally {
    await page.close();
  }
});
