'use strict';
// The player page in headless Chromium when starts fail or collide: a crossfade whose incoming
// track cannot start, a catalogue re-check during a fade-out, a start the engine refuses, a
// service that went away, and the Up Next rows that enter.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPlayer, waitFor, watchFor, commands } = require('../harness');

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const track = (n, seg) => ({
  uuid: uuid(n), file: `${seg}/Synth/Artist ${n} - Song ${n}.mp3`, title: `Song ${n}`,
  artist: `Artist ${n}`, genre: 'Synth', duration: 200,
});
const CATALOG = {
  visibilityVersion: 1,
  segments: [
    { id: 'neon-drift', name: 'Neon Drift', tracks: [1, 2, 3, 4].map((n) => track(n, 'Neon Drift')) },
    { id: 'lofi-lounge', name: 'Lo-Fi Lounge', tracks: [5, 6].map((n) => track(n, 'Lo-Fi Lounge')) },
  ],
};
const titleOf = (id) => 'Song ' + Number(id.slice(-4));

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

// Plays the first card and answers like the engine: `audio-playing` for the started track.
async function playing(page) {
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card').length >= 2, null, 'cards');
  await page.click('#segment-cards .seg-card[data-id="neon-drift"]');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play'), null, 'audio_play');
  await page.evaluate(() => window.__fire('audio-playing', null));
  return page.evaluate(() => ({ url: engine._currentTrackUrl, index: queueIndex, queue: queue.map((t) => t.uuid) }));
}

const progress = (page, pos, dur = 200) => page.evaluate(([p, d]) => {
  window.__fire('audio-progress', { track_id: engine._currentTrackUrl, pos: p, dur: d });
}, [pos, dur]);

const mark = (page) => page.evaluate(() => window.__calls.length);
const callsSince = (page, n, cmd) => page.evaluate(([from, c]) => window.__calls.slice(from).filter((x) => x.cmd === c), [n, cmd]);

// What the four places that show the play state say: the Play button, the Up Next row, the
// overlay hub (last set_now_playing / set_play_state; `overlayAtOnce`: that track is shown at once
// rather than when its sound starts) and the media controls (last smtc events).
function shownState(page) {
  return page.evaluate(() => {
    const last = (cmd) => window.__calls.filter((c) => c.cmd === cmd).at(-1) || { args: {} };
    const row = document.querySelector('#queue-list .q-item.current .q-title');
    return {
      button: document.getElementById('btn-play').classList.contains('paused') ? 'playing' : 'stopped',
      bars: document.body.classList.contains('audio-paused') ? 'still' : 'moving',
      title: document.getElementById('np-title').textContent,
      row: row ? row.textContent : null,
      overlayTitle: (last('set_now_playing').args.track || {}).title,
      overlayAtOnce: last('set_now_playing').args.stopped === true,
      overlayPlaying: last('set_play_state').args.playing,
      mediaTitle: last('emit:smtc-track-update').args.title,
      mediaState: last('emit:smtc-play-state').args.state,
    };
  });
}

