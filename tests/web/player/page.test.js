'use strict';
// The player page in headless Chromium with a fake bridge standing in for the audio engine.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPlayer, waitFor, commands, holdClock, API } = require('../harness');

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const track = (n, seg, extra = {}) => ({
  uuid: uuid(n), file: `${seg}/Synth/Artist ${n} - Song ${n}.mp3`, title: `Song ${n}`,
  artist: `Artist ${n}`, genre: 'Synth', duration: 200, ...extra,
});
const CATALOG = {
  visibilityVersion: 1,
  segments: [
    { id: 'neon-drift', name: 'Neon Drift', tracks: [1, 2, 3, 4].map((n) => track(n, 'Neon Drift')) },
    { id: 'lofi-lounge', name: 'Lo-Fi Lounge', tracks: [5, 6].map((n) => track(n, 'Lo-Fi Lounge')) },
  ],
};

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

async function startFirstSegment(page) {
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card').length >= 2, null, 'cards');
  await page.click('#segment-cards .seg-card[data-id="neon-drift"]');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play'), null, 'audio_play');
}

test('clicking a card plays the segment with a signed URL on the API origin and its gain', async () => {
  const page = await openPlayer(browser.context, {
    catalog: CATALOG,
    levels: { count: 1, target: -14, g: Object.fromEntries([1, 2, 3, 4].map((n) => [uuid(n), -6])) },
  });
  await waitFor(page, () => window.__consoleLines.some((l) => l.text.includes('[VLQLevels]')), null, 'levels');
  await startFirstSegment(page);
  const [play] = await commands(page, 'audio_play');
  const url = new URL(play.args.url);
  assert.equal(url.origin, new URL(API).origin);
  assert.match(url.pathname, /^\/api\/submit\/library\/audio\/00000000-0000-4000-8000-00000000000[1-4]$/);
  assert.equal(play.args.durationHint, 200);
  assert.ok(Math.abs(play.args.gain - Math.pow(10, -6 / 20)) < 1e-6, `gain ${play.args.gain}`);
  assert.equal(await page.evaluate(() => document.getElementById('view-nowplaying').classList.contains('hidden')), false);
  assert.equal(await page.textContent('#np-seg-name'), 'Neon Drift');
  assert.deepEqual(page.__errors, []);
  await page.close();
});

// Plays the first card and answers like the engine: `audio-playing` for the started track.
async function playing(page) {
  await startFirstSegment(page);
  await page.evaluate(() => window.__fire('audio-playing', null));
  return page.evaluate(() => ({ url: engine._currentTrackUrl, index: queueIndex, queue: queue.map((t) => t.uuid) }));
}

const progress = (page, pos, dur = 200) => page.evaluate(([p, d]) => {
  window.__fire('audio-progress', { track_id: engine._currentTrackUrl, pos: p, dur: d });
}, [pos, dur]);

test('preload and crossfade cues fire at their thresholds and the title flips with the engine', async (t) => {
  // Between reports the cues come from the position carried forward on the page's clock: the test
  // holds that clock, so a slow step between a report and a check moves nothing (a browser of its
  // own, as the clock belongs to the whole context).
  const own = await launch();
  t.after(() => own.close());
  const page = await openPlayer(own.context, { catalog: CATALOG, beforeLoad: (p) => p.clock.install() });
  await page.evaluate(() => window.vlqApplyAudioSettings({ crossfade_duration: 1 }));
  const start = await playing(page);
  await holdClock(page);
  const next = start.queue[1];

  // A start preloads the next entry at once; the cue asks again at 25 s left and the facade
  // drops the repeat of the same URL.
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_preload_next'), null, 'preload at start');
  const [preload] = await commands(page, 'audio_preload_next');
  assert.ok(preload.args.url.includes(next), 'the next entry is preloaded');
  assert.equal(preload.args.durationHint, 200);
  await progress(page, 174);
  assert.equal(await page.evaluate(() => engine._preloadArmed), false);
  await progress(page, 175);
  assert.equal(await page.evaluate(() => engine._preloadArmed), true);
  assert.equal((await commands(page, 'audio_preload_next')).length, 1);

  await progress(page, 198.6);
  assert.equal(await page.evaluate(() => engine._crossfadeArmed), false);
  assert.deepEqual(await commands(page, 'audio_crossfade_to'), []);
  await progress(page, 198.8);
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_crossfade_to'), null, 'crossfade');
  const [xfade] = await commands(page, 'audio_crossfade_to');
  assert.ok(xfade.args.url.includes(next));
  assert.equal(xfade.args.gain, 1);
  // The title stays on the outgoing track until the engine reports the new one playing.
  assert.equal(await page.textContent('#np-title'), 'Song ' + Number(start.queue[0].slice(-4)));
  await page.evaluate(() => window.__fire('audio-playing', null));
  await waitFor(page, (n) => document.getElementById('np-title').textContent === 'Song ' + n,
    Number(next.slice(-4)), 'title flip');
  // crossfade length + 1 s after the fade started, the track after the new one is preloaded.
  const preloaded = (u) => window.__calls.filter((c) => c.cmd === 'audio_preload_next').some((c) => c.args.url.includes(u));
  await page.clock.runFor(1999);
  assert.equal(await page.evaluate(preloaded, start.queue[2]), false, 'preload before crossfade length + 1 s');
  await page.clock.runFor(1);
  await waitFor(page, preloaded, start.queue[2], 'preload after crossfade');
  const preloads = await commands(page, 'audio_preload_next');
  assert.ok(preloads.at(-1).t - xfade.t >= 1900, `preload ${preloads.at(-1).t - xfade.t} ms after the crossfade`);
  assert.ok(await page.evaluate(() => document.getElementById('xfade-badge').classList.contains('active')));
  assert.deepEqual(page.__errors, []);
  await page.close();
});

