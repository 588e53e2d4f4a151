// Injected into the app's page by the page-gone test, on every load of the page: signs in when the
// sign-in screen asks for it, starts the first segment card (on a page that came back, 8 s after
// its cards are drawn), and reports once its track has played for two seconds. On the first load it then reloads the page by itself (as a page error handler or
// a developer would), without stopping anything. Reports through the console bridge as
// "[VLQTEST] ..." lines.
(function () {
  'use strict';
  const LOADS = 'vlqtest_loads';
  function report(text) {
    try { console.log('[VLQTEST] ' + text); } catch (_) { /* the bridge logs it */ }
  }
  function until(test, what, ms = 90000) {
    const started = Date.now();
    return new Promise((resolve, reject) => {
      const tick = () => {
        let v = null;
        try { v = test(); } catch (_) { v = null; }
        if (v) { resolve(v); return; }
        if (Date.now() - started > ms) { reject(new Error('gave up waiting for ' + what)); return; }
        setTimeout(tick, 50);
      };
      setTimeout(tick, 200);
    });
  }
  const $ = (sel) => document.querySelector(sel);
  const shown = (el) => el && !el.classList.contains('hidden') && el.getClientRects().length > 0;

  async function run() {
    const load = Number(sessionStorage.getItem(LOADS) || 0) + 1;
    sessionStorage.setItem(LOADS, String(load));
    const next = await until(() => {
      const signIn = $('#login-twitch');
      if (shown($('#login-screen')) && signIn && !signIn.disabled) return signIn;
      return $('#segment-cards .seg-card:not(.seg-card-live)');
    }, 'the sign-in screen or the segment cards');
    if (next.id === 'login-twitch') {
      report('sign-in clicked');
      next.click();
    }
    const card = await until(() => $('#segment-cards .seg-card:not(.seg-card-live)'), 'the segment cards');
    if (load > 1) {
      // A page that came back waits before playing, so the test hears the silence first.
      report('cards drawn on load ' + load);
      await new Promise((resolve) => setTimeout(resolve, 8000));
    }
    card.click();
    await until(() => isPlaying && !isPaused && _lastProgressPos > 2, 'two seconds of the track');
    report('playing on load ' + load);
    if (load === 1) {
      report('reloading');
      location.reload();
    }
  }

  document.addEventListener('DOMContentLoaded', () => {
    run().catch((e) => report('failed: ' + (e && e.message ? e.message : e)));
  });
})();
