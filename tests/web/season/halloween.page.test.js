'use strict';
// The Halloween event in the player page (headless Chromium, the page's real scripts): the launch
// gate's verdicts, the pumpkin's claims during live radio, the rules button and the redraws.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPlayer, waitFor, API, STATIC } = require('../harness');

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const track = (n, folder, extra = {}) => ({
  uuid: uuid(n), file: `${folder}/Synth/Artist ${n} - Song ${n}.mp3`, title: `Song ${n}`,
  artist: `Artist ${n}`, genre: 'Synth', duration: 200, ...extra,
});
const seasonal = { seasonal: true, seasonalReleased: true, seasonActive: true };
const CATALOG = {
  visibilityVersion: 1,
  segments: [
    { id: 'neon-drift', name: 'Neon Drift', tracks: [1, 2, 3].map((n) => track(n, 'Neon Drift')) },
    { id: 'halloween', name: 'Halloween', season: 'halloween', seasonActive: true, tracks: [4, 5].map((n) => track(n, 'halloween', seasonal)) },
  ],
};

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

// The service's side: `svc.open` decides the event state; `svc.claims` records every claim body;
// `svc.claimAnswer(body)` answers one (a route action: an object to send, 'timedout' to fail
// the request, or a promise the test settles). Every gate verdict is recorded in the page.
async function openHalloween({ open = true } = {}) {
  const svc = { open, stateRequests: 0, claims: [], statusReads: 0, claimAnswer: null, retryAt: null };
  const page = await openPlayer(browser.context, {
    catalog: CATALOG,
    beforeLoad: async (p) => {
      await p.route(`${API}/halloween/state`, (route) => {
        svc.stateRequests += 1;
        const now = Date.now();
        return route.fulfill({ contentType: 'application/json', body: JSON.stringify({
          eventId: 'halloween-2026', active: svc.open, serverNowMs: now, startsAtMs: now - 1000, endsAtMs: now + 3600000,
        }) });
      });
      await p.route(`${API}/auth/rararod/halloween/*`, async (route) => {
        const body = JSON.parse(route.request().postData() || '{}');
        const json = (doc) => route.fulfill({ contentType: 'application/json', body: JSON.stringify(doc) });
        const status = () => ({ active: true, serverNowMs: Date.now(), retryAt: svc.retryAt });
        if (route.request().url().endsWith('/status')) {
          svc.statusReads += 1;
          return json(status());
        }
        svc.claims.push(body);
        const answer = await svc.claimAnswer(body);
        if (answer === 'timedout') return route.abort('timedout');
        if (answer.retryAt !== undefined) svc.retryAt = answer.retryAt;  // later status reads agree
        return json({ ...status(), ...answer });
      });
      await p.route(`${STATIC}/api/nowplaying*`, (route) => route.fulfill({ contentType: 'application/json',
        body: JSON.stringify({ title: 'Song 4', artist: 'Artist 4', genre: 'Synth', uuid: uuid(4), segment: 'Halloween', up_next: [] }) }));
      await p.addInitScript(() => {
        window.__verdicts = [];
        window.addEventListener('halloween-launch-change', () => window.__verdicts.push(HalloweenLaunch.isActive()));
        window.__opened = [];
        window.__openFails = false;
        window.__VLQ__.shell = { open: (url) => { window.__opened.push(url); return window.__openFails ? Promise.reject('no browser') : Promise.resolve(); } };
      });
    },
  });
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card').length >= 2 && window.__verdicts.length >= 1,
    null, 'the cards and the first verdict');
  return { page, svc };
}

// Asks the gate again and waits for its verdict.
async function newVerdict(page) {
  await page.evaluate(() => new Promise((resolve) => {
    window.addEventListener('halloween-launch-change', resolve, { once: true });
    HalloweenLaunch.refresh();
  }));
}

const pumpkin = (page) => page.evaluate(() => {
  const b = document.getElementById('action-pumpkin');
  const t = document.getElementById('action-pumpkin-timer');
  return { shown: !document.getElementById('action-pumpkin-container').classList.contains('hidden'),
    disabled: b.disabled, title: b.title, timer: t.hidden ? null : t.textContent };
});

