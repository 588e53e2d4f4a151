'use strict';
// Party sync without a browser: web/party/sync.js loaded alone into a vm with the player's globals
// stubbed. The position arithmetic, the drift decision, the host's record and a listener that
// follows heartbeats on the track it already plays.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = fs.readFileSync(path.join(__dirname, '../../../web/party/sync.js'), 'utf8');
const UUID = '0a1b2c3d-0000-4000-8000-00000000000a';
const TRACK = { uuid: UUID, file: 'neon/one.mp3', title: 'One', artist: 'A', genre: 'Synth', duration: 180 };
const URL_A = `http://svc/api/submit/library/audio/${UUID}?sig=x`;

// `now`: the epoch clock (Date.now) and the monotonic clock (performance.now) of the page.
function loadSync({ role = 'listener', now = 1_000_000 } = {}) {
  const calls = [];
  const sent = [];
  const clock = { epoch: now, mono: 50_000 };
  const engine = {
    isPlaying: false,
    _currentTrackUrl: null,
    _trackDuration: 0,
    seekTo: async (s) => { calls.push(['seek', s]); },
    play: async (url) => { calls.push(['play', url]); engine._currentTrackUrl = url; engine.isPlaying = true; },
    resume: async () => { calls.push(['resume']); engine.isPlaying = true; },
    softFadeOut: () => calls.push(['fadeOut']),
    softFadeIn: () => calls.push(['fadeIn']),
    _invoke: (cmd) => calls.push([cmd]),
  };
  const ctx = {
    console: { log: () => {}, warn: () => {}, error: (...a) => calls.push(['console', a.join(' ')]) },
    setTimeout, clearTimeout, setInterval, clearInterval, Promise, Object, Math, Number, String,
    Date: { now: () => clock.epoch },
    performance: { now: () => clock.mono },
    engine,
    vlqParty: {
      isMaster: () => role === 'master',
      isListener: () => role === 'listener',
      onMasterPlayed: (track) => sent.push(track),
    },
    _isPartyHost: () => role === 'master',
    currentTrack: null, isPlaying: false, isPaused: false, _pendingTitleTrack: null, _playStartFailed: false,
    _lastProgressPos: 0, _lastProgressStamp: 0,
    _playSelection: 0,
    _takeTicket: () => { ctx._playSelection += 1; return ctx._playSelection; },
    _isStale: (t) => t !== ctx._playSelection,
    _isSuperseded: (t) => t !== ctx._playSelection,
    musicLibrary: { canonical: (t) => (t && (t.uuid === UUID || t.file === TRACK.file) ? TRACK : null) },
    resolvePlayUrl: async () => URL_A,
    playIdentityUrl: (t) => (t === TRACK ? URL_A : ''),
    _engineStart: async (url) => { await engine.play(url); return true; },
    trackGain: () => 1,
    showToast: (m) => calls.push(['toast', m]),
    showView: () => {}, qs: () => null, updateNowPlaying: () => {}, transportReady: () => {},
    resetScrubberForNewTrack: () => { ctx._lastProgressPos = 0; ctx._lastProgressStamp = 0; },
    setPlayIcon: () => {}, setXfadeBadge: () => {}, pushPlayStateToOverlay: () => {},
    musicPlaybackError: (e) => calls.push(['error', e && e.message]),
    _statsCall: (name) => calls.push([name]),
    // The transport's soft pause, whose fade and delayed engine pause the player's own tests follow.
    fadeOutAndPause: () => {
      calls.push(['softPause']);
      Object.assign(ctx, { isPlaying: false, isPaused: true });
      engine.isPlaying = false;
    },
    cancelPendingPause: () => {},
    _callOptional: (name) => calls.push([name]),
    FADE_OUT_DUR: () => 0, FADE_IN_DUR: () => 0,
  };
  vm.createContext(ctx);
  vm.runInContext(SOURCE, ctx, { filename: 'party/sync.js' });
  // The listener plays TRACK, `posS` seconds in, the last progress `ageMs` ago.
  const playing = (posS, ageMs = 0) => {
    ctx.currentTrack = TRACK;
    ctx.isPlaying = true;
    ctx.isPaused = false;
    engine.isPlaying = true;
    engine._currentTrackUrl = URL_A;
    ctx._lastProgressPos = posS;
    ctx._lastProgressStamp = clock.mono - ageMs;
  };
  return { ctx, calls, sent, clock, engine, playing };
}