// A track whose length the service gave as none plays with the length the engine measured: the
// scrubber, its Up Next row and the crossfade cue all go by it.
test('a track without a usable length from the service shows and cues by the length the engine reports', async () => {
  for (const [what, duration] of [['missing', undefined], ['zero', 0], ['negative', -5], ['not a number', 'NaN'],
    ['null', null], ['absurd', 1e12]]) {
    const withLength = (t) => { const out = { ...t, duration }; if (duration === undefined) delete out.duration; return out; };
    const catalog = { ...CATALOG, segments: CATALOG.segments.map((s) => ({ ...s, tracks: s.tracks.map(withLength) })) };
    const page = await openPlayer(browser.context, { catalog });
    try {
      await page.evaluate(() => window.vlqApplyAudioSettings({ crossfade_duration: 1 }));
      await playing(page);
      await progress(page, 10, 180);
      await waitFor(page, () => document.querySelector('#queue-list .q-item.current .q-meta').textContent.includes('3:00'),
        null, `the Up Next row's length (${what})`);
      assert.equal(await page.textContent('#time-tot'), '3:00', `the scrubber's length (${what})`);
      await progress(page, 178.8, 180);
      await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_crossfade_to'), null, `the crossfade cue (${what})`);
      assert.deepEqual(page.__errors, [], what);
    } finally {
      await page.close();
    }
  }
});

// A pause pressed as a crossfade completes: the engine's start report crosses the pause on its
// way, and the overlays and the media controls still end up told that nothing plays.
test('a crossfade that completes while a pause is on its way leaves every surface paused', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  try {
    await page.evaluate(() => window.vlqApplyAudioSettings({ crossfade_duration: 1 }));
    await playing(page);
    await progress(page, 198.8);
    await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_crossfade_to'), null, 'crossfade');
    await page.click('#btn-play');
    await page.evaluate(() => { window.__mark = window.__calls.length; window.__fire('audio-playing', null); });
    await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_pause'), null, 'the pause after its fade');
    const told = await page.evaluate(() => {
      const after = window.__calls.slice(window.__mark);
      const last = (cmd) => after.filter((c) => c.cmd === cmd).pop();
      return [last('set_play_state') && last('set_play_state').args.playing,
        last('emit:smtc-play-state') && last('emit:smtc-play-state').args.state, isPaused];
    });
    assert.deepEqual(told, [false, 'paused', true]);
    assert.deepEqual(page.__errors, []);
  } finally {
    await page.close();
  }
});

