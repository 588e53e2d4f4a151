// Injected into the app's page by the settings dialog test, after the shared probe
// (../lib/probe.js). It clicks as a listener does. PROBE_MODE (set by the test when it writes the
// script out) picks the run: "first" signs in, opens the dialog with the cog, moves the crossfade
// slider, saves an overlay profile, makes a new control token and changes the display name to
// PROBE_NAME; "second" checks what the first left and logs out.
/* global PROBE_MODE, PROBE_NAME */
(function () {
  'use strict';
  const MODE = PROBE_MODE;
  const NAME = PROBE_NAME;
  const LOGGED_OUT = 'vlqtest-logged-out';
  const { report, sleep: pause, signIn, start } = VLQTEST;
  const until = (test, what) => VLQTEST.until(test, what, 90000);

  const $ = (id) => document.getElementById(id);
  const visible = (el) => el && !el.classList.contains('hidden') && el.offsetParent !== null;

  function slide(key, value) {
    const el = document.querySelector('input[data-key="' + key + '"]');
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }

  async function openTab(name) {
    document.querySelector('#settings-tabs .settings-tab[data-tab="' + name + '"]').click();
    await until(() => document.querySelector('.settings-panel.active[data-panel="' + name + '"]'), name + ' tab');
  }

  // Clicks a button whose handler asks a question of the web view (the click returns once it
  // is answered), after taking the focus off the page so the key press that answers reaches only
  // the question; asks again while `answered()` says the answer did not come through.
  async function clickAsking(button, what, answered) {
    for (let i = 0; i < 6; i++) {
      if (document.activeElement) document.activeElement.blur();
      report('asking: ' + what);
      await pause(300);
      button().click();
      if (answered()) return;
    }
    throw new Error('no answer to ' + what);
  }

  // Waits for the player bar's name; `click` signs in on the sign-in screen (a restart must need
  // no click: its stored session signs it in).
  async function signedIn(click) {
    await signIn({ click });
    return until(() => visible($('pb-user')) && $('pb-user-name').textContent, 'the signed-in player bar');
  }

  async function first() {
    await signedIn(true);
    $('btn-settings').click();
    await until(() => $('settings-modal').classList.contains('open') && document.querySelectorAll('.overlay-card').length === 4, 'the dialog');
    report('dialog open');
    await until(() => /^Running on \d+$/.test($('server-status-text').textContent), 'the server status');
    report('status: ' + $('server-status-text').textContent);
    await openTab('audio');
    slide('crossfade_duration', '7.5');
    report('crossfade set');

    await openTab('overlays');
    const chip = () => document.querySelector('.overlay-card[data-overlay="ticker"] .profile-chip');
    await clickAsking(() => document.querySelector('.overlay-card[data-overlay="ticker"] .profile-save'), 'profile name', chip);
    await until(() => document.querySelector('.overlay-card[data-overlay="ticker"] .profile-chip'), 'the profile chip');
    report('profile saved: ' + document.querySelector('.overlay-card[data-overlay="ticker"] .profile-chip-name').textContent);

    const before = $('control-token-display').value;
    await clickAsking(() => $('control-token-regen'), 'regen',
      () => $('control-token-regen').disabled || $('control-token-display').value !== before);
    await until(() => $('control-token-display').value !== before && !$('control-token-regen').disabled, 'the new token');
    report('token regenerated');

    await openTab('account');
    await until(() => document.querySelector('.account-edit-row[data-field="displayName"] .account-edit-pencil'), 'the account panel');
    document.querySelector('.account-edit-row[data-field="displayName"] .account-edit-pencil').click();
    document.querySelector('.account-edit-row[data-field="displayName"] .account-edit-input').value = NAME;
    document.querySelector('.account-edit-row[data-field="displayName"] .account-edit-save').click();
    await until(() => $('account-edit-msg') && $('account-edit-msg').textContent === 'Saved.', 'the saved name');
    report('player bar: ' + $('pb-user-name').textContent);
  }

  async function second() {
    if (sessionStorage.getItem(LOGGED_OUT) === '1') {
      await until(() => !$('login-screen').classList.contains('hidden'), 'the sign-in screen');
      report('sign-in screen: shown');
      return;
    }
    const name = await signedIn(false);
    report('player bar: ' + name);
    $('btn-settings').click();
    await until(() => $('settings-modal').classList.contains('open'), 'the dialog');
    await openTab('audio');
    report('crossfade: ' + document.querySelector('[data-value-for="crossfade_duration"]').textContent);
    await openTab('account');
    await until(() => $('account-logout'), 'the log-out button');
    $('account-logout').click();
    await until(() => $('confirm-logout-modal').classList.contains('open'), 'the log-out question');
    sessionStorage.setItem(LOGGED_OUT, '1');
    report('logging out');
    $('clm-confirm').click();
  }

  start(() => {
    report('probe ' + MODE);
    return MODE === 'first' ? first() : second();
  });
})();
