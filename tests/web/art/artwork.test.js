'use strict';
// The artwork script's pure pieces: picture candidates from the art index, artist avatar
// candidates and the profile link filter.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPageScript } = require('../load-script');

const BASE = 'http://static.test';
const { ctx, expr } = loadPageScript('art/artwork.js', { CONFIG: { staticBase: BASE, artistsUrl: BASE + '/artists.json' } });
const plain = (v) => JSON.parse(JSON.stringify(v));

const INDEX = {
  pv: 'p7', sizes: [160, 500, 1000],
  t: {
    own: { a: 1, v: 'v1' },
    both: { a: 1, v: 'v2', s: 'neon-drift' },
    folder: { a: 0, s: 'lofi lounge' },
    neither: { a: 0 },
    'needs/encoding': { a: 1, v: 'x&y' },
  },
};

test('track art candidates follow the index: own picture, then placeholder, then only the logo', () => {
  const cases = [
    ['a 1 without s', INDEX, 'own', [`${BASE}/track-art/own-SIZE.jpg?v=v1`]],
    ['a 1 with s', INDEX, 'both', [`${BASE}/track-art/both-SIZE.jpg?v=v2`, `${BASE}/track-art/placeholders/neon-drift-SIZE.jpg?v=p7`]],
    ['a 0 with s', INDEX, 'folder', [`${BASE}/track-art/placeholders/lofi%20lounge-SIZE.jpg?v=p7`]],
    ['neither', INDEX, 'neither', []],
    ['not in the index', INDEX, 'unknown', []],
    ['no index', null, 'own', []],
    ['a null id', INDEX, null, []],
    ['an id and stamp that need encoding', INDEX, 'needs/encoding', [`${BASE}/track-art/needs%2Fencoding-SIZE.jpg?v=x%26y`]],
    ['a name inherited from Object', INDEX, 'constructor', []],
  ];
  for (const size of [500, 1000]) {
    for (const [what, index, id, want] of cases) {
      assert.deepEqual(plain(ctx.trackArtCandidates(index, id, size, BASE)), want.map((u) => u.replace('SIZE', size)), `${what} at ${size}`);
    }
  }
});

test('the card list ends with the logo; the viewer list (1000 px) never holds it', () => {
  expr('_artIndex = ' + JSON.stringify(INDEX));
  assert.deepEqual(plain(ctx.trackArtUrls('both')), [
    `${BASE}/track-art/both-500.jpg?v=v2`, `${BASE}/track-art/placeholders/neon-drift-500.jpg?v=p7`, 'logo.png']);
  assert.deepEqual(plain(ctx.trackArtUrls(null)), ['logo.png']);
  assert.deepEqual(plain(ctx.trackArtUrls('neither')), ['logo.png']);
  for (const id of Object.keys(INDEX.t)) {
    assert.ok(!ctx.trackArtCandidates(INDEX, id, 1000, BASE).some((u) => u.includes('logo')), id);
  }
  expr('_artIndex = null');
});

test('avatar candidates: the picture file name (slashes or backslashes), then the name with each extension', () => {
  const pics = `${BASE}/artist-pics/`;
  const byName = (enc) => ['jpg', 'png', 'webp'].map((e) => `${pics}${enc}.${e}`);
  const cases = [
    ['backslash path', { picture: 'C:\\uploads\\artists\\Nova Lights.jpg' }, 'Nova Lights', [`${pics}Nova%20Lights.jpg`, ...byName('Nova%20Lights')]],
    ['slash path', { picture: '/srv/pics/Mellow.png' }, 'Mellow', [`${pics}Mellow.png`, ...byName('Mellow')]],
    ['bare file', { picture: 'a.webp' }, 'A', [`${pics}a.webp`, ...byName('A')]],
    ['path ending in a separator', { picture: '/srv/pics/' }, 'A', byName('A')],
    ['no picture', { message: 'hi' }, 'Kite Runner', byName('Kite%20Runner')],
    ['no profile', null, '  Paper Moons ', byName('Paper%20Moons')],
    ['a name needing encoding', null, 'Tom & "Jerry" O\'Brien/..', byName('Tom%20%26%20%22Jerry%22%20O\'Brien%2F..')],
    ['a picture name with ../', { picture: '..\\..\\x#y?.jpg' }, 'B', [`${pics}x%23y%3F.jpg`, ...byName('B')]],
  ];
  for (const [what, profile, name, want] of cases) {
    assert.deepEqual(plain(ctx.artistAvatarUrls(profile, name, BASE)), want, what);
  }
});

test('only absolute http and https links survive, in display order', () => {
  const cases = [
    ['http', 'http://example.com/a', 'http://example.com/a'],
    ['https', 'https://example.com/b?x=1', 'https://example.com/b?x=1'],
    ['upper-case scheme', 'HTTPS://Example.com', 'https://example.com/'],
    ['javascript:', 'javascript:alert(1)', null],
    ['ftp:', 'ftp://not-a-web-link.example', null],
    ['httpx:', 'httpx://example.com', null],
    ['relative', '/artists/nova', null],
    ['schemeless host', 'example.com', null],
    ['empty', '', null],
    ['not text', 42, null],
  ];
  for (const [what, value, want] of cases) {
    const got = plain(ctx.profileLinks({ website: value }));
    assert.deepEqual(got, want ? [{ key: 'website', label: 'Website', symbol: '🌐', url: want }] : [], what);
  }
  const all = Object.fromEntries(plain(expr('ARTIST_LINKS')).map(([k]) => [k, `https://${k}.example/`]));
  assert.deepEqual(plain(ctx.profileLinks(all)).map((l) => l.label),
    ['Suno', 'Udio', 'Website', 'Instagram', 'Twitter/X', 'YouTube', 'TikTok']);
  assert.deepEqual(plain(ctx.profileLinks(null)), []);
});