// Unseen or compact (the compact bar shows no position), the page needs no more than one position
// report a second and asks the shell for that; shown in full it asks for every one again. The cues
// then come from the clock.
test('unseen or compact, the page asks for one position report a second and its cues still come on time', async (t) => {
  const own = await launch();
  t.after(() => own.close());
  const page = await openPlayer(own.context, { catalog: CATALOG, beforeLoad: (p) => p.clock.install() });
  await page.evaluate(() => window.vlqApplyAudioSettings({ crossfade_duration: 3 }));
  const start = await playing(page);
  const paces = async () => (await commands(page, 'plugin:event|pace')).map((c) => [c.args.event, c.args.interval]);
  const seen = (visible) => page.evaluate((v) => window.__fire('window-visibility', { visible: v }), visible);
  assert.deepEqual(await paces(), [], 'shown in full: every report, as the shell starts');
  await seen(false);
  await seen(true);
  await page.click('#btn-compact');
  await waitFor(page, () => document.body.classList.contains('compact'), null, 'compact');
  // The compact bar hides the scrubber: it is not drawn until the window returns.
  const time = () => page.textContent('#time-cur');
  const before = await time();
  await progress(page, 61);
  await seen(false);
  await seen(true);
  assert.equal(await time(), before);
  await page.click('#cb-expand');
  await waitFor(page, () => !document.body.classList.contains('compact'), null, 'normal');
  assert.equal(await time(), '1:01');
  const P = 'audio-progress';
  assert.deepEqual(await paces(), [[P, 1000], [P, 0], [P, 1000], [P, 0]]);

  // Minimised across the end of the track, a report a second, none inside the crossfade window:
  // the crossfade cue still comes 3.2-3.3 s before the end, the preload cue 24.9-25 s before.
  await seen(false);
  assert.deepEqual((await paces()).at(-1), [P, 1000]);
  await holdClock(page);
  const first = 170.45;
  await page.evaluate((pos0) => {
    const t0 = performance.now();
    window.__cues = [];
    for (const cue of ['onPreloadNeeded', 'onCrossfadeNeeded']) {
      const orig = engine[cue];
      engine[cue] = () => { window.__cues.push([cue, 200 - (pos0 + (performance.now() - t0) / 1000)]); orig(); };
    }
  }, first);
  for (let pos = first; pos < 199; pos += 1) {
    await progress(page, pos);
    await page.clock.runFor(1000);
  }
  const cues = await page.evaluate(() => window.__cues);
  assert.deepEqual(cues.map((c) => c[0]), ['onPreloadNeeded', 'onCrossfadeNeeded']);
  assert.ok(cues[0][1] <= 25 && cues[0][1] > 24.9, `preload at ${cues[0][1]} s left`);
  assert.ok(cues[1][1] <= 3.3 && cues[1][1] > 3.2, `crossfade at ${cues[1][1]} s left`);
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_crossfade_to'), null, 'crossfade');
  assert.ok((await commands(page, 'audio_crossfade_to'))[0].args.url.includes(start.queue[1]));
  assert.deepEqual(page.__errors, []);
});

