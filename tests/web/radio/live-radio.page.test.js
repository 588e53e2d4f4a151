'use strict';
// Live Radio in the player page (headless Chromium, fake bridge): the feed and the votes are
// routed with the demo service's shapes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPlayer, waitFor, watchFor, commands, holdClock, API, STATIC } = require('../harness');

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
const STREAM = 'http://live.test/stream';
const FEED_PATH = '/api/nowplaying';

// The site's feed as the demo service sends it, on air: song 2 with songs 3 and 4 next.
const feedDoc = (title = 'Song 2') => ({
  title, artist: 'Artist 2', genre: 'Synth', uuid: uuid(2), segment: 'Neon Drift',
  up_next: [{ title: 'Song 3', artist: 'Artist 3', genre: 'Synth', uuid: uuid(3) },
    { title: 'Song 4', artist: 'Artist 4', genre: 'Synth', uuid: uuid(4) }],
  next_title: 'Song 3', next_artist: 'Artist 3', next_uuid: uuid(3), kind: 'track',
});

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

// Opens the player with the feed and the vote endpoints routed. `site.mode` is "answer" or
// "hang" (never answers); `site` records every feed and vote request and how many feed
// requests were in flight at most.
async function openLive(opts = {}) {
  const site = { mode: 'answer', doc: feedDoc(), feed: 0, inFlight: 0, maxInFlight: 0, votes: [], linked: true };
  const page = await openPlayer(opts.context || browser.context, {
    catalog: CATALOG,
    ...opts,
    beforeLoad: async (p) => {
      p.on('requestfailed', (req) => { if (req.url().includes(FEED_PATH)) site.inFlight -= 1; });
      await p.route(`${STATIC}${FEED_PATH}*`, async (route) => {
        site.feed += 1;
        if (site.mode === 'hang') {
          site.inFlight += 1;
          site.maxInFlight = Math.max(site.maxInFlight, site.inFlight);
          return;  // never answers; the page gives up
        }
        await route.fulfill({ contentType: 'application/json', body: JSON.stringify(site.doc) });
      });
      await p.route(`${API}/auth/rararod/*`, async (route) => {
        const req = route.request();
        const body = JSON.parse(req.postData() || '{}');
        if (req.url().endsWith('/my-votes')) {
          return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ linked: site.linked, votes: {} }) });
        }
        site.votes.push(body);
        return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, uuid: body.uuid, value: body.value }) });
      });
      if (opts.beforeLoad) await opts.beforeLoad(p);
    },
  });
  await waitFor(page, () => document.querySelector('.seg-item[data-id="live-radio"]') &&
    document.querySelectorAll('#segment-cards .seg-card').length >= 2, null, 'the sidebar and cards');
  return { page, site };
}

const liveFace = (page) => page.evaluate(() => ({
  flipped: document.getElementById('pb-flip').classList.contains('flipped'),
  thumbs: ['action-thumbup', 'action-thumbdown'].map((id) => !document.getElementById(id).classList.contains('hidden')),
  liveIconPlaying: document.getElementById('btn-play-live').classList.contains('paused'),
}));

