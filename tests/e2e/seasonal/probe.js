// Injected into the app's page by the seasonal test, after the shared probe (../lib/probe.js):
// signs in, waits for the winter skin, plays the first segment until the scrubber's fill is long
// enough to see, then reports what the skin shows and where the scrubber's fill is in window
// pixels.
(function () {
  'use strict';
  const { report, sleep, until, $, signIn, start } = VLQTEST;

  async function run() {
    await signIn();

    await until(() => document.body.dataset.season === 'winter', 'the winter skin', 90000);
    const logo = $('#tb-logo-img');
    await until(() => logo.complete && logo.naturalWidth > 0 && logo.src.includes('/seasonal/logo.png'), 'the winter wordmark');
    await until(() => _fx.particles.length > 0 && _fx.sprites.some((s) => s.ready), 'the particle pictures');

    // Something plays, so the scrubber's fill shows its winter colour.
    $('#segment-cards .seg-card:not(.seg-card-live)').click();
    await until(() => isPlaying && $('#scrub-fill').getBoundingClientRect().width > 60, 'the scrubber filling', 60000);
    await sleep(400);
    const greeting = $('#tb-season-msg');
    const g = greeting.getBoundingClientRect();
    const fill = $('#scrub-fill').getBoundingClientRect();
    const root = getComputedStyle(document.documentElement);
    const d = window.devicePixelRatio || 1;
    report('season ' + JSON.stringify({
      slots: document.body.dataset.seasonSlots,
      layout: document.body.dataset.playerbarLayout,
      greeting: greeting.classList.contains('hidden') ? null : greeting.textContent,
      greetingBox: [Math.round(g.left), Math.round(g.top), Math.round(g.width), Math.round(g.height)],
      fillVar: root.getPropertyValue('--season-scrub-fill').trim(),
      fillColour: getComputedStyle($('#scrub-fill')).backgroundColor,
      thumbColour: getComputedStyle($('#scrub-thumb')).backgroundColor,
      // Addresses leave the page without their query (the console bridge drops it): a yes or no.
      playPicture: /\/seasonal\/(play|pause)\.png\?v=/.test(getComputedStyle($('#btn-play')).backgroundImage),
      particles: _fx.particles.length,
      fillBox: [fill.left, fill.top, fill.width, fill.height].map((v) => Math.round(v * d)),
    }));
  }
  start(run);
})();