test('pause, resume, Previous and Next use their fades and waits', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  const start = await playing(page);
  await progress(page, 10);

  // Pause: fade out at once, pause command after the fade plus 60 ms.
  await page.click('#btn-play');
  const [fadeOut] = await commands(page, 'audio_soft_fade_out');
  assert.equal(fadeOut.args.duration, 0.22);
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_pause'), null, 'pause command');
  const [pause] = await commands(page, 'audio_pause');
  assert.ok(pause.t - fadeOut.t >= 270, `pause sent ${pause.t - fadeOut.t} ms after the fade`);
  assert.ok(await page.evaluate(() => document.body.classList.contains('audio-paused')));

  // Resume, then pause and resume again within the fade: no second pause command.
  await page.click('#btn-play');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_soft_fade_in'), null, 'fade in');
  assert.equal((await commands(page, 'audio_soft_fade_in'))[0].args.duration, 0.28);
  // (Both presses in one turn of the page, so that a slow test machine cannot space them wider
  // than the fade.)
  await page.evaluate(() => { const b = document.getElementById('btn-play'); b.click(); b.click(); });
  await waitFor(page, () => window.__calls.filter((c) => c.cmd === 'audio_soft_fade_in').length === 2, null, 'second fade in');
  await page.waitForTimeout(400);  // past the moment a pause command would have gone out
  assert.equal((await commands(page, 'audio_pause')).length, 1);

  // Next: fade out, wait, play the next entry, fade in.
  const before = (await page.evaluate(() => window.__calls.length));
  await page.click('#btn-next');
  await waitFor(page, (n) => window.__calls.slice(n).some((c) => c.cmd === 'audio_soft_fade_in'), before, 'next fade in');
  const seq = await page.evaluate((n) => window.__calls.slice(n).filter((c) =>
    ['audio_soft_fade_out', 'audio_play', 'audio_soft_fade_in'].includes(c.cmd)), before);
  assert.deepEqual(seq.map((c) => c.cmd), ['audio_soft_fade_out', 'audio_play', 'audio_soft_fade_in']);
  assert.ok(seq[1].t - seq[0].t >= 270, 'the new track starts after the fade-out wait');
  assert.ok(seq[1].args.url.includes(start.queue[1]));
  assert.equal(await page.evaluate(() => queueIndex), 1);

  // Previous at exactly 3.0 s goes back one entry; above 3 s restarts the playing one.
  await page.evaluate(() => window.__fire('audio-playing', null));
  await progress(page, 3.0);
  let mark = await page.evaluate(() => window.__calls.length);
  await page.click('#btn-prev');
  await waitFor(page, (n) => window.__calls.slice(n).some((c) => c.cmd === 'audio_soft_fade_in'), mark, 'previous');
  let play = (await page.evaluate((n) => window.__calls.slice(n).filter((c) => c.cmd === 'audio_play'), mark))[0];
  assert.ok(play.args.url.includes(start.queue[0]));
  assert.equal(await page.evaluate(() => queueIndex), 0);

  await page.evaluate(() => window.__fire('audio-playing', null));
  await progress(page, 3.5);
  mark = await page.evaluate(() => window.__calls.length);
  await page.click('#btn-prev');
  await waitFor(page, (n) => window.__calls.slice(n).some((c) => c.cmd === 'audio_soft_fade_in'), mark, 'restart');
  play = (await page.evaluate((n) => window.__calls.slice(n).filter((c) => c.cmd === 'audio_play'), mark))[0];
  assert.ok(play.args.url.includes(start.queue[0]), 'restarts the playing entry');
  assert.deepEqual(page.__errors, []);
  await page.close();
});

// A pause pressed while a new entry is on its way (during the fade-out before it, or while the
// engine takes it) holds: the entry is loaded and the engine paused on it, every surface says
// paused, nothing fades back in, and Play resumes the new entry.
test('a pause pressed while a card, Next or Previous is starting the next entry holds', async () => {
  const routes = [
    ['a segment card, pause in its fade-out', '#segment-cards .seg-card[data-id="lofi-lounge"]', false],
    ['Next, pause in its fade-out', '#btn-next', false],
    ['Previous, pause in its fade-out', '#btn-prev', false],
    ['Next, pause while the engine takes the entry', '#btn-next', true],
  ];
  for (const [name, selector, duringStart] of routes) {
    const page = await openPlayer(browser.context, { catalog: CATALOG });
    try {
      await playing(page);
      await waitFor(page, () => isPlaying && !isPaused, null, `${name}: playing`);
      await progress(page, 1);
      // The engine's answer to the new entry's start waits for the test.
      const mark = await page.evaluate(() => { window.__bridge.hold.audio_play = true; return window.__calls.length; });
      if (duringStart) {
        await page.click(selector);
        await waitFor(page, (n) => window.__calls.slice(n).some((c) => c.cmd === 'audio_play'), mark, `${name}: the start`);
        await page.click('#btn-play');
      } else {
        // Both presses in one turn of the page: inside the fade-out on any machine.
        await page.evaluate((sel) => { document.querySelector(sel).click(); document.getElementById('btn-play').click(); }, selector);
      }
      await waitFor(page, (n) => window.__calls.slice(n).some((c) => c.cmd === 'audio_play'), mark, `${name}: the start`);
      // Past the pause's own command (its fade-out and 60 ms after the press), then the engine answers
      // the start; the page has acted on the answer by the next task.
      const [fade] = (await page.evaluate((n) => window.__calls.slice(n).filter((c) => c.cmd === 'audio_soft_fade_out'), mark)).slice(-1);
      await waitFor(page, (t) => performance.now() > t + 0.22 * 1000 + 60 + 50, fade.t, `${name}: the pause's wait`);
      await page.evaluate(() => { window.__release('audio_play'); return new Promise((r) => setTimeout(r, 0)); });
      const seen = await page.evaluate((n) => {
        const after = window.__calls.slice(n);
        const last = (cmd) => after.filter((c) => c.cmd === cmd).pop();
        const play = after.findIndex((c) => c.cmd === 'audio_play');
        const engineCmds = after.map((c) => c.cmd).filter((c) => ['audio_play', 'audio_pause', 'audio_resume'].includes(c));
        return {
          player: [isPlaying, isPaused, engine.isPlaying, document.body.classList.contains('audio-paused')],
          engineLast: engineCmds.at(-1),
          fadeInAfterStart: after.slice(play).some((c) => c.cmd === 'audio_soft_fade_in'),
          told: [last('set_play_state').args.playing, last('emit:smtc-play-state').args.state],
          // The engine has not reported the new entry's sound: the overlays show it all the same.
          shown: [last('set_now_playing').args.track.title, last('set_now_playing').args.stopped],
          page: document.getElementById('np-title').textContent,
        };
      }, mark);
      assert.deepEqual(seen, {
        player: [false, true, false, true], engineLast: 'audio_pause', fadeInAfterStart: false, told: [false, 'paused'],
        shown: [seen.page, true], page: seen.page,
      }, name);

      await page.click('#btn-play');
      await waitFor(page, () => isPlaying && !isPaused, null, `${name}: Play resumes`);
      const resumed = await page.evaluate((n) => window.__calls.slice(n).map((c) => c.cmd)
        .filter((c) => ['audio_play', 'audio_resume', 'audio_soft_fade_in'].includes(c)), mark);
      assert.deepEqual(resumed, ['audio_play', 'audio_resume', 'audio_soft_fade_in'], name);
      assert.deepEqual(page.__errors, [], name);
    } finally {
      await page.close();
    }
  }
});

