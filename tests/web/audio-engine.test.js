'use strict';
// The engine facade with a fake bridge: cues, seek numbering, stale progress, the spectrum
// delay, preload de-duplication and the play-failure signal.
const test = require('node:test');
const assert = require('node:assert/strict');
const { AudioEngine } = require('../../web/audio-engine.js');

// A facade whose bridge records commands and lets the test fire events; timers and the
// monotonic clock are the test's.
function setup({ rejectSeek = false, motion = null } = {}) {
  const listeners = new Map();
  const sent = [];
  const beforeAnswer = {};  // command -> function run before the bridge answers it
  const timers = [];
  let now = 1000;
  let timerIds = 0;
  const bridge = {
    core: {
      invoke: async (cmd, args) => {
        sent.push({ cmd, args });
        if (beforeAnswer[cmd]) beforeAnswer[cmd](args);
        if (cmd === 'audio_seek' && rejectSeek) throw new Error('bridge gone');
        return null;
      },
    },
    event: {
      listen: async (name, handler) => {
        listeners.set(name, handler);
        return async () => { if (listeners.get(name) === handler) listeners.delete(name); };
      },
    },
  };
  const engine = new AudioEngine({
    bridge, motion, now: () => now,
    setTimer: (fn, ms) => { timers.push({ fn, at: now + ms, id: ++timerIds }); return timerIds; },
    clearTimer: (id) => { const i = timers.findIndex((t) => t.id === id); if (i >= 0) timers.splice(i, 1); },
  });
  const log = [];
  for (const cb of ['onPreloadNeeded', 'onCrossfadeNeeded', 'onTrackEnded', 'onTrackStarted', 'onSeekStart']) {
    engine[cb] = () => log.push(cb);
  }
  engine.onProgress = (pos, dur) => log.push(['progress', pos, dur]);
  engine.onSeekState = (busy) => log.push(['seekState', busy]);
  engine.onSeekError = (text) => log.push(['seekError', text]);
  engine.onPlayError = (text) => log.push(['playError', text]);
  const fire = (name, payload) => listeners.get(name)({ event: name, id: 1, payload });
  const advance = (ms) => {
    now += ms;
    for (const t of timers.splice(0)) {
      if (t.at <= now) t.fn(); else timers.push(t);
    }
  };
  // Runs the clock forward in 5 ms steps, so timers fire when they are due.
  const run = (ms) => { for (let t = 0; t < ms; t += 5) advance(5); };
  return { engine, sent, log, fire, advance, run, beforeAnswer, listeners, clock: () => now, timers };
}

const quiet = (fn) => {
  const orig = console.log;
  console.log = () => {};
  try { return fn(); } finally { console.log = orig; }
};

test('preload and crossfade cues fire once each at their distances from the end', async () => {
  const cases = [
    // [name, positions, expected cue calls]
    ['preload at 25 s left, crossfade at 3.2 s left, nothing near the very end', [175, 196.8, 199.95],
      ['onPreloadNeeded', 'onCrossfadeNeeded']],
    ['a first event inside both windows fires both, preload first', [196.8], ['onPreloadNeeded', 'onCrossfadeNeeded']],
    ['too early for either', [100, 174.9], []],
    ['repeats do not fire again', [176, 177, 197, 198], ['onPreloadNeeded', 'onCrossfadeNeeded']],
  ];
  for (const [name, positions, expected] of cases) {
    const { engine, log, fire } = setup();
    await engine.play('u1');
    log.length = 0;
    for (const pos of positions) fire('audio-progress', { track_id: 'u1', pos, dur: 200 });
    assert.deepEqual(log.filter((e) => typeof e === 'string'), expected, name);
  }
});