async function enterLive(page) {
  await page.click('.seg-item[data-id="live-radio"]');
  await waitFor(page, () => playerMode === 'live' && !document.getElementById('action-pumpkin').disabled, null, 'the pumpkin ready');
}

// Replaces huntRequest so the test can wait for the last claim and everything it set off.
async function watchHuntRequests(page) {
  await page.evaluate(() => {
    const real = window.huntRequest;
    window.huntRequest = (...args) => {
      const p = real(...args);
      if (args[0] === 'claim') window.__lastHunt = p.then(() => 'ok', () => 'failed').then((r) => new Promise((done) => setTimeout(() => done(r), 0)));
      return p;
    };
  });
}
const toast = (page) => page.evaluate(() => (document.getElementById('toast') || {}).textContent || '');

test('a claim that timed out is retried with the same request id; an answered one is not', async () => {
  const { page, svc } = await openHalloween();
  await watchHuntRequests(page);
  await enterLive(page);
  assert.deepEqual(await pumpkin(page), { shown: true, disabled: false, title: 'Found a Halloween song?', timer: null });

  svc.claimAnswer = () => 'timedout';
  await page.click('#action-pumpkin');
  assert.equal(await page.evaluate(() => window.__lastHunt), 'failed');
  assert.equal(await toast(page), 'Could not check your find. Try again; the same attempt will be checked safely.');
  assert.equal((await pumpkin(page)).disabled, false, 'free to retry');

  svc.claimAnswer = () => ({ status: 'collected', firstFinder: true });
  await page.click('#action-pumpkin');
  assert.equal(await page.evaluate(() => window.__lastHunt), 'ok');
  assert.equal(await toast(page), 'Halloween song collected! Your first-finder reward has been recorded.');

  svc.claimAnswer = () => ({ status: 'cooldown', retryAt: Date.now() + 125000 });
  await page.click('#action-pumpkin');
  assert.equal(await page.evaluate(() => window.__lastHunt), 'ok');
  assert.equal(await toast(page), 'Your hunt cooldown is still running.');
  const [first, retry, next] = svc.claims;
  assert.match(first.requestId, /^[0-9a-f-]{36}$/);
  assert.equal(retry.requestId, first.requestId, 'the retry is the same attempt');
  assert.notEqual(next.requestId, first.requestId, 'an answered attempt is finished');
  assert.deepEqual({ token: first.token, previewVersion: first.previewVersion, previewOnly: first.previewOnly }, { token: 'token', previewVersion: 1, previewOnly: false });
  const view = await pumpkin(page);
  assert.equal(view.disabled, true);
  assert.equal(view.title, 'Halloween hunt cooldown');
  assert.match(view.timer, /^2:0[0-5]$/);
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('leaving live radio while a claim runs drops its answer without a message', async () => {
  const { page, svc } = await openHalloween();
  await watchHuntRequests(page);
  await enterLive(page);
  let answer;
  const arrived = new Promise((reached) => {
    svc.claimAnswer = () => new Promise((resolve) => { answer = resolve; reached(); });
  });
  await page.click('#action-pumpkin');
  await arrived;
  assert.equal(await page.getAttribute('#action-pumpkin', 'title'), 'Checking your find');
  await page.evaluate(() => document.querySelector('#segment-cards .seg-card[data-id="neon-drift"]').click());
  await waitFor(page, () => playerMode === 'segment', null, 'back to a segment');
  const before = await toast(page);
  answer({ status: 'collected', firstFinder: false });
  assert.equal(await page.evaluate(() => window.__lastHunt), 'ok');
  assert.equal(await toast(page), before, 'no message');
  assert.equal((await pumpkin(page)).shown, false);
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('the rules button shows only during the event, for seasonal listeners, in live radio or on a playing Halloween track', async () => {
  const { page, svc } = await openHalloween();
  const rules = () => page.evaluate(() => !document.getElementById('pb-hunt-rules').classList.contains('hidden'));
  assert.equal(await page.getAttribute('#pb-hunt-rules', 'title'), 'Halloween Hunt rules, prizes and FAQ');
  await page.click('#segment-cards .seg-card[data-id="halloween"]');
  await waitFor(page, () => isPlaying && currentTrack && currentTrack.file.startsWith('halloween/'), null, 'a Halloween track playing');
  assert.equal(await rules(), false, 'seasonal tracks not included');
  await page.evaluate(() => RararodVisibility.setIncludeSeasonal(true));
  assert.equal(await rules(), true);

  await page.click('#pb-hunt-rules');
  assert.deepEqual(await page.evaluate(() => window.__opened), [`${STATIC}/halloween/`]);
  await page.evaluate(() => { window.__openFails = true; });
  await page.click('#pb-hunt-rules');
  await waitFor(page, () => (document.getElementById('toast') || {}).textContent === 'Could not open the rules page.', null, 'the failure');

  await page.click('#btn-play');
  await waitFor(page, () => isPaused, null, 'paused');
  assert.equal(await rules(), false, 'a paused track does not count');
  await page.evaluate(() => document.querySelector('#segment-cards .seg-card[data-id="neon-drift"]').click());
  await waitFor(page, () => isPlaying && !isPaused && currentTrack && currentTrack.file.startsWith('Neon Drift/'), null, 'another segment');
  assert.equal(await rules(), false);
  await page.evaluate(() => document.querySelector('.seg-item[data-id="live-radio"]').click());
  await waitFor(page, () => !document.getElementById('pb-hunt-rules').classList.contains('hidden'), null, 'shown in live radio');

  svc.open = false;
  await newVerdict(page);
  assert.equal(await rules(), false, 'the event closed');
  svc.open = true;
  await newVerdict(page);
  assert.equal(await rules(), true);

  await page.evaluate(() => window.dispatchEvent(new Event('vlq-before-signout')));
  assert.equal(await rules(), false, 'signed out');
  const opened = (await page.evaluate(() => window.__opened)).length;
  await page.evaluate(() => document.getElementById('pb-hunt-rules').click());
  assert.equal((await page.evaluate(() => window.__opened)).length, opened, 'unbound');
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('every verdict is announced, but only a changed one redraws the sidebar and the grid', async () => {
  const { page, svc } = await openHalloween({ open: false });
  const cardIds = () => page.$$eval('#segment-cards .seg-card[data-id]', (els) => els.map((e) => e.dataset.id));
  assert.deepEqual(await cardIds(), ['live-radio', 'neon-drift'], 'no Halloween card while the event is closed');
  await page.evaluate(() => {
    window.__seasonApplied = 0;
    const real = window.applySeason;
    window.applySeason = function (...args) { window.__seasonApplied += 1; return typeof real === 'function' ? real.apply(this, args) : undefined; };
  });

  svc.open = true;
  await newVerdict(page);
  assert.deepEqual((await cardIds()).sort(), ['halloween', 'live-radio', 'neon-drift'], 'the opening draws the card');
  assert.ok(await page.evaluate(() => !!document.querySelector('.seg-item[data-id="halloween"]')), 'and the sidebar row');

  // Mark the drawn nodes and focus a card: the same verdict again keeps them.
  await page.evaluate(() => {
    document.querySelectorAll('#segment-cards .seg-card, #segment-list .seg-item').forEach((el) => { el.__drawn = 1; });
    const card = document.querySelector('#segment-cards .seg-card[data-id="halloween"]');
    card.tabIndex = 0;
    card.focus();
  });
  const before = await page.evaluate(() => window.__verdicts.length);
  for (let i = 0; i < 3; i++) await newVerdict(page);
  const after = await page.evaluate(() => ({
    verdicts: window.__verdicts.slice(-3),
    applied: window.__seasonApplied,
    kept: [...document.querySelectorAll('#segment-cards .seg-card, #segment-list .seg-item')].every((el) => el.__drawn === 1),
    focused: document.activeElement && document.activeElement.dataset.id,
  }));
  assert.equal(await page.evaluate(() => window.__verdicts.length), before + 3, 'each verdict announced');
  assert.deepEqual(after, { verdicts: [true, true, true], applied: 4, kept: true, focused: 'halloween' });

  svc.open = false;
  await newVerdict(page);
  assert.deepEqual(await cardIds(), ['live-radio', 'neon-drift'], 'the closing removes the card');
  assert.deepEqual(page.__errors, []);
  await page.close();
});
