'use strict';
// The overlay, remote-control and media-key bridge in headless Chromium: what the page pushes
// to the hub and the media controls, and what each ctrl-… and smtc-… event does to the player.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPlayer, waitFor, watchFor, commands } = require('../harness');

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const track = (n, seg, extra = {}) => ({
  uuid: uuid(n), file: `${seg}/Synth/Artist ${n} - Song ${n}.mp3`, title: `Song ${n}`,
  artist: `Artist ${n}`, genre: 'Synth', duration: 200, ...extra,
});
const CATALOG = {
  visibilityVersion: 1,
  segments: [
    { id: 'neon-drive', name: 'Neon Drive', tracks: [1, 2, 3].map((n) => track(n, 'Neon Drive')) },
    { id: 'night-shift', name: 'Night Shift', tracks: [4, 5].map((n) => track(n, 'Night Shift', { genre: 'Darkwave' })) },
    { id: 'backroom', name: 'Backroom', hidden: true, tracks: [6].map((n) => track(n, 'Backroom', { title: 'Secret Door' })) },
    { id: 'frost', name: 'Frost', season: 'winter', seasonActive: true,
      tracks: [7].map((n) => track(n, 'Frost', { title: 'Snow Tune', seasonal: true, seasonalReleased: true })) },
  ],
};

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

const calls = (page) => page.evaluate(() => window.__calls.map((c) => ({ cmd: c.cmd, args: c.args })));
const clearCalls = (page) => page.evaluate(() => { window.__calls.length = 0; });
const fire = (page, name, payload) => page.evaluate(([n, p]) => window.__fire(n, p), [name, payload]);
const toastText = (page) => page.evaluate(() => {
  const t = document.getElementById('toast');
  return t && t.classList.contains('show') ? t.textContent : null;
});

async function openReady(opts = {}) {
  const page = await openPlayer(browser.context, { catalog: CATALOG, ...opts });
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card').length >= 3, null, 'cards');
  return page;
}

async function playSegment(page, id) {
  await clearCalls(page);
  await page.click(`#segment-cards .seg-card[data-id="${id}"]`);
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play'), null, 'audio_play');
  await waitFor(page, () => !document.getElementById('btn-play').disabled, null, 'transport enabled');
}