test('a track the engine cannot start stops the playing state without advancing; Play tries it again', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  const start = await playing(page);
  const url = start.url;
  const before = await page.evaluate(() => window.__calls.length);
  await page.evaluate((u) => window.__fire('audio-error', { track_id: u, message: 'HTTP 404', stage: 'play' }), url);
  await waitFor(page, () => document.body.classList.contains('audio-paused'), null, 'stopped state');
  assert.equal(await page.evaluate(() => isPlaying), false);
  assert.match(await page.textContent('#toast'), /could not be loaded/);
  await page.waitForTimeout(400);
  assert.equal((await page.evaluate((n) => window.__calls.slice(n).filter((c) => c.cmd === 'audio_play'), before)).length, 0,
    'the queue does not move on');
  assert.equal(await page.evaluate(() => queueIndex), start.index);

  // Play starts the same entry again instead of resuming silence.
  await page.click('#btn-play');
  await waitFor(page, (n) => window.__calls.slice(n).some((c) => c.cmd === 'audio_play'), before, 'retry');
  const [retry] = await page.evaluate((n) => window.__calls.slice(n).filter((c) => c.cmd === 'audio_play'), before);
  assert.ok(retry.args.url.includes(start.queue[start.index]));
  assert.equal((await page.evaluate((n) => window.__calls.slice(n).filter((c) => c.cmd === 'audio_resume'), before)).length, 0);
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('the scrubber previews while dragging and seeks once on release', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  await playing(page);
  await progress(page, 20);
  const box = await page.locator('#scrub-track').boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * 0.25, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.5, y, { steps: 5 });
  await page.mouse.move(box.x + box.width * 0.75, y, { steps: 5 });
  assert.equal(await page.textContent('#time-cur'), '2:30');
  assert.deepEqual(await commands(page, 'audio_seek'), [], 'no seek while dragging');
  await progress(page, 21);  // progress during the drag does not move the bar
  assert.equal(await page.textContent('#time-cur'), '2:30');
  await page.mouse.up();
  const seeks = await commands(page, 'audio_seek');
  assert.equal(seeks.length, 1);
  assert.ok(Math.abs(seeks[0].args.pos - 150) < 2, `seek to ${seeks[0].args.pos}`);
  assert.equal(seeks[0].args.url, await page.evaluate(() => engine._currentTrackUrl));

  // Escape cancels a drag: no seek, the bar returns to the engine's position.
  await page.mouse.move(box.x + box.width * 0.1, y);
  await page.mouse.down();
  await page.keyboard.press('Escape');
  await page.mouse.up();
  assert.equal((await commands(page, 'audio_seek')).length, 1);
  await page.close();
});

