// Black-box tests of the overlay server's routes and control API with a real HTTP client.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import { startServer, request, rawRequest } from './test_server.mjs';

const SRC = process.env.VLQ_SOURCE_DIR || '.';
const file = (name) => readFileSync(`${SRC}/overlay/${name}`);
const TOKEN = '0123456789abcdef0123456789abcdef';
const VINYL_CONFIG = { showGenre: true, accent: '#ff00ff', popup: 5, hideOnPause: false };

let server;
before(async () => { server = await startServer({ configs: { vinyl: VINYL_CONFIG } }); });
after(async () => { await server.stop(); });

test('routes answer with their status, headers and bodies', async () => {
  const html = 'text/html; charset=utf-8';
  const plain = 'text/plain; charset=utf-8';
  const cases = [
    ['GET', '/', 200, html, undefined, file('index.html')],
    ['GET', '/overlay/vinyl', 200, html, 'no-cache', file('vinyl.html')],
    ['GET', '/overlay/ticker', 200, html, 'no-cache', file('ticker.html')],
    ['GET', '/overlay/genre-card', 200, html, 'no-cache', file('genre-card.html')],
    ['GET', '/overlay/progress-ring', 200, html, 'no-cache', file('progress-ring.html')],
    ['GET', '/overlay/vin%79l', 200, html, 'no-cache', file('vinyl.html')],
    ['GET', '/overlay/vinyl?accent=%23ff00ff', 200, html, 'no-cache', file('vinyl.html')],
    ['GET', '/overlay/Vinyl', 404, plain, undefined, 'overlay not found'],
    ['GET', '/overlay/', 404, undefined, undefined, ''],
    ['GET', '/overlay/vinyl/', 404, undefined, undefined, ''],
    ['GET', '/overlay/a/b', 404, undefined, undefined, ''],
    ['GET', '/assets/vinyl.png', 200, 'image/png', 'public, max-age=3600', file('vinyl.png')],
    ['GET', '/assets/overlay-client.js', 200, 'application/javascript; charset=utf-8', 'public, max-age=3600',
      file('overlay-client.js')],
    ['GET', '/assets/logo.png', 404, plain, undefined, 'asset not found'],
    ['GET', '/nothing-here', 404, undefined, undefined, ''],
    ['GET', '/ws', 400, plain, undefined, null],
    ['GET', '/overlay/%ff', 400, plain, undefined, null],
  ];
  for (const [method, path, status, type, cache, body] of cases) {
    const res = await request(server.port, path, { method });
    const what = `${method} ${path}`;
    assert.equal(res.status, status, what);
    assert.equal(res.headers['content-type'], type, what);
    assert.equal(res.headers['cache-control'], cache, what);
    assert.equal(res.headers['access-control-allow-origin'], undefined, what);
    if (body !== null) assert.ok(res.body.equals(Buffer.from(body)), `${what} body`);
  }
});

test('the vinyl picture is a 1024x1024 RGBA PNG', () => {
  const png = file('vinyl.png');
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.equal(png.readUInt32BE(16), 1024);
  assert.equal(png.readUInt32BE(20), 1024);
  assert.equal(png[24], 8);   // bit depth
  assert.equal(png[25], 6);   // colour type RGBA
});

