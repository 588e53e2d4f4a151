// The shared start of the end-to-end tests' probes (probe_script in vlq_e2e.py puts it in front of
// each test's own probe, into the one script the program injects into its page): reports through
// the console bridge as "[VLQTEST] ..." lines, waits, and the sign-in a listener does.
window.VLQTEST = (function () {
  'use strict';
  function report(text) {
    try { console.log('[VLQTEST] ' + text); } catch (_) { /* the bridge logs it */ }
  }
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  // Resolves with test()'s first truthy value, looked for every `every` ms from `first` ms on;
  // rejects after `ms`.
  async function until(test, what, ms = 60000, every = 100, first = 0) {
    const started = Date.now();
    if (first) await sleep(first);
    for (;;) {
      let v = null;
      try { v = test(); } catch (_) { v = null; }
      if (v) return v;
      if (Date.now() - started > ms) throw new Error('gave up waiting for ' + what);
      await sleep(every);
    }
  }
  const $ = (sel) => document.querySelector(sel);
  const firstCard = () => $('#segment-cards .seg-card:not(.seg-card-live)');

  // The first provider's button once the sign-in screen asks for it: the screen shown by a page
  // whose start-up has reached the shell (its version label is in), the button enabled, and no
  // stored session (the screen also shows, its buttons disabled, while one is checked).
  function signInButton() {
    const screen = $('#login-screen');
    const btn = $('#login-twitch');
    const label = $('#login-version');
    return screen && !screen.classList.contains('hidden') && btn && !btn.disabled && label && /^v\d/.test(label.textContent) &&
      localStorage.getItem('vlq_auth_token') === null ? btn : null;
  }

  // Signs in as a listener does when the sign-in screen asks for it (once, reported as "sign-in
  // clicked"; with `click` false it never does: a stored session must sign the page in), waits
  // for the Browse grid, reports "catalogue drawn: N cards" and resolves with its first segment
  // card.
  let clicked = false;
  async function signIn({ click = true, ms = 170000 } = {}) {
    const card = await until(() => {
      const btn = click && !clicked && signInButton();
      if (btn) {
        clicked = true;
        report('sign-in clicked');
        btn.click();
      }
      return firstCard();
    }, 'the sign-in screen or the catalogue', ms);
    report('catalogue drawn: ' + document.querySelectorAll('#segment-cards .seg-card').length + ' cards');
    return card;
  }

  // Runs `steps` once the page's own content-loaded handlers have run; a step that throws is
  // reported as "failed: …".
  function start(steps) {
    document.addEventListener('DOMContentLoaded', () => {
      sleep(200).then(steps).catch((e) => report('failed: ' + (e && e.message ? e.message : e)));
    });
  }

  return { report, sleep, until, $, firstCard, signIn, start };
})();