test('start-up registers every remote and media-key listener, pushes the volume and the control store', async () => {
  const page = await openReady();
  const vol = await commands(page, 'push_volume_state');
  assert.ok(vol.length >= 1, 'volume pushed at start');
  assert.deepEqual(vol[vol.length - 1].args, { volume: 0.3, muted: false });

  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'set_control_query_state'), null, 'control store');
  const stores = await commands(page, 'set_control_query_state');
  const { state } = stores[stores.length - 1].args;
  // Searchable tracks of every segment, hidden ones included; the seasonal track only when the
  // listener includes seasonal songs.
  assert.deepEqual(state.catalog.map((e) => e.uuid), [1, 2, 3, 4, 5, 6].map(uuid));
  assert.deepEqual(state.catalog[3], { title: 'Song 4', artist: 'Artist 4', genre: 'Darkwave', uuid: uuid(4), segment: 'Night Shift' });
  // The names of the segments with a card, in card order: not the hidden one.
  const cards = await page.evaluate(() => Array.from(document.querySelectorAll('#segment-cards .seg-card:not(.seg-card-live):not(.seg-card-custom)'),
    (c) => c.dataset.id));
  assert.deepEqual(cards, ['frost', 'neon-drive', 'night-shift']);
  assert.deepEqual(state.segments, ['Frost', 'Neon Drive', 'Night Shift']);
  assert.deepEqual(state.playlists, ['Liked Songs']);
  assert.deepEqual(state.queue, []);
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('a segment start pushes the track with the segment palette, then the media track; pause and resume push the play state', async () => {
  const page = await openReady();
  await playSegment(page, 'night-shift');
  const seq = (await calls(page)).filter((c) => ['set_now_playing', 'emit:smtc-track-update', 'set_play_state', 'emit:smtc-play-state'].includes(c.cmd));
  assert.equal(seq[0].cmd, 'set_now_playing');
  assert.equal(seq[1].cmd, 'emit:smtc-track-update');
  const sent = seq[0].args.track;
  // Night Shift is the second catalogue segment: the second palette entry.
  assert.deepEqual(sent.segment, { bg: '#2d1400', fg: '#ff6e1f', icon: 'bolt' });
  assert.equal(sent.genre, 'Darkwave');
  assert.equal(sent.duration, 200);
  assert.deepEqual(seq[1].args, { title: sent.title, artist: sent.artist, genre: 'Darkwave', duration: 200 });
  // The player's own start sends no play state: the hub learns it from the engine.
  assert.ok(!seq.some((c) => c.cmd === 'set_play_state' || c.cmd === 'emit:smtc-play-state'));

  // Up Next was drawn: the store carries the queue from the playing track on.
  const stores = await commands(page, 'set_control_query_state');
  const queue = stores[stores.length - 1].args.state.queue;
  assert.equal(queue.length, 2);
  assert.equal(queue[0].title, sent.title);
  assert.deepEqual(Object.keys(queue[0]), ['title', 'artist', 'genre']);

  await clearCalls(page);
  await fire(page, 'ctrl-pause');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'set_play_state'), null, 'pause pushed');
  assert.deepEqual((await commands(page, 'set_play_state'))[0].args, { playing: false });
  assert.deepEqual((await commands(page, 'emit:smtc-play-state'))[0].args, { state: 'paused' });
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_pause'), null, 'engine paused after the fade');

  // A second pause does nothing; a media-key play resumes.
  await clearCalls(page);
  await fire(page, 'ctrl-pause');
  await fire(page, 'smtc-play');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'set_play_state'), null, 'resume pushed');
  const states = await commands(page, 'set_play_state');
  assert.deepEqual(states.map((c) => c.args.playing), [true]);
  assert.ok((await commands(page, 'audio_resume')).length === 1);
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('play, pause, stop and toggle from the remote and the media keys follow the play state', async () => {
  const page = await openReady();
  await playSegment(page, 'neon-drive');
  const cases = [
    // [event, playing before, playing after]
    ['ctrl-play', true, true],
    ['smtc-pause', true, false],
    ['smtc-pause', false, false],
    ['ctrl-toggle-play', false, true],
    ['smtc-stop', true, false],
    ['ctrl-play', false, true],
    ['ctrl-toggle-play', true, false],
    ['smtc-play', false, true],
  ];
  for (const [event, before, after] of cases) {
    assert.equal(await page.evaluate(() => isPlaying), before, `${event}: state before`);
    await fire(page, event);
    await waitFor(page, (want) => isPlaying === want && document.getElementById('btn-play').classList.contains('paused') === want,
      after, `${event} leaves playing=${after}`);
  }
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('next and previous from the remote and the media keys move through the queue like the buttons', async () => {
  const page = await openReady();
  await playSegment(page, 'neon-drive');
  for (const [event, index] of [['ctrl-next', 1], ['smtc-next', 2], ['smtc-previous', 1], ['ctrl-previous', 0]]) {
    await fire(page, event);
    await waitFor(page, (want) => queueIndex === want, index, `${event} moves to ${index}`);
  }
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('before the first start the remote transport does nothing, since the buttons are disabled', async () => {
  const page = await openReady();
  await clearCalls(page);
  for (const e of ['ctrl-play', 'ctrl-toggle-play', 'ctrl-next', 'ctrl-previous', 'smtc-play', 'smtc-next']) await fire(page, e);
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  const cmds = (await calls(page)).map((c) => c.cmd).filter((c) => c.startsWith('audio_') || c === 'set_play_state');
  assert.deepEqual(cmds, []);
  await page.close();
});

test('mute, unmute and toggle are idempotent where asked; the volume events set and adjust the level', async () => {
  const page = await openReady();
  const muted = () => page.evaluate(() => ({ muted: isMuted, cls: document.getElementById('btn-mute').classList.contains('muted') }));
  const steps = [
    // [event, muted after]; the second mute and the second unmute do nothing
    ['ctrl-mute', true], ['ctrl-mute', true], ['ctrl-unmute', false], ['ctrl-unmute', false],
    ['ctrl-toggle-mute', true], ['ctrl-toggle-mute', false],
  ];
  for (const [event, after] of steps) {
    await fire(page, event);
    assert.deepEqual(await muted(), { muted: after, cls: after }, event);
    await waitFor(page, () => _volRamp === null, null, `${event}: mute ramp done`);
  }
  assert.ok(Math.abs(await page.evaluate(() => engine.volume) - 0.3) < 1e-9, 'unmute restores the volume');

  const level = () => page.evaluate(() => ({ v: engine.volume, muted: isMuted, label: document.getElementById('vol-label').textContent,
    slider: document.getElementById('vol-slider').value }));
  const cases = [
    // [event, payload, volume after, muted after]
    ['ctrl-volume', 0.42, 0.42, false],
    ['ctrl-volume-adjust', 0.05, 0.47, false],
    ['ctrl-volume-adjust', 1, 1, false],
    ['ctrl-volume', 0.03, 0.03, false],
    ['ctrl-volume-adjust', -0.05, 0, true],
    ['ctrl-volume-adjust', 'x', 0, true],
    ['ctrl-volume', 0.5, 0.5, false],
    ['ctrl-volume', null, 0, true],
  ];
  for (const [event, payload, v, isMutedAfter] of cases) {
    await clearCalls(page);
    await fire(page, event, payload);
    const got = await level();
    assert.ok(Math.abs(got.v - v) < 1e-9, `${event} ${payload}: volume ${got.v}, want ${v}`);
    assert.equal(got.muted, isMutedAfter, `${event} ${payload}: muted`);
    assert.equal(got.slider, String(Math.round(v * 100)));
    const pushed = await commands(page, 'push_volume_state');
    assert.ok(pushed.length >= 1, `${event} pushes the volume`);
    assert.deepEqual(pushed[pushed.length - 1].args, { volume: got.v, muted: isMutedAfter });
  }
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('play-segment, play-track and play-playlist find their target by name or id, else show a notice', async () => {
  const page = await openReady();
  const playingSegment = () => page.evaluate(() => (currentSegment ? currentSegment.id : null));

  await fire(page, 'ctrl-play-segment', { name: '  nIGHT sHIFT ' });
  await waitFor(page, () => currentSegment && currentSegment.id === 'night-shift' && isPlaying, null, 'segment by name');

  // A hidden segment can be started by name.
  await fire(page, 'ctrl-play-segment', { name: 'backroom' });
  await waitFor(page, () => currentSegment && currentSegment.id === 'backroom', null, 'hidden segment by name');

  const toast = await watchFor(page, () => document.getElementById('toast')?.classList.contains('show'), null, 'toast');
  await fire(page, 'ctrl-play-segment', { name: ' Nowhere ' });
  await toast();
  assert.equal(await toastText(page), 'No segment named " Nowhere "');
  assert.equal(await playingSegment(), 'backroom');

  // By uuid, then by a query on title, artist or genre.
  await fire(page, 'ctrl-play-track', { uuid: uuid(2), query: '' });
  await waitFor(page, (id) => currentTrack && currentTrack.uuid === id && currentSegment.id === 'neon-drive', uuid(2), 'track by uuid');
  await fire(page, 'ctrl-play-track', { uuid: '', query: '  DARKWAVE ' });
  await waitFor(page, (id) => currentTrack && currentTrack.uuid === id, uuid(4), 'track by genre');
  await fire(page, 'ctrl-play-track', { uuid: 'nope', query: 'secret' });
  await waitFor(page, (id) => currentTrack && currentTrack.uuid === id, uuid(6), 'unknown uuid falls back to the query');

  const notices = [
    [{ uuid: uuid(99), query: '' }, `No match for "${uuid(99)}"`],
    [{ uuid: '', query: 'zzz' }, 'No match for "zzz"'],
    // The seasonal track is not searchable while seasonal songs are excluded.
    [{ uuid: uuid(7), query: '' }, `No match for "${uuid(7)}"`],
  ];
  for (const [payload, text] of notices) {
    await fire(page, 'ctrl-play-track', payload);
    assert.equal(await toastText(page), text);
  }

  await fire(page, 'ctrl-play-playlist', { name: 'Road Trip' });
  assert.equal(await toastText(page), 'No playlist named "Road Trip"');
  await clearCalls(page);
  await fire(page, 'ctrl-play-playlist', { name: '  LIKED SONGS ' });
  // With nothing liked, the player's own empty-list path answers; no notice about the name.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.notEqual(await toastText(page), 'No playlist named "  LIKED SONGS "');
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('vote outside live radio shows the notice and sends nothing; like clicks the heart', async () => {
  const page = await openReady();
  await page.evaluate(() => {
    window.__hearts = 0;
    document.getElementById('action-heart').addEventListener('click', () => { window.__hearts += 1; });
  });
  await clearCalls(page);
  await fire(page, 'ctrl-vote', { dir: 'up' });
  assert.equal(await toastText(page), 'Voting is only available on Live Radio');
  await fire(page, 'ctrl-like');
  assert.equal(await page.evaluate(() => window.__hearts), 1);
  const sent = (await calls(page)).filter((c) => !c.cmd.startsWith('emit:js-console'));
  assert.deepEqual(sent, []);
  await page.close();
});

test('without a bridge nothing is registered and the pushes do nothing', async () => {
  const page = await openReady();
  const result = await page.evaluate(() => {
    const saved = window.__VLQ__;
    window.__VLQ__ = undefined;
    try {
      initRemoteControl();
      pushNowPlayingToOverlay({ title: 'x' });
      pushPlayStateToOverlay(true);
      pushControlQueryState();
      pushLiveStateToOverlay(true, null);
      return 'ok';
    } finally {
      window.__VLQ__ = saved;
    }
  });
  assert.equal(result, 'ok');
  await page.close();
});

test('live state and failed commands: pushes fill the defaults and never let an error through', async () => {
  const page = await openReady({ failCommands: ['set_live_state', 'set_now_playing', 'set_play_state'] });
  await clearCalls(page);
  await page.evaluate(() => {
    pushLiveStateToOverlay(true, { title: '', artist: null });
    pushLiveStateToOverlay(true, { title: 'On Air', artist: 'DJ', genre: 'House' });
    pushLiveStateToOverlay(false, { title: 'ignored' });
    pushNowPlayingToOverlay(null);
    pushNowPlayingToOverlay({ title: 'T' });
    pushPlayStateToOverlay(false);
  });
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  const live = (await commands(page, 'set_live_state')).map((c) => c.args);
  assert.deepEqual(live, [
    { live: true, track: { title: 'Live Radio', artist: 'Velquist', genre: 'LIVE', duration: 0, segment: null } },
    { live: true, track: { title: 'On Air', artist: 'DJ', genre: 'House', duration: 0, segment: null } },
    { live: false, track: null },
  ]);
  // No current segment: the palette is null; missing texts are empty and the duration 0.
  assert.deepEqual((await commands(page, 'set_now_playing')).map((c) => c.args.track),
    [{ title: 'T', artist: '', genre: '', duration: 0, segment: null }]);
  // The media controls show the live track as the overlays do (never the last catalogue track's
  // texts), and nothing when live mode ends.
  assert.deepEqual((await commands(page, 'emit:smtc-track-update')).map((c) => c.args), [
    { title: 'Live Radio', artist: 'Velquist', genre: 'LIVE', duration: 0 },
    { title: 'On Air', artist: 'DJ', genre: 'House', duration: 0 },
    { title: 'T', artist: '', genre: '', duration: 0 },
  ]);
  assert.deepEqual((await commands(page, 'emit:smtc-play-state')).map((c) => c.args), [{ state: 'paused' }]);
  assert.deepEqual(page.__errors, []);
  await page.close();
});
