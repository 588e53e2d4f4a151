'use strict';
// Live Radio's rules without a browser: web/radio/live-radio.js loaded alone into a vm with the main
// program's helpers stubbed. The feed masking, the now-playing texts, Up Next, and the votes
// against a scripted service.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = fs.readFileSync(path.join(__dirname, '../../../web/radio/live-radio.js'), 'utf8');
const KNOWN = new Set(['k1', 'k2', 'k3']);

// A minimal element: enough for class toggles, text and child lists.
function element(id) {
  const classes = new Set();
  const el = {
    id, textContent: '', style: {}, children: [], draws: 0, dataset: {},
    classList: {
      add: (c) => classes.add(c), remove: (c) => classes.delete(c), contains: (c) => classes.has(c),
      toggle: (c, on) => { const want = on === undefined ? !classes.has(c) : !!on; if (want) classes.add(c); else classes.delete(c); return want; },
    },
    get className() { return [...classes].join(' '); },
    set className(v) { classes.clear(); String(v).split(/\s+/).filter(Boolean).forEach((c) => classes.add(c)); },
    append: (...kids) => { el.children.push(...kids); },
    replaceChildren: (...kids) => { el.draws += 1; el.children = kids; },
  };
  return el;
}

function loadLive({ storage = {}, linked = null } = {}) {
  const calls = [];
  const els = new Map();
  const byId = (id) => { if (!els.has(id)) els.set(id, element(id)); return els.get(id); };
  const store = new Map(Object.entries(storage));
  const service = {
    feed: { title: 'Song', artist: 'Artist', genre: 'Synth', uuid: 'k1', segment: 'Neon Drift' },
    // Answers a vote: a function of the request body giving { status, body } or a promise of it.
    vote: () => ({ status: 200, body: { ok: true } }),
    requests: [],
  };
  const respond = ({ status, body }) => ({ ok: status >= 200 && status < 300, status, json: async () => body });
  const ctx = {
    console: { log: () => {}, warn: () => {}, error: () => {} },
    setTimeout, clearTimeout, setInterval, clearInterval, AbortController,
    localStorage: { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, String(v)) },
    document: {
      getElementById: byId, createElement: () => element(null), querySelectorAll: () => [],
      body: element('body'),
    },
    qs: (sel) => byId(sel.replace(/^#/, '')),
    fetch: async (url, init) => {
      const u = new URL(url);
      const body = init && init.body ? JSON.parse(init.body) : null;
      service.requests.push({ path: u.pathname, body });
      if (u.pathname === '/api/nowplaying') return respond({ status: 200, body: service.feed });
      if (u.pathname === '/api/submit/auth/rararod/vote') return respond(await service.vote(body));
      if (u.pathname === '/api/submit/auth/rararod/my-votes') return respond({ status: 200, body: { linked: true, votes: {} } });
      return respond({ status: 404, body: null });
    },
    CONFIG: { nowPlayingUrl: 'http://site.test/api/nowplaying', voteApi: 'http://site.test/api/submit', siteBase: 'http://site.test', streamUrl: 'http://live.test/stream' },
    AUTH: { getToken: () => 'tok' },
    musicLibrary: { canonical: (t) => (KNOWN.has(t.uuid) ? t : null) },
    catalog: { segments: [{ tracks: [...KNOWN].map((uuid) => ({ uuid })) }] },
    showToast: (m) => calls.push(['toast', m]),
    showView: () => {}, syncCompactBar: () => {}, setNpBackgroundForLive: () => {},
    setAnimatedText: (el, text) => { el.textContent = String(text); },
    pushLiveStateToOverlay: (live, track) => calls.push(['liveState', live, track && track.title]),
    pushPlayStateToOverlay: () => {},
    vlqBridge: () => ({ shell: { open: async (url) => calls.push(['open', url]) } }),
    _callOptional: () => undefined,
    FADE_OUT_DUR: () => 0, FADE_IN_DUR: () => 0,
  };
  ctx.window = ctx;
  vm.createContext(ctx);
  vm.runInContext(`let playerMode = 'live', currentSegment = null, currentTrack = null, isPlaying = true,
    isPaused = false, _playSelection = 0, _appVer = null, engine = {};`, ctx);
  vm.runInContext(SOURCE, ctx, { filename: 'radio/live-radio.js' });
  const run = (code) => vm.runInContext(code, ctx);
  if (linked !== null) run(`_votesLinked = ${linked};`);
  const votes = () => JSON.parse(run('JSON.stringify(_myVotes)'));
  const voteRequests = () => service.requests.filter((r) => r.path.endsWith('/vote'));
  const thumbs = () => ({ up: byId('action-thumbup').classList.contains('active'), down: byId('action-thumbdown').classList.contains('active') });
  return { ctx, run, calls, service, byId, store, votes, voteRequests, thumbs };
}

const plain = (v) => JSON.parse(JSON.stringify(v));

test('masking: songs the catalogue does not know become the station; Up Next drops them', () => {
  const { run, ctx } = loadLive();
  ctx.isKnown = (u) => KNOWN.has(u);
  const mask = (raw) => { ctx.raw = raw; return plain(run('maskRadioAnswer(raw, isKnown)')); };
  const station = { title: 'Live Radio', artist: 'Velquist', genre: 'LIVE', uuid: null, segment: 'Live Radio' };
  const cases = [
    {
      name: 'a known song stays as sent',
      raw: { title: 'T', artist: 'A', genre: 'G', uuid: 'k1', segment: 'Neon Drift', next_title: 'N', next_artist: 'NA', next_uuid: 'k2' },
      want: { title: 'T', artist: 'A', genre: 'G', uuid: 'k1', segment: 'Neon Drift', next_title: 'N', next_artist: 'NA', next_uuid: 'k2' },
    },
    {
      name: 'an unknown song becomes the station, without its coming-up text',
      raw: { title: 'Secret', artist: 'X', genre: 'Y', uuid: 'zz', segment: 'Neon Drift', coming_up: 'Lo-Fi' },
      want: station,
    },
    {
      name: 'unknown Up Next entries go, entries without uuid stay, and the list replaces the fallback',
      raw: { uuid: 'k1', up_next: [{ title: 'a', uuid: 'k2' }, { title: 'b', uuid: 'zz' }, { title: 'c' }, null], next_title: 'a', next_artist: 'x', next_uuid: 'k2' },
      want: { uuid: 'k1', up_next: [{ title: 'a', uuid: 'k2' }, { title: 'c' }], next_title: '', next_artist: '', next_uuid: 'k2' },
    },
    {
      name: 'an Up Next of unknown songs only empties the fallback too',
      raw: { uuid: 'k1', up_next: [{ title: 'b', uuid: 'zz' }], next_title: 'b', next_artist: 'x', next_uuid: 'zz' },
      want: { uuid: 'k1', up_next: [], next_title: '', next_artist: '', next_uuid: 'zz' },
    },
    {
      name: 'an unknown next_uuid empties the fallback',
      raw: { uuid: 'k1', next_title: 'b', next_artist: 'x', next_uuid: 'zz' },
      want: { uuid: 'k1', next_title: '', next_artist: '', next_uuid: 'zz' },
    },
  ];
  for (const c of cases) assert.deepEqual(mask(c.raw), c.want, c.name);
});

test('now-playing texts for a jingle, the station identification and a song', () => {
  const { run, ctx } = loadLive();
  const cases = [
    { data: { coming_up: 'Lo-Fi Lounge', title: '', uuid: null }, want: { title: 'Lo-Fi Lounge', artist: 'on Velquist', genre: 'COMING UP', art: null } },
    { data: { station_id: 'Velquist Radio', title: '', uuid: null }, want: { title: 'Message from', artist: 'Velquist', genre: 'STATION ID', art: null } },
    { data: { title: 'Song', artist: 'Artist', genre: 'Synth', uuid: 'k1' }, want: { title: 'Song', artist: 'Artist', genre: 'Synth', art: 'k1' } },
    { data: { title: '', artist: null, uuid: null }, want: { title: 'Live Radio', artist: 'Velquist', genre: 'LIVE', art: null } },
    { data: { title: { html: '<b>' }, artist: 7, genre: ['x'] }, want: { title: 'Live Radio', artist: '7', genre: 'LIVE', art: null } },
  ];
  for (const c of cases) {
    ctx.data = c.data;
    assert.deepEqual(plain(run('radioNowPlayingTexts(data)')), c.want, JSON.stringify(c.data));
  }
});

test('Up Next rows come from up_next or the single fallback, and the same rows draw once', () => {
  const { run, ctx, byId } = loadLive();
  const rows = (data) => { ctx.data = data; return plain(run('radioUpNextRows(data)')); };
  assert.deepEqual(rows({ up_next: [{ title: 'A', artist: 'B', genre: 'G' }, { title: 'C' }], next_title: 'X' }),
    [{ title: 'A', artist: 'B', genre: 'G' }, { title: 'C', artist: '', genre: '' }]);
  assert.deepEqual(rows({ up_next: [], next_title: 'X', next_artist: 'Y' }), [{ title: 'X', artist: 'Y', genre: '' }]);
  assert.deepEqual(rows({ next_title: '', next_artist: 'Y' }), []);

  const list = byId('queue-list');
  const draw = (data) => { ctx.data = data; run('renderRadioUpNext(data)'); };
  const feed = { up_next: [{ title: '<img src=x onerror=alert(1)>', artist: 'B', genre: 'G' }, { title: 'C', artist: 'D' }] };
  draw(feed);
  draw(JSON.parse(JSON.stringify(feed)));
  assert.equal(list.draws, 1, 'an unchanged Up Next is not redrawn');
  const [first, second] = list.children;
  assert.equal(first.className, 'q-item q-item-live q-anim-in');
  assert.equal(second.style.animationDelay, '55ms');
  const [title, meta] = first.children[0].children;
  assert.equal(title.textContent, '<img src=x onerror=alert(1)>', 'feed text stays text');
  assert.equal(meta.textContent, 'B · G');
  assert.equal(second.children[0].children[1].textContent, 'D');

  draw({ up_next: [] });
  assert.equal(list.draws, 2);
  assert.equal(list.children[0].className, 'queue-empty');
  assert.equal(list.children[0].textContent, 'Up next will appear here.');
  run('_lastUpNextSig = null');
  draw({ up_next: [] });
  assert.equal(list.draws, 3, 'a forgotten signature draws again');
});

test('votes: a repeat sends nothing, the other thumb replaces, and refusals undo the change', async () => {
  // Same vote twice: one request. "dope" then "nope": the second replaces the first.
  let p = loadLive({ linked: true });
  await p.run('castVote("dope")');
  await p.run('castVote("dope")');
  assert.equal(p.voteRequests().length, 1);
  assert.deepEqual(p.voteRequests()[0].body, { token: 'tok', value: 'dope', uuid: 'k1' });
  await p.run('castVote("nope")');
  assert.deepEqual(p.votes(), { k1: 'nope' });
  assert.deepEqual(JSON.parse(p.store.get('vlq_my_votes')), { k1: 'nope' });
  assert.deepEqual(p.thumbs(), { up: false, down: true });
  assert.equal(p.run('_votesLinked'), true);

  // Failures: the previous vote comes back (or none), with the notice.
  const failures = [
    { name: '409 without the link flag', answer: { status: 409, body: { error: 'conflict' } } },
    { name: '500', answer: { status: 500, body: null } },
    { name: 'no answer', answer: Promise.reject(new TypeError('network')) },
  ];
  for (const f of failures) {
    for (const before of [undefined, 'nope']) {
      p = loadLive({ linked: true, storage: before ? { vlq_my_votes: JSON.stringify({ k1: before }) } : {} });
      p.service.vote = () => f.answer;
      f.answer.catch?.(() => {});
      await p.run('castVote("dope")');
      assert.deepEqual(p.votes(), before ? { k1: before } : {}, `${f.name}, before ${before}`);
      assert.deepEqual(JSON.parse(p.store.get('vlq_my_votes')), before ? { k1: before } : {});
      assert.deepEqual(p.thumbs(), { up: false, down: before === 'nope' });
      assert.deepEqual(p.calls.filter((c) => c[0] === 'toast'), [['toast', 'Vote failed — try again']], f.name);
    }
  }

  // Not linked: the change is undone, the prompt opens the account page, and the next vote
  // opens the prompt again without asking the service.
  p = loadLive();
  p.service.vote = () => ({ status: 409, body: { needsTwitchLink: true, error: 'link' } });
  await p.run('castVote("dope")');
  assert.deepEqual(p.votes(), {});
  assert.equal(p.run('_votesLinked'), false);
  const prompt = [['toast', 'Link your Twitch account to vote'], ['open', 'http://site.test/account']];
  assert.deepEqual(p.calls.filter((c) => c[0] === 'toast' || c[0] === 'open'), prompt);
  const before = p.service.requests.length;
  await p.run('castVote("nope")');
  assert.equal(p.service.requests.length, before, 'no feed or vote request');
  assert.deepEqual(p.calls.filter((c) => c[0] === 'toast' || c[0] === 'open'), [...prompt, ...prompt]);
});

test('votes: a song the catalogue does not know cannot be rated; outside Live Radio nothing happens', async () => {
  const p = loadLive({ linked: true });
  p.service.feed = { title: 'Secret', artist: 'X', uuid: 'zz' };
  await p.run('castVote("dope")');
  assert.deepEqual(p.calls.filter((c) => c[0] === 'toast'), [['toast', "Can't rate this track"]]);
  assert.equal(p.byId('action-heart').classList.contains('disabled'), true);
  p.run('playerMode = "segment"');
  await p.run('castVote("dope")');
  assert.equal(p.voteRequests().length, 0);
  assert.equal(p.calls.filter((c) => c[0] === 'toast').length, 1);
});

test('votes: answers in the opposite order leave the newer vote stored', async () => {
  const answers = [];
  const p = loadLive({ linked: true });
  p.service.vote = () => new Promise((resolve) => answers.push(resolve));
  const first = p.run('castVote("dope")');
  await waitUntil(() => answers.length === 1);
  const second = p.run('castVote("nope")');
  await waitUntil(() => answers.length === 2);
  answers[1]({ status: 200, body: { ok: true } });
  await second;
  answers[0]({ status: 500, body: null });
  await first;
  assert.deepEqual(p.votes(), { k1: 'nope' });
  assert.deepEqual(p.thumbs(), { up: false, down: true });
  assert.deepEqual(p.calls.filter((c) => c[0] === 'toast'), [], 'the outdated failure changes nothing');

  // A sync of the service's votes in between: a later failure leaves the synced value alone.
  const q = loadLive({ linked: true });
  let answer;
  q.service.vote = () => new Promise((resolve) => { answer = resolve; });
  const pending = q.run('castVote("dope")');
  await waitUntil(() => answer);
  q.ctx.fetchBefore = q.ctx.fetch;
  q.run(`fetch = async (url, init) => (url.endsWith('/my-votes')
    ? { ok: true, status: 200, json: async () => ({ linked: true, votes: { k1: 'nope', k2: 'dope' } }) }
    : fetchBefore(url, init))`);
  await q.run('syncMyVotes()');
  answer({ status: 503, body: null });
  await pending;
  assert.deepEqual(q.votes(), { k1: 'nope', k2: 'dope' });
});

async function waitUntil(fn, ms = 2000) {
  const end = Date.now() + ms;
  while (!fn()) {
    if (Date.now() > end) throw new Error('condition not reached');
    await new Promise((r) => setImmediate(r));
  }
}
