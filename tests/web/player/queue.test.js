'use strict';
// The pure queue rules of the player: the hand-queued run, Up Next edits, wrapping, and the
// selection tickets that drop superseded starts and advances.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createPlayer, deferred, T } = require('./player-context');

const segTracks = ['a', 'b', 'c', 'd', 'e', 'f'].map((u) => T(u));

// A player in a segment, queue in the given order, pointer at `index`.
function playing(order, index = 0, { run = -1, segment = {} } = {}) {
  const p = createPlayer();
  p.ctx.fixture = { tracks: order.map((u) => T(u)), segment };
  p.run(`
    currentSegment = Object.assign({ id: 'seg', name: 'Seg', tracks: fixture.tracks.slice() }, fixture.segment);
    queue = fixture.tracks.slice();
    queueIndex = ${index};
    currentTrack = queue[${index}];
    _manualQueueEnd = ${run};
  `);
  return p;
}

test('hand-queued run: inserts, removals and moves keep the run end right', () => {
  const cases = [
    {
      name: 'queueing A then B plays A then B right after the playing track',
      ops: (p) => { p.run(`insertManualRun([{ uuid: 'A' }]); insertManualRun([{ uuid: 'B' }]);`); },
      want: { queue: ['a', 'A', 'B', 'b', 'c', 'd'], end: 2 },
    },
    {
      name: 'a run the pointer has passed is ignored: new tracks go right after the playing one',
      start: { index: 3, run: 1 },
      ops: (p) => { p.run(`insertManualRun([{ uuid: 'X' }, { uuid: 'Y' }]);`); },
      want: { queue: ['a', 'b', 'c', 'd', 'X', 'Y'], end: 5 },
    },
    {
      name: 'in a playlist everything queued goes to the end',
      start: { segment: { isPlaylist: true } },
      ops: (p) => { p.run(`insertManualRun([{ uuid: 'A' }]); insertManualRun([{ uuid: 'B' }]);`); },
      want: { queue: ['a', 'b', 'c', 'd', 'A', 'B'], end: 5 },
    },
    {
      name: 'removing a run entry lowers the run end; the playing entry cannot be removed',
      start: { run: 2 },
      ops: (p) => { p.run('removeFromQueue(1); removeFromQueue(0); removeFromQueue(99);'); },
      want: { queue: ['a', 'c', 'd'], end: 1 },
    },
    {
      name: 'removing below the run leaves the run end',
      start: { run: 2 },
      ops: (p) => { p.run('removeFromQueue(3);'); },
      want: { queue: ['a', 'b', 'c'], end: 2 },
    },
    {
      name: 'dragging a row from below the run to the top: it plays next and the run grows by one',
      order: ['a', 'A', 'B', 'x', 'y'],
      start: { run: 2 },
      ops: (p) => { p.run('moveInQueue(4, 1);'); },
      want: { queue: ['a', 'y', 'A', 'B', 'x'], end: 3 },
    },
    {
      name: 'dragging a run row below the run end stretches the run down to it',
      order: ['a', 'A', 'B', 'x', 'y', 'z'],
      start: { run: 2 },
      ops: (p) => { p.run('moveInQueue(1, 5);'); },
      want: { queue: ['a', 'B', 'x', 'y', 'A', 'z'], end: 4 },
    },
    {
      name: 'moves touching the playing entry or out of range are ignored',
      start: { index: 1, run: -1 },
      ops: (p) => { p.run('moveInQueue(1, 3); moveInQueue(3, 1); moveInQueue(9, 2); moveInQueue(2, 2);'); },
      want: { queue: ['a', 'b', 'c', 'd'], end: -1 },
    },
  ];
  for (const c of cases) {
    const order = c.order || ['a', 'b', 'c', 'd'];
    const s = c.start || {};
    const p = playing(order, s.index ?? 0, { run: s.run ?? -1, segment: s.segment });
    c.ops(p);
    const got = p.state();
    assert.deepEqual({ queue: got.queue, end: got.end }, c.want, c.name);
  }
});