test('play sends the duration hint and gain; after a start the cues re-arm', async () => {
  const { engine, sent, log, fire } = setup();
  engine._trackDuration = 180;
  await engine.play('u1', 0.8);
  assert.deepEqual(sent.at(-1), { cmd: 'audio_play', args: { url: 'u1', durationHint: 180, gain: 0.8 } });
  fire('audio-progress', { track_id: 'u1', pos: 170, dur: 200 });
  await engine.crossfadeTo('u2', 200, 1.1);
  assert.deepEqual(sent.at(-1), { cmd: 'audio_crossfade_to', args: { url: 'u2', durationHint: 200, gain: 1.1 } });
  // Progress of the outgoing track is still shown during the fade; an end is ignored.
  fire('audio-progress', { track_id: 'u1', pos: 199, dur: 200 });
  fire('audio-ended');
  assert.equal(log.includes('onTrackEnded'), false);
  quiet(() => fire('audio-playing'));
  assert.equal(engine._currentTrackUrl, 'u2');
  log.length = 0;
  fire('audio-progress', { track_id: 'u2', pos: 180, dur: 200 });
  assert.deepEqual(log.filter((e) => typeof e === 'string'), ['onPreloadNeeded']);
});

test('progress of another track is dropped, except the crossfade target which heals the switch', async () => {
  const { engine, log, fire } = setup();
  const lines = [];
  const orig = console.log;
  console.log = (...a) => lines.push(a[0]);
  try {
    await engine.play('u1');
    fire('audio-progress', { track_id: 'old', pos: 5, dur: 200 });
    fire('audio-progress', { track_id: 'old', pos: 6, dur: 200 });
    assert.equal(engine._pos, 0);
    assert.equal(lines.filter((l) => l === '[engine] dropped stale progress').length, 1, 'one line per 500 ms');
    fire('audio-progress', { track_id: '', pos: 7, dur: 200 });
    assert.equal(engine._pos, 7, 'an empty track id is never stale');
    await engine.crossfadeTo('u2');
    fire('audio-progress', { track_id: 'u2', pos: 1, dur: 150 });
    assert.equal(engine._currentTrackUrl, 'u2');
    assert.equal(engine.isCrossfading, false);
    assert.ok(log.includes('onTrackStarted'));
    assert.ok(lines.includes('[engine] post-crossfade self-heal: flipping currentTrackUrl'));
    assert.equal(engine.duration, 150);
  } finally {
    console.log = orig;
  }
});

test('the started callback tells whether the start completed a crossfade', async () => {
  const starts = async (steps) => {
    const { engine, fire } = setup();
    const seen = [];
    engine.onTrackStarted = (crossfaded) => seen.push(crossfaded);
    await quiet(() => steps(engine, fire));
    return seen;
  };
  const cases = [
    ['a fresh start', async (e, fire) => { await e.play('u1'); fire('audio-playing'); }, [false]],
    ['the end of a crossfade', async (e, fire) => { await e.play('u1'); fire('audio-playing'); await e.crossfadeTo('u2'); fire('audio-playing'); },
      [false, true]],
    ['the same track again after an output switch', async (e, fire) => {
      await e.play('u1'); fire('audio-playing'); fire('audio-progress', { track_id: 'u1', pos: 40, dur: 200 }); fire('audio-playing');
    }, [false, false]],
    ['a crossfade healed by the target\'s progress', async (e, fire) => {
      await e.play('u1'); fire('audio-playing'); await e.crossfadeTo('u2'); fire('audio-progress', { track_id: 'u2', pos: 3, dur: 200 });
    }, [false, true]],
  ];
  for (const [name, steps, want] of cases) assert.deepEqual(await starts(steps), want, name);
});

