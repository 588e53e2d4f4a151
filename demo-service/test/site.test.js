'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { startService, postJson, signIn, control, controlAnswer } = require('./helpers');

let svc;
test.before(async () => { svc = await startService(); });
test.after(async () => { await svc.close(); });
test.afterEach(async () => { await control(svc, 'reset', {}); });

test('CORS answers the app origin and loopback test pages, and nobody else', async () => {
  const url = `${svc.apiBase}/auth/rararod/verify`;
  for (const origin of ['vlqapp://localhost', 'http://127.0.0.1:4173', 'http://localhost:9999']) {
    const pre = await fetch(url, { method: 'OPTIONS', headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type,authorization' } });
    assert.equal(pre.status, 204, origin);
    assert.equal(pre.headers.get('access-control-allow-origin'), origin);
    assert.match(pre.headers.get('access-control-allow-headers'), /Authorization/);
    const r = await fetch(`${svc.base}/track-art/levels.json`, { headers: { Origin: origin } });
    assert.equal(r.headers.get('access-control-allow-origin'), origin);
  }
  for (const origin of ['https://evil.example', 'null', 'vlqapp://localhost.evil', 'http://127.0.0.1.evil:80']) {
    const pre = await fetch(url, { method: 'OPTIONS', headers: { Origin: origin, 'Access-Control-Request-Method': 'POST' } });
    assert.equal(pre.status, 403, origin);
    assert.equal(pre.headers.get('access-control-allow-origin'), null);
    const r = await fetch(`${svc.base}/track-art/levels.json`, { headers: { Origin: origin } });
    assert.equal(r.headers.get('access-control-allow-origin'), null);
  }
});

test('static documents and the live feed have the members the page reads', async () => {
  const get = async (p) => { const r = await fetch(`${svc.base}${p}`); assert.equal(r.status, 200, p); return r.json(); };
  const levels = await get('/track-art/levels.json?t=1');
  assert.ok(levels.count >= 3 && Object.keys(levels.g).length === levels.count && levels.target === -14);
  const manifest = await get('/track-art/segments.json');
  assert.ok(manifest.version && manifest.segments.some((e) => e.id === 'live-radio'));
  for (const e of manifest.segments) assert.ok(e.slug && e.name && e.v && /^#[0-9a-f]{6}$/.test(e.color) && /^\d+,\d+,\d+$/.test(e.rgb));
  const index = await get('/track-art/index.json');
  assert.ok(index.pv && Object.values(index.t).some((x) => x.a === 1) && Object.values(index.t).some((x) => x.a === 0 && !x.s));
  const artists = await get('/artists.json');
  assert.ok(Object.values(artists).some((a) => a.picture && a.picture.includes('\\')));
  const seasonal = await get('/seasonal/seasonal.json');
  assert.ok(Array.isArray(seasonal.events));
  const curated = await get('/api/submit/rararod/curated?seasonal=1');
  assert.equal(curated.ok, true);
  assert.ok(curated.playlists['staff-picks'].uuids.length > 0 && curated.playlists['just-added'].title === '');
  const np = await get(`/api/nowplaying?t=${Date.now()}`);
  assert.ok(Array.isArray(np.up_next) && np.up_next.length === 5 && typeof np.segment === 'string');
  for (const u of np.up_next) assert.ok(u.title && u.artist && u.uuid);
  const page = await fetch(`${svc.base}/account/`);
  assert.equal(page.status, 200);
  assert.match(page.headers.get('content-type'), /text\/html/);

  // Tests may replace a published document.
  await control(svc, 'docs', { path: '/track-art/segments.json', json: { version: 'x', segments: [] } });
  assert.equal((await get('/track-art/segments.json')).version, 'x');
});

test('static paths cannot leave the published folders', async () => {
  for (const p of ['/track-art/../plan.json', '/track-art/%2e%2e/plan.json', '/track-art/..%2fplan.json', '/track-art/%2e%2e%2f%2e%2e%2fstate%2fsecret.key',
    '/track-art/%00', '/track-art/%E0%A4%A', '/artist-pics/..\\..\\plan.json', '/track-art/']) {
    const r = await fetch(`${svc.base}${p}`);
    assert.ok(r.status === 404 || r.status === 400, `${p} -> ${r.status}`);
  }
  // A raw request path that fetch would normalise.
  const raw = await new Promise((resolve, reject) => {
    const s = net.connect(svc.port, '127.0.0.1', () => s.end('GET /track-art/../../state/secret.key HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n'));
    let text = '';
    s.on('data', (d) => { text += d; });
    s.on('end', () => resolve(text));
    s.on('error', reject);
  });
  assert.match(raw, /^HTTP\/1\.1 404/);
});

test('votes: history, linked and unlinked accounts, bad input', async () => {
  const linked = await signIn(svc, 'twitch');
  const unlinked = await signIn(svc, 'google');
  const np = await (await fetch(`${svc.base}/api/nowplaying`)).json();
  const uuid = np.up_next[0].uuid;
  const api = (p) => `${svc.apiBase}${p}`;

  let h = await postJson(api('/auth/rararod/my-votes'), { token: linked.token });
  assert.deepEqual(h.json, { linked: true, votes: {} });
  assert.equal((await postJson(api('/auth/rararod/vote'), { token: linked.token, value: 'dope', uuid })).status, 200);
  assert.equal((await postJson(api('/auth/rararod/vote'), { token: linked.token, value: 'nope', uuid: uuid.toUpperCase() })).status, 200);
  h = await postJson(api('/auth/rararod/my-votes'), { token: linked.token });
  assert.deepEqual(h.json.votes, { [uuid]: 'nope' });

  const refused = await postJson(api('/auth/rararod/vote'), { token: unlinked.token, value: 'dope', uuid });
  assert.equal(refused.status, 409);
  assert.equal(refused.json.needsTwitchLink, true);
  assert.equal((await postJson(api('/auth/rararod/my-votes'), { token: unlinked.token })).json.linked, false);

  for (const [body, status] of [
    [{ token: linked.token, value: 'meh', uuid }, 400],
    [{ token: linked.token, value: 'dope', uuid: 'x' }, 400],
    [{ token: linked.token, value: 'dope', uuid: '00000000-0000-4000-8000-000000000000' }, 404],
    [{ token: 'nope', value: 'dope', uuid }, 401],
  ]) {
    assert.equal((await postJson(api('/auth/rararod/vote'), body)).status, status, JSON.stringify(body));
  }
});

test('malformed and oversized requests get error statuses and the service keeps answering', async () => {
  const api = (p) => `${svc.apiBase}${p}`;
  const big = JSON.stringify({ code: 'x'.repeat(70 * 1024), code_verifier: 'y' });
  assert.equal((await postJson(api('/auth/rararod/token'), big)).status, 413);
  assert.equal((await postJson(api('/auth/rararod/verify'), '{"token":')).status, 400);
  assert.equal((await fetch(api('/auth/rararod/token'))).status, 405);
  assert.equal((await fetch(api('/no/such/path'))).status, 404);
  const raw = (text) => new Promise((resolve) => {
    let got = '';
    const s = net.connect(svc.port, '127.0.0.1', () => s.write(text));
    s.on('data', (d) => { got += d; });
    s.on('close', () => resolve(got));
    s.on('error', () => resolve(got));
  });
  // A foreign Host header (DNS rebinding) and a broken request line.
  assert.match(await raw('GET /api/nowplaying HTTP/1.1\r\nHost: evil.example\r\nConnection: close\r\n\r\n'), /^HTTP\/1\.1 421/);
  assert.match(await raw('GARBAGE\r\n\r\n'), /^HTTP\/1\.1 400/);
  assert.equal((await fetch(`${svc.base}/api/nowplaying`)).status, 200);
});

test('fault modes: 401 once, 5xx, slow, stalled and truncated answers', async () => {
  const { token } = await signIn(svc, 'twitch');
  const cat = () => fetch(`${svc.apiBase}/library/catalog?seasonal=1`, { headers: { Authorization: `Bearer ${token}` } });
  const path = '/api/submit/library/catalog';

  assert.equal((await control(svc, 'faults', { match: path, mode: '401-once' })).status, 200);
  assert.equal((await cat()).status, 401);
  assert.equal((await cat()).status, 200);

  await control(svc, 'faults', { match: '/api/submit/library/*', mode: 'status', status: 503, times: 2 });
  assert.equal((await cat()).status, 503);
  assert.equal((await cat()).status, 503);
  assert.equal((await cat()).status, 200);

  await control(svc, 'faults', { match: path, mode: 'slow', delayMs: 300 });
  const t0 = Date.now();
  assert.equal((await cat()).status, 200);
  assert.ok(Date.now() - t0 >= 280);
  await control(svc, 'faults', undefined, 'DELETE');

  await control(svc, 'faults', { match: path, mode: 'truncate', afterBytes: 100, times: 1 });
  const tr = await cat();
  assert.equal(tr.status, 200);
  await assert.rejects(tr.arrayBuffer());

  await control(svc, 'faults', { match: path, mode: 'stall', afterBytes: 10, times: 1 });
  const ac = new AbortController();
  const st = await cat();
  assert.equal(st.status, 200);
  const reader = st.body.getReader();
  const first = await reader.read();
  assert.ok(first.value.length <= 10);
  const timer = setTimeout(() => ac.abort(), 400);
  const more = await Promise.race([reader.read().then(() => 'data'), new Promise((r) => ac.signal.addEventListener('abort', () => r('stalled')))]);
  clearTimeout(timer);
  assert.equal(more, 'stalled');
  reader.cancel().catch(() => {});

  const log = await control(svc, 'log', undefined, 'GET');
  assert.ok(log.json.requests.some((r) => r.path === path && r.status === 503));
  assert.ok(!JSON.stringify(log.json).includes('sig='), 'the log holds paths without queries');

  // The control endpoint refuses anything a web page could send.
  const fromPage = await fetch(`${svc.base}/__control/reset`, { method: 'POST', headers: { Origin: 'vlqapp://localhost', 'Content-Type': 'application/json' }, body: '{}' });
  assert.equal(fromPage.status, 403);
  for (const bad of [{ match: path, mode: 'explode' }, { match: 'no-slash', mode: 'status' }, { match: path, mode: 'status', status: 200 }]) {
    assert.equal((await controlAnswer(svc, 'faults', bad)).status, 400, JSON.stringify(bad));
  }
});

test('a control request with a member its endpoint does not take is refused by name, and changes nothing', async () => {
  // What the refused requests would have changed: the settings, faults, the Twitch stand-in, the
  // relay, the Halloween event and the served document.
  const settings = async () => {
    const { config, faults, twitch, party, halloween } = (await control(svc, 'state', undefined, 'GET')).json;
    const doc = await fetch(`${svc.base}/track-art/segments.json`).then((r) => r.text());
    return { config, faults, twitch, party, halloween, doc };
  };
  const before = await settings();
  for (const [pathname, body, member] of [
    ['reset', { everything: true }, 'everything'],
    ['faults', { match: '/stream', mode: 'status', statu: 500 }, 'statu'],
    ['config', { trackUrlTtl: 30, trackUrlTTL: 60 }, 'trackUrlTTL'],
    ['config', { halloween: { opensInMs: 0, closeInMs: 1000 } }, 'halloween.closeInMs'],
    ['config', { halloween: { opensInMs: 0, nextClaim: { status: 'collected', first: true } } }, 'halloween.nextClaim.first'],
    ['docs', { path: '/track-art/segments.json', body: {} }, 'body'],
    ['twitch', { live: true, tittle: 'x' }, 'tittle'],
    ['party', { dropSockets: true }, 'dropSockets'],
    ['party', { graceMs: 600, dropall: true }, 'dropall'],
    ['update', { version: '1.1.1', packages: 'zip' }, 'packages'],
  ]) {
    const r = await controlAnswer(svc, pathname, body);
    assert.equal(r.status, 400, `${pathname} ${JSON.stringify(body)}`);
    assert.deepEqual(r.json, { error: 'unknown_member', member }, pathname);
  }
  assert.deepEqual(await settings(), before, 'nothing of a refused request was applied');
  // The helper of the tests fails loudly on a refused call.
  await assert.rejects(control(svc, 'party', { dropSockets: true }), /refused: 400 .*dropSockets/);
});

test('playlist share codes and feedback reports', async () => {
  const api = (p) => `${svc.apiBase}${p}`;
  const { token } = await signIn(svc, 'google');
  const tracks = [
    { uuid: '5f5a39ae-9b35-4677-847f-501b17c388d9', file: 'A/B/c.mp3', title: '<b>x</b>', artist: 'y', genre: 'z', duration: 21, _playUrl: 'http://127.0.0.1/steal' },
    'junk', { nothing: true },
  ];
  const made = await postJson(api('/auth/rararod/playlist-share/create'), { token, name: ' Road Trip ', tracks });
  assert.equal(made.status, 200);
  assert.match(made.json.code, /^[A-Z2-9]{4}-[A-Z2-9]{4}$/);
  assert.ok(Date.parse(made.json.expiresAt) > Date.now());
  for (const code of [made.json.code, made.json.code.toLowerCase().replace('-', ''), ` ${made.json.code} `]) {
    const got = await postJson(api('/auth/rararod/playlist-share/import'), { token: null, code });
    assert.equal(got.status, 200, code);
    assert.equal(got.json.name, 'Road Trip');
    assert.deepEqual(got.json.tracks, [{ uuid: tracks[0].uuid, file: 'A/B/c.mp3', title: '<b>x</b>', artist: 'y', genre: 'z', duration: 21 }]);
  }
  for (const [path, body, status] of [
    ['/auth/rararod/playlist-share/import', { token, code: 'AAAA-AAAA' }, 404],
    ['/auth/rararod/playlist-share/import', { token: 'bad', code: made.json.code }, 401],
    ['/auth/rararod/playlist-share/create', { token, name: 'Empty', tracks: ['junk'] }, 400],
    ['/auth/rararod/playlist-share/create', { token, name: '', tracks }, 400],
    ['/auth/rararod/playlist-share/create', { token: null, name: 'x', tracks }, 401],
  ]) {
    const r = await postJson(api(path), body);
    assert.equal(r.status, status, JSON.stringify(body));
    assert.equal(r.json.ok, false);
    assert.ok(r.json.error);
  }

  const report = { token, type: 'bug', category: 'track', message: 'Crackles at 0:12', file: 'A/B/c.mp3', context: { appVersion: '1.1.0', segment: 'Neon Drift', track: 'x', playing: true } };
  assert.deepEqual((await postJson(api('/auth/rararod/feedback'), report)).json, { ok: true });
  for (const bad of [{ ...report, token: 'x' }, { ...report, type: 'rant' }, { ...report, message: '  ' }, { ...report, context: [1] }]) {
    const r = await postJson(api('/auth/rararod/feedback'), bad);
    assert.ok(r.status === 400 || r.status === 401);
    assert.equal(r.json.ok, false);
  }
  const state = await control(svc, 'state', undefined, 'GET');
  assert.equal(state.json.feedback.at(-1).message, 'Crackles at 0:12');
});
