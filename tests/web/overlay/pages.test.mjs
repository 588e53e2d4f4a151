// The overlay pages in headless Chromium against a stand-in feed: text, visibility rules,
// parameters and live configuration, colours, progress, reconnection waits, hostile text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { startFeedServer } from './feed-server.mjs';

const require = createRequire(import.meta.url);
const { launch, DEADLINE_MS } = require('../harness.js');

const PAGES = ['vinyl', 'ticker', 'genre-card', 'progress-ring'];
const TRACK = { title: 'Song', artist: 'Band', genre: 'Synthwave', duration: 200,
  segment: { bg: '#0d2238', fg: '#ff0000', icon: 'bolt' } };
const snapshot = (track, playing, pos = 0, dur = 0) =>
  ({ type: 'snapshot', snapshot: { track, playing, pos, dur, volume: 1, muted: false, isLive: false } });

let chrome, browser, server;
before(async () => {
  chrome = await launch('vlq-overlay-pages-', { width: 1280, height: 720 });
  browser = chrome.context;
  // No web fonts from outside: the pages fall back to local fonts.
  await browser.route(/^https:\/\//, (route) => route.abort());
  server = await startFeedServer();
});
after(async () => {
  await chrome?.close();
  await server?.close();
});

// Opens a page and waits until its feed is connected; `feed` is that page's server-side socket.
async function open(name, query = '', { clock = false, state = null, init = null } = {}) {
  server.setState(state);
  const page = await browser.newPage();
  if (init) await page.addInitScript(init);
  page.on('pageerror', (err) => { page.errors = (page.errors || []).concat(String(err)); });
  // The fake clock starts at 0 and is then stopped: only runFor() moves the page's time.
  if (clock) await page.clock.install({ time: 0 });
  const connected = new Promise((resolve) => server.onConnect(resolve));
  await page.goto(server.url(name, query), { waitUntil: 'domcontentloaded' });
  const feed = await connected;
  if (clock) await page.clock.pauseAt(3600000);
  page.feed = (msg) => feed.send(typeof msg === 'string' ? msg : JSON.stringify(msg));
  return page;
}

const shown = (page) => page.evaluate(() => document.getElementById('overlay').classList.contains('show'));
const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: DEADLINE_MS });
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const style = (page, id, prop) => page.evaluate(([i, p]) => getComputedStyle(document.getElementById(i))[p], [id, prop]);
const isShown = () => document.getElementById('overlay').classList.contains('show');
const isHidden = () => !document.getElementById('overlay').classList.contains('show');

test('every page renders a hostile track as text and never runs it', async () => {
  const hostile = {
    title: '<img src=x onerror="window.__pwned=1">',
    artist: '"><script>window.__pwned=2</script>',
    genre: '<b onmouseover=alert(1)>x</b>',
    duration: 10,
    segment: { bg: 'url(http://127.0.0.1:1/x)', fg: 'red;background:url(http://127.0.0.1:1/y)', icon: '<svg onload=alert(1)>' },
  };
  for (const name of PAGES) {
    const page = await open(name);
    page.feed(snapshot(hostile, true));
    await until(page, (t) => document.getElementById('title').textContent === t, hostile.title);
    assert.equal(await text(page, 'artist'), hostile.artist, name);
    assert.equal(await text(page, 'genre'), hostile.genre.toUpperCase(), name);
    const injected = await page.evaluate(() => ({
      pwned: window.__pwned,
      elements: ['title', 'artist', 'genre'].map((id) => document.getElementById(id).children.length),
      scripts: document.scripts.length,
      imgs: [...document.images].map((i) => i.id),
    }));
    assert.deepEqual(injected.elements, [0, 0, 0], name);
    assert.equal(injected.pwned, undefined, name);
    assert.equal(injected.scripts, 2, name);
    assert.ok(injected.imgs.every((id) => id === 'disc'), name);
    assert.ok(await shown(page), name);
    assert.deepEqual(page.errors || [], [], name);
    await page.close();
  }
});

