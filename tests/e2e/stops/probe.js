// Injected into the app's page by the stops test. First run: signs in and starts the first
// segment card; once a track plays, excludes every genre (the player stops), lifts the
// exclusion again (a track is loaded, paused) and presses Play; once that plays, logs out through
// Settings → Account. After the log-out's reload it only reports the sign-in screen. Reports
// through the console bridge as "[VLQTEST] ..." lines.
(function () {
  'use strict';
  const LOGGED_OUT = 'vlq_test_logged_out';
  function report(text) {
    try { console.log('[VLQTEST] ' + text); } catch (_) { /* the bridge logs it */ }
  }
  // Resolves with test()'s first truthy value; rejects after the deadline.
  function until(test, what, ms = 60000) {
    const started = Date.now();
    return new Promise((resolve, reject) => {
      const tick = () => {
        let v = null;
        try { v = test(); } catch (_) { v = null; }
        if (v) { resolve(v); return; }
        if (Date.now() - started > ms) { reject(new Error('gave up waiting for ' + what)); return; }
        setTimeout(tick, 50);
      };
      setTimeout(tick, 200);  // after the page's own content-loaded handlers have run
    });
  }
  const $ = (sel) => document.querySelector(sel);
  const sounding = () => isPlaying && !isPaused && currentTrack && _lastProgressPos > 2;
  const transport = () => ['#btn-play', '#btn-prev', '#btn-next'].map((s) => !$(s).disabled);

  async function firstRun() {
    $('#segment-cards .seg-card:not(.seg-card-live)').click();
    await until(sounding, 'a segment to play', 90000);
    report('playing: ' + currentTrack.title);

    await filterApp.saveGlobal(filterApp.genres().map(([id]) => id));
    await until(() => !currentTrack && !isPlaying, 'the filters to stop the player');
    report('stopped: ' + JSON.stringify({ title: $('#np-title').textContent, time: $('#time-cur').textContent, transport: transport() }));
    await filterApp.saveGlobal([]);
    await until(() => currentTrack && isPaused, 'a paused track after the filters are lifted');
    report('paused: ' + JSON.stringify({ title: $('#np-title').textContent, transport: transport() }));
    $('#btn-play').click();
    await until(sounding, 'Play to start the paused track', 30000);
    report('playing again: ' + currentTrack.title);

    localStorage.setItem(LOGGED_OUT, '1');
    window.__vlqOpenSettings('account');
    (await until(() => $('#account-logout'), 'the Log out button')).click();
    (await until(() => $('#confirm-logout-modal.open #clm-confirm'), 'the log-out question')).click();
    report('logging out');
  }

  document.addEventListener('DOMContentLoaded', () => {
    if (localStorage.getItem(LOGGED_OUT)) {
      until(() => $('#login-screen') && !$('#login-screen').classList.contains('hidden'), 'the sign-in screen', 30000)
        .then(() => report('sign-in screen after log out: ' + JSON.stringify({ playing: isPlaying, track: !!currentTrack })))
        .catch((e) => report('failed: ' + (e && e.message ? e.message : e)));
      return;
    }
    until(() => {
      const screen = $('#login-screen');
      const btn = $('#login-twitch');
      return screen && !screen.classList.contains('hidden') && btn && !btn.disabled ? btn : null;
    }, 'the sign-in screen', 90000).then((btn) => { report('sign-in clicked'); btn.click(); }, () => {});
    until(() => $('#segment-cards .seg-card:not(.seg-card-live)'), 'the segment cards', 90000)
      .then(() => firstRun())
      .catch((e) => report('failed: ' + (e && e.message ? e.message : e)));
  });
})();
