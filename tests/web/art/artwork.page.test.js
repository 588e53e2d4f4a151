'use strict';
// The Now Playing card's picture, the full-size viewer and the artist profile in headless
// Chromium, with the static host's documents and pictures routed and held back at will.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openCard, makeStatic, waitFor, uuid } = require('./card-harness');

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

const own = (n, size = 500) => `/track-art/${uuid(n)}-${size}.jpg?v=v${n}`;
const folder = (slug, size = 500) => `/track-art/placeholders/${slug}-${size}.jpg?v=pv1`;
const INDEX = {
  pv: 'pv1', sizes: [160, 500, 1000],
  t: {
    [uuid(1)]: { a: 1, v: 'v1', s: 'neon' },
    [uuid(2)]: { a: 1, v: 'v2', s: 'gone' },
    [uuid(3)]: { a: 1, v: 'v3' },
    [uuid(4)]: { a: 0, s: 'lofi' },
    [uuid(5)]: { a: 0 },
  },
};

const card = (page) => page.evaluate(() => {
  const el = document.getElementById('np-art');
  const src = document.getElementById('np-art-img').getAttribute('src') || '';
  return { src: src.replace(/^http:\/\/static\.test/, ''), hasArt: el.classList.contains('has-art'), loaded: el.classList.contains('loaded') };
});
const startTrack = (page, n) => page.evaluate((id) => {
  showView('nowplaying');
  updateNowPlayingDOM({ uuid: id, title: 'T', artist: 'A' });
}, uuid(n));
const waitCard = (page, want, what) => waitFor(page, (w) => {
  const src = (document.getElementById('np-art-img').getAttribute('src') || '').replace(/^http:\/\/static\.test/, '');
  return src === w && document.getElementById('np-art').classList.contains('loaded');
}, want, what);

