'use strict';
// The library gateway with a scripted service: catalogue id rules, the checks on every signed
// URL, renewal after a 401, the cache and shared requests, and an account change mid-request.
const test = require('node:test');
const assert = require('node:assert/strict');
const LibraryAccess = require('../../../web/library/access.js');

const API = 'https://api.example/api/submit';
const NOW = 1_700_000_000_000;
const ID = (n) => `0000000${n}-aaaa-4bbb-8ccc-${String(n).padStart(12, '0')}`;

function jwt(claims) {
  const b64 = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  return `${b64({ alg: 'none' })}.${b64(claims)}.sig`;
}

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

function response(status, body) {
  return {
    status,
    ok: status >= 200 && status < 300,
    json: async () => (typeof body === 'string' ? JSON.parse(body) : body),
  };
}

// A gateway whose fetch is `handler(url, init)`; auth tokens come from `state.token`.
function setup({ handler, token = jwt({ provider: 'google', providerId: 'u1', exp: NOW / 1000 + 3600 }), refreshTo } = {}) {
  const state = { token, calls: [], refreshCalls: [], now: NOW };
  const auth = {
    getToken: () => state.token,
    getValidToken: async () => state.token,
    refreshAccessToken: async (rejected) => {
      state.refreshCalls.push(rejected);
      if (refreshTo !== undefined) state.token = refreshTo;
      return state.token;
    },
  };
  const lib = LibraryAccess.create({
    api: API + '/',
    rararodApi: API,
    auth,
    now: () => state.now,
    visibility: null,
    snapshot: null,
    fetcher: async (url, init) => {
      state.calls.push({ url, init });
      return handler(url, init, state);
    },
  });
  return { lib, state };
}

const catalogue = (...segments) => ({ segments });
const seg = (tracks, extra = {}) => ({ id: 's', name: 'S', tracks, ...extra });
const trk = (uuid, file = `f/${uuid}.mp3`) => ({ uuid, file, title: 't' });

test('a catalogue that breaks the id rules is refused whole and the previous one stays', () => {
  const { lib } = setup({ handler: () => response(500, {}) });
  lib.register(catalogue(seg([trk(ID(1))])));
  const bad = {
    'ids differing only in case': [trk(ID(2)), trk(ID(2).toUpperCase())],
    'id with braces': [trk(`{${ID(3)}}`)],
    'id without dashes': [trk(ID(4).replace(/-/g, ''))],
    'missing id': [{ file: 'x.mp3' }],
  };
  for (const [name, tracks] of Object.entries(bad)) {
    assert.throws(() => lib.register(catalogue(seg(tracks))), (e) => e.status === 0, name);
    assert.ok(lib.canonical({ uuid: ID(1) }), `${name}: previous catalogue kept`);
  }
  assert.throws(() => lib.register({ segments: 'no' }), (e) => e.status === 0);
});

test('indexing lower-cases ids, drops travelled play credentials and marks rararod-only tracks', () => {
  const { lib } = setup({ handler: () => response(500, {}) });
  const upper = trk(ID(1).toUpperCase(), 'Seg\\Dir\\Song.mp3');
  upper._playUrl = 'https://evil.example/x';
  upper._playExp = 1;
  const doc = catalogue(seg([upper]), seg([trk(ID(2), 'dup.mp3'), trk(ID(3), 'dup.mp3')], { rararodOnly: true }));
  lib.register(doc);
  const t = lib.canonical({ uuid: ID(1) });
  assert.equal(t.uuid, ID(1));
  assert.equal('_playUrl' in t || '_playExp' in t, false);
  assert.equal(t.rararodOnly, false);
  assert.equal(lib.canonical({ uuid: ID(2) }).rararodOnly, true);
  // A saved entry without an id is found by its file, with backslashes read as slashes, and
  // only when the file names exactly one track.
  assert.equal(lib.canonical({ file: 'Seg/Dir/Song.mp3' }), t);
  assert.equal(lib.canonical({ file: 'dup.mp3' }), null);
  assert.equal(lib.canonical({ uuid: ID(9) }), null);
  assert.equal(lib.canonical(null), null);
});

