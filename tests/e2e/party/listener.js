'use strict';
// The listener of the party end-to-end test: the player page in Chromium with the test bridge's
// engine, signed in to the demo service with another account than the program's. Joins the
// party whose code it is given and reports, as "[listener] ..." lines, when it has joined, which
// track the host's play made it start and from where, and when it followed the host's pause.
// Usage: node listener.js <API base> <party code>
const path = require('node:path');

const SOURCE = process.env.VLQ_SOURCE_DIR || path.join(__dirname, '../../..');
const { startBrowser, openMember, listenerJoins, waitFor } = require(path.join(SOURCE, 'tests/web/party/party-harness'));

const [apiBase, code] = process.argv.slice(2);
const say = (line) => console.log('[listener] ' + line);

async function listen(t) {
  const browser = await startBrowser(t);
  const page = await openMember(t, { apiBase }, browser, 'google');
  await waitFor(page, () => typeof catalog !== 'undefined' && !!catalog, null, 'the catalogue', 60000);
  await listenerJoins(page, code);
  say('joined');
  const uuid = await waitFor(page, () => window.__calls.some((c) => c.cmd === 'audio_play') && isPlaying &&
    currentTrack && currentTrack.uuid, null, 'the host\'s track', 60000);
  await page.evaluate(() => window.__fire('audio-playing'));
  // A late joiner starts where the host is: the engine is told to seek there after the start.
  const from = await waitFor(page, () => { const s = window.__calls.find((c) => c.cmd === 'audio_seek'); return s && String(s.args.pos); },
    null, 'the seek to the host\'s position', 10000);
  say(`playing ${uuid} from ${Number(from).toFixed(2)} s`);
  await waitFor(page, () => isPaused && window.__calls.some((c) => c.cmd === 'audio_pause'), null, 'the host\'s pause', 60000);
  say('paused');
}

(async () => {
  const cleanups = [];
  let status = 0;
  try {
    await listen({ after: (fn) => cleanups.push(fn) });
  } catch (e) {
    console.error('[listener] failed: ' + e.message);
    status = 1;
  }
  for (const fn of cleanups.reverse()) {
    try { await fn(); } catch (_) { /* closing the browser */ }
  }
  process.exit(status);
})();
