// Injected into the app's page by the Twitch tag test. It clicks as a streamer does and reports
// through the console bridge as "[VLQTEST] ..." lines: signs in, opens Settings → Twitch, ticks
// the announce box and the tag box (which starts the Twitch sign-in), plays a segment, waits for
// the tag, then unticks the tag box (the test watches the title go back at the stand-in).
(function () {
  'use strict';

  function report(text) {
    try { console.log('[VLQTEST] ' + text); } catch (_) { /* the bridge logs it */ }
  }

  // Resolves with `test()`'s first truthy value; checks every 100 ms for 120 s.
  function until(test, what) {
    return new Promise((resolve, reject) => {
      const started = Date.now();
      const tick = () => {
        let value = null;
        try { value = test(); } catch (_) { value = null; }
        if (value) { resolve(value); return; }
        if (Date.now() - started > 120000) { report('gave up waiting for ' + what); reject(new Error(what)); return; }
        setTimeout(tick, 100);
      };
      tick();
    });
  }

  const $ = (id) => document.getElementById(id);
  const visible = (el) => el && !el.classList.contains('hidden') && el.offsetParent !== null;
  const status = () => (window.vlqTwitch && window.vlqTwitch.getStatus()) || '';

  async function run() {
    await until(() => {
      const login = $('login-screen');
      const btn = $('login-twitch');
      if (login && !login.classList.contains('hidden') && btn && !btn.disabled && !btn.dataset.vlqtestClicked) {
        btn.dataset.vlqtestClicked = '1';
        report('sign-in clicked');
        btn.click();
      }
      return visible($('pb-user')) && $('pb-user-name').textContent;
    }, 'the signed-in player bar');
    const card = await until(() => document.querySelector('#segment-cards .seg-card:not(.seg-card-live)'), 'the segment cards');

    $('btn-settings').click();
    await until(() => $('settings-modal').classList.contains('open'), 'the dialog');
    document.querySelector('#settings-tabs .settings-tab[data-tab="twitch"]').click();
    await until(() => document.querySelector('.settings-panel.active[data-panel="twitch"]') && $('tw-enabled'), 'the Twitch tab');
    report('connection before: ' + $('tw-conn-label').textContent);
    $('tw-discord').click();
    report('announce ticked: ' + $('tw-discord').checked);
    $('tw-enabled').click();
    const label = await until(() => /^Connected as /.test($('tw-conn-label').textContent) && $('tw-conn-label').textContent, 'the connection');
    report('connection: ' + label);
    await until(() => $('tw-enabled').checked && window.vlqTwitch.isEnabled(), 'the tag switched on');

    card.click();
    report('segment clicked: ' + card.dataset.id);
    report('tag status: ' + await until(() => status() === 'Tag added to your title' && status(), 'the tag'));

    $('tw-enabled').click();
    report('tag box unticked: ' + !$('tw-enabled').checked);
  }

  document.addEventListener('DOMContentLoaded', () => {
    setTimeout(() => run().catch((e) => report('failed: ' + e.message)), 200);
  });
})();