// Waits until `fn()` is true, failing with `what` after two seconds.
async function eventually(fn, what) {
  for (const end = Date.now() + 2000; !fn();) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

test('the host\'s position carried to the listener: partyTargetSec', () => {
  const { ctx } = loadSync({ now: 1_000_000 });
  const cases = [
    { name: '60,000 ms sent 1,000 ms ago', rec: { positionMs: 60000, sentAt: 999_000 }, want: 61.0 },
    { name: 'paused adds no transit time', rec: { positionMs: 60000, sentAt: 999_000, paused: true }, want: 60.0 },
    { name: 'missing positionMs', rec: { sentAt: 999_000 }, want: NaN },
    { name: 'positionMs that is not a number', rec: { positionMs: '60000', sentAt: 999_000 }, want: NaN },
    { name: 'no sentAt: the position alone', rec: { positionMs: 5000 }, want: 5.0 },
    { name: 'a sender clock ahead of ours adds nothing', rec: { positionMs: 5000, sentAt: 1_004_000 }, want: 5.0 },
    { name: 'never below 0', rec: { positionMs: -3000, sentAt: 999_000 }, want: 0 },
  ];
  for (const c of cases) assert.deepEqual(ctx.partyTargetSec(c.rec), c.want, c.name);
});

test('the drift decision and the interpolated play position', () => {
  const { ctx } = loadSync();
  const drift = [
    { name: 'at 59.5 s for 61.0 s (1,500 ms off)', posMs: 59500, target: 61.0, seek: false },
    { name: 'at 58.9 s for 61.0 s (2,100 ms off)', posMs: 58900, target: 61.0, seek: true },
    { name: 'ahead by 2,100 ms', posMs: 63100, target: 61.0, seek: true },
    { name: 'exactly 2,000 ms off', posMs: 59000, target: 61.0, seek: false },
    { name: 'no target', posMs: 0, target: NaN, seek: false },
  ];
  for (const c of drift) assert.equal(ctx.partyNeedsSeek(c.posMs, c.target), c.seek, c.name);

  const pos = [
    { name: 'no progress since the track started', args: [12, 0, true, 9000], want: 0 },
    { name: 'playing: the time since the event is added', args: [12, 8000, true, 8250], want: 12250 },
    { name: 'paused: nothing is added', args: [12, 8000, false, 20000], want: 12000 },
    { name: 'resumed after a long pause, before the next event: at most a second is added',
      args: [12, 8000, true, 68000], want: 13000 },
  ];
  for (const c of pos) assert.equal(ctx.playPosMsAt(...c.args), c.want, c.name);
});

test('the host\'s play record carries no signed URL, and only a host sends one', () => {
  const host = loadSync({ role: 'master', now: 5_000_000 });
  host.playing(42, 100);
  host.ctx.currentTrack = Object.assign({}, TRACK, { uuid: UUID.toUpperCase() });
  host.ctx.broadcastMasterPlay();
  host.ctx.isPaused = true;
  host.ctx.isPlaying = false;
  host.ctx.broadcastMasterPlay(7000.4);
  assert.deepEqual(host.sent.map((r) => JSON.parse(JSON.stringify(r))), [
    { uuid: UUID, file: TRACK.file, title: 'One', artist: 'A', genre: 'Synth', duration: 180, url: '',
      positionMs: 42100, sentAt: 5_000_000, paused: false },
    { uuid: UUID, file: TRACK.file, title: 'One', artist: 'A', genre: 'Synth', duration: 180, url: '',
      positionMs: 7000, sentAt: 5_000_000, paused: true },
  ]);

  const listener = loadSync({ role: 'listener' });
  listener.playing(42);
  listener.ctx.broadcastMasterPlay(0);
  listener.ctx._partyHeartbeatTick();
  assert.deepEqual(listener.sent, []);
});

test('a heartbeat for the track already playing: 1,500 ms off changes nothing, 2,100 ms off seeks once; after a failed start it reloads', async () => {
  const { ctx, calls, playing } = loadSync({ now: 1_000_000 });
  const heartbeat = { uuid: UUID, file: TRACK.file, url: '', positionMs: 60000, sentAt: 999_000, paused: false };

  playing(59.5);
  ctx.handlePartyMessage({ type: 'play', track: heartbeat });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(calls, []);

  playing(58.9);
  ctx.handlePartyMessage({ type: 'play', track: heartbeat });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(calls, [['seek', 61.0]], 'one seek and no reload');
  assert.equal(ctx._playSelection, 0, 'no new selection');
  assert.ok(!calls.some((c) => c[0] === 'exitLiveMode'));

  // After a start the engine refused (the player then shows it stopped), the next heartbeat loads
  // the track again instead of resuming silence.
  playing(30);
  Object.assign(ctx, { _playStartFailed: true, isPlaying: false, isPaused: true });
  calls.length = 0;
  ctx.handlePartyMessage({ type: 'play', track: heartbeat });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(calls.filter((c) => c[0] === 'play' || c[0] === 'resume'), [['play', URL_A]]);
});

test('a paused record loads the track, seeks to its position without transit and pauses; an unknown one is refused', async () => {
  const { ctx, calls } = loadSync({ now: 1_000_000 });
  ctx.handlePartyMessage({ type: 'play', track: { file: 'neon/one.mp3', positionMs: 30000, sentAt: 990_000, paused: true } });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(calls.slice(0, 2), [['exitLiveMode'], ['play', URL_A]], 'Live Radio, if on, ends before the party track');
  ctx._partyTrackStarted();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(calls.filter((c) => c[0] === 'seek'), [['seek', 30]]);
  assert.ok(calls.some((c) => c[0] === 'softPause'), 'the player pauses as its play button would');
  assert.equal(ctx.isPaused, true);

  calls.length = 0;
  ctx.handlePartyMessage({ type: 'play', track: { uuid: 'ffffffff-0000-4000-8000-000000000000', positionMs: 0 } });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(calls, [['toast', 'This party song is unavailable in your library.']]);
});

test('a pause that arrives while a party track loads holds once it has loaded', async () => {
  const { ctx, calls } = loadSync({ now: 1_000_000 });
  let release;
  ctx.resolvePlayUrl = () => new Promise((resolve) => { release = () => resolve(URL_A); });
  ctx.handlePartyMessage({ type: 'play', track: { uuid: UUID, positionMs: 0, sentAt: 1_000_000, paused: false } });
  ctx.handlePartyMessage({ type: 'pause' });
  release();
  await eventually(() => calls.some((c) => c[0] === 'softPause'), 'the player to pause');
  assert.equal(calls[1][0], 'play');
  assert.equal(ctx.isPaused, true, 'the host\'s later pause wins over the record that started the load');
});

test('a listener joining mid-track goes to the host\'s position once the engine reports the track playing', async () => {
  const { ctx, calls, clock, engine } = loadSync({ now: 1_000_000 });
  const starts = () => calls.filter((c) => c[0] === 'play' || c[0] === 'seek');
  ctx.handlePartyMessage({ type: 'play', track: { uuid: UUID, positionMs: 5000, sentAt: 1_000_000, paused: false } });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(starts(), [['play', URL_A]], 'no seek while the engine still opens the track (it would refuse it)');
  // A report for another address is not this start's; the host's newer word for the same track
  // only moves the target, without a second start.
  clock.epoch += 700;
  engine._currentTrackUrl = 'http://svc/other';
  ctx._partyTrackStarted();
  engine._currentTrackUrl = URL_A;
  ctx.handlePartyMessage({ type: 'play', track: { uuid: UUID, positionMs: 5600, sentAt: 1_000_700, paused: false } });
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(starts(), [['play', URL_A]]);
  clock.epoch += 700;
  ctx._partyTrackStarted();
  ctx._partyTrackStarted();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(starts(), [['play', URL_A], ['seek', 6.3]], 'once, to where the host is when the track began to play');

  // The engine's report may come before the start command's answer: the seek waits for both.
  const late = loadSync({ now: 1_000_000 });
  let answer;
  late.ctx._engineStart = (url) => { late.calls.push(['play', url]); late.engine._currentTrackUrl = url; return new Promise((r) => { answer = r; }); };
  late.ctx.handlePartyMessage({ type: 'play', track: { uuid: UUID, positionMs: 5000, sentAt: 1_000_000, paused: false } });
  await new Promise((r) => setImmediate(r));
  late.clock.epoch += 1000;
  late.ctx._partyTrackStarted();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(late.calls.filter((c) => c[0] === 'seek'), []);
  answer(true);
  await new Promise((r) => setImmediate(r));
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(late.calls.filter((c) => c[0] === 'seek'), [['seek', 6]]);
  assert.equal(late.ctx.isPlaying, true, 'the seek does not make the start stale');
});

test('a listener whose engine holds nothing is never resumed into silence', async () => {
  const { ctx, calls, playing } = loadSync({ now: 1_000_000 });
  ctx.handlePartyMessage({ type: 'play', track: { uuid: UUID, positionMs: 0, sentAt: 1_000_000, paused: false } });
  await new Promise((r) => setImmediate(r));
  ctx._partyTrackStarted();
  // Its copy of the host's track ended (the player then stands stopped on it), the host paused.
  playing(0);
  Object.assign(ctx, { _playStartFailed: true, isPlaying: false, isPaused: true });
  ctx.handlePartyMessage({ type: 'pause' });
  calls.length = 0;
  assert.equal(ctx.partyRejoin(), false, 'with the host paused nothing starts');
  assert.deepEqual(calls, []);

  // The host resumes 4 s in: the track loads again there instead of a silent resume.
  ctx.handlePartyMessage({ type: 'resume', positionMs: 4000, sentAt: 1_000_000 });
  await new Promise((r) => setImmediate(r));
  ctx._partyTrackStarted();
  await new Promise((r) => setImmediate(r));
  assert.deepEqual(calls.filter((c) => ['play', 'resume', 'seek'].includes(c[0])), [['play', URL_A], ['seek', 4]]);

  // By the host's clock its track is over: its next one comes with the host's next message.
  Object.assign(ctx, { _playStartFailed: true, isPlaying: false, isPaused: true });
  calls.length = 0;
  assert.equal(ctx.partyRejoin({ positionMs: 179_800, sentAt: 1_000_000 }), false);
  assert.deepEqual(calls, []);
});