test('editing the next slot re-arms the preload for the new next entry, other edits do not', () => {
  const p = playing(['a', 'b', 'c', 'd', 'e', 'f']);
  p.run('removeFromQueue(5);');
  assert.deepEqual(p.calls.filter((c) => c[0] === 'preload'), []);
  p.run('removeFromQueue(1);');
  assert.deepEqual(p.calls.filter((c) => c[0] === 'preload'), [['preload', 'c']]);
  p.run('moveInQueue(3, 1);');
  assert.deepEqual(p.state().queue, ['a', 'e', 'c', 'd']);
  assert.deepEqual(p.calls.filter((c) => c[0] === 'preload').at(-1), ['preload', 'e']);
  p.run('moveInQueue(3, 2);');
  assert.equal(p.calls.filter((c) => c[0] === 'preload').length, 2);
});

test('advancing wraps onto a rebuilt queue', async (t) => {
  await t.test('shuffled wrap swaps the first two when the just-played track would repeat', () => {
    const p = createPlayer();
    p.ctx.fixture = segTracks;
    // Math.random 0.999... keeps the order: Fisher-Yates with j = i swaps nothing.
    p.run(`
      Math.random = () => 0.9999;
      currentSegment = { id: 'seg', tracks: fixture.slice() };
      queue = [fixture[0]];
      queueIndex = 0;
      currentTrack = fixture[0];
      _manualQueueEnd = 0;
    `);
    const next = p.run('advanceIndex()');
    assert.equal(next.uuid, 'b');
    assert.deepEqual(p.state().queue, ['b', 'a', 'c', 'd', 'e', 'f']);
    assert.equal(p.state().queueIndex, 0);
    assert.equal(p.state().end, -1);
  });

  await t.test('ordered wrap restarts from the top without a swap', () => {
    const p = playing(['a', 'b', 'c'], 2, { run: 2 });
    p.run('_orderedMode = true; currentSegment.tracks = queue.slice();');
    assert.equal(p.run('advanceIndex()').uuid, 'a');
    assert.deepEqual(p.state(), { queue: ['a', 'b', 'c'], queueIndex: 0, end: -1, current: 'c', ticket: 0 });
  });

  await t.test('a one-track segment replays its track', () => {
    const p = playing(['solo'], 0);
    assert.equal(p.run('advanceIndex()').uuid, 'solo');
  });

  await t.test('a segment whose tracks all disappeared yields nothing', () => {
    const p = playing(['a'], 0);
    p.run('currentSegment.tracks = [];');
    assert.equal(p.run('advanceIndex()'), undefined);
  });
});

test('fisherYates shuffles a copy and keeps every element', () => {
  const p = createPlayer();
  const out = JSON.parse(p.run(`
    const src = [1, 2, 3, 4, 5, 6, 7, 8];
    const seen = new Set();
    for (let i = 0; i < 200; i++) seen.add(fisherYates(src).join(','));
    JSON.stringify({ src, sorted: fisherYates(src).sort(), variants: seen.size })
  `));
  assert.deepEqual(out.src, [1, 2, 3, 4, 5, 6, 7, 8]);
  assert.deepEqual(out.sorted, [1, 2, 3, 4, 5, 6, 7, 8]);
  assert.ok(out.variants > 100, 'shuffles vary');
});

test('playlist shuffle: override, settings default, unreadable storage', () => {
  const p = createPlayer();
  assert.equal(p.run(`getPlaylistShuffle('Mix')`), true);
  p.run(`_playlistShuffleDefault = false`);
  assert.equal(p.run(`getPlaylistShuffle('Mix')`), false);
  p.run(`setPlaylistShuffle('Mix', 1)`);
  assert.equal(p.store.get('vlq_pl_shuffle'), '{"Mix":true}');
  assert.equal(p.run(`getPlaylistShuffle('Mix')`), true);
  p.store.set('vlq_pl_shuffle', '{broken');
  assert.equal(p.run(`getPlaylistShuffle('Mix')`), false);
  p.store.set('vlq_pl_shuffle', '{"Mix":"yes"}');
  assert.equal(p.run(`getPlaylistShuffle('Mix')`), false);
});

