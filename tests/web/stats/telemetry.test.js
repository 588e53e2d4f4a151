'use strict';
// Telemetry in the player page: the real outbox and measurement scripts, the fake engine, and a
// stand-in events endpoint that can fail.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openPlayer, waitFor, API } = require('../harness');

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const track = (n) => ({
  uuid: uuid(n), file: `Neon Drift/Synth/Artist ${n} - Song ${n}.mp3`, title: `Song ${n}`,
  artist: `Artist ${n}`, genre: 'Synth', duration: 200,
});
const CATALOG = { visibilityVersion: 1, segments: [{ id: 'neon-drift', name: 'Neon Drift', tracks: [1, 2, 3].map(track) }] };
const enc = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
const TOKEN = `${enc({ alg: 'HS256' })}.${enc({ sub: 'acct', provider: 'twitch', providerId: 'demo-1' })}.sig`;

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

// The events endpoint: `svc.status` decides the answer; every delivered event is recorded.
async function serveEvents(page, svc) {
  await page.route(`${API}/auth/rararod/events**`, async (route) => {
    const req = route.request();
    if (req.url().endsWith('-capabilities')) {
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ protocol: 3, durable: true, ready: true }) });
    }
    if (svc.status !== 200) return route.fulfill({ status: svc.status, body: '' });
    const body = JSON.parse(req.postData());
    svc.received.push(...body.events);
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ protocol: 3, durable: true, acked: body.events.map((e) => e.id) }) });
  });
}

async function signedIn(page) {
  await page.evaluate((tok) => { AUTH.getToken = () => tok; AUTH.getValidToken = async () => tok; }, TOKEN);
}

const outbox = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('vlq_stats_outbox_v3') || '{"queue":[]}').queue);
const flush = (page) => page.evaluate(() => new Promise((resolve) => statsHook((c) => c.flush().then(resolve))));

test('plays and skips are queued for the signed-in account, survive a reload while the service fails, and go out once', async () => {
  const svc = { status: 503, received: [] };
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  await serveEvents(page, svc);
  await signedIn(page);
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card').length >= 1, null, 'cards');
  await page.click('#segment-cards .seg-card[data-id="neon-drift"]');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play'), null, 'audio_play');
  await page.evaluate(() => window.__fire('audio-playing', null));
  await waitFor(page, () => (localStorage.getItem('vlq_stats_outbox_v3') || '').includes('"play"'), null, 'play queued');
  await page.click('#btn-next');
  await waitFor(page, () => (localStorage.getItem('vlq_stats_outbox_v3') || '').includes('"skip"'), null, 'skip queued');

  const queued = await outbox(page);
  assert.deepEqual(queued.map((e) => e.event.t), ['play', 'skip']);
  assert.ok(queued.every((e) => e.account === 'twitch:demo-1'));
  assert.equal(queued[1].event.reason, 'next');
  assert.equal(queued[1].event.play_id, queued[0].event.play_id);

  await flush(page);
  assert.equal(svc.received.length, 0);
  assert.equal((await outbox(page)).length, 2, 'a failed delivery keeps everything');

  // A new page load over the same storage: the service is back and each event goes out once.
  await page.reload();
  await signedIn(page);
  svc.status = 200;
  await flush(page);
  assert.deepEqual(svc.received.map((e) => e.id), queued.map((e) => e.event.id));
  assert.deepEqual(await outbox(page), []);
  await flush(page);
  assert.equal(svc.received.length, 2);
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('the title bar\'s close button ends the measured play as app_closed', async () => {
  const svc = { status: 503, received: [] };
  const page = await openPlayer(browser.context, { catalog: CATALOG });
  await page.evaluate(() => localStorage.clear());
  await serveEvents(page, svc);
  await signedIn(page);
  await waitFor(page, () => document.querySelectorAll('#segment-cards .seg-card').length >= 1, null, 'cards');
  await page.click('#segment-cards .seg-card[data-id="neon-drift"]');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play'), null, 'audio_play');
  await page.evaluate(() => window.__fire('audio-playing', null));
  await page.click('#btn-close');
  await waitFor(page, () => (localStorage.getItem('vlq_stats_outbox_v3') || '').includes('app_closed'), null, 'stop queued');
  const stops = (await outbox(page)).filter((e) => e.event.t === 'stop');
  assert.deepEqual(stops.map((e) => e.event.reason), ['app_closed']);
  await page.close();
});