test('mute ramps the volume down in 20 steps and back to the volume before', async (t) => {
  // The ramp is judged on the page's clock, held by the test: a browser of its own, as the
  // clock belongs to the whole context.
  const own = await launch();
  t.after(() => own.close());
  const page = await openPlayer(own.context, { catalog: CATALOG, beforeLoad: (p) => p.clock.install() });
  await playing(page);
  await page.locator('#vol-slider').fill('50');
  assert.equal(await page.textContent('#vol-label'), 'Volume 50%');
  await holdClock(page);
  const step = await page.evaluate(() => MUTE_RAMP_MS / MUTE_RAMP_STEPS);
  const mark = await page.evaluate(() => window.__calls.length);
  const volumes = () => page.evaluate((n) => window.__calls.slice(n).filter((c) => c.cmd === 'audio_set_volume'), mark);
  await page.click('#btn-mute');
  assert.ok(await page.evaluate(() => document.getElementById('btn-mute').classList.contains('muted')));
  // One step each interval, none early.
  for (let i = 1; i <= 20; i++) {
    await page.clock.runFor(step - 1);
    assert.equal((await volumes()).length, i - 1, `step ${i} early`);
    await page.clock.runFor(1);
    assert.equal((await volumes()).length, i, `step ${i}`);
  }
  assert.equal(await page.textContent('#vol-label'), 'Volume 0%');
  const steps = await volumes();
  assert.equal(steps.at(-1).args.volume, 0);
  for (let i = 1; i < steps.length; i++) assert.ok(steps[i].args.volume <= steps[i - 1].args.volume);
  assert.equal(steps.at(-1).t - steps[0].t, 19 * step, 'the ramp spans its 20 steps');
  await page.clock.runFor(10 * step);
  assert.equal((await volumes()).length, 20, 'nothing after the last step');

  await page.click('#btn-mute');
  await page.clock.runFor(20 * step);
  assert.equal(await page.textContent('#vol-label'), 'Volume 50%');
  const last = (await commands(page, 'audio_set_volume')).at(-1);
  assert.equal(last.args.volume, 0.5);
  assert.equal(await page.evaluate(() => isMuted), false);
  await page.close();
});

test('levelling: table gains apply, broken entries play at unity, boosts are bounded', async () => {
  const page = await openPlayer(browser.context, {
    catalog: CATALOG,
    levels: `{"count":3,"target":-14,"g":{"${uuid(1)}":1e999,"${uuid(2)}":"loud","${uuid(3)}":40,"${uuid(4)}":-3}}`,
  });
  await waitFor(page, () => window.__consoleLines.some((l) => l.text.includes('[VLQLevels] 3 track gains loaded (target -14 LUFS)')), null, 'levels');
  const gains = await page.evaluate((ids) => ids.map((id) => trackGain({ uuid: id })), [1, 2, 3, 4, 5].map(uuid));
  assert.equal(gains[0], 1);
  assert.equal(gains[1], 1);
  assert.ok(gains[2] > 1 && gains[2] <= 2.0, `a +40 dB entry is bounded, got ${gains[2]}`);
  assert.ok(Math.abs(gains[3] - Math.pow(10, -3 / 20)) < 1e-9);
  assert.equal(gains[4], 1, 'a track missing from the table plays at unity');
  await page.close();
});