test('tickets: a superseded selection neither plays nor shows its error', async (t) => {
  await t.test('a jump made while Next waits for its URL cancels the Next', async () => {
    const p = playing(['a', 'b', 'c', 'd']);
    const held = deferred();
    p.ctx.pendingUrls.set('b', held);
    const advance = p.run('doAdvance(false)');
    await p.run('jumpTo(3)');
    held.resolve('http://svc/api/submit/library/audio/b?sig=late');
    await advance;
    const plays = p.calls.filter((c) => c[0] === 'play').map((c) => c[1]);
    assert.deepEqual(plays, ['http://svc/api/submit/library/audio/d?sig=x']);
    assert.equal(p.state().queueIndex, 3);
    assert.equal(p.state().current, 'd');
  });

  await t.test('a seek while Next waits for its URL cancels the Next; a stale error is silent', async () => {
    const p = playing(['a', 'b', 'c']);
    const held = deferred();
    p.ctx.pendingUrls.set('b', held);
    const advance = p.run('doAdvance(false)');
    p.run('_playSelection += 1');  // what the engine's seek-start callback does
    held.reject(Object.assign(new Error('Music could not be loaded. Check your connection and try again.'), { status: 0 }));
    await advance;
    assert.deepEqual(p.calls.filter((c) => c[0] === 'play' || c[0] === 'error'), []);
    assert.equal(p.state().queueIndex, 0);
  });

  await t.test('two quick segment starts: only the second plays', async () => {
    const p = createPlayer();
    p.ctx.fixture = { one: [T('s1')], two: [T('s2')] };
    const held = deferred();
    p.ctx.pendingUrls.set('s1', held);
    const first = p.run(`startSegment({ id: 'one', name: 'One', tracks: fixture.one })`);
    const second = await p.run(`startSegment({ id: 'two', name: 'Two', tracks: fixture.two })`);
    held.resolve('http://svc/api/submit/library/audio/s1?sig=late');
    assert.equal(await first, false);
    assert.equal(second, true);
    assert.deepEqual(p.calls.filter((c) => c[0] === 'play').map((c) => c[1]),
      ['http://svc/api/submit/library/audio/s2?sig=x']);
    assert.equal(p.run('currentSegment.id'), 'two');
  });

  await t.test('an edit that moves the chosen slot during the wait drops the advance', async () => {
    const p = playing(['a', 'b', 'c']);
    const held = deferred();
    p.ctx.pendingUrls.set('b', held);
    const advance = p.run('doAdvance(false)');
    p.run('removeFromQueue(1)');
    held.resolve('http://svc/api/submit/library/audio/b?sig=x');
    await advance;
    assert.deepEqual(p.calls.filter((c) => c[0] === 'play'), []);
    assert.deepEqual(p.state().queue, ['a', 'c']);
    assert.equal(p.state().queueIndex, 0);
  });
});

