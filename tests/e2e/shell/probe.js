// Injected into the app's page by the end-to-end tests (VLQ_TEST_INJECT_SCRIPT). Reports through
// the console bridge as "[JS:log] [VLQTEST] ..." lines on the program's standard output.
(function () {
  'use strict';
  const CONFIG = /*CONFIG*/{};
  const vlq = window.__VLQ__;
  function report(text) {
    return vlq.event.emit('js-console', { level: 'log', msg: '[VLQTEST] ' + text }).catch(function () {});
  }
  const violations = [];
  const violationWaiters = [];
  document.addEventListener('securitypolicyviolation', function (e) {
    violations.push(e);
    violationWaiters.splice(0).forEach(function (w) { w(e); });
  });
  function nextViolation(ms) {
    return new Promise(function (resolve) {
      violationWaiters.push(resolve);
      setTimeout(function () { resolve(null); }, ms);
    });
  }
  async function settle(promise) {
    try { return 'resolved ' + JSON.stringify(await promise); } catch (e) { return 'rejected ' + (typeof e) + ' ' + e; }
  }

  async function mainScenario() {
    await report('invoke version ' + await settle(vlq.core.invoke('get_display_version')));
    await report('invoke unknown ' + await settle(vlq.invoke('audio_pla', {})));
    await report('invoke badargs ' + await settle(vlq.core.invoke('set_compact_window', { compact: 'yes' })));
    await report('invoke refused ' + await settle(vlq.core.invoke('plugin:window|set_size', { width: 1 })));
    await report('invoke updater ' + await settle(vlq.core.invoke('plugin:updater|download', {})));
    await report('invoke open ' + await settle(vlq.shell.open('file:///etc/passwd')));

    // Event round trip through the back end, in order, and unlisten.
    const seen = [];
    const unlisten = await vlq.event.listen('e2e-echo', function (e) { seen.push(e.payload); });
    const done = new Promise(function (resolve) {
      vlq.event.listen('e2e-done', function () { resolve(); });
    });
    await vlq.event.emit('e2e-echo', { n: 1, text: 'a</script>"\u2028' });
    await unlisten();
    await vlq.event.emit('e2e-echo', { n: 2 });
    await vlq.event.emit('e2e-done', null);
    await done;
    await report('event ' + JSON.stringify(seen));

    // An event held to one per interval for the page: of three at once the page gets the first;
    // asked for every one again, the next comes at once. The interval is bounded.
    await report('invoke pacelong ' + await settle(vlq.core.invoke('plugin:event|pace', { event: 'e2e-paced', interval: 5001 })));
    await report('invoke pacename ' + await settle(vlq.core.invoke('plugin:event|pace', { event: 'e2e paced', interval: 10 })));
    const paced = [];
    await vlq.event.listen('e2e-paced', function (e) { paced.push(e.payload); });
    const pacedDone = new Promise(function (resolve) {
      vlq.event.listen('e2e-paced-done', function () { resolve(); });
    });
    await vlq.core.invoke('plugin:event|pace', { event: 'e2e-paced', interval: 5000 });
    for (const n of [1, 2, 3]) await vlq.event.emit('e2e-paced', n);
    await vlq.core.invoke('plugin:event|pace', { event: 'e2e-paced', interval: 0 });
    await vlq.event.emit('e2e-paced', 4);
    await vlq.event.emit('e2e-paced-done', null);
    await pacedDone;
    await report('paced ' + JSON.stringify(paced));

    // The content-security policy: an inline script does not run; the page's files load.
    const inline = document.createElement('script');
    inline.textContent = 'window.__vlqInlineRan = true;';
    const violation = nextViolation(10000);
    document.head.appendChild(inline);
    const v = await violation;
    await report('csp inline ran=' + (window.__vlqInlineRan === true) + ' violation=' +
                 (v ? v.effectiveDirective : 'none'));
    const blocked = violations.filter(function (e) { return String(e.blockedURI).startsWith('vlqapp:'); });
    const scripts = Array.from(document.querySelectorAll('script[src]')).length;
    await report('csp page scripts=' + scripts + ' blocked=' + blocked.length);

    // Loopback HTTP from the secure app origin: fetch and a frame.
    try {
      const r = await fetch('http://127.0.0.1:' + CONFIG.port + '/data.json');
      await report('fetch ' + r.status + ' ' + (await r.text()).trim());
    } catch (e) {
      await report('fetch failed ' + e);
    }
    window.addEventListener('message', function (e) {
      if (typeof e.data === 'string' && e.data.startsWith('frame:')) report(e.data);
    });
    const frame = document.createElement('iframe');
    frame.src = 'http://127.0.0.1:' + CONFIG.port + '/frame.html';
    document.body.appendChild(frame);

    // Deep links: the current one and those handed over later.
    await report('deep-link current ' + await settle(vlq.deepLink.getCurrent()));
    await vlq.deepLink.onOpenUrl(function (urls) {
      report('deep-link new ' + JSON.stringify(urls));
      if (urls[0] === 'vlq://e2e/close') closeWindow();
      if (urls[0] === 'vlq://e2e/compact-on' || urls[0] === 'vlq://e2e/compact-off') {
        const compact = urls[0].endsWith('-on');
        settle(vlq.core.invoke('set_compact_window', { compact: compact }))
          .then(function (r) { return report('compact ' + compact + ' ' + r); });
      }
    });

    // A drag region of the test's own, above everything else on the page.
    const region = document.createElement('div');
    region.setAttribute('data-vlq-drag-region', '');
    region.style.cssText = 'position:fixed;left:100px;top:100px;width:200px;height:60px;' +
      'z-index:2147483647;background:#c0c';
    document.body.appendChild(region);

    // Page storage persists across runs.
    await report('storage previous=' + localStorage.getItem('vlq_e2e_probe'));
    localStorage.setItem('vlq_e2e_probe', CONFIG.token);
    await report('ready');
    requestAnimationFrame(function () { requestAnimationFrame(function () { report('painted'); }); });
  }

  // The close-request handshake: the handler runs, then the window is destroyed.
  async function closeWindow() {
    const win = vlq.window.getCurrentWindow();
    let vetoed = false;
    await win.onCloseRequested(function (e) {
      if (!vetoed) {
        vetoed = true;
        e.preventDefault();
        report('close vetoed');
        win.close();
        return;
      }
      report('close allowed');
    });
    await win.close();
  }

  // The page's own question boxes: answered by the test through the real window.
  function dialogsScenario() {
    return report('ready').then(function () {
      setTimeout(function () {
        const confirmed = window.confirm('Keep going?');
        const name = window.prompt('Name?', 'abc');
        report('dialogs confirm=' + confirmed + ' prompt=' + JSON.stringify(name));
      }, 0);
    });
  }

  window.addEventListener('load', function () {
    const run = CONFIG.scenario === 'main' ? mainScenario()
      : CONFIG.scenario === 'dialogs' ? dialogsScenario()
      : CONFIG.scenario === 'storage'
        ? report('storage previous=' + localStorage.getItem('vlq_e2e_probe')).then(function () { return report('ready'); })
        : report('ready');
    run.catch(function (e) { report('probe failed ' + e); });
  });
})();