test('seeks are numbered, clamped, hold the marker and end only with their own result', async () => {
  const { engine, sent, log, fire } = setup();
  await engine.play('u1');
  fire('audio-progress', { track_id: 'u1', pos: 10, dur: 200 });
  for (const [pos, expected] of [[500, 199.5], [-4, 0]]) {
    await engine.seekTo(pos);
    assert.equal(sent.at(-1).args.pos, expected);
  }
  const [first, second] = sent.filter((s) => s.cmd === 'audio_seek').map((s) => s.args.requestId);
  assert.deepEqual([first, second], [1, 2]);
  assert.deepEqual(sent.at(-1).args, { pos: 0, requestId: 2, url: 'u1' });
  // While pending: progress only records where playback really is; ends and cues are ignored.
  fire('audio-progress', { track_id: 'u1', pos: 11, dur: 200 });
  assert.equal(engine._pos, 0);
  assert.equal(engine._seekActualPos, 11);
  fire('audio-ended');
  assert.equal(log.includes('onTrackEnded'), false);
  fire('audio-seek-result', { request_id: 1, track_id: 'u1', status: 'ready', pos: 50, dur: 200 });
  assert.equal(engine.isSeeking, true, 'the older number is ignored');
  fire('audio-seek-result', { request_id: 2, track_id: 'u1', status: 'failed', pos: 12, dur: 200 });
  assert.equal(engine.isSeeking, false);
  assert.equal(engine._pos, 12);
  assert.deepEqual(log.at(-1), ['seekError', AudioEngine.SEEK_FAILED_TEXT]);
  // A cancelled result carries no position: the marker returns to where playback is.
  await engine.seekTo(100);
  fire('audio-progress', { track_id: 'u1', pos: 13, dur: 200 });
  fire('audio-seek-result', { request_id: 3, track_id: 'u1', status: 'cancelled' });
  assert.equal(engine._pos, 13);
});

test('a seek on a very short track goes to 0, during a fade is refused, and a failed send restores the marker', async () => {
  {
    const { engine, sent, fire } = setup();
    await engine.play('u1');
    fire('audio-progress', { track_id: 'u1', pos: 0.1, dur: 0.3 });
    await engine.seekTo(0.2);
    assert.equal(sent.at(-1).args.pos, 0);
  }
  {
    const { engine, sent, log, fire } = setup();
    await engine.play('u1');
    fire('audio-progress', { track_id: 'u1', pos: 150, dur: 200 });
    await engine.crossfadeTo('u2');
    await engine.seekTo(20);
    assert.equal(sent.some((s) => s.cmd === 'audio_seek'), false);
    assert.deepEqual(log.at(-1), ['seekError', AudioEngine.SEEK_DURING_FADE_TEXT]);
  }
  {
    const { engine, log, fire } = setup({ rejectSeek: true });
    await engine.play('u1');
    fire('audio-progress', { track_id: 'u1', pos: 40, dur: 200 });
    await engine.seekTo(120);
    assert.equal(engine.isSeeking, false);
    assert.equal(engine._pos, 40);
    assert.deepEqual(log.at(-1), ['seekError', AudioEngine.SEEK_SEND_FAILED_TEXT]);
  }
});

test('spectrum frames cross only while something draws them and the page is shown', async () => {
  let shown = true;
  const changes = [];
  const motion = { shown: () => shown, onChange: (fn) => changes.push(fn) };
  const { engine, listeners } = setup({ motion });
  const settle = () => new Promise((r) => setImmediate(r));
  const listening = async () => { await settle(); return listeners.has('audio-fft'); };
  assert.equal(await listening(), false, 'nothing draws yet: no frames');
  engine.setSpectrumWanted(true);
  assert.equal(await listening(), true);
  shown = false;
  changes.forEach((fn) => fn(false));
  assert.equal(await listening(), false, 'hidden page: no frames');
  shown = true;
  changes.forEach((fn) => fn(true));
  assert.equal(await listening(), true);
  engine.setSpectrumWanted(false);
  assert.equal(await listening(), false);
  assert.ok(listeners.has('audio-progress'), 'the other events stay');
});

test('the same preload URL is sent once until a crossfade, an invalidation or a new play', async () => {
  const { engine, sent } = setup();
  const preloads = () => sent.filter((s) => s.cmd === 'audio_preload_next').length;
  await engine.play('u1');
  engine.preloadNext('n1', 200, 0.9);
  engine.preloadNext('n1', 200, 0.9);
  assert.equal(preloads(), 1);
  assert.deepEqual(sent.find((s) => s.cmd === 'audio_preload_next').args, { url: 'n1', durationHint: 200, gain: 0.9 });
  await engine.invalidatePreload();
  engine.preloadNext('n1');
  assert.equal(preloads(), 2);
  await engine.play('u2');
  engine.preloadNext('n1');
  assert.equal(preloads(), 3);
});

