// Injected into the hosting program's page by the party test, after the shared probe
// (../lib/probe.js): signs in once when the sign-in screen asks for it, starts a listening party
// from the party dialog once the catalogue is drawn, and reports the party code and every track
// it then plays. The test drives playback through the control API.
(function () {
  'use strict';
  const { report, until, signIn, start } = VLQTEST;
  const $ = (id) => document.getElementById(id);
  start(async () => {
    await signIn();
    await until(() => window.vlqParty, 'the party module');
    $('btn-party').click();
    $('party-start-btn').click();
    const code = await until(() => window.vlqParty.isMaster() && /^[A-Z2-9]{6}$/.test($('party-code-value').textContent) &&
      $('party-code-value').textContent, 'the party code');
    report('party code: ' + code);
    $('party-close').click();
    let reported = '';
    setInterval(() => {
      const playing = isPlaying && currentTrack && currentTrack.uuid ? currentTrack.uuid : '';
      if (playing && playing !== reported) {
        reported = playing;
        report('host playing: ' + playing);
      }
    }, 100);
  });
})();
