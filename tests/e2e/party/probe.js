// Injected into the hosting program's page by the party test: signs in once when the sign-in
// screen asks for it, starts a listening party from the party dialog once the catalogue is drawn,
// and reports the party code and every track it then plays, through console lines tagged
// "[VLQTEST]". The test drives playback through the control API.
(function () {
  'use strict';
  if (window.top !== window) return;
  const say = (text) => { try { console.log('[VLQTEST] ' + text); } catch (_) { /* forwarded */ } };
  const $ = (id) => document.getElementById(id);
  let signInClicked = false;
  let partyAsked = false;
  let code = '';
  let reported = '';
  setInterval(() => {
    const screen = $('login-screen');
    const btn = $('login-twitch');
    const label = $('login-version');
    if (!signInClicked && screen && !screen.classList.contains('hidden') && btn && !btn.disabled &&
        label && /^v\d/.test(label.textContent) && localStorage.getItem('vlq_auth_token') === null) {
      signInClicked = true;
      say('sign-in clicked');
      btn.click();
    }
    const drawn = !!document.querySelector('#segment-cards .seg-card:not(.seg-card-live)');
    if (drawn && !partyAsked && window.vlqParty) {
      partyAsked = true;
      say('catalogue drawn');
      $('btn-party').click();
      $('party-start-btn').click();
    }
    if (!code && window.vlqParty && window.vlqParty.isMaster() && /^[A-Z2-9]{6}$/.test($('party-code-value').textContent)) {
      code = $('party-code-value').textContent;
      say('party code: ' + code);
      $('party-close').click();
    }
    const playing = code && isPlaying && currentTrack && currentTrack.uuid ? currentTrack.uuid : '';
    if (playing && playing !== reported) {
      reported = playing;
      say('host playing: ' + playing);
    }
  }, 100);
})();
