// Injected into the app's page by the main-road test: signs in with the first provider when the
// sign-in screen is up and no session is stored (the screen also shows, with the buttons disabled,
// while a stored session is checked), and reports when the catalogue is drawn. Reports through
// the console bridge as "[VLQTEST] ..." lines.
(function () {
  'use strict';
  function report(text) {
    try { console.log('[VLQTEST] ' + text); } catch (_) { /* the bridge logs it */ }
  }
  function whenReady(test, action, what) {
    const started = Date.now();
    const tick = () => {
      let el = null;
      try { el = test(); } catch (_) { el = null; }
      if (el) { action(el); return; }
      if (Date.now() - started > 90000) { report('gave up waiting for ' + what); return; }
      setTimeout(tick, 100);
    };
    setTimeout(tick, 200);
  }
  document.addEventListener('DOMContentLoaded', () => {
    whenReady(() => {
      const screen = document.getElementById('login-screen');
      const btn = document.getElementById('login-twitch');
      const stored = localStorage.getItem('vlq_auth_token') !== null;
      return screen && !screen.classList.contains('hidden') && btn && !btn.disabled && !stored ? btn : null;
    }, (btn) => { report('sign-in clicked'); btn.click(); }, 'the sign-in screen');
    whenReady(() => document.querySelector('#segment-cards .seg-card:not(.seg-card-live)'), () => {
      report('catalogue drawn: ' + document.querySelectorAll('#segment-cards .seg-card').length + ' cards');
    }, 'the segment cards');
  });
})();