test('advance: refusals, failures and the hidden segment hand-over', async (t) => {
  await t.test('a track that can never be signed is skipped after a definite refusal', async () => {
    const p = playing(['a', 'b', 'c']);
    const gone = deferred();
    gone.reject(Object.assign(new Error('This song is no longer in the library. Refresh the library and try again.'),
      { refused: true }));
    gone.promise.catch(() => {});
    p.ctx.pendingUrls.set('b', gone);
    await p.run('doAdvance(false)');
    assert.deepEqual(p.calls.filter((c) => c[0] === 'play').map((c) => c[1]),
      ['http://svc/api/submit/library/audio/c?sig=x']);
    assert.equal(p.state().queueIndex, 2);
    assert.deepEqual(p.calls.filter((c) => c[0] === 'error'), []);
  });

  await t.test('a network failure shows its message and consumes nothing', async () => {
    const p = playing(['a', 'b', 'c'], 0, { run: 1 });
    const down = deferred();
    down.reject(Object.assign(new Error('Music could not be loaded. Check your connection and try again.'), { status: 0 }));
    down.promise.catch(() => {});
    p.ctx.pendingUrls.set('b', down);
    await p.run('doAdvance(true)');
    assert.deepEqual(p.calls.filter((c) => c[0] === 'error'),
      [['error', 'Music could not be loaded. Check your connection and try again.']]);
    assert.deepEqual(p.state(), { queue: ['a', 'b', 'c'], queueIndex: 0, end: 1, current: 'a', ticket: 1 });
  });

  await t.test('a sign-in network failure (no status) is transient: one renewal, nothing skipped', async () => {
    const p = playing(['a', 'b', 'c', 'd'], 0);
    p.ctx.resolvePlayUrl = (track) => {
      p.calls.push(['resolve', track.uuid]);
      return Promise.reject(Object.assign(new Error('Could not reach the server.'), { network: true }));
    };
    await p.run('doAdvance(false)');
    assert.deepEqual(p.calls.filter((c) => c[0] === 'resolve'), [['resolve', 'b']]);
    assert.deepEqual(p.calls.filter((c) => c[0] === 'error'), [['error', 'Could not reach the server.']]);
    assert.deepEqual(p.calls.filter((c) => c[0] === 'play'), []);
    assert.deepEqual(p.state(), { queue: ['a', 'b', 'c', 'd'], queueIndex: 0, end: -1, current: 'a', ticket: 1 });
  });

  await t.test('at the end of a track an entry that cannot be signed stops the player on it', async () => {
    const p = playing(['a', 'b', 'c'], 0, { run: 1 });
    p.run('engine.isPlaying = false');  // the track has ended
    p.ctx.resolvePlayUrl = (track) => {
      p.calls.push(['resolve', track.uuid]);
      return Promise.reject(Object.assign(new Error('Could not reach the server.'), { network: true }));
    };
    await p.run('doAdvance(false)');
    assert.deepEqual(p.calls.filter((c) => c[0] === 'error'), [['error', 'Could not reach the server.']]);
    assert.deepEqual(p.calls.filter((c) => c[0] === 'play' || c[0] === 'stop'), [['stop']], 'nothing started; the engine told to stop');
    const st = p.state();
    assert.deepEqual({ queue: st.queue, queueIndex: st.queueIndex, end: st.end, current: st.current },
      { queue: ['a', 'b', 'c'], queueIndex: 1, end: 1, current: 'b' });
    assert.deepEqual(JSON.parse(p.run('JSON.stringify({ isPlaying, isPaused, failed: _playStartFailed })')),
      { isPlaying: false, isPaused: true, failed: true }, 'stopped on the entry; Play starts it');
  });

  await t.test('when every track is refused the advance gives up with the message', async () => {
    const p = playing(['a', 'b'], 0);
    p.ctx.resolvePlayUrl = () => Promise.reject(Object.assign(new Error('refused'), { status: 403 }));
    await p.run('doAdvance(false)');
    assert.deepEqual(p.calls.filter((c) => c[0] === 'error'), [['error', 'refused']]);
    assert.deepEqual(p.calls.filter((c) => c[0] === 'play'), []);
  });

  await t.test('crossfade advance stages the title and preloads after the fade', async () => {
    const p = playing(['a', 'b', 'c']);
    p.run('engine.crossfadeDuration = 0');
    await p.run('doAdvance(true)');
    assert.equal(p.run('_pendingTitleTrack.uuid'), 'b');
    assert.equal(p.state().current, 'a', 'the title flips only when the engine reports the new track');
    assert.deepEqual(p.calls.find((c) => c[0] === 'crossfadeTo'),
      ['crossfadeTo', 'http://svc/api/submit/library/audio/b?sig=x', 200, 1]);
    await new Promise((r) => setTimeout(r, 1100));
    assert.deepEqual(p.calls.filter((c) => c[0] === 'preload').at(-1), ['preload', 'c']);
  });

  await t.test('a hidden segment that runs out hands over to Live Radio instead of looping', async () => {
    const p = playing(['a', 'b'], 1, { segment: { hidden: true, name: 'Late Night' } });
    p.ctx.startLiveRadio = async () => { p.calls.push(['live']); };
    await p.run('doAdvance(false)');
    assert.deepEqual(p.calls.filter((c) => ['live', 'toast', 'log', 'play'].includes(c[0])), [
      ['log', '[VLQLibrary] "Late Night" finished - handing over to Live Radio'],
      ['toast', '"Late Night" finished — switching to Live Radio'],
      ['live'],
    ]);
  });
});

