'use strict';
// The player page (openPlayer of ../harness.js) with the static host's art documents and
// pictures and the service's feedback endpoint routed in the demo service's shapes. Any request
// can be held back and released later, in any order.
const fs = require('node:fs');
const path = require('node:path');
const { launch, openPlayer, waitFor, commands, holdClock, API, STATIC } = require('../harness');

const PICTURE = fs.readFileSync(path.join(__dirname, '../../../web/logo.png'));
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const CATALOG = {
  visibilityVersion: 1,
  segments: [{ id: 'neon-drift', name: 'Neon Drift', tracks: [1, 2, 3, 4].map((n) => ({
    uuid: uuid(n), file: `Neon Drift/Synth/Artist ${n} - Song ${n}.mp3`, title: `Song ${n}`,
    artist: `Artist ${n}`, genre: 'Synth', duration: 200,
  })) }],
};

// `opts`: index (the art index or a status number), artists (the document or a status number),
// pictures (the paths that load; others answer 404), feedback(body) => [status, answer].
function makeStatic(opts = {}) {
  const svc = {
    index: opts.index === undefined ? 404 : opts.index,
    artists: opts.artists === undefined ? 404 : opts.artists,
    pictures: new Set(opts.pictures || []),
    feedback: opts.feedback || (() => [200, { ok: true }]),
    requests: [],
    posts: [],
    holds: [],
    held: [],
  };
  // Requests whose path (with query) matches `test` wait until released.
  svc.hold = (test) => { svc.holds.push(test); };
  svc.release = (test) => {
    const match = (p) => (typeof test === 'string' ? p.startsWith(test) : test.test(p));
    const go = svc.held.filter((h) => match(h.path));
    svc.held = svc.held.filter((h) => !match(h.path));
    svc.holds = svc.holds.filter((t) => t !== test);
    return Promise.all(go.map((h) => h.answer()));
  };
  svc.heldPaths = () => svc.held.map((h) => h.path);
  svc.count = (p) => svc.requests.filter((r) => r === p).length;

  const json = (route, value) => (typeof value === 'number'
    ? route.fulfill({ status: value, body: '' })
    : route.fulfill({ contentType: 'application/json', body: JSON.stringify(value) }));
  const answerStatic = (route, url) => {
    if (url.pathname === '/track-art/index.json') return json(route, svc.index);
    if (url.pathname === '/artists.json') return json(route, svc.artists);
    if (/^\/(track-art|artist-pics)\//.test(url.pathname)) {
      const p = decodeURIComponent(url.pathname) + url.search;
      if (svc.pictures.has(p)) return route.fulfill({ contentType: 'image/png', body: PICTURE });
      return route.fulfill({ status: 404, body: '' });
    }
    return route.fallback();
  };
  const maybeHold = (p, answer) => {
    if (svc.holds.some((t) => (typeof t === 'string' ? p.startsWith(t) : t.test(p)))) {
      svc.held.push({ path: p, answer });
      return undefined;
    }
    return answer();
  };

  svc.beforeLoad = async (page) => {
    await page.route(`${STATIC}/**`, (route) => {
      const url = new URL(route.request().url());
      const p = decodeURIComponent(url.pathname) + url.search;
      svc.requests.push(p);
      return maybeHold(p, () => answerStatic(route, url));
    });
    await page.route(`${API}/auth/rararod/feedback`, (route) => {
      const body = JSON.parse(route.request().postData() || 'null');
      svc.posts.push(body);
      return maybeHold('/auth/rararod/feedback', () => {
        const [status, answer] = svc.feedback(body);
        if (status === 0) return route.abort('connectionrefused');
        return route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(answer) });
      });
    });
  };
  return svc;
}

// A signed-in player page with the art viewer set up.
async function openCard(context, svc, extra = {}) {
  const page = await openPlayer(context, { catalog: CATALOG, beforeLoad: svc.beforeLoad, ...extra });
  await waitFor(page, () => !!document.getElementById('art-modal') && document.querySelectorAll('#segment-cards .seg-card').length > 0,
    null, 'the page set up');
  return page;
}

module.exports = { launch, openCard, makeStatic, waitFor, commands, holdClock, uuid, CATALOG, STATIC, API };
