// Injected into the app's page by the page-gone test, after the shared probe (../lib/probe.js),
// on every load of the page: signs in when the sign-in screen asks for it, starts the first
// segment card (on a page that came back, 8 s after its cards are drawn), and reports once its
// track has played for two seconds. On the first load it then reloads the page by itself (as a
// page error handler or a developer would), without stopping anything.
(function () {
  'use strict';
  const LOADS = 'vlqtest_loads';
  const { report, sleep, signIn, start } = VLQTEST;
  const until = (test, what, ms = 90000) => VLQTEST.until(test, what, ms, 50, 200);

  start(async () => {
    const load = Number(sessionStorage.getItem(LOADS) || 0) + 1;
    sessionStorage.setItem(LOADS, String(load));
    const card = await signIn();
    if (load > 1) {
      // A page that came back waits before playing, so the test hears the silence first.
      report('cards drawn on load ' + load);
      await sleep(8000);
    }
    card.click();
    await until(() => isPlaying && !isPaused && _lastProgressPos > 2, 'two seconds of the track');
    report('playing on load ' + load);
    if (load === 1) {
      report('reloading');
      location.reload();
    }
  });
})();