test('service and manifest text is shown as text; hostile colours are refused', async () => {
  const evil = '<img src=x onerror="window.__xss=1">';
  const catalog = {
    visibilityVersion: 1,
    segments: [
      { id: 'plain', name: 'R&B <After> "Dark"', tracks: [track(1, 'Plain', { title: evil, artist: '<b>A</b>', genre: '<i>g</i>' }), track(2, 'Plain')] },
      { id: 'evil-colour', name: evil, tracks: [track(3, 'Evil')] },
    ],
  };
  const manifest = { version: 'v1', segments: [
    { id: 'evil-colour', slug: 'evil', name: evil, order: 1, v: '1', color: 'red;background:url(javascript:alert(1))', rgb: '1,2,3);color:red' },
  ] };
  const page = await openPlayer(browser.context, { catalog, manifest });
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card:not(.seg-card-custom)').length === 3, null, 'cards');
  const names = await page.$$eval('#segment-list .seg-name', (els) => els.map((e) => e.textContent));
  assert.ok(names.includes('R&B <After> "Dark"'));
  assert.ok(names.includes(evil));
  const accent = await page.$eval('.seg-card[data-id="evil-colour"]', (el) => [el.style.getPropertyValue('--accent'), el.style.getPropertyValue('--glow')]);
  assert.ok(/^#[0-9a-f]{6}$/i.test(accent[0]), `accent ${accent[0]}`);
  assert.equal(accent[1], '');
  await page.click('#segment-cards .seg-card[data-id="plain"]', { position: { x: 20, y: 20 } });
  await waitFor(page, () => document.querySelectorAll('#queue-list .q-item').length === 2, null, 'queue rows');
  const titles = await page.$$eval('#queue-list .q-title', (els) => els.map((e) => e.textContent));
  assert.ok(titles.includes(evil));
  await page.evaluate(() => jumpTo(queue.findIndex((t) => t.uuid.endsWith('1'))));
  await waitFor(page, (t) => document.getElementById('np-title').textContent === t, evil, 'hostile title shown');
  assert.equal(await page.textContent('#np-artist'), '<b>A</b>');
  assert.equal(await page.evaluate(() => document.querySelectorAll('img[onerror]').length), 0);
  assert.equal(await page.evaluate(() => ['np-title', 'np-artist', 'np-genre', 'np-seg-name']
    .reduce((n, id) => n + document.getElementById(id).children.length, 0)), 0);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  await page.close();
});

test('catalogue re-check: unchanged is a no-op, a vanished playing track stops playback', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  const start = await playing(page);
  const ticket = await page.evaluate(() => _playSelection);
  let updates = 0;
  await page.exposeFunction('__countUpdate', () => { updates++; });
  await page.evaluate(() => window.addEventListener('rararod-catalog-updated', () => window.__countUpdate()));
  await page.evaluate(() => refreshVisibility(false));
  assert.equal(await page.evaluate(() => _playSelection), ticket, 'nothing changed: no ticket');
  assert.equal(updates, 0);

  // A track that is not queued leaves the catalogue: the queue follows, playback goes on.
  const svc = page.__service;
  svc.catalog = JSON.parse(JSON.stringify(svc.catalog));
  svc.catalog.segments[1].tracks = svc.catalog.segments[1].tracks.slice(0, 1);
  await page.evaluate(() => refreshVisibility(false));
  assert.equal(await page.evaluate(() => _playSelection), ticket + 1);
  assert.equal(await page.evaluate(() => currentTrack && currentTrack.uuid), start.queue[0]);
  assert.deepEqual(await commands(page, 'audio_stop'), []);

  // The playing track disappears: stop, "Library updated", the notice, back to browse.
  svc.catalog.segments[0].tracks = svc.catalog.segments[0].tracks.filter((t) => t.uuid !== start.queue[0]);
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  await waitFor(page, () => document.getElementById('np-title').textContent === 'Library updated', null, 'stop');
  assert.equal((await commands(page, 'audio_stop')).length, 1);
  assert.equal(await page.textContent('#toast'), 'Song availability changed. Choose a song to continue.');
  assert.equal(await page.evaluate(() => [queue.length, queueIndex, currentTrack, isPlaying].join()), '0,-1,,false');
  assert.ok(await page.evaluate(() => !document.getElementById('view-browse').classList.contains('hidden')));
  assert.ok(await page.evaluate(() => document.getElementById('btn-play').disabled));
  assert.ok(updates >= 2);
  await page.close();
});

test('the first paint does not wait for a static host that never answers', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG, staticHang: true });
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card:not(.seg-card-custom)').length === 3, null, 'cards with built-in art');
  const imgs = await page.$$eval('#segment-cards .seg-card img', (els) => els.map((e) => e.getAttribute('src')));
  assert.ok(imgs.includes('icons/neon-drift.png'));
  assert.ok(imgs.includes('icons/live-radio.png'));
  await page.close();
});

test('a failed first load shows the error overlay and RETRY loads again', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  page.__service.catalogStatus = 503;
  await page.evaluate(() => loadCatalog());
  assert.equal(await page.textContent('#error-msg'),
    'Cannot reach music server (Music could not be loaded. Check your connection and try again.).');
  assert.ok(await page.evaluate(() => !document.getElementById('overlay-error').classList.contains('hidden')));
  page.__service.catalogStatus = 200;
  await page.click('#btn-retry');
  await waitFor(page, () => document.getElementById('overlay-error').classList.contains('hidden'), null, 'retry');
  await page.close();
});