test('the Live Radio row plays the stream, flips the bar and follows the feed; a second press only shows it', async () => {
  const { page, site } = await openLive();
  assert.deepEqual((await liveFace(page)).thumbs, [false, false], 'no thumbs outside Live Radio');
  site.doc = feedDoc('<img src=x onerror="window.__owned=1">');
  await page.click('.seg-item[data-id="live-radio"]');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play_live'), null, 'audio_play_live');
  assert.deepEqual((await commands(page, 'audio_play_live')).map((c) => c.args.url), [STREAM]);
  await waitFor(page, () => document.getElementById('np-artist').textContent === 'Artist 2', null, 'the feed shown');
  assert.deepEqual(await liveFace(page), { flipped: true, thumbs: [true, true], liveIconPlaying: true });
  assert.equal(await page.textContent('#np-title'), '<img src=x onerror="window.__owned=1">', 'feed text stays text');
  assert.equal(await page.evaluate(() => document.querySelector('#np-title img') === null && !window.__owned), true);
  assert.equal(await page.textContent('#np-seg-name'), 'Neon Drift');
  assert.deepEqual(await page.$$eval('#queue-list .q-item-live .q-title', (els) => els.map((e) => e.textContent)), ['Song 3', 'Song 4']);
  const live = (await commands(page, 'set_live_state')).map((c) => [c.args.live, c.args.track && c.args.track.title]);
  assert.deepEqual(live, [[true, 'Live Radio'], [true, '<img src=x onerror="window.__owned=1">']]);
  assert.ok((await commands(page, 'set_play_state')).some((c) => c.args.playing === true));
  assert.ok(await page.evaluate(() => document.querySelector('.seg-item[data-id="live-radio"]').classList.contains('active')));

  // Back home, then the row again while live and playing: the now-playing view, no restart.
  await page.click('#btn-back');
  await page.click('.seg-item[data-id="live-radio"]');
  await waitFor(page, () => !document.getElementById('view-nowplaying').classList.contains('hidden'), null, 'now playing view');
  assert.equal((await commands(page, 'audio_play_live')).length, 1);
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('a segment card clicked during the live start\'s fade-out keeps the segment playing', async () => {
  const { page, site } = await openLive();
  await page.click('#segment-cards .seg-card[data-id="neon-drift"]');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play') && isPlaying, null, 'the segment playing');
  // Live Radio starts (it fades the track out and waits), and the card is clicked meanwhile; both
  // from the page itself, so that no delay of the test driver moves the click after the wait.
  await page.evaluate(() => {
    window.__liveStart = startLiveRadio();
    window.__fadingOut = window.__calls.some((c) => c.cmd === 'audio_soft_fade_out');
    document.querySelector('#segment-cards .seg-card[data-id="lofi-lounge"]').click();
  });
  assert.equal(await page.evaluate(() => window.__fadingOut), true, 'the card came during the fade-out');
  await page.evaluate(() => window.__liveStart);  // the live start has run to its end
  await waitFor(page, () => window.__calls.filter((c) => c.cmd === 'audio_play').length === 2, null, 'the second segment');
  assert.deepEqual(await commands(page, 'audio_play_live'), []);
  assert.deepEqual(await page.evaluate(() => [playerMode, _radioPollTimer, _myVotesTimer]), ['segment', null, null]);
  assert.equal((await liveFace(page)).flipped, false, 'the bar shows the track face');
  assert.equal(await page.textContent('#np-seg-name'), 'Lo-Fi Lounge');
  assert.equal(site.feed, 0, 'no feed request');
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('a stream that cannot start shows a notice and a play button that rejoins', async () => {
  const { page } = await openLive();
  await page.click('.seg-item[data-id="live-radio"]');
  await waitFor(page, () => document.getElementById('btn-play-live').classList.contains('paused'), null, 'live playing');
  const pushesBefore = (await commands(page, 'set_play_state')).length;
  const notice = await watchFor(page, () => document.getElementById('toast').classList.contains('show'), null, 'the notice');
  await page.evaluate((url) => window.__fire('audio-error', { track_id: url, message: 'connection refused', stage: 'live' }), STREAM);
  await notice();
  assert.match(await page.textContent('#toast'), /Live Radio could not be reached/);
  assert.equal((await liveFace(page)).liveIconPlaying, false, 'the live button shows play');
  assert.deepEqual(await page.evaluate(() => [isPlaying, isPaused, document.body.classList.contains('audio-paused')]), [false, true, true]);
  assert.deepEqual((await commands(page, 'set_play_state')).slice(pushesBefore).map((c) => c.args.playing), [false]);

  await page.click('#btn-play-live');
  await waitFor(page, () => window.__calls.filter((c) => c.cmd === 'audio_play_live').length === 2, null, 'the rejoin');
  await waitFor(page, () => isPlaying && document.getElementById('btn-play-live').classList.contains('paused'), null, 'playing again');
  assert.equal((await commands(page, 'set_play_state')).at(-1).args.playing, true);
  assert.deepEqual(page.__errors, []);
  await page.close();
});

// Waits in node for `fn()` to hold.
async function until(fn, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!fn()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 10));
  }
}

test('a feed that never answers: one request at a time, and a vote still goes out within the time-out', async (t) => {
  // A browser of its own: the page's clock is stopped and moved by the test.
  const own = await launch();
  t.after(() => own.close());
  const { page, site } = await openLive({ context: own.context, beforeLoad: (p) => p.clock.install() });
  await page.click('.seg-item[data-id="live-radio"]');
  await waitFor(page, () => document.getElementById('np-title').textContent === 'Song 2', null, 'the first answer');
  await holdClock(page);
  site.mode = 'hang';
  for (let period = 0; period < 3; period++) {
    const before = site.feed;
    await page.clock.runFor(period === 0 ? 8000 : 3000);
    await until(() => site.feed === before + 1, `poll ${period}`);
    await page.clock.runFor(5000);
    await until(() => site.inFlight === 0, `the time-out of poll ${period}`);
  }
  assert.equal(site.maxInFlight, 1);

  // A vote while a poll hangs waits for it at most until its time-out, then rates the song of the
  // last accepted answer.
  await page.clock.runFor(3000);
  await until(() => site.inFlight === 1, 'a hanging poll');
  await page.click('#action-thumbup');
  await page.clock.runFor(5000);
  await until(() => site.votes.length === 1, 'the vote request');
  assert.deepEqual(site.votes, [{ token: 'token', value: 'dope', uuid: uuid(2) }]);
  assert.equal(site.maxInFlight, 1, 'the vote shares the poll\'s request');
  assert.deepEqual(page.__errors, []);
});

test('pause and press again within the fade-out: the stream is rejoined and keeps playing', async () => {
  // The rejoin's command answers after the pause's delay would have run out.
  const { page } = await openLive({ commandDelays: { audio_play_live: 500 } });
  await page.click('.seg-item[data-id="live-radio"]');
  await waitFor(page, () => document.getElementById('btn-play-live').classList.contains('paused'), null, 'live playing');
  // Both presses from the page itself, well within the fade-out time.
  await page.evaluate(() => { const b = document.getElementById('btn-play-live'); b.click(); b.click(); });
  await waitFor(page, () => window.__calls.filter((c) => c.cmd === 'audio_play_live').length === 2, null, 'the rejoin');
  await waitFor(page, () => isPlaying && document.getElementById('btn-play-live').classList.contains('paused'), null, 'playing again');
  const [fade] = await commands(page, 'audio_soft_fade_out');
  await waitFor(page, (t) => performance.now() > t + 0.22 * 1000 + 60 + 100, fade.t, 'the pause delay to pass');
  assert.deepEqual(await commands(page, 'audio_pause'), []);
  assert.deepEqual(await page.evaluate(() => [isPlaying, isPaused, engine.isPlaying]), [true, false, true]);
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('while hosting a Listening Party, Live Radio only says it is unavailable', async () => {
  const { page } = await openLive({
    // A hosting party client that the page's own party module cannot replace.
    beforeLoad: (p) => p.addInitScript(() => {
      const hosting = { isMaster: () => true, isListener: () => false };
      Object.defineProperty(window, 'vlqParty', { get: () => hosting, set: () => {}, configurable: true });
    }),
  });
  await page.click('.seg-item[data-id="live-radio"]');
  await waitFor(page, () => document.getElementById('toast')?.textContent === 'Live Radio is unavailable while hosting a Listening Party', null, 'the toast');
  assert.deepEqual(await commands(page, 'audio_play_live'), []);
  assert.deepEqual(await commands(page, 'set_live_state'), []);
  assert.deepEqual(await page.evaluate(() => [playerMode, document.getElementById('pb-flip').classList.contains('flipped')]), ['segment', false]);
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('Report Issue names the song the card shows, also when the song changed after the menu opened', async () => {
  const { page, site } = await openLive();
  await page.click('.seg-item[data-id="live-radio"]');
  await waitFor(page, () => document.getElementById('np-title').textContent === 'Song 2', null, 'song 2 on the card');
  await page.click('#action-dots');
  assert.ok(await page.isVisible('#dots-report'));
  // The station moves on while the menu is open.
  site.doc = { ...feedDoc('Song 3'), artist: 'Artist 3', uuid: uuid(3) };
  await page.evaluate(() => fetchRadioNowPlaying());
  await waitFor(page, () => document.getElementById('np-title').textContent === 'Song 3', null, 'song 3 on the card');
  await page.click('#dots-report');
  assert.equal(await page.textContent('#report-sub'), 'Song 3 - Artist 3 · Live Radio');
  await page.click('#report-cancel');

  // A coming-up notice on the card: the report names it, with no artist.
  site.doc = { coming_up: 'Song 4', uuid: uuid(4), title: 'Song 4', artist: 'Artist 4' };
  await page.evaluate(() => fetchRadioNowPlaying());
  await waitFor(page, () => document.getElementById('np-title').textContent === 'Song 4', null, 'coming up on the card');
  await page.click('#action-dots');
  assert.equal(await page.isVisible('#dots-artist'), false, 'no artist profile for a notice');
  await page.click('#dots-report');
  assert.equal(await page.textContent('#report-sub'), 'Song 4 · Live Radio');
  assert.deepEqual(page.__errors, []);
  await page.close();
});
