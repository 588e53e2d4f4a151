// Injected into the app's page by the updater's end-to-end test (after a first line that sets
// PROBE_MODE): checks for an update through __VLQ__.updater, downloads it, and installs it
// ("install") or reports why the download failed ("refused"). Reports through the console
// bridge as "[VLQTEST] ..." lines.
(function () {
  'use strict';
  /* global PROBE_MODE */
  function report(text) {
    try { console.log('[VLQTEST] ' + text); } catch (_) { /* the bridge logs it */ }
  }
  function errorText(e) { return typeof e === 'string' ? e : String(e && e.message !== undefined ? e.message : e); }

  async function run() {
    const updater = window.__VLQ__ && window.__VLQ__.updater;
    if (!updater) { report('no updater object'); return; }
    report('frozen: ' + Object.isFrozen(window.__VLQ__));
    const update = await updater.check({});
    report('check: ' + (update ? update.version : 'none'));
    if (!update) return;
    const events = [];
    try {
      await update.download((event) => { if (events[events.length - 1] !== event.event) events.push(event.event); });
      report('events: ' + events.join(','));
    } catch (e) {
      report('events: ' + events.join(','));
      report('download failed: ' + errorText(e));
      const again = await updater.check({});
      report('still running: ' + (again ? again.version : 'none'));
      return;
    }
    if (PROBE_MODE !== 'install') return;
    report('installing');
    await update.install();
    report('install returned');
  }

  document.addEventListener('DOMContentLoaded', () => {
    setTimeout(() => { run().catch((e) => report('failed: ' + errorText(e))); }, 500);
  });
})();