test('signed URLs are accepted only on the expected path of the expected origin, within the time bounds', async () => {
  const cases = [
    ['expiry exactly a minute away', `${API}/library/audio/${ID(1)}?sig=1`, NOW + 60_000, false],
    ['expiry a minute and a millisecond away', `${API}/library/audio/${ID(1)}?sig=1`, NOW + 60_001, true],
    ['expiry at the six-and-a-half-hour bound', `${API}/library/audio/${ID(1)}`, NOW + 21_630_000, true],
    ['expiry one millisecond past the bound', `${API}/library/audio/${ID(1)}`, NOW + 21_630_001, false],
    ['expiry as text', `${API}/library/audio/${ID(1)}`, String(NOW + 100_000), false],
    ['other port on the right host', `https://api.example:8443/api/submit/library/audio/${ID(1)}`, NOW + 100_000, false],
    ['other scheme', `http://api.example/api/submit/library/audio/${ID(1)}`, NOW + 100_000, false],
    ['extra trailing slash', `${API}/library/audio/${ID(1)}/`, NOW + 100_000, false],
    ['another track', `${API}/library/audio/${ID(2)}`, NOW + 100_000, false],
    ['the other route', `${API}/rararod/audio/${ID(1)}`, NOW + 100_000, false],
    ['credentials in the URL', `https://user:pw@api.example/api/submit/library/audio/${ID(1)}`, NOW + 100_000, false],
    ['not a URL', 'library/audio/x', NOW + 100_000, false],
    ['dot segments leading elsewhere', `${API}/library/audio/../../../evil/${ID(1)}`, NOW + 100_000, false],
  ];
  for (const [name, url, expiresAt, accepted] of cases) {
    const { lib } = setup({ handler: () => response(200, { url, expiresAt }) });
    lib.register(catalogue(seg([trk(ID(1)), trk(ID(2))])));
    if (accepted) {
      assert.equal(await lib.resolve({ uuid: ID(1) }), new URL(url).href, name);
    } else {
      await assert.rejects(lib.resolve({ uuid: ID(1) }), (e) => e.status === 0 &&
        e.message === 'Music could not be loaded. Check your connection and try again.', name);
    }
  }
});

test('track URL requests carry the bearer token; rararod-only tracks use their route with the token in the body', async () => {
  const { lib, state } = setup({
    handler: (url) => response(200, {
      url: url.endsWith('/auth/rararod/track-url') ? `${API}/rararod/audio/${ID(2)}` : `${API}/library/audio/${ID(1)}`,
      expiresAt: NOW + 3_600_000,
    }),
  });
  lib.register(catalogue(seg([trk(ID(1))]), seg([trk(ID(2))], { rararodOnly: true })));
  await lib.resolve({ uuid: ID(1) });
  await lib.resolve({ uuid: ID(2) });
  const [plain, rararod] = state.calls;
  assert.equal(plain.url, `${API}/auth/library/track-url`);
  assert.equal(plain.init.method, 'POST');
  assert.equal(plain.init.cache, 'no-store');
  assert.equal(plain.init.headers.Authorization, `Bearer ${state.token}`);
  assert.deepEqual(JSON.parse(plain.init.body), { uuid: ID(1) });
  assert.equal(rararod.url, `${API}/auth/rararod/track-url`);
  assert.deepEqual(JSON.parse(rararod.init.body), { uuid: ID(2), token: state.token });
});

test('a 401 is retried once with a renewed token; a renewal giving the same token is not retried', async () => {
  const fresh = jwt({ provider: 'google', providerId: 'u1', exp: NOW / 1000 + 7200 });
  const ok = { url: `${API}/library/audio/${ID(1)}`, expiresAt: NOW + 3_600_000 };
  {
    const { lib, state } = setup({
      refreshTo: fresh,
      handler: (url, init) => (init.headers.Authorization === `Bearer ${fresh}` ? response(200, ok) : response(401, {})),
    });
    lib.register(catalogue(seg([trk(ID(1))])));
    assert.equal(await lib.resolve({ uuid: ID(1) }), ok.url);
    assert.equal(state.calls.length, 2);
    assert.equal(state.refreshCalls.length, 1);
  }
  {
    const { lib, state } = setup({ handler: () => response(401, {}) });
    lib.register(catalogue(seg([trk(ID(1))])));
    await assert.rejects(lib.resolve({ uuid: ID(1) }),
      (e) => e.status === 401 && e.message === 'Please sign in again to keep listening.');
    assert.equal(state.calls.length, 1);
  }
  {
    const { lib } = setup({ handler: () => response(429, {}) });
    lib.register(catalogue(seg([trk(ID(1))])));
    await assert.rejects(lib.resolve({ uuid: ID(1) }), (e) => e.status === 429 && e.message === 'Please wait a moment and try again.');
  }
  {
    const { lib } = setup({ handler: () => { throw new TypeError('network down'); } });
    lib.register(catalogue(seg([trk(ID(1))])));
    await assert.rejects(lib.resolve({ uuid: ID(1) }), (e) => e.status === 0);
  }
  {
    const { lib } = setup({ token: null, handler: () => response(200, ok) });
    lib.register(catalogue(seg([trk(ID(1))])));
    await assert.rejects(lib.resolve({ uuid: ID(1) }), (e) => e.status === 401);
  }
});