test('colours only in colour forms: a url() in an accent or a segment colour is never fetched', async () => {
  const hostileUrl = (tag) => `url(${server.url('colour-' + tag, '')})`;
  const requested = [];
  const watch = (page) => page.on('request', (r) => { if (r.url().includes('colour-')) requested.push(r.url()); });
  const cases = [
    // [accent query, segment colours, expected accent-bar colour on vinyl]
    [hostileUrl('query'), { bg: '#0d2238', fg: '#ff0000' }, 'rgb(255, 0, 0)'],
    ['#00ff00;background:' + hostileUrl('decl'), { bg: '#0d2238', fg: '#ff0000' }, 'rgb(255, 0, 0)'],
    ['', { bg: hostileUrl('bg'), fg: hostileUrl('fg') }, 'rgb(59, 158, 255)'],
    ['rgb(0, 128, 0)', TRACK.segment, 'rgb(0, 128, 0)'],
    ['hsl(240, 100%, 50%)', TRACK.segment, 'rgb(0, 0, 255)'],
    ['teal', TRACK.segment, 'rgb(0, 128, 128)'],
  ];
  for (const [accent, segment, expected] of cases) {
    for (const name of PAGES) {
      const page = await open(name, accent ? '?accent=' + encodeURIComponent(accent) : '');
      watch(page);
      page.feed(snapshot({ ...TRACK, segment: { ...segment, icon: 'bolt' } }, true));
      await until(page, isShown);
      if (name === 'vinyl') assert.equal(await style(page, 'accent-bar', 'backgroundColor'), expected, accent);
      if (name === 'genre-card') {
        assert.doesNotMatch(await style(page, 'overlay', 'backgroundImage'), /url\(/, accent);
      }
      // A live configuration with a url() accent is refused the same way.
      page.feed({ type: 'config', overlay: name, config: { accent: hostileUrl('config') } });
      await page.waitForTimeout(100);
      await page.close();
    }
  }
  assert.deepEqual(requested, []);
});

test('vinyl: defaults, pause hiding, genre and accent rules', async () => {
  const page = await open('vinyl');
  assert.equal(await shown(page), false, 'hidden until the first snapshot');
  page.feed(snapshot(TRACK, true));
  await until(page, isShown);
  assert.equal(await text(page, 'title'), 'Song');
  assert.equal(await text(page, 'genre'), 'SYNTHWAVE');
  assert.equal(await style(page, 'genre-line', 'display'), 'flex');
  assert.equal(await style(page, 'accent-bar', 'backgroundColor'), 'rgb(255, 0, 0)');
  assert.equal(await page.evaluate(() => document.querySelector('#icon svg').dataset.icon), 'bolt');
  assert.ok(await page.evaluate(() => document.getElementById('overlay').classList.contains('live')));

  page.feed({ type: 'play_state', playing: false });
  await until(page, isHidden);
  assert.equal(await page.evaluate(() => document.getElementById('overlay').classList.contains('live')), false);
  page.feed({ type: 'volume', volume: 0.2, muted: true });  // changes nothing
  page.feed({ type: 'play_state', playing: true });
  await until(page, isShown);

  page.feed({ type: 'track', track: { title: '', artist: 'Only Artist', genre: '', duration: 0, segment: null } });
  await until(page, () => document.getElementById('artist').textContent === 'Only Artist');
  assert.equal(await text(page, 'title'), '—');
  assert.equal(await style(page, 'genre-line', 'display'), 'none');
  assert.equal(await style(page, 'accent-bar', 'backgroundColor'), 'rgb(59, 158, 255)');

  page.feed({ type: 'track', track: null });
  await until(page, () => document.getElementById('title').textContent === '—');
  assert.ok(await shown(page), 'no track shows the idle card');
  page.feed('not json');
  page.feed({ type: 'unknown-kind' });
  page.feed({ type: 'track', track: { ...TRACK, segment: { ...TRACK.segment, icon: 'star' } } });
  await until(page, () => document.querySelector('#icon svg')?.dataset.icon === 'bars');
  await page.close();
});

test('query parameters and live configuration', async () => {
  const cases = [
    ['?showGenre=0', 'none'], ['?showGenre=false', 'none'], ['?showGenre=no', 'flex'], ['', 'flex'],
  ];
  for (const [query, display] of cases) {
    const page = await open('vinyl', query);
    page.feed(snapshot(TRACK, true));
    await until(page, isShown);
    assert.equal(await style(page, 'genre-line', 'display'), display, query);
    await page.close();
  }

  const page = await open('vinyl', '?accent=%2300ff00&hideOnPause=false&showGenre=0');
  page.feed(snapshot(TRACK, false));
  await until(page, isShown);  // paused but hideOnPause=false
  assert.equal(await style(page, 'accent-bar', 'backgroundColor'), 'rgb(0, 255, 0)');
  // Another page's configuration, a configs message without this page and a non-object are ignored.
  page.feed({ type: 'config', overlay: 'ticker', config: { accent: '#0000ff' } });
  page.feed({ type: 'configs', configs: { ticker: { accent: '#0000ff' } } });
  page.feed({ type: 'config', overlay: 'vinyl', config: 'red' });
  // A configuration naming only popup keeps the query's other parameters.
  page.feed({ type: 'config', overlay: 'vinyl', config: { popup: 0 } });
  await page.waitForTimeout(0);
  page.feed({ type: 'track', track: TRACK });
  await until(page, () => document.getElementById('title').textContent === 'Song');
  assert.equal(await style(page, 'accent-bar', 'backgroundColor'), 'rgb(0, 255, 0)');
  assert.equal(await style(page, 'genre-line', 'display'), 'none');
  // An empty accent in the configuration replaces the query's accent: the segment colour wins.
  page.feed({ type: 'config', overlay: 'vinyl', config: { accent: '', hideOnPause: true } });
  await until(page, () => getComputedStyle(document.getElementById('accent-bar')).backgroundColor === 'rgb(255, 0, 0)');
  await until(page, isHidden);  // paused, and now hideOnPause is true
  await page.close();
});

test('pop-up hides the overlay after the given seconds and shows it at the next change', async () => {
  const page = await open('vinyl', '?popup=5', { clock: true });
  page.feed(snapshot(TRACK, true));
  await until(page, isShown);
  await page.clock.runFor(4900);
  assert.ok(await shown(page));
  await page.clock.runFor(200);
  assert.equal(await shown(page), false);
  page.feed({ type: 'play_state', playing: true });
  await until(page, isShown);
  await page.close();

  for (const query of ['?popup=-3', '?popup=abc']) {
    const p = await open('vinyl', query, { clock: true });
    p.feed(snapshot(TRACK, true));
    await until(p, isShown);
    await p.clock.runFor(60000);
    assert.ok(await shown(p), query);
    await p.close();
  }
});

test('genre-card shades the segment background', async () => {
  const cases = [['#0d2238', 'rgb(1, 22, 44)'], ['#0a0a0a', 'rgb(0, 0, 0)'], ['red', 'rgb(255, 0, 0)']];
  const page = await open('genre-card', '?showGenre=0');
  for (const [bg, dark] of cases) {
    page.feed(snapshot({ ...TRACK, segment: { bg, fg: '#ffffff', icon: 'hex' } }, true));
    await until(page, (d) => getComputedStyle(document.getElementById('overlay')).backgroundImage.includes(d), dark);
  }
  assert.equal(await text(page, 'genre'), 'SYNTHWAVE', 'the genre label ignores showGenre');
  await page.close();
});

test('ticker and progress-ring show time and progress', async () => {
  const ticker = await open('ticker', '', { clock: true });
  ticker.feed(snapshot(TRACK, true, 187.9, 200));
  await until(ticker, () => document.getElementById('time').textContent === '3:07 / 3:20');
  const cases = [[30, 0, '0:30 / 0:00', '0%'], [250, 200, '4:10 / 3:20', '100%'], [50, 200, '0:50 / 3:20', '25%'],
    [-1, NaN, '0:00 / 0:00', '0%']];
  for (const [pos, dur, time, width] of cases) {
    ticker.feed(`{"type":"progress","pos":${pos},"dur":${Number.isNaN(dur) ? 'null' : dur}}`);
    await until(ticker, (t) => document.getElementById('time').textContent === t, time);
    await ticker.clock.runFor(50);  // one display frame
    assert.equal(await ticker.evaluate(() => parseFloat(document.getElementById('bar').style.width)), parseFloat(width), time);
  }
  ticker.feed({ type: 'track', track: null });
  await until(ticker, () => document.getElementById('time').textContent === '0:00 / 0:00');
  assert.equal(await ticker.evaluate(() => parseFloat(document.getElementById('bar').style.width)), 0);
  await ticker.close();

  const ring = await open('progress-ring', '', { clock: true });
  ring.feed(snapshot(TRACK, true, 50, 200));
  await until(ring, () => document.getElementById('time').textContent === '0:50 / 3:20');
  await ring.clock.runFor(50);
  assert.equal(await ring.evaluate(() => document.getElementById('ring').style.strokeDashoffset), '0.75');
  ring.feed({ type: 'progress', pos: 50.1, dur: 200 });  // moves the ring by less than 0.001
  await until(ring, () => document.getElementById('time').textContent === '0:50 / 3:20');
  await ring.clock.runFor(50);
  assert.equal(await ring.evaluate(() => document.getElementById('ring').style.strokeDashoffset), '0.75');
  ring.feed({ type: 'progress', pos: 100, dur: 200 });
  await until(ring, () => document.getElementById('time').textContent === '1:40 / 3:20');
  await ring.clock.runFor(50);
  assert.equal(await ring.evaluate(() => document.getElementById('ring').style.strokeDashoffset), '0.5');
  await ring.close();
});

test('cold start reads /api/state and its configuration', async () => {
  const state = { ...snapshot(TRACK, true).snapshot, configs: { vinyl: { accent: '#123456' } } };
  const page = await open('vinyl', '', { state });
  await until(page, () => document.getElementById('title').textContent === 'Song');
  await until(page, () => getComputedStyle(document.getElementById('accent-bar')).backgroundColor === 'rgb(18, 52, 86)');
  assert.ok(await shown(page));
  await page.close();
});

test('a lost feed hides the page at once and retries after 1, 1.6, 2.56, 4.096, 6.5536 and then 10 s', async () => {
  // Record, in the page's (fake) time, when each connection is made and when each one closes.
  const record = () => {
    window.__opens = [];
    window.__closes = [];
    const Native = window.WebSocket;
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        window.__opens.push(Date.now());
        this.addEventListener('close', () => window.__closes.push(Date.now()));
      }
    };
  };
  const page = await open('vinyl', '', { clock: true, init: record });
  page.feed(snapshot(TRACK, true));
  await until(page, isShown);

  server.refuse();
  await until(page, isHidden);
  await until(page, () => window.__closes.length === 1);
  const waits = [1000, 1600, 2560, 4096, 6553.6, 10000, 10000];
  for (let i = 0; i < waits.length; i++) {
    await page.clock.runFor(Math.ceil(waits[i]) - 1);
    assert.equal(await page.evaluate(() => window.__opens.length), i + 1, `no attempt before ${waits[i]} ms`);
    await page.clock.runFor(1);
    await until(page, (n) => window.__closes.length === n, i + 2);
    const [opened, closedBefore] = await page.evaluate((k) => [window.__opens[k + 1], window.__closes[k]], i);
    assert.ok(Math.abs(opened - closedBefore - waits[i]) < 1, `wait ${i}: ${opened - closedBefore}`);
  }
  server.accept();
  const back = new Promise((resolve) => server.onConnect(resolve));
  await page.clock.runFor(10000);
  const feed = await back;
  feed.send(JSON.stringify(snapshot(TRACK, true)));
  await until(page, isShown);
  await page.close();
});