test('spectrum frames are applied 100 ms after they arrive, in place', async () => {
  const { engine, fire, advance, clock } = setup();
  engine.setSpectrumWanted(true);
  await new Promise((r) => setImmediate(r));
  const data = engine.fftData;
  fire('audio-fft', [255, 128, 7]);
  assert.equal(engine.fftData[0], 0);
  advance(99);
  assert.equal(engine.fftData[0], 0);
  advance(1);
  assert.deepEqual(Array.from(engine.fftData.slice(0, 4)), [255, 128, 7, 0]);
  assert.equal(engine._lastFftAt, clock());
  assert.equal(engine.fftData, data);
  await engine.play('u1');
  assert.equal(engine.fftData[0], 0);
});

test('a failed start of the current track stops the page and says why; a stale one is ignored', async () => {
  const { engine, log, fire } = setup();
  await engine.play('u1');
  fire('audio-error', { track_id: 'old', message: 'x' });
  assert.equal(engine.isPlaying, true);
  fire('audio-error', { track_id: 'u1', message: 'HTTP 403' });
  assert.equal(engine.isPlaying, false);
  assert.deepEqual(log.at(-1), ['playError', 'HTTP 403']);
  // Not treated as an end: nothing advances.
  assert.equal(log.includes('onTrackEnded'), false);
});

test('a crossfade target that cannot start leaves the outgoing track playing, before or after the answer', async () => {
  for (const early of [false, true]) {
    const { engine, log, fire, beforeAnswer } = setup();
    const errors = [];
    engine.onPlayError = (text, info) => errors.push([text, info]);
    await engine.play('u1');
    fire('audio-progress', { track_id: 'u1', pos: 197, dur: 200 });
    const failure = { track_id: 'u2', message: 'HTTP 404', stage: 'crossfade' };
    if (early) beforeAnswer.audio_crossfade_to = () => fire('audio-error', failure);
    await engine.crossfadeTo('u2');
    if (!early) fire('audio-error', failure);
    assert.deepEqual(errors, [['HTTP 404', { crossfade: true, ranDry: false, stage: 'crossfade' }]], `early ${early}`);
    assert.deepEqual([engine.isPlaying, engine.isCrossfading, engine._currentTrackUrl], [true, false, 'u1']);
    // The outgoing track's progress and end still reach the player.
    fire('audio-progress', { track_id: 'u1', pos: 199, dur: 200 });
    assert.deepEqual(log.filter((e) => e[0] === 'progress').at(-1), ['progress', 199, 200]);
    fire('audio-ended', null);
    assert.equal(log.at(-1), 'onTrackEnded');
  }
});

// The engine's stall reports reach the player for the sounding track or the awaited incoming
// one; an incoming track that fails after the outgoing one ran dry is a failed start of it.
test('stalls of the current or incoming track are passed on; a target failing after the end is a failed start', async () => {
  const { engine, log, fire } = setup();
  const stalls = [];
  const errors = [];
  engine.onStall = (on) => stalls.push(on);
  engine.onPlayError = (text, info) => errors.push([text, info]);
  await engine.play('u1');
  fire('audio-stalled', { track_id: 'other', stalled: true });
  fire('audio-stalled', { track_id: 'u1', stalled: true });
  fire('audio-stalled', { track_id: 'u1', stalled: true });
  assert.deepEqual([stalls, engine.isStalled], [[true], true]);
  fire('audio-stalled', { track_id: 'u1', stalled: false });
  assert.deepEqual([stalls, engine.isStalled], [[true, false], false]);

  fire('audio-progress', { track_id: 'u1', pos: 197, dur: 200 });
  await engine.crossfadeTo('u2');
  fire('audio-ended', null);  // the outgoing track ran dry while u2 is awaited
  assert.equal(log.includes('onTrackEnded'), false);
  fire('audio-stalled', { track_id: 'u2', stalled: true });
  assert.deepEqual(stalls, [true, false, true]);
  fire('audio-error', { track_id: 'u2', message: 'too slow', stage: 'crossfade' });
  assert.deepEqual(errors, [['too slow', { crossfade: false, ranDry: true, stage: 'crossfade' }]]);
  assert.deepEqual([engine.isPlaying, engine.isCrossfading, engine._currentTrackUrl, engine.isStalled, stalls.at(-1)],
    [false, false, 'u2', false, false]);
  // The end the engine sends after the failure advances nothing.
  fire('audio-ended', null);
  assert.equal(log.includes('onTrackEnded'), false);
});

