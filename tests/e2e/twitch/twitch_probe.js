// Injected into the app's page by the Twitch tag test, after the shared probe (../lib/probe.js).
// It clicks as a streamer does: signs in, opens Settings → Twitch, ticks the announce box and the
// tag box (which starts the Twitch sign-in), plays a segment, waits for the tag, then unticks the
// tag box (the test watches the title go back at the stand-in).
(function () {
  'use strict';
  const { report, signIn, start } = VLQTEST;
  const until = (test, what) => VLQTEST.until(test, what, 120000);
  const $ = (id) => document.getElementById(id);
  const visible = (el) => el && !el.classList.contains('hidden') && el.offsetParent !== null;
  const status = () => (window.vlqTwitch && window.vlqTwitch.getStatus()) || '';

  async function run() {
    const card = await signIn();
    await until(() => visible($('pb-user')) && $('pb-user-name').textContent, 'the signed-in player bar');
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

  start(run);
})();