test('a crossfade whose incoming track cannot start keeps the outgoing one playing; its end advances', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  await page.evaluate(() => window.vlqApplyAudioSettings({ crossfade_duration: 1 }));
  const start = await playing(page);
  const outgoing = titleOf(start.queue[0]);
  await progress(page, 198.8);
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_crossfade_to'), null, 'crossfade');
  const [xfade] = await commands(page, 'audio_crossfade_to');
  await page.evaluate((u) => window.__fire('audio-error', { track_id: u, message: 'HTTP 404', stage: 'crossfade' }), xfade.args.url);

  assert.deepEqual(await page.evaluate(() => ({ isPlaying, isPaused, staged: _pendingTitleTrack, index: queueIndex })),
    { isPlaying: true, isPaused: false, staged: null, index: start.index });
  const shown = await shownState(page);
  assert.deepEqual({ ...shown, overlayPlaying: undefined, mediaState: undefined }, {
    button: 'playing', bars: 'moving', title: outgoing, row: outgoing,
    overlayTitle: outgoing, overlayAtOnce: false, overlayPlaying: undefined, mediaTitle: outgoing, mediaState: undefined,
  });
  assert.notEqual(shown.overlayPlaying, false, 'the overlay is not told that playback stopped');

  // The outgoing track's progress still reaches the scrubber, and its end advances as usual.
  // (Read as the event lands: from then on the scrubber carries the time forward on the clock.)
  assert.equal(await page.evaluate(() => {
    window.__fire('audio-progress', { track_id: engine._currentTrackUrl, pos: 199.5, dur: 200 });
    return document.getElementById('time-cur').textContent;
  }), '3:19');
  const before = await mark(page);
  await page.evaluate(() => window.__fire('audio-ended', null));
  await waitFor(page, (n) => window.__calls.slice(n).some((c) => c.cmd === 'audio_play'), before, 'advance at the end');
  const [next] = await callsSince(page, before, 'audio_play');
  assert.ok(next.args.url.includes(start.queue[1]), 'the entry after the sounding track');
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('a catalogue re-check during the fade-out of a segment switch or Previous still ends in sound', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  await playing(page);
  await progress(page, 10);
  // Every fade-out from now on lands a catalogue re-check while the fade runs.
  await page.evaluate(() => {
    const fade = engine.softFadeOut.bind(engine);
    engine.softFadeOut = (d) => {
      fade(d);
      _catalogKey = null;  // the re-check finds a change
      refreshVisibility(true);
    };
  });

  let before = await mark(page);
  await page.click('#segment-list .seg-item[data-id="lofi-lounge"]');
  await waitFor(page, (n) => window.__calls.slice(n).some((c) => c.cmd === 'audio_soft_fade_in'), before, 'switch fades in');
  let [play] = await callsSince(page, before, 'audio_play');
  assert.ok(play, 'the new segment starts');
  const lofi = await page.evaluate(() => ({ seg: currentSegment.id, current: currentTrack.uuid, isPlaying }));
  assert.equal(lofi.seg, 'lofi-lounge');
  assert.ok(play.args.url.includes(lofi.current));
  assert.equal(lofi.isPlaying, true);

  await page.evaluate(() => window.__fire('audio-playing', null));
  before = await mark(page);
  await page.click('#btn-prev');
  await waitFor(page, (n) => window.__calls.slice(n).some((c) => c.cmd === 'audio_soft_fade_in'), before, 'previous fades in');
  [play] = await callsSince(page, before, 'audio_play');
  assert.ok(play && play.args.url.includes(lofi.current), 'Previous restarts the entry');
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('a start the engine refuses shows one stopped entry everywhere, with the reason', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  const start = await playing(page);
  await progress(page, 10);
  // The engine answers the next start with a connection failure before the command returns.
  await page.evaluate(() => {
    const invoke = window.__VLQ__.core.invoke;
    window.__VLQ__.core.invoke = (cmd, args) => {
      const answer = invoke(cmd, args);
      if (cmd === 'audio_play') {
        window.__fire('audio-error', { track_id: args.url, message: "Couldn't connect to server", stage: 'play' });
      }
      return answer;
    };
  });
  const before = await mark(page);
  const notice = await watchFor(page, () => !!document.querySelector('#toast.show'), null, 'notice');
  await page.click('#btn-next');
  await notice();
  await page.waitForTimeout(300);  // past the fade-in a finished Next would send
  const failed = titleOf(start.queue[1]);
  assert.deepEqual(await shownState(page), {
    button: 'stopped', bars: 'still', title: failed, row: failed,
    overlayTitle: failed, overlayAtOnce: true, overlayPlaying: false, mediaTitle: failed, mediaState: 'paused',
  });
  assert.equal(await page.evaluate(() => isPlaying), false);
  assert.equal(await page.textContent('#toast'), 'Cannot reach the music service. Check your connection and try again.');
  assert.deepEqual(await callsSince(page, before, 'audio_soft_fade_in'), []);
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('Next while the service is unreachable: one renewal attempt, nothing consumed, the reason shown', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  // Signed URLs live just over the minute the page requires, so a second later every play renews.
  page.__service.linkLifetimeMs = 61000;
  const start = await playing(page);
  await progress(page, 10);
  await page.waitForTimeout(1100);
  page.__service.down = true;
  const requestsBefore = page.__service.requests;
  const before = await mark(page);
  const notice = await watchFor(page, () => !!document.querySelector('#toast.show'), null, 'notice');
  await page.click('#btn-next');
  await notice();
  assert.equal(await page.textContent('#toast'), 'Cannot reach the music service. Check your connection and try again.');
  await page.waitForTimeout(300);
  assert.deepEqual(await page.evaluate(() => ({ index: queueIndex, current: currentTrack.uuid, isPlaying })),
    { index: start.index, current: start.queue[start.index], isPlaying: true });
  assert.deepEqual(await callsSince(page, before, 'audio_play'), []);
  assert.equal(page.__service.requests - requestsBefore, 1, 'one renewal request for one press');
  const shown = await shownState(page);
  assert.equal(shown.button, 'playing');
  assert.equal(shown.row, titleOf(start.queue[start.index]));
  await page.close();
});

test('Up Next rows that were not shown before play their entrance; redrawn rows do not', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  await playing(page);
  const rows = () => page.evaluate(() => [...document.querySelectorAll('#queue-list .q-item')].map((r) =>
    [r.querySelector('.q-title').textContent, r.classList.contains('q-new')]));
  const first = await rows();
  assert.ok(first.length >= 4 && first.every(([, isNew]) => isNew), 'the first rows enter');
  await page.evaluate(() => renderQueue());
  assert.ok((await rows()).every(([, isNew]) => !isNew), 'a redraw replays nothing');
  await page.evaluate(() => { insertManualRun([Object.assign({}, queue[2], { title: 'Queued by hand' })]); renderQueue(); });
  const after = await rows();
  assert.deepEqual(after.filter(([, isNew]) => isNew).map(([title]) => title), ['Queued by hand']);
  await page.close();
});
