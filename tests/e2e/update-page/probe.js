// Injected into the app's page by the update-flow test, after a first line that sets PROBE_MODE
// and the shared probe (../lib/probe.js): signs in once when no session is stored, then either
// follows the update indicators into Settings → Update and presses "Install update" ("install"),
// or opens the Update tab and shows the support information ("report").
(function () {
  'use strict';
  /* global PROBE_MODE */
  const { report } = VLQTEST;
  const $ = (id) => document.getElementById(id);
  const shown = (el) => !!el && !el.hidden && !el.classList.contains('hidden');
  function when(test, what, action) {
    const started = Date.now();
    const tick = () => {
      let hit = null;
      try { hit = test(); } catch (_) { hit = null; }
      if (hit) { action(hit); return; }
      if (Date.now() - started > 90000) { report('gave up waiting for ' + what); return; }
      setTimeout(tick, 100);
    };
    tick();
  }
  document.addEventListener('DOMContentLoaded', () => {
    VLQTEST.signIn().catch((e) => report('gave up: ' + e.message));

    if (PROBE_MODE === 'install') {
      when(() => shown($('pb-update-btn')) && !$('btn-settings-dot').hidden && !$('settings-tab-update-dot').hidden && $('pb-update-btn'),
        'the update indicators', (btn) => {
          report('indicators shown');
          btn.click();
          when(() => {
            const tab = document.querySelector('#settings-tabs .settings-tab.active');
            const install = $('update-install');
            return tab && tab.dataset.tab === 'update' && install && !install.hidden && $('update-msg');
          }, 'the Update tab with an offer', (msg) => {
            report('tab: ' + msg.textContent);
            let last = '';
            new MutationObserver(() => {
              if (msg.textContent !== last) { last = msg.textContent; report('msg: ' + last); }
            }).observe(msg, { childList: true, characterData: true, subtree: true });
            $('update-install').click();
          });
        });
    } else {
      when(() => typeof window.__vlqOpenSettings === 'function' && $('update-body') && $('support-preview'),
        'the Update tab', () => {
          window.__vlqOpenSettings('update');
          $('support-preview').click();
          when(() => $('support-info') && $('support-info').value, 'the support report', (text) => {
            for (const line of text.split('\n')) report('support: ' + line);
          });
        });
    }
  });
})();
