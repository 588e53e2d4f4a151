// Injected into the app's page by the Halloween test, after the shared probe (../lib/probe.js):
// signs in like a listener and then reports whether the catalogue holds the Halloween segment and,
// whenever the Browse grid gains or loses it, the Halloween segment's card.
(function () {
  'use strict';
  const { report, $, signIn, start } = VLQTEST;
  start(async () => {
    await signIn();
    report('Halloween segment in the catalogue: ' + catalog.segments.some((s) => s.id === 'halloween'));
    let last = null;
    setInterval(() => {
      const shown = !!$('#segment-cards .seg-card[data-id="halloween"]');
      if (shown !== last) {
        last = shown;
        report('halloween card: ' + shown);
      }
    }, 200);
  });
})();