test('without the shell the facade stays silent', async () => {
  const engine = new AudioEngine({ bridge: null });
  await engine.play('u1');
  engine.setVolume(3);
  assert.equal(engine.volume, 1);
  assert.equal(engine.isPlaying, true);
  await engine.stop();
  assert.equal(engine.isPlaying, false);
});

// While the page is not shown or compact the engine reports the position once a second; the cues
// then come from a timer set on each report. The crossfade cue must come 3.2-3.3 s before the end
// (inside 0.3 s of its 3 s fade), the preload cue 24.9-25 s before, as ten reports a second give.
test('the cues come on time and inside their windows with one position report a second or ten', async () => {
  for (const [name, every, first] of [
    ['one report a second, none inside the crossfade window', 1000, 170.45],
    ['one report a second, one just before the preload window', 1000, 174.999],
    ['ten reports a second', 100, 170.05],
  ]) {
    const { engine, fire, run, clock } = setup();
    await engine.play('u1');
    const start = clock();
    const at = () => first + (clock() - start) / 1000;  // where playback is
    const cues = [];
    engine.onPreloadNeeded = () => cues.push(['preload', 200 - at()]);
    engine.onCrossfadeNeeded = () => cues.push(['crossfade', 200 - at()]);
    while (at() < 199) {
      fire('audio-progress', { track_id: 'u1', pos: at(), dur: 200 });
      run(every);
    }
    assert.deepEqual(cues.map((c) => c[0]), ['preload', 'crossfade'], name);
    const [[, preloadLeft], [, crossfadeLeft]] = cues;
    assert.ok(preloadLeft <= 25 && preloadLeft > 24.9, `${name}: preload at ${preloadLeft} s left`);
    assert.ok(crossfadeLeft <= 3.3 && crossfadeLeft > 3.2, `${name}: crossfade at ${crossfadeLeft} s left`);
  }
});

// A report 4 s before the end would have the crossfade cue come 0.7 s later by the clock; after a
// pause, a seek, a stall, a stop or a new start the position is unknown until the engine reports
// again, and no cue may come from the clock.
test('no cue comes from the clock after a pause, a seek, a stall, a stop or another start', async () => {
  const quietly = (fn) => quiet(fn);
  const cases = [
    ['nothing happens', () => {}, ['onCrossfadeNeeded']],
    ['a pause', (e) => e.pause(), []],
    ['a seek still pending', (e) => e.seekTo(196.2), []],
    ['a seek that landed before the window', (e, fire) => e.seekTo(190).then(() =>
      fire('audio-seek-result', { request_id: 1, track_id: 'u1', status: 'ready', pos: 196.5, dur: 200 })), ['onPreloadNeeded', 'onCrossfadeNeeded']],
    ['a stall', (e, fire) => fire('audio-stalled', { track_id: 'u1', stalled: true }), []],
    ['a stall that ended', (e, fire) => {
      fire('audio-stalled', { track_id: 'u1', stalled: true });
      fire('audio-stalled', { track_id: 'u1', stalled: false });
    }, []],
    ['a stop', (e) => e.stop(), []],
    ['another track', (e) => e.play('u2'), []],
    ['the end', (e, fire) => fire('audio-ended'), ['onTrackEnded']],
    ['the track started again', (e, fire) => quietly(() => fire('audio-playing')), ['onTrackStarted']],
  ];
  for (const [name, act, expected] of cases) {
    const { engine, log, fire, run } = setup();
    await engine.play('u1');
    fire('audio-progress', { track_id: 'u1', pos: 196, dur: 200 });
    log.length = 0;
    await act(engine, fire);
    run(2000);
    assert.deepEqual(log.filter((e) => typeof e === 'string' && e !== 'onSeekStart'), expected, name);
  }
});