test('links are cached while they have over a minute to live and concurrent resolves share one request', async () => {
  let expiresAt = NOW + 120_000;
  const gate = deferred();
  const { lib, state } = setup({
    handler: async () => {
      await gate.promise;
      return response(200, { url: `${API}/library/audio/${ID(1)}?n=${state.calls.length}`, expiresAt });
    },
  });
  lib.register(catalogue(seg([trk(ID(1))])));
  const a = lib.resolve({ uuid: ID(1) });
  const b = lib.resolve({ uuid: ID(1).toUpperCase() });
  assert.equal(lib.identity({ uuid: ID(1) }), '');
  gate.resolve();
  assert.equal(await a, await b);
  assert.equal(state.calls.length, 1);
  assert.equal(lib.identity({ uuid: ID(1) }), await a);
  assert.equal(await lib.resolve({ uuid: ID(1) }), await a);
  assert.equal(state.calls.length, 1);
  // 59 s before expiry the cached link is no longer used.
  state.now = NOW + 61_000;
  expiresAt = state.now + 3_600_000;
  await lib.resolve({ uuid: ID(1) });
  assert.equal(state.calls.length, 2);
  // A reload that drops the track drops its link.
  lib.register(catalogue(seg([trk(ID(2))])));
  assert.equal(lib.identity({ uuid: ID(1) }), '');
  await assert.rejects(lib.resolve({ uuid: ID(1) }),
    { message: 'This song is no longer in the library. Refresh the library and try again.' });
});

test('an answer that arrives after a change of account or a catalogue reload is never delivered', async () => {
  const userA = jwt({ provider: 'google', providerId: 'a', exp: NOW / 1000 + 3600 });
  const userA2 = jwt({ provider: 'google', providerId: 'a', exp: NOW / 1000 + 7200 });
  const userB = jwt({ provider: 'twitch', providerId: 'b', exp: NOW / 1000 + 3600 });
  const ok = { url: `${API}/library/audio/${ID(1)}`, expiresAt: NOW + 3_600_000 };
  const run = async (during) => {
    const gate = deferred();
    const { lib, state } = setup({ token: userA, handler: async () => { await gate.promise; return response(200, ok); } });
    lib.register(catalogue(seg([trk(ID(1))])));
    const pending = lib.resolve({ uuid: ID(1) });
    during(state, lib);
    gate.resolve();
    return { pending, lib, state };
  };
  {
    const { pending, lib } = await run((state) => { state.token = userB; });
    await assert.rejects(pending, (e) => e.status === 401);
    assert.equal(lib.identity({ uuid: ID(1) }), '');
  }
  {
    const { pending } = await run((state) => { state.token = null; });
    await assert.rejects(pending, (e) => e.status === 401);
  }
  {
    // A renewed token of the same account passes and the link is cached.
    const { pending, lib } = await run((state) => { state.token = userA2; });
    assert.equal(await pending, ok.url);
    assert.equal(lib.identity({ uuid: ID(1) }), ok.url);
  }
  {
    const { pending } = await run((state, lib) => lib.register(catalogue(seg([trk(ID(2))]))));
    await assert.rejects(pending, (e) => e.status === 404);
  }
});

test('loadCatalog fetches with the bearer token, projects through visibility and indexes the result', async () => {
  const doc = catalogue(seg([trk(ID(1)), trk(ID(2))]));
  const state = { calls: [] };
  const lib = LibraryAccess.create({
    api: API,
    rararodApi: API,
    auth: { getToken: () => 't', getValidToken: async () => 't', refreshAccessToken: async () => 't' },
    visibility: { project: (d) => ({ ...d, segments: [{ ...d.segments[0], tracks: d.segments[0].tracks.slice(1) }] }) },
    snapshot: { schema: 1, byUuid: { [ID(2)]: { mood: ['calm'] } } },
    fetcher: async (url, init) => { state.calls.push({ url, init }); return response(200, doc); },
  });
  const projected = await lib.loadCatalog();
  assert.equal(state.calls[0].url, `${API}/library/catalog?seasonal=1`);
  assert.equal(state.calls[0].init.cache, 'no-cache');
  assert.equal(state.calls[0].init.headers.Authorization, 'Bearer t');
  assert.equal(projected.segments[0].tracks.length, 1);
  assert.equal(lib.canonical({ uuid: ID(1) }), null);
  const kept = lib.canonical({ uuid: ID(2) });
  assert.deepEqual(kept.filterTags, { mood: ['calm'] });
  assert.equal(kept._filterSource, 'snapshot');
});