test('HEAD answers the GET headers without a body; other methods get 405 with Allow', async () => {
  const head = await request(server.port, '/', { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(head.headers['content-type'], 'text/html; charset=utf-8');
  assert.equal(Number(head.headers['content-length']), file('index.html').length);
  assert.equal(head.body.length, 0);
  const cases = [
    ['POST', '/api/state', 'GET,HEAD'],
    ['OPTIONS', '/api/state', 'GET,HEAD'],
    ['PUT', '/overlay/vinyl', 'GET,HEAD'],
    ['DELETE', '/api/control/next', 'GET,HEAD,POST'],
    ['POST', '/api/control/state', 'GET,HEAD'],
  ];
  for (const [method, path, allow] of cases) {
    const res = await request(server.port, path, { method });
    assert.equal(res.status, 405, `${method} ${path}`);
    assert.equal(res.headers.allow, allow, `${method} ${path}`);
    assert.equal(res.headers['access-control-allow-origin'], undefined);
  }
});

test('/api/state reports the hub and the saved configurations, sorted', async () => {
  const res = await request(server.port, '/api/state');
  assert.equal(res.headers['content-type'], 'application/json');
  assert.equal(res.headers['access-control-allow-origin'], '*');
  assert.equal(res.body.toString(),
    '{"configs":{"vinyl":{"accent":"#ff00ff","hideOnPause":false,"popup":5,"showGenre":true}},' +
    '"dur":0.0,"isLive":false,"muted":false,"playing":false,"pos":0.0,"track":null,"volume":0.0}');
});

test('/api/state follows every change of the hub, read after read', async () => {
  const state = async () => JSON.parse((await request(server.port, '/api/state')).body);
  const steps = [
    [() => server.invoke('set_play_state', { playing: true }), (s) => s.playing === true],
    [() => server.invoke('push_volume_state', { volume: 0.5, muted: true }), (s) => s.volume === 0.5 && s.muted],
    [() => server.emit('audio-progress', { track_id: '', pos: 3, dur: 9 }), (s) => s.pos === 3 && s.dur === 9],
    [() => server.invoke('set_live_state', { live: true }), (s) => s.isLive === true],
    [() => server.invoke('set_overlay_config', { overlay: 'ticker', config: { popup: 2 } }), (s) => s.configs.ticker.popup === 2],
    [() => server.invoke('clear_now_playing'), (s) => !s.playing && s.volume === 0 && !s.isLive && s.configs.ticker],
  ];
  for (const [act, check] of steps) {
    await state();  // a cached body from before the change must not be served after it
    assert.equal((await act()).ok, true);
    const s = await state();
    assert.ok(check(s), JSON.stringify(s));
  }
});

test('Host must name this server on loopback', async () => {
  const p = server.port;
  for (const host of [`127.0.0.1:${p}`, `localhost:${p}`, `LOCALHOST:${p}`]) {
    const res = await request(p, '/api/state', { headers: { Host: host } });
    assert.equal(res.status, 200, host);
  }
  for (const host of ['evil.example', `evil.example:${p}`, `127.0.0.1:${p + 1}`, '127.0.0.1', `localhost.evil:${p}`]) {
    const res = await request(p, '/api/state', { headers: { Host: host } });
    assert.equal(res.status, 403, host);
  }
  const noHost = await rawRequest(p, 'GET /api/state HTTP/1.0\r\n\r\n');
  assert.match(noHost, /^HTTP\/1\.0 403/);
  // Exactly one Host: a second one, whichever comes first, is refused.
  for (const hosts of [[`127.0.0.1:${p}`, 'evil.example'], ['evil.example', `127.0.0.1:${p}`], [`127.0.0.1:${p}`, `127.0.0.1:${p}`]]) {
    const twice = await rawRequest(p, `GET /api/state HTTP/1.1\r\n${hosts.map((h) => `Host: ${h}\r\n`).join('')}Connection: close\r\n\r\n`);
    assert.match(twice, /^HTTP\/1\.1 400 /, hosts.join(' + '));
  }
});

test('oversized request heads and bodies are refused', async () => {
  const p = server.port;
  const big = await rawRequest(p, `GET / HTTP/1.1\r\nHost: 127.0.0.1:${p}\r\nX-Pad: ${'a'.repeat(20000)}\r\n\r\n`);
  assert.match(big, /^HTTP\/1\.1 431/);
  const body = await request(p, '/api/control/next', { method: 'POST', body: 'x'.repeat(100 * 1024) });
  assert.equal(body.status, 413);
});

test('control access checks run in order with their texts', async () => {
  const p = server.port;
  const get = (path, headers = {}) => request(p, path, { headers });
  const expect = async (res, status, text) => {
    assert.equal(res.status, status);
    assert.equal(res.headers['content-type'], 'application/json');
    assert.equal(res.headers['access-control-allow-origin'], '*');
    assert.equal(res.body.toString(), JSON.stringify({ error: text, ok: false }));
  };
  await server.cells(false, TOKEN);
  await expect(await get(`/api/control/next?token=${TOKEN}`), 503, 'Control API is disabled in Settings');
  await expect(await get('/api/control/state'), 503, 'Control API is disabled in Settings');
  await expect(await get('/api/control/no-such-action'), 503, 'Control API is disabled in Settings');
  await server.cells(true, '');
  await expect(await get(`/api/control/next?token=${TOKEN}`), 503, 'Control token not yet generated');
  await server.cells(true, TOKEN);
  const refused = [
    {},
    { Authorization: `Bearer ${TOKEN.toUpperCase()}` },
    { Authorization: `Bearer ${TOKEN.slice(1)}` },
    { Authorization: `Bearer ${TOKEN}0` },
    { Authorization: `Bearer ${TOKEN}`, Host: `127.0.0.1:${p}`, 'X-Check': 'bearer wins over query' },
  ];
  for (const headers of refused) {
    const query = headers['X-Check'] ? `?token=${'0'.repeat(32)}` : '';
    const res = await get(`/api/control/state${query}`, headers);
    if (headers['X-Check']) {
      assert.equal(res.status, 200);  // a qualifying Bearer header wins over a wrong query token
      continue;
    }
    await expect(res, 401, 'Invalid or missing token');
  }
  const accepted = [
    [`/api/control/state`, { Authorization: `Bearer  ${TOKEN} ` }],
    [`/api/control/state?token=${TOKEN}`, { Authorization: `BEARER ${TOKEN}` }],
    [`/api/control/state?token=${TOKEN}`, { Authorization: 'Basic dXNlcjpwYXNz' }],
    [`/api/control/state?token=${TOKEN}`, {}],
  ];
  for (const [path, headers] of accepted) {
    const res = await get(path, headers);
    assert.equal(res.status, 200, JSON.stringify(headers));
    assert.equal(res.body.toString(),
      '{"track":null,"playing":false,"pos":0.0,"dur":0.0,"volume":0.0,"muted":false,"isLive":false}');
  }
  // The token is read afresh: a replaced token stops working at once.
  await server.cells(true, 'f'.repeat(32));
  assert.equal((await get(`/api/control/state?token=${TOKEN}`)).status, 401);
  await server.cells(true, TOKEN);
});

test('control actions answer, emit their events and refuse bad parameters', async () => {
  await server.cells(true, TOKEN);
  const catalog = [];
  for (let i = 0; i < 20; i++) catalog.push({ title: `Rock Song ${i}`, artist: 'A', genre: 'x', uuid: `u${i}`, segment: 's' });
  catalog.splice(3, 0, { title: 'Calm', artist: 'Someone', genre: 'Hard ROCK', uuid: 'g', segment: 's' }, 7, { title: 5 });
  assert.equal((await server.invoke('set_control_query_state', { state: {
    catalog, segments: ['Focus', 'Chill'], playlists: ['Liked Songs', 'Mine'], queue: 3,
  } })).ok, true);

  const T = `token=${TOKEN}`;
  const cases = [
    ['GET', `mute?${T}`, 200, { action: 'mute', ok: true }, 'ctrl-mute null'],
    ['POST', `unmute?${T}`, 200, { action: 'unmute', ok: true }, 'ctrl-unmute null'],
    ['POST', `toggle-mute?${T}`, 200, { action: 'toggle-mute', ok: true }, 'ctrl-toggle-mute null'],
    ['POST', `play?${T}`, 200, { action: 'play', ok: true }, 'ctrl-play null'],
    ['POST', `pause?${T}`, 200, { action: 'pause', ok: true }, 'ctrl-pause null'],
    ['POST', `toggle-play?${T}`, 200, { action: 'toggle-play', ok: true }, 'ctrl-toggle-play null'],
    ['POST', `next?${T}`, 200, { action: 'next', ok: true }, 'ctrl-next null'],
    ['HEAD', `previous?${T}`, 200, null, 'ctrl-previous null'],
    ['POST', `play-live?${T}`, 200, { action: 'play-live', ok: true }, 'ctrl-play-live null'],
    ['POST', `like?${T}`, 200, { action: 'like', ok: true }, 'ctrl-like null'],
    ['POST', `favorite?${T}`, 200, { action: 'like', ok: true }, 'ctrl-like null'],
    ['POST', `vote?dir=up&${T}`, 200, { action: 'vote', dir: 'up', ok: true }, 'ctrl-vote {"dir":"up"}'],
    ['POST', `vote?dir=Up&${T}`, 400, { error: 'Missing or invalid ?dir (up|down)', ok: false }],
    ['POST', `vote?${T}`, 400, { error: 'Missing or invalid ?dir (up|down)', ok: false }],
    ['POST', `volume?level=50&${T}`, 200, '{"action":"volume","level":0.5,"ok":true}', 'ctrl-volume 0.5'],
    ['POST', `volume?level=1e2&${T}`, 200, '{"action":"volume","level":1.0,"ok":true}', 'ctrl-volume 1.0'],
    ['POST', `volume?level=inf&${T}`, 200, '{"action":"volume","level":1.0,"ok":true}', 'ctrl-volume 1.0'],
    ['POST', `volume?level=-3&${T}`, 200, '{"action":"volume","level":0.0,"ok":true}', 'ctrl-volume 0.0'],
    ['POST', `volume?level=abc&${T}`, 400, { error: 'Missing or invalid ?level (0-100)', ok: false }],
    ['POST', `volume?level=&${T}`, 400, { error: 'Missing or invalid ?level (0-100)', ok: false }],
    ['POST', `volume?level=%2050&${T}`, 400, { error: 'Missing or invalid ?level (0-100)', ok: false }],
    ['POST', `volume?level=NaN&${T}`, 400, { error: 'Missing or invalid ?level (0-100)', ok: false }],
    ['POST', `volume-up?${T}`, 200, '{"action":"volume-up","delta":0.05,"ok":true}', 'ctrl-volume-adjust 0.05'],
    ['POST', `volume-up?step=abc&${T}`, 200, '{"action":"volume-up","delta":0.05,"ok":true}', 'ctrl-volume-adjust 0.05'],
    ['POST', `volume-up?step=200&${T}`, 200, '{"action":"volume-up","delta":1.0,"ok":true}', 'ctrl-volume-adjust 1.0'],
    ['POST', `volume-down?step=10&${T}`, 200, '{"action":"volume-down","delta":-0.1,"ok":true}', 'ctrl-volume-adjust -0.1'],
    ['POST', `volume-down?step=0&${T}`, 200, '{"action":"volume-down","delta":-0.0,"ok":true}', 'ctrl-volume-adjust -0.0'],
    ['POST', `volume-down?step=nan&${T}`, 400, { error: 'Invalid ?step (0-100)', ok: false }],
    ['POST', `play-track?uuid=u7&${T}`, 200, { action: 'play-track', ok: true, query: '', uuid: 'u7' },
      'ctrl-play-track {"query":"","uuid":"u7"}'],
    ['POST', `play-track?query=+&${T}`, 200, { action: 'play-track', ok: true, query: ' ', uuid: '' },
      'ctrl-play-track {"query":" ","uuid":""}'],
    ['POST', `play-track?query=&uuid=&${T}`, 400, { error: 'Missing ?query or ?uuid', ok: false }],
    ['POST', `play-segment?name=Focus&${T}`, 200, { action: 'play-segment', name: 'Focus', ok: true },
      'ctrl-play-segment {"name":"Focus"}'],
    ['POST', `play-segment?name=&${T}`, 400, { error: 'Missing ?name', ok: false }],
    ['POST', `play-playlist?name=%20%20&${T}`, 200, { action: 'play-playlist', name: '  ', ok: true },
      'ctrl-play-playlist {"name":"  "}'],
    ['POST', `play-playlist?${T}`, 400, { error: 'Missing ?name', ok: false }],
    ['GET', `search?query=+++&${T}`, 400, { error: 'Missing ?query', ok: false }],
    ['GET', `queue?${T}`, 200, { action: 'queue', items: 3, ok: true }],
    ['GET', `segments?${T}`, 200, { action: 'segments', items: ['Focus', 'Chill'], ok: true }],
    ['GET', `playlists?${T}`, 200, { action: 'playlists', items: ['Liked Songs', 'Mine'], ok: true }],
    ['POST', `Mute?${T}`, 400, { error: 'Unknown action: Mute', ok: false }],
    ['POST', `%3Cscript%3E?${T}`, 400, { error: 'Unknown action: <script>', ok: false }],
  ];
  const expectedEvents = [];
  for (const [method, path, status, body, event] of cases) {
    const res = await request(server.port, `/api/control/${path}`, { method, body: method === 'POST' ? '{"level":99}' : undefined });
    assert.equal(res.status, status, `${method} ${path}`);
    assert.equal(res.headers['access-control-allow-origin'], '*', path);
    if (body !== null) {
      assert.equal(res.body.toString(), typeof body === 'string' ? body : JSON.stringify(body), `${method} ${path}`);
    } else {
      assert.equal(res.body.length, 0);
    }
    if (event) expectedEvents.push(event);
  }
  const search = await request(server.port, `/api/control/search?query=%20ROCK%20&${T}`);
  const answer = JSON.parse(search.body);
  assert.equal(answer.query, 'rock');
  assert.equal(answer.matches.length, 12);
  assert.deepEqual(answer.matches.slice(0, 4).map((m) => m.uuid), ['u0', 'u1', 'u2', 'g']);
  assert.deepEqual(answer.matches[0], catalog[0]);

  await server.waitLine(() => server.events().length >= expectedEvents.length, 'events');
  assert.deepEqual(server.events(), expectedEvents);
});

test('read actions answer empty lists before the page pushes anything', async () => {
  const fresh = await startServer();
  try {
    await fresh.cells(true, TOKEN);
    for (const action of ['queue', 'segments', 'playlists']) {
      const res = await request(fresh.port, `/api/control/${action}?token=${TOKEN}`);
      assert.equal(res.body.toString(), JSON.stringify({ action, items: [], ok: true }));
    }
    const res = await request(fresh.port, `/api/control/search?query=x&token=${TOKEN}`);
    assert.equal(res.body.toString(), '{"action":"search","matches":[],"ok":true,"query":"x"}');
  } finally {
    await fresh.stop();
  }
});

test('a port already in use is reported and the program goes on', async () => {
  const blocker = net.createServer();
  await new Promise((r) => blocker.listen(0, '127.0.0.1', r));
  const port = blocker.address().port;
  const s = await startServer({ port });
  try {
    assert.equal(s.port, null);
    for (let i = 0; i < 200 && !s.stderr.includes('different port'); i++) await new Promise((r) => setTimeout(r, 50));
    assert.match(s.stderr, new RegExp(
      `^\\[VLQLibrary\\] Could not bind overlay server on 127\\.0\\.0\\.1:${port}: .+\\.\\n` +
      '  Open Settings -> Overlays and pick a different port\\.\\n$'));
    assert.equal((await s.invoke('overlay_server_status')).ok, true);  // the rest runs on
  } finally {
    await s.stop();
    blocker.close();
  }
});
