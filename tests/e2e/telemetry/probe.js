// Injected into the app's page by the telemetry test: signs in once when the sign-in screen asks
// for it (never while a stored session is being checked) and reports when the catalogue is
// drawn, through console lines tagged "[VLQTEST]". The test drives playback through the control
// API.
(function () {
  'use strict';
  if (window.top !== window) return;
  const say = (text) => { try { console.log('[VLQTEST] ' + text); } catch (_) { /* forwarded */ } };
  let clicked = false;
  let drawn = false;
  setInterval(() => {
    const screen = document.getElementById('login-screen');
    const btn = document.getElementById('login-twitch');
    const label = document.getElementById('login-version');
    if (!clicked && screen && !screen.classList.contains('hidden') && btn && !btn.disabled &&
        label && /^v\d/.test(label.textContent) && localStorage.getItem('vlq_auth_token') === null) {
      clicked = true;
      say('sign-in clicked');
      btn.click();
    }
    if (!drawn && document.querySelector('#segment-cards .seg-card:not(.seg-card-live)')) {
      drawn = true;
      say('catalogue drawn');
    }
  }, 100);
})();
