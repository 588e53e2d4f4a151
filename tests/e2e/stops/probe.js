// Injected into the app's page by the stops test. First run: signs in and starts the first
// segment card; once a track plays, excludes every genre (the player stops), lifts the
// exclusion again once the test has seen the stop (a track is loaded, paused) and waits for the test's Play; once that plays, waits for a Next
// that fails and a Play that starts that entry (both made by the test); then logs out through
// Settings → Account. After the log-out's reload it only reports the sign-in screen. Runs after
// the shared probe (../lib/probe.js).
(function () {
  'use strict';
  const LOGGED_OUT = 'vlq_test_logged_out';
  const { report, $, signIn, start } = VLQTEST;
  // Every look starts 200 ms on, after the page's own handlers of the step before it have run.
  const until = (test, what, ms = 60000) => VLQTEST.until(test, what, ms, 50, 200);
  const sounding = () => isPlaying && !isPaused && currentTrack && _lastProgressPos > 2;
  const transport = () => ['#btn-play', '#btn-prev', '#btn-next'].map((s) => !$(s).disabled);

  async function firstRun(card) {
    card.click();
    await until(sounding, 'a segment to play', 90000);
    report('playing: ' + currentTrack.title);

    await filterApp.saveGlobal(filterApp.genres().map(([id]) => id));
    await until(() => !currentTrack && !isPlaying, 'the filters to stop the player');
    report('stopped: ' + JSON.stringify({ title: $('#np-title').textContent, time: $('#time-cur').textContent, transport: transport() }));
    // The test sets the volume to 31% through the control API once it has seen the stop on every
    // surface; only then are the filters lifted.
    await until(() => Math.abs(engine.volume - 0.31) < 1e-6, 'the volume the test sets after the stop', 120000);
    await filterApp.saveGlobal([]);
    await until(() => currentTrack && isPaused, 'a paused track after the filters are lifted');
    report('paused: ' + JSON.stringify({ title: $('#np-title').textContent, transport: transport() }));
    // The test presses Play once it has seen every surface show the paused track.
    await until(sounding, 'Play to start the paused track', 60000);
    report('playing again: ' + currentTrack.title);

    // The test makes the audio answer 500 and presses Next (again when the first Next played the
    // track loaded before); once the music is back, it presses Play.
    const before = currentTrack;
    const stoodOn = () => currentTrack && !isPlaying && _playStartFailed;
    await until(() => stoodOn() || (sounding() && currentTrack !== before), 'a Next', 60000);
    if (!stoodOn()) {
      report('next playing: ' + currentTrack.title);
      await until(stoodOn, 'a Next whose music could not be loaded', 60000);
    }
    report('stood on: ' + JSON.stringify({ title: $('#np-title').textContent, time: $('#time-cur').textContent }));
    await until(sounding, 'Play to start the entry that failed', 60000);
    report('playing after the failure: ' + currentTrack.title);

    localStorage.setItem(LOGGED_OUT, '1');
    window.__vlqOpenSettings('account');
    (await until(() => $('#account-logout'), 'the Log out button')).click();
    (await until(() => $('#confirm-logout-modal.open #clm-confirm'), 'the log-out question')).click();
    report('logging out');
  }

  start(async () => {
    if (localStorage.getItem(LOGGED_OUT)) {
      await until(() => $('#login-screen') && !$('#login-screen').classList.contains('hidden'), 'the sign-in screen', 30000);
      report('sign-in screen after log out: ' + JSON.stringify({ playing: isPlaying, track: !!currentTrack }));
      return;
    }
    await firstRun(await signIn());
  });
})();