test('Up Next: dragging a row onto the top makes it play next; the remove button drops a row', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  const start = await playing(page);
  await waitFor(page, () => document.querySelectorAll('#queue-list .q-item').length === 4, null, 'rows');
  assert.equal(await page.$$eval('#queue-list .q-item.q-editable', (els) => els.length), 3, 'the playing row is not editable');
  const mark = await page.evaluate(() => window.__calls.length);
  const src = page.locator('#queue-list .q-item[data-idx="3"]');
  const dst = page.locator('#queue-list .q-item[data-idx="1"]');
  await src.dragTo(dst, { targetPosition: { x: 30, y: 3 } });
  await waitFor(page, (u) => queue[1].uuid === u, start.queue[3], 'dragged row plays next');
  assert.deepEqual(await page.evaluate(() => queue.map((t) => t.uuid)),
    [start.queue[0], start.queue[3], start.queue[1], start.queue[2]]);
  assert.equal(await page.evaluate(() => _manualQueueEnd), 1, 'the run stretches to the dragged row');
  await waitFor(page, ([n, u]) => window.__calls.slice(n).some((c) => c.cmd === 'audio_preload_next' && c.args.url.includes(u)),
    [mark, start.queue[3]], 'preload re-armed for the new next row');
  assert.equal(await page.$$eval('#queue-list .q-drop-before, #queue-list .q-drop-after, #queue-list .q-dragging', (els) => els.length), 0);

  await page.hover('#queue-list .q-item[data-idx="3"]');
  await page.click('#queue-list .q-item[data-idx="3"] .q-remove');
  assert.deepEqual(await page.evaluate(() => queue.map((t) => t.uuid)), [start.queue[0], start.queue[3], start.queue[1]]);
  assert.equal(await page.getAttribute('#queue-list .q-item[data-idx="1"] .q-remove', 'aria-label'),
    'Remove Song ' + Number(start.queue[3].slice(-4)) + ' from Up Next');
  await page.close();
});

test('a catalogue change during a crossfade keeps the pointer on the incoming track', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  const start = await playing(page);
  await progress(page, 196.9);
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_crossfade_to'), null, 'crossfade');
  const svc = page.__service;
  svc.catalog = JSON.parse(JSON.stringify(svc.catalog));
  svc.catalog.segments[1].tracks = svc.catalog.segments[1].tracks.slice(0, 1);
  await page.evaluate(() => refreshVisibility(false));
  assert.deepEqual(await page.evaluate(() => [queueIndex, currentTrack.uuid, _pendingTitleTrack && _pendingTitleTrack.uuid]),
    [1, start.queue[0], start.queue[1]]);
  await page.evaluate(() => window.__fire('audio-playing', null));
  await waitFor(page, (n) => document.getElementById('np-title').textContent === 'Song ' + n,
    Number(start.queue[1].slice(-4)), 'title flip after the refresh');
  assert.equal(await page.evaluate(() => currentTrack === queue[queueIndex]), true);
  await page.close();
});

test('toggle buttons name what a click does next: Mute and Unmute, Like and Unlike', async () => {
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  await playing(page);
  await page.evaluate(() => localStorage.removeItem('vlq_favorites'));
  await page.evaluate(() => updateActionButtons());
  const titles = () => page.evaluate(() => ['btn-mute', 'cb-mute', 'action-heart'].map((id) => document.getElementById(id).title));
  // click, tooltips after it (main mute, compact mute, heart)
  const steps = [
    [null, ['Mute', 'Mute', 'Like']],
    ['#btn-mute', ['Unmute', 'Unmute', 'Like']],
    ['#action-heart', ['Unmute', 'Unmute', 'Unlike']],
    ['#btn-mute', ['Mute', 'Mute', 'Unlike']],
    ['#action-heart', ['Mute', 'Mute', 'Like']],
  ];
  for (const [click, want] of steps) {
    if (click) await page.click(click);
    assert.deepEqual(await titles(), want, `after ${click}`);
  }
  // The slider taken to 0 mutes as well.
  await page.locator('#vol-slider').fill('0');
  assert.deepEqual((await titles()).slice(0, 2), ['Unmute', 'Unmute']);
  assert.deepEqual(page.__errors, []);
  await page.close();
});
