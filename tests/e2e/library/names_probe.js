// Injected into the app's page by the playlist-names test. First run: leaves a library as an
// older release left it (a name cut inside a character, its tracks under that name) and imports,
// through the import dialog, a shared playlist whose name is a letter and 25 notes. After the
// restart: reports what the sidebar shows. Reports through the console bridge as "[VLQTEST] ...".
(function () {
  'use strict';
  const NOTES = 'a' + '\u{1F3B5}'.repeat(25);
  const CUT = NOTES.slice(0, 40);  // what the older release stored: half a note at the end
  function report(text) {
    try { console.log('[VLQTEST] ' + text); } catch (_) { /* the bridge logs it */ }
  }
  function until(test, what, ms = 60000) {
    const started = Date.now();
    return new Promise((resolve, reject) => {
      const tick = () => {
        let v = null;
        try { v = test(); } catch (_) { v = null; }
        if (v) { resolve(v); return; }
        if (Date.now() - started > ms) { reject(new Error('gave up waiting for ' + what)); return; }
        setTimeout(tick, 100);
      };
      setTimeout(tick, 200);
    });
  }
  const $ = (sel) => document.querySelector(sel);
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

  document.addEventListener('DOMContentLoaded', () => {
    const restarted = !!localStorage.getItem('vlq_playlist_names');
    until(() => {
      const screen = $('#login-screen');
      const btn = $('#login-twitch');
      return screen && !screen.classList.contains('hidden') && btn && !btn.disabled ? btn : null;
    }, 'the sign-in screen', 90000).then((btn) => btn.click(), () => {});
    until(() => $('#segment-cards .seg-card:not(.seg-card-live)'), 'the segment cards', 90000)
      .then(() => (restarted ? afterRestart() : firstRun()))
      .catch((e) => report('failed: ' + (e && e.message ? e.message : e)));
  });
})();
