'use strict';
// The reference of bench/app/run.py: Debian's Chromium in --app mode, in a window on the
// benchmark's X server, software rendering (--disable-gpu), showing the same page files with the
// page tests' stand-ins for the shell's bridge and the service. States, each reported as a
// "[VLQBENCH] state NAME" line and held until the harness creates DIR/go-N:
//   home     signed in, the catalogue drawn, nothing playing
//   playing  a segment started, progress arriving ten times a second as from the engine
// Usage: node bench/app/chromium.js DIR
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { openPlayer } = require('../../tests/web/harness');

const dir = process.argv[2];
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const track = (n, seg) => ({
  uuid: uuid(n), file: `${seg}/Synth/Artist ${n} - Song ${n}.mp3`, title: `Song ${n}`,
  artist: `Artist ${n}`, genre: 'Synth', duration: 300,
});
const CATALOG = {
  visibilityVersion: 1,
  segments: ['Neon Drift', 'Lo-Fi Lounge', 'Night Shift', 'Deep Focus'].map((name, s) => ({
    id: name.toLowerCase().replace(/\W+/g, '-'), name,
    tracks: [1, 2, 3, 4, 5, 6].map((n) => track(s * 10 + n, name)),
  })),
};

const waitGo = async (n) => {
  const file = path.join(dir, `go-${n}`);
  while (!fs.existsSync(file)) await new Promise((r) => setTimeout(r, 100));
};

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vlq-bench-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: false, viewport: null,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--window-size=1120,720', '--app=data:text/html,'],
  });
  try {
    // Chromium's processes are this driver's descendants; the harness leaves the driver out.
    console.log(`[VLQBENCH] browser pid ${process.pid}`);
    const [appPage] = context.pages();
    // The same frame counter as in the program (bench/app/frames.js); its reports go to this output.
    await appPage.addInitScript({ path: path.join(__dirname, 'frames.js') });
    appPage.on('console', (msg) => {
      if (msg.text().startsWith('[VLQBENCH] frames ')) console.log(msg.text());
    });
    const page = await openPlayer({ newPage: async () => appPage }, { catalog: CATALOG });
    await page.waitForFunction(() => document.querySelectorAll('#segment-cards .seg-card').length >= 2, null,
      { timeout: 90000 });
    console.log('[VLQBENCH] state home');
    await waitGo(0);
    await page.click('#segment-cards .seg-card:not(.seg-card-live)');
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'audio_play'), null, { timeout: 90000 });
    await page.evaluate(() => {
      window.__fire('audio-playing', null);
      const started = performance.now();
      setInterval(() => {
        window.__fire('audio-progress', { track_id: engine._currentTrackUrl, pos: (performance.now() - started) / 1000, dur: 300 });
      }, 100);
    });
    console.log('[VLQBENCH] state playing');
    await waitGo(1);
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
})().catch((e) => { console.error(e); process.exit(1); });
