// Injected into the app's page by the log-out test. First page: signs in, starts the first segment
// card, and once its track has played for two seconds logs out through Settings → Account →
// Log out → LOG OUT, as a listener does. After the reload it only reports what the sign-in screen
// shows (it never signs in again). Reports through the console bridge as "[VLQTEST] ..." lines.
(function () {
  'use strict';
  const LOGGED_OUT = 'vlqtest_logged_out';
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

  async function firstPage() {
    const signIn = await until(() => (shown($('#login-screen')) && $('#login-twitch') && !$('#login-twitch').disabled
      ? $('#login-twitch') : null), 'the sign-in screen');
    report('sign-in clicked');
    signIn.click();
    const card = await until(() => $('#segment-cards .seg-card:not(.seg-card-live)'), 'the segment cards');
    card.click();
    report('segment clicked: ' + card.dataset.id);
    await until(() => isPlaying && !isPaused && _lastProgressPos > 2, 'two seconds of the track');
    report('playing at ' + _lastProgressPos.toFixed(2));
    window.__vlqOpenSettings('account');
    const logout = await until(() => $('#account-logout'), 'the Log out button');
    logout.click();
    const confirm = await until(() => ($('#confirm-logout-modal.open') ? $('#clm-confirm') : null), 'the LOG OUT dialog');
    sessionStorage.setItem(LOGGED_OUT, '1');
    report('logging out');
    confirm.click();
  }

  async function afterLogout() {
    await until(() => shown($('#login-screen')), 'the sign-in screen after the log-out');
    report('sign-in screen after log-out: playing=' + (typeof isPlaying !== 'undefined' && isPlaying) +
      ' track=' + (typeof currentTrack !== 'undefined' && currentTrack ? 'some' : 'none'));
  }

  document.addEventListener('DOMContentLoaded', () => {
    const run = sessionStorage.getItem(LOGGED_OUT) ? afterLogout : firstPage;
    run().catch((e) => report('failed: ' + (e && e.message ? e.message : e)));
  });
})();