test('segment start: start file, empty filter result, shuffle choice', async (t) => {
  await t.test('startFile on a shuffled start moves that track to the front', async () => {
    const p = createPlayer();
    p.ctx.fixture = segTracks;
    assert.equal(await p.run(`startSegment({ id: 's', name: 'S', tracks: fixture }, { startFile: 'Seg/Genre/d.mp3' })`), true);
    assert.equal(p.state().queue[0], 'd');
    assert.equal(p.state().queueIndex, 0);
    assert.equal(p.run('_orderedMode'), false);
  });

  await t.test('startFile on an ordered start begins at its position', async () => {
    const p = createPlayer();
    p.ctx.fixture = segTracks;
    await p.run(`startSegment({ id: 's', name: 'S', tracks: fixture }, { shuffle: false, startFile: 'Seg/Genre/c.mp3' })`);
    assert.deepEqual(p.state().queue, ['a', 'b', 'c', 'd', 'e', 'f']);
    assert.equal(p.state().queueIndex, 2);
    assert.equal(p.run('_orderedMode'), true);
  });

  await t.test('nothing left after the filters: the toast and no start', async () => {
    const p = createPlayer();
    p.ctx.fixture = segTracks;
    p.ctx.filterReason = () => 'Filtered';
    assert.equal(await p.run(`startSegment({ id: 's', name: 'S', tracks: fixture })`), false);
    assert.deepEqual(p.calls.filter((c) => c[0] === 'toast'),
      [['toast', 'No songs match these filters. Review your filters or choose another segment.']]);
    assert.deepEqual(p.calls.filter((c) => c[0] === 'play'), []);
  });

  await t.test('switching while playing fades out, plays, and fades back in', async () => {
    const p = playing(['a', 'b']);
    p.run('isPlaying = true;');
    p.ctx.fixture = segTracks;
    await p.run(`startSegment({ id: 'other', name: 'Other', tracks: fixture })`);
    const order = p.calls.filter((c) => ['fadeOut', 'play', 'fadeIn'].includes(c[0])).map((c) => c[0]);
    assert.deepEqual(order, ['fadeOut', 'play', 'fadeIn']);
  });
});

test('queueing a playlist while nothing plays starts it instead', async () => {
  const p = createPlayer();
  p.ctx.fixture = segTracks.slice(0, 2);
  p.run(`queuePlaylist('Mine', fixture)`);
  await new Promise((r) => setImmediate(r));
  await new Promise((r) => setImmediate(r));
  assert.equal(p.run('currentSegment && currentSegment.id'), 'pl-mine');
  assert.equal(p.run('currentSegment.isPlaylist'), true);

  p.ctx.more = [T('m1')];
  p.run(`queuePlaylist('More  Songs', more)`);
  assert.deepEqual(p.calls.filter((c) => c[0] === 'toast').at(-1), ['toast', '"More  Songs" added to queue — 1 track']);
  assert.equal(p.state().queue.at(-1), 'm1', 'in a playlist context queued tracks go to the end');
});
