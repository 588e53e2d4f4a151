// Injected by the updater's end-to-end test: update checks and downloads that end by their own
// time-outs (small ones, set here) while the demo service stalls, many at once, then one that the
// page waits for in silence for longer than WebKit keeps its script-message context when the
// page is idle, and a reload in the middle of a round of calls. Every call must settle exactly
// once; the program must stay up. Runs after the shared probe (../lib/probe.js).
(function () {
  'use strict';
  const { report, sleep, start } = VLQTEST;
  function errorText(e) { return typeof e === 'string' ? e : String(e && e.message !== undefined ? e.message : e); }

  // Settles once with 'ok' or the error; a second settling (impossible for a promise) or none
  // within the bound shows as 'unsettled'.
  function outcome(promise, boundMs) {
    return Promise.race([
      promise.then(() => 'ok', (e) => 'error: ' + errorText(e)),
      sleep(boundMs).then(() => 'unsettled'),
    ]);
  }

  async function run() {
    const updater = window.__VLQ__ && window.__VLQ__.updater;
    const invoke = window.__VLQ__.core.invoke;
    const phase = sessionStorage.getItem('vlq-stress-phase') || 'first';
    if (phase === 'after-reload') {
      report('reloaded');
      const again = await outcome(updater.check({ timeout: 300 }), 20000);
      report('after reload: ' + again);
      return;
    }
    // Many short checks at once, each ended by its own time-out.
    const checks = await Promise.all(Array.from({ length: 12 }, () => outcome(updater.check({ timeout: 250 }), 20000)));
    report('short checks: ' + checks.filter((c) => c.startsWith('error: error sending request')).length + '/' + checks.length);
    // Downloads ended by their time-outs: the offered update comes from a manifest that answers.
    report('ready for downloads');
    await sleep(3000);  // the test sets the next faults meanwhile
    const update = await updater.check({});
    const downloads = await Promise.all(Array.from({ length: 6 }, () =>
      outcome(update.download(() => {}, { timeout: 400 }), 20000)));
    report('timed-out downloads: ' + downloads.filter((d) => d.startsWith('error: ')).length + '/' + downloads.length);
    report('ready for the quiet check');
    await sleep(3000);  // the test sets the next faults meanwhile
    // Silence on the bridge while one check waits for its 14 s limit.
    const quiet = await outcome(updater.check({ timeout: 14000 }), 40000);
    report('quiet check: ' + quiet);
    const next = await outcome(invoke('get_display_version'), 10000);
    report('then: ' + next);
    // A reload while calls are in flight: their replies have no page to go to.
    for (let i = 0; i < 4; i += 1) updater.check({ timeout: 1500 }).catch(() => {});
    sessionStorage.setItem('vlq-stress-phase', 'after-reload');
    report('reloading');
    location.reload();
  }

  start(run);
})();
