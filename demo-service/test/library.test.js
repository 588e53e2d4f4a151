'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { startService, postJson, signIn, control } = require('./helpers');

let svc;
let token;
let catalog;
test.before(async () => {
  svc = await startService();
  ({ token } = await signIn(svc, 'twitch'));
  const res = await fetch(`${svc.apiBase}/library/catalog?seasonal=1`, { headers: { Authorization: `Bearer ${token}` } });
  catalog = await res.json();
});
test.after(async () => { await svc.close(); });

const auth = () => ({ Authorization: `Bearer ${token}` });
const tracks = () => catalog.segments.flatMap((s) => s.tracks.map((t) => ({ ...t, segment: s })));

// The checks the page applies to every signed URL before it plays it.
function assertPlayable(answer, route, uuid, now) {
  const u = new URL(answer.url);
  const base = new URL(svc.apiBase);
  assert.equal(u.origin, base.origin);
  assert.equal(u.pathname, `${base.pathname}/${route}/audio/${uuid}`);
  assert.equal(u.username, '');
  assert.equal(u.password, '');
  assert.ok(Number.isFinite(answer.expiresAt));
  assert.ok(answer.expiresAt > now + 60000 && answer.expiresAt <= now + 21630000);
}

test('the catalogue needs a valid bearer token and has the shapes the page relies on', async () => {
  for (const headers of [{}, { Authorization: 'Bearer nope' }, { Authorization: `Basic ${token}` }]) {
    const r = await fetch(`${svc.apiBase}/library/catalog?seasonal=1`, { headers });
    assert.equal(r.status, 401);
  }
  assert.equal(catalog.visibilityVersion, 1);
  assert.equal(catalog.filterSchema, 1);
  assert.ok(catalog.segments.length >= 8);
  const ids = tracks().map((t) => t.uuid);
  assert.equal(new Set(ids).size, ids.length, 'track ids are unique');
  for (const t of tracks()) {
    assert.match(t.uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    // A file's first folder is its segment's (the Halloween segment's is "halloween"), unless it
    // is a copy of another segment's track.
    const folder = (seg) => (seg.season === 'halloween' ? 'halloween/' : `${seg.name.replace(/[\\/]/g, '-')}/`);
    const home = tracks().find((o) => o.file === t.file && t.file.startsWith(folder(o.segment)));
    assert.ok(home, t.file);
    assert.equal(t.audio, undefined, 'where the audio lives stays inside the service');
    assert.ok(t.duration >= 1);
  }
  assert.ok(catalog.segments.some((s) => s.hidden && !s.season));
  assert.ok(catalog.segments.some((s) => s.season && s.seasonActive));
  assert.ok(catalog.segments.some((s) => s.rararodOnly));
  assert.ok(tracks().some((t) => t.rararodHidden));
  assert.ok(tracks().some((t) => t.title.includes('<img')));
  const files = tracks().map((t) => t.file);
  assert.ok(files.some((f, i) => files.indexOf(f) !== i), 'one file appears in two segments');
  for (const uuid of Object.values(catalog.moves)) assert.ok(ids.includes(uuid));

  const plain = await (await fetch(`${svc.apiBase}/library/catalog`, { headers: auth() })).json();
  assert.ok(!plain.segments.some((s) => s.season), 'seasonal segments only with seasonal=1');
});

test('track URLs pass the page checks and follow the segment route', async () => {
  const regular = tracks().find((t) => !t.segment.rararodOnly && !t.rararodHidden);
  const premium = tracks().find((t) => t.segment.rararodOnly);
  let now = Date.now();
  const a = await postJson(`${svc.apiBase}/auth/library/track-url`, { uuid: regular.uuid.toUpperCase() }, auth());
  assert.equal(a.status, 200);
  assertPlayable(a.json, 'library', regular.uuid, now);

  now = Date.now();
  const b = await postJson(`${svc.apiBase}/auth/rararod/track-url`, { uuid: premium.uuid, token }, auth());
  assert.equal(b.status, 200);
  assertPlayable(b.json, 'rararod', premium.uuid, now);

  const cases = [
    ['/auth/library/track-url', { uuid: premium.uuid }, auth(), 403],
    ['/auth/library/track-url', { uuid: tracks().find((t) => t.rararodHidden).uuid }, auth(), 404],
    ['/auth/library/track-url', { uuid: '00000000-0000-4000-8000-000000000000' }, auth(), 404],
    ['/auth/library/track-url', { uuid: `{${regular.uuid}}` }, auth(), 400],
    ['/auth/library/track-url', { uuid: regular.uuid.replace(/-/g, '') }, auth(), 400],
    ['/auth/library/track-url', { uuid: regular.uuid }, {}, 401],
    ['/auth/rararod/track-url', { uuid: premium.uuid, token: 'other' }, auth(), 401],
    ['/auth/library/track-url', 'garbage', auth(), 400],
  ];
  for (const [path, body, headers, status] of cases) {
    const r = await postJson(`${svc.apiBase}${path}`, body, headers);
    assert.equal(r.status, status, `${path} ${JSON.stringify(body)}`);
  }
});

test('audio answers only untampered, unexpired signatures', async () => {
  const t = tracks().find((x) => !x.segment.rararodOnly);
  const other = tracks().find((x) => !x.segment.rararodOnly && x.uuid !== t.uuid);
  const { json } = await postJson(`${svc.apiBase}/auth/library/track-url`, { uuid: t.uuid }, auth());
  const good = new URL(json.url);
  assert.equal((await fetch(good)).status, 200);

  const variants = [];
  const flip = new URL(good);
  const sig = flip.searchParams.get('sig');
  flip.searchParams.set('sig', (sig[0] === 'A' ? 'B' : 'A') + sig.slice(1));
  variants.push(flip);
  const later = new URL(good);
  later.searchParams.set('exp', String(Number(good.searchParams.get('exp')) + 1000));
  variants.push(later);
  const swapped = new URL(good);
  swapped.pathname = swapped.pathname.replace(t.uuid, other.uuid);
  variants.push(swapped);
  const route = new URL(good);
  route.pathname = route.pathname.replace('/library/', '/rararod/');
  variants.push(route);
  const bare = new URL(good);
  bare.search = '';
  variants.push(bare);
  for (const u of variants) assert.equal((await fetch(u)).status, 403, u.pathname + u.search);

  // An expired URL with a valid signature.
  const exp = Date.now() - 1;
  const expired = new URL(good);
  expired.searchParams.set('exp', String(exp));
  expired.searchParams.set('sig', svc.ctx.library.sign('library', t.uuid, exp));
  const r = await fetch(expired);
  assert.equal(r.status, 403);
  assert.equal((await r.json()).error, 'expired');

  // The service signs for a configurable time; the page refuses URLs that expire within a minute.
  await control(svc, 'config', { trackUrlTtl: 30 });
  try {
    const short = await postJson(`${svc.apiBase}/auth/library/track-url`, { uuid: t.uuid }, auth());
    assert.ok(short.json.expiresAt <= Date.now() + 30000);
  } finally {
    await control(svc, 'config', { trackUrlTtl: 3600 });
  }
});

test('audio answers byte ranges', async () => {
  const t = tracks().find((x) => !x.segment.rararodOnly);
  const { json } = await postJson(`${svc.apiBase}/auth/library/track-url`, { uuid: t.uuid }, auth());
  const file = fs.readFileSync(svc.ctx.library.tracks.get(t.uuid).file);
  const size = file.length;
  const cases = [
    [undefined, 200, 0, size - 1],
    ['bytes=0-99', 206, 0, 99],
    ['bytes=100-', 206, 100, size - 1],
    ['bytes=-50', 206, size - 50, size - 1],
    [`bytes=${size - 10}-${size + 1000}`, 206, size - 10, size - 1],
    [`bytes=-${size + 5}`, 206, 0, size - 1],
    [`bytes=${size}-`, 416],
    ['bytes=-0', 416],
    ['bytes=5-2', 200, 0, size - 1],
    ['bytes=0-1,5-9', 200, 0, size - 1],
    ['items=0-5', 200, 0, size - 1],
  ];
  for (const [range, status, start, end] of cases) {
    const res = await fetch(json.url, { headers: range ? { Range: range } : {} });
    assert.equal(res.status, status, range);
    const body = Buffer.from(await res.arrayBuffer());
    assert.equal(res.headers.get('accept-ranges'), 'bytes');
    if (status === 416) {
      assert.equal(res.headers.get('content-range'), `bytes */${size}`);
      continue;
    }
    assert.equal(body.length, end - start + 1, range);
    assert.ok(body.equals(file.subarray(start, end + 1)), range);
    if (status === 206) assert.equal(res.headers.get('content-range'), `bytes ${start}-${end}/${size}`);
    assert.equal(res.headers.get('content-type'), 'audio/mpeg');
  }
  const head = await fetch(json.url, { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal(Number(head.headers.get('content-length')), size);
});
