// Injected by the quit test's second run, after the shared probe (../lib/probe.js): a close
// handler that never settles, as a hung page's would. It reports when the request reaches it.
(function () {
  'use strict';
  const { report, start } = VLQTEST;
  start(async () => {
    const win = window.__VLQ__.window.getCurrentWindow();
    await win.onCloseRequested(() => {
      report('close request held');
      return new Promise(() => {});
    });
    report('holding close requests');
  });
})();
