// Injected into the app's page by the drop-down test: opens the settings dialog on its Audio tab
// (over the sign-in screen: no service is needed), waits for the output device list and the
// dialog's entrance, reports where the device drop-down is, and after the test's F8 key (sent
// once it has its screenshot) does the same for General -> Intensity. Reports through the console
// bridge as "[VLQTEST] ..." lines.
(function () {
  'use strict';
  function report(text) {
    try { console.log('[VLQTEST] ' + text); } catch (_) { /* the bridge logs it */ }
  }
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  async function until(test, what, ms = 60000) {
    const started = Date.now();
    for (;;) {
      let v = null;
      try { v = test(); } catch (_) { v = null; }
      if (v) return v;
      if (Date.now() - started > ms) throw new Error('gave up waiting for ' + what);
      await sleep(50);
    }
  }
  const $ = (sel) => document.querySelector(sel);
  // The dialog's entrance has ended (the sign-in screen behind it keeps its own endless glow).
  const settled = () => document.getAnimations().every((a) => a.playState !== 'running' ||
    !(a.effect && a.effect.target && a.effect.target.closest && a.effect.target.closest('#settings-modal')));
  const key = (name) => new Promise((resolve) => {
    document.addEventListener('keydown', function on(e) {
      if (e.key !== name) return;
      document.removeEventListener('keydown', on);
      resolve();
    });
  });
  // The box in window pixels, and the text the drop-down shows.
  function where(select) {
    const r = select.getBoundingClientRect();
    const d = window.devicePixelRatio || 1;
    const option = select.options[select.selectedIndex];
    return JSON.stringify({ box: [r.left, r.top, r.width, r.height].map((v) => Math.round(v * d)), text: option ? option.text : '' });
  }

  async function run() {
    await until(() => typeof window.__vlqOpenSettings === 'function', 'the settings dialog');
    window.__vlqOpenSettings('audio');
    const device = await until(() => {
      const s = $('#audio-device');
      return s && s.options.length && s.options[0].text !== 'Loading devices…' && $('#settings-modal.open') ? s : null;
    }, 'the device list');
    await until(settled, 'the dialog in place');
    await sleep(100);  // one more frame on the screen
    const next = key('F8');
    report('audio ' + where(device));
    await next;
    $('.settings-tab[data-tab="general"]').click();
    const intensity = await until(() => $('#season-intensity'), 'the intensity drop-down');
    intensity.scrollIntoView({ block: 'center' });
    await until(settled, 'the General tab in place');
    await sleep(100);
    report('general ' + where(intensity));
  }
  document.addEventListener('DOMContentLoaded', () => {
    run().catch((e) => report('failed: ' + (e && e.message ? e.message : e)));
  });
})();
