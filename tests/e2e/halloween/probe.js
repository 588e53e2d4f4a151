// Injected into the app's page by the Halloween test: signs in like a listener and then reports,
// as "[VLQTEST] ..." lines through the console bridge, whenever the Browse grid gains or loses
// the Halloween segment's card.
(function () {
  'use strict';
  function report(text) {
    try { console.log('[VLQTEST] ' + text); } catch (_) { /* the bridge logs it */ }
  }
  const $ = (sel) => document.querySelector(sel);

  document.addEventListener('DOMContentLoaded', () => {
    let signIn = setInterval(() => {
      const screen = $('#login-screen');
      const btn = $('#login-twitch');
      if (screen && !screen.classList.contains('hidden') && btn && !btn.disabled) {
        clearInterval(signIn);
        signIn = null;
        report('sign-in clicked');
        btn.click();
      }
    }, 200);
    let drawn = false;
    let last = null;
    setInterval(() => {
      const cards = document.querySelectorAll('#segment-cards .seg-card:not(.seg-card-live)');
      if (!cards.length) return;
      if (!drawn) {
        drawn = true;
        if (signIn) clearInterval(signIn);
        report('catalogue drawn: ' + cards.length + ' cards; Halloween segment in the catalogue: ' +
          catalog.segments.some((s) => s.id === 'halloween'));
      }
      const shown = !!$('#segment-cards .seg-card[data-id="halloween"]');
      if (shown !== last) {
        last = shown;
        report('halloween card: ' + shown);
      }
    }, 200);
  });
})();
