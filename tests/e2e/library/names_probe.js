// Injected into the app's page by the playlist-names test, after the shared probe
// (../lib/probe.js). First run: leaves a library as an older release left it (a name cut inside a
// character, its tracks under that name) and imports, through the import dialog, a shared
// playlist whose name is a letter and 25 notes. After the restart: reports what the sidebar shows.
(function () {
  'use strict';
  const NOTES = 'a' + '\u{1F3B5}'.repeat(25);
  const CUT = NOTES.slice(0, 40);  // what the older release stored: half a note at the end
  const { report, $, signIn, start } = VLQTEST;
  // Every look starts 200 ms on, after the page's own handlers of the step before it have run.
  const until = (test, what, ms = 60000) => VLQTEST.until(test, what, ms, 100, 200);
  // Code points as hex, so that the report says exactly what a name holds.
  const points = (s) => Array.from(s).map((c) => c.codePointAt(0).toString(16)).join(' ');

  async function firstRun() {
    const tracks = catalog.segments[0].tracks;
    localStorage.setItem('vlq_playlist_names', JSON.stringify([CUT]));
    localStorage.setItem('vlq_pl_' + CUT, JSON.stringify([trackMeta(tracks[0]), trackMeta(tracks[1])]));
    const res = await fetch(CONFIG.voteApi + '/auth/rararod/playlist-share/create', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ token: AUTH.getToken(), name: NOTES, tracks: [tracks[2]] }),
    });
    const { code } = await res.json();
    $('#btn-import-playlist').click();
    const input = await until(() => $('#import-code-modal.open #ic-input'), 'the import dialog');
    input.value = code;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    $('#ic-submit').click();
    await until(() => getPlaylistNames().length === 2, 'the import');
    report('stored: ' + JSON.stringify(JSON.parse(localStorage.getItem('vlq_playlist_names')).map(points)));
  }

  async function afterRestart() {
    await until(() => document.querySelectorAll('#playlist-list .seg-item').length >= 3, 'the sidebar', 30000);
    report('sidebar: ' + JSON.stringify(Array.from(document.querySelectorAll('#playlist-list .seg-item'))
      .map((r) => [points(r.querySelector('.seg-name').textContent), r.querySelector('.seg-sub').textContent])));
  }

  // Whether this is the run after the restart, read before the page's own start-up touches the
  // library.
  let restarted = false;
  document.addEventListener('DOMContentLoaded', () => { restarted = !!localStorage.getItem('vlq_playlist_names'); });
  start(async () => {
    await signIn();
    return restarted ? afterRestart() : firstRun();
  });
})();
