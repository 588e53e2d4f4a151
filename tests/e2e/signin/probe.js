// Injected into the app's page by the end-to-end test: presses "Continue with Google" when the
// sign-in screen is ready, reports the sign-in and the catalogue through tagged console lines
// (which the page forwards to the program's standard output).
(function () {
  if (window.top !== window) return;
  const say = (msg) => console.log('[VLQ-E2E] ' + msg);
  let clicked = false;
  let signedIn = false;
  let reported = false;
  let lastError = '';
  const tick = () => {
    const label = document.getElementById('login-version');
    const screen = document.getElementById('login-screen');
    const google = document.getElementById('login-google');
    const offline = document.getElementById('login-offline');
    // The sign-in screen also shows while a stored session is being checked: press only when
    // there is none.
    if (!clicked && label && /^v\d/.test(label.textContent) && screen && !screen.classList.contains('hidden') &&
        google && !google.disabled && !(offline && offline.classList.contains('open')) &&
        localStorage.getItem('vlq_auth_token') === null) {
      clicked = true;
      say('login screen shown; pressing Continue with Google');
      setTimeout(() => google.click(), 0);
    }
    const err = document.getElementById('login-error');
    if (err && err.textContent && err.textContent !== lastError) {
      lastError = err.textContent;
      say('login error: ' + lastError);
    }
    const name = document.getElementById('pb-user-name');
    if (!signedIn && name && name.textContent) {
      signedIn = true;
      say('signed in as ' + name.textContent);
    }
    const cards = document.querySelectorAll('#segment-cards .seg-card').length;
    if (signedIn && !reported && cards > 0) {
      reported = true;
      say('catalogue shows ' + cards + ' cards');
    }
  };
  setInterval(tick, 100);
})();