test('quick track changes: only the last track\'s picture reaches the card, whatever order the answers come in', async (t) => {
  // Track 1's own picture fails, so its next candidate (the placeholder) would follow.
  const svc = makeStatic({ index: INDEX, pictures: [own(2), own(3), folder('neon')] });
  svc.hold('/track-art/index.json');
  svc.hold(/^\/track-art\/0/);
  const page = await openCard(browser.context, svc);
  t.after(() => page.close());

  // While the index is on its way, only the last of three calls goes on to load pictures.
  await startTrack(page, 1);
  await startTrack(page, 2);
  await startTrack(page, 3);
  await svc.release('/track-art/index.json');
  const heldAtLeast = async (n) => {
    const deadline = Date.now() + 15000;
    while (svc.heldPaths().length < n && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
  };
  await heldAtLeast(1);
  assert.deepEqual(svc.heldPaths(), [own(3)], 'only the last call loads pictures');
  assert.equal(svc.count('/track-art/index.json'), 1, 'one index request per run');

  // With the index here, each change starts its own picture load; the answers are held back
  // and come in newest first.
  await startTrack(page, 1);
  await startTrack(page, 2);
  await heldAtLeast(3);
  assert.deepEqual(svc.heldPaths().sort(), [own(1), own(2), own(3)].sort());
  await svc.release(own(2));
  await waitCard(page, own(2), 'the newest picture');
  await svc.release(own(1));
  await svc.release(own(3));
  // The older answers have arrived; give the page the time to (wrongly) apply them.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100))));
  assert.deepEqual(await card(page), { src: own(2), hasArt: true, loaded: true });
});

test('fallbacks: own picture, placeholder, logo; has-art only for a real picture; the viewer never opens on the logo', async (t) => {
  const svc = makeStatic({ index: INDEX, pictures: [folder('neon'), own(3), folder('lofi')] });
  const page = await openCard(browser.context, svc);
  t.after(() => page.close());
  const cases = [
    ['own picture fails: its placeholder', 1, folder('neon'), true],
    ['own picture only', 3, own(3), true],
    ['a 0 with s: the placeholder', 4, folder('lofi'), true],
    ['a 0 without s: the logo', 5, 'logo.png', false],
    ['not in the index: the logo', 9, 'logo.png', false],
  ];
  for (const [what, n, src, hasArt] of cases) {
    await startTrack(page, n);
    await waitCard(page, src, what);
    assert.equal((await card(page)).hasArt, hasArt, what);
  }
  await startTrack(page, 2);  // own and placeholder both missing
  await waitCard(page, 'logo.png', 'the logo after both pictures fail');
  assert.equal((await card(page)).hasArt, false);
  await page.click('#np-art', { force: true });
  assert.equal(await page.evaluate(() => document.getElementById('art-modal').classList.contains('open')), false);
  // The same id again neither reloads nor restarts anything.
  const before = svc.requests.length;
  await startTrack(page, 2);
  assert.equal(await page.evaluate(() => document.getElementById('np-art').classList.contains('loaded')), true);
  assert.equal(svc.requests.length, before);
});

test('the viewer shows the card\'s picture at once, swaps to 1000 px, keeps the small one when the large fails', async (t) => {
  const svc = makeStatic({ index: INDEX, pictures: [own(1), own(1, 1000), own(3)] });
  svc.hold(own(1, 1000));
  const page = await openCard(browser.context, svc);
  t.after(() => page.close());
  const viewer = () => page.evaluate(() => ({
    open: document.getElementById('art-modal').classList.contains('open'),
    src: (document.getElementById('art-modal-img').getAttribute('src') || '').replace(/^http:\/\/static\.test/, ''),
  }));

  await startTrack(page, 1);
  await waitCard(page, own(1), 'track 1 art');
  await page.click('#np-art');
  assert.deepEqual(await viewer(), { open: true, src: own(1) });
  await svc.release(own(1, 1000));
  await waitFor(page, (w) => document.getElementById('art-modal-img').getAttribute('src').endsWith(w), own(1, 1000), 'the large picture');
  await page.keyboard.press('Escape');
  assert.equal((await viewer()).open, false);

  // Track 3 has no large picture: the small one stays.
  await startTrack(page, 3);
  await waitCard(page, own(3), 'track 3 art');
  await page.click('#np-art');
  const deadline = Date.now() + 15000;
  while (!svc.requests.includes(own(3, 1000)) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
  assert.deepEqual(await viewer(), { open: true, src: own(3) });

  // A large picture that arrives after the viewer was closed and opened on another picture does
  // not land there.
  await page.click('#art-modal-img');
  assert.equal((await viewer()).open, false);
  svc.hold(own(1, 1000));
  await startTrack(page, 1);
  await waitCard(page, own(1), 'track 1 art again');
  await page.click('#np-art');
  await page.click('#art-modal');
  svc.pictures.add(own(3, 1000));
  svc.hold(own(3, 1000));
  await startTrack(page, 3);
  await waitCard(page, own(3), 'track 3 art again');
  await page.click('#np-art');
  await svc.release(own(1, 1000));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
  assert.deepEqual(await viewer(), { open: true, src: own(3) });
  await svc.release(own(3, 1000));
  await waitFor(page, (w) => document.getElementById('art-modal-img').getAttribute('src').endsWith(w), own(3, 1000), 'track 3 large');
});

const HOSTILE = 'Tom & "Jerry" <img src=x onerror="window.__pwned=1">';
const ARTISTS = {
  'Nova Lights': { message: 'Synths and late trains.', picture: 'C:\\uploads\\artists\\nova.jpg',
    website: 'https://example.com/nova', tiktok: 'javascript:window.__pwned=1', udio: 'ftp://not-a-web-link.example', youtube: 'httpx://x' },
  [HOSTILE]: { message: '<b onmouseover="window.__pwned=1">Not bold</b> & never markup.', instagram: 'https://instagram.example/t' },
  'Quiet One': { message: 'No links here.' },
};

const profile = (page) => page.evaluate(() => {
  const c = document.getElementById('artist-modal-content');
  const avatar = document.getElementById('artist-modal-avatar');
  return {
    open: document.getElementById('artist-modal').classList.contains('open'),
    name: c.querySelector('.artist-modal-name')?.textContent ?? null,
    message: c.querySelector('.artist-message')?.textContent ?? null,
    links: [...c.querySelectorAll('.artist-link')].map((a) => a.textContent),
    noInfo: c.querySelector('.artist-no-info')?.textContent ?? null,
    avatar: avatar.hidden ? null : avatar.getAttribute('src').replace(/^http:\/\/static\.test/, ''),
    elements: c.querySelectorAll('b, img').length,
  };
});

test('artist profiles: text only, web links only through the shell, the avatar by picture or by name', async (t) => {
  const svc = makeStatic({ artists: ARTISTS, pictures: ['/artist-pics/nova.jpg', '/artist-pics/Quiet One.webp'] });
  const page = await openCard(browser.context, svc);
  t.after(() => page.close());

  await page.evaluate(() => openArtistProfile({ artist: '  Nova Lights ' }));
  await waitFor(page, () => !document.getElementById('artist-modal-avatar').hidden, null, 'the avatar');
  assert.deepEqual(await profile(page), {
    open: true, name: 'Nova Lights', message: 'Synths and late trains.', links: ['🌐 Website'], noInfo: null,
    avatar: '/artist-pics/nova.jpg', elements: 1,
  });
  await page.click('.artist-link');
  assert.deepEqual(await page.evaluate(() => window.__opened), ['https://example.com/nova']);
  await page.click('#artist-modal-close');
  assert.equal((await profile(page)).open, false);

  await page.evaluate((a) => openArtistProfile({ artist: a }), HOSTILE);
  await waitFor(page, () => document.getElementById('artist-modal').classList.contains('open'), null, 'the hostile profile');
  // No candidate loads: the avatar stays hidden.
  const hostileAvatar = `/artist-pics/${HOSTILE}.webp`;
  const deadline = Date.now() + 15000;
  while (!svc.requests.includes(hostileAvatar) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.deepEqual(await profile(page), {
    open: true, name: HOSTILE, message: ARTISTS[HOSTILE].message, links: ['📸 Instagram'], noInfo: null, avatar: null, elements: 1,
  });
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  // The backdrop closes it.
  await page.mouse.click(5, 5);
  assert.equal((await profile(page)).open, false);

  // Without links: the message and "No profile available yet."; the avatar by name (webp).
  await page.evaluate(() => openArtistProfile({ artist: 'Quiet One' }));
  await waitFor(page, () => !document.getElementById('artist-modal-avatar').hidden, null, 'the avatar by name');
  const quiet = await profile(page);
  assert.equal(quiet.noInfo, 'No profile available yet.');
  assert.equal(quiet.avatar, '/artist-pics/Quiet%20One.webp');
  // Without an artist nothing opens.
  await page.click('#artist-modal-close');
  await page.evaluate(() => openArtistProfile({ artist: '  ', title: 'x' }));
  assert.equal((await profile(page)).open, false);
});

test('an unreachable artist document gives "No profile available yet." and the next opening tries again', async (t) => {
  const svc = makeStatic({ artists: 503 });
  const page = await openCard(browser.context, svc);
  t.after(() => page.close());
  await page.evaluate(() => openArtistProfile({ artist: 'Nova Lights' }));
  await waitFor(page, () => document.getElementById('artist-modal').classList.contains('open'), null, 'the profile');
  const first = await profile(page);
  assert.deepEqual([first.name, first.message, first.links, first.noInfo], ['Nova Lights', null, [], 'No profile available yet.']);
  svc.artists = ARTISTS;
  await page.click('#artist-modal-close');
  await page.evaluate(() => openArtistProfile({ artist: 'Nova Lights' }));
  await waitFor(page, () => document.querySelectorAll('.artist-link').length === 1, null, 'the links on the second opening');
  await page.click('#artist-modal-close');
  await page.evaluate(() => openArtistProfile({ artist: 'Quiet One' }));
  await waitFor(page, () => document.querySelector('.artist-message')?.textContent === 'No links here.', null, 'the cached document');
  assert.equal(svc.count('/artists.json'), 2, 'kept after the first success');
});

test('an art index that never answers counts as missing after 5 s: the card settles on the logo', async (t) => {
  const svc = makeStatic({ index: INDEX, pictures: [own(1)] });
  svc.hold('/track-art/index.json');
  const page = await openCard(browser.context, svc);
  t.after(() => page.close());
  const started = Date.now();
  await startTrack(page, 1);
  await waitCard(page, 'logo.png', 'the logo once the index wait ends');
  assert.ok(Date.now() - started >= 4500, 'the wait lasted about the bound');
  assert.equal((await card(page)).hasArt, false);
});
