// Injected into the app's page by the card test, after the shared probe (../lib/probe.js): signs
// in, sends general feedback through the title bar's button, plays the first segment until a
// track with its own picture plays, sends a report on it through the track menu, then tells where
// the record is drawn.
(function () {
  'use strict';
  const { report, sleep, until, $, signIn, start } = VLQTEST;
  const toastIs = (text) => () => $('#toast') && $('#toast').textContent === text;
  function typeInto(el, text) {
    el.value = text;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }

  async function run() {
    await signIn();
    let gl = null;
    try { gl = document.createElement('canvas').getContext('webgl'); } catch (_) { gl = null; }
    report('web view WebGL: ' + (gl ? 'yes' : 'no'));

    // General feedback through the title bar's button.
    $('#btn-feedback').click();
    await until(() => $('#feedback-modal.open .fb-cat[data-cat="idea"]'), 'the feedback dialog');
    $('.fb-cat[data-cat="idea"]').click();
    typeInto($('#fb-text'), 'A sleep timer would be lovely');
    await until(() => !$('#fb-send').disabled, 'Send enabled');
    $('#fb-send').click();
    await until(toastIs('Thanks! Your feedback was sent'), 'the feedback thanks');
    report('feedback sent');

    // Play until a track with its own picture plays.
    const index = await (await fetch(CONFIG.staticBase + '/track-art/index.json')).json();
    $('#segment-cards .seg-card:not(.seg-card-live)').click();
    let track = null;
    for (let i = 0; i < 12; i++) {
      track = await until(() => (isPlaying && currentTrack && currentTrack.uuid ? currentTrack : null), 'a playing track');
      const entry = index.t[track.uuid];
      if (entry && entry.a === 1) break;
      const was = track.uuid;
      $('#btn-next').click();
      await until(() => currentTrack && currentTrack.uuid !== was && isPlaying, 'the next track');
      track = null;
    }
    if (!track) throw new Error('no track with its own picture played');
    await until(() => $('#np-art').classList.contains('has-art') && $('#np-art').classList.contains('loaded') &&
      ($('#np-art-img').getAttribute('src') || '').includes('/track-art/' + track.uuid + '-500.jpg'), 'the track\'s own picture');
    report('art shown ' + track.uuid);

    // A report on the playing track through the track menu.
    $('#action-dots').click();
    await until(() => $('#dots-report') && $('#dots-report').offsetParent !== null, 'the track menu');
    $('#dots-report').click();
    await until(() => $('#report-modal.open'), 'the report dialog');
    typeInto($('#report-text'), 'a click at the start');
    $('#report-send').click();
    await until(toastIs('Thanks! Your report was sent'), 'the report thanks');
    await until(() => !$('#report-modal').classList.contains('open'), 'the report dialog closed');
    report('report sent ' + JSON.stringify(track.file));

    // Where the record is, in window pixels (the page fills the undecorated window).
    await until(() => typeof _viz !== 'undefined' && _viz && _viz.drawn && _viz.drawn.record, 'the record drawn');
    await sleep(2600);  // the notice has gone and the dialogs' fades are over before the screenshots
    const r = $('#vinyl-canvas').getBoundingClientRect();
    const d = window.devicePixelRatio || 1;
    report(`record ${Math.round((r.left + r.width / 2) * d)} ${Math.round((r.top + r.height / 2) * d)} ` +
      `${Math.round(0.2 * r.height * d)} ${_viz.G ? 'webgl' : '2d'} ${_viz.drawn.record}`);
  }
  start(run);
})();
