// Injected into the app's page by the personal-library test, after the shared probe
// (../lib/probe.js). On a page without playlists it acts as a listener would: signs in, finds a track by typing part of its title, plays it from the
// results, likes it, adds it to a new playlist, shares that playlist and imports the code again.
// On a page that has playlists (after the restart) it reports what the sidebar shows. Reports
// through the console bridge as "[VLQTEST] ..." lines.
(function () {
  'use strict';
  const PLAYLIST = 'Road Trip';
  const { report, $, signIn, start } = VLQTEST;
  // Every look starts 200 ms on, after the page's own handlers of the click before it have run.
  const until = (test, what, ms = 60000) => VLQTEST.until(test, what, ms, 100, 200);
  const stored = (key) => { try { return JSON.parse(localStorage.getItem(key)); } catch (_) { return null; } };
  function type(input, text) {
    input.focus();
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }

  async function firstRun() {
    // A searchable track of a segment with a card (in-season tracks are not searchable unless
    // the listener includes seasonal music), found by typing the start of its title.
    const carded = Array.from(document.querySelectorAll('#segment-cards .seg-card:not(.seg-card-live)')).map((c) => c.dataset.id);
    const track = catalog.segments.filter((s) => carded.includes(s.id)).flatMap((s) => s.tracks)
      .find((t) => t.title && t.title.length >= 4 && /^[\w ]+$/.test(t.title) && RararodVisibility.searchable(t));
    const query = track.title.slice(0, -1).toLowerCase();
    type($('#tb-search-input'), query);
    const row = await until(() => Array.from(document.querySelectorAll('#tb-search-results .tb-search-result'))
      .find((r) => r.querySelector('.tb-sr-title').textContent === track.title), 'the search result', 20000)
      .catch(() => {
        const shown = Array.from(document.querySelectorAll('#tb-search-results .tb-sr-title')).map((e) => e.textContent);
        throw new Error('no result row for ' + JSON.stringify(track.title) + ' after typing ' + JSON.stringify(query) +
          ': ' + JSON.stringify(shown));
      });
    row.querySelector('.play').click();
    await until(() => isPlaying && currentTrack && currentTrack.uuid === track.uuid &&
      $('#np-title').textContent === track.title, 'the result to play');
    report('playing: ' + track.title);

    $('#action-heart').click();
    await until(() => (stored('vlq_favorites') || []).some((t) => t.uuid === track.uuid), 'the like');
    report('liked: ' + $('#action-heart').classList.contains('active'));

    $('#action-plus').click();
    await until(() => $('#create-playlist-modal').classList.contains('open'), 'the playlist dialog');
    type($('#cpm-name-input'), PLAYLIST);
    $('#cpm-confirm').click();
    await until(() => (stored('vlq_playlist_names') || []).includes(PLAYLIST), 'the new playlist');

    const menu = await until(() => document.querySelector(`#playlist-list .seg-item[data-id="pl-${PLAYLIST}"] .pl-menu-btn`), 'the sidebar row');
    menu.click();
    $('#pl-dots-share').click();
    const code = await until(() => $('#share-code-value') && $('#share-code-value').textContent, 'the share code');
    report('share code: ' + code);
    // COPY CODE is pressed by the test with a real pointer click (a clipboard write needs one).
    const copy = $('#share-copy');
    const r = copy.getBoundingClientRect();
    report('copy button at: ' + Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2));
    const how = await until(() => (copy.textContent === 'COPIED ✓' ? 'clipboard'
      : (String(window.getSelection()) === code ? 'selected' : null)), 'the copy', 30000);
    report('copied: ' + how);
    $('#share-done').click();

    $('#btn-import-playlist').click();
    const input = await until(() => $('#import-code-modal.open #ic-input'), 'the import dialog');
    type(input, code.toLowerCase().replace('-', ' '));
    $('#ic-submit').click();
    await until(() => (stored('vlq_playlist_names') || []).includes(PLAYLIST + ' (2)'), 'the imported copy');
    report('library: ' + JSON.stringify({ names: stored('vlq_playlist_names'), liked: (stored('vlq_favorites') || []).length,
      copy: (stored('vlq_pl_' + PLAYLIST + ' (2)') || []).map((t) => t.uuid), original: (stored('vlq_pl_' + PLAYLIST) || []).map((t) => t.uuid) }));
  }

  async function afterRestart() {
    const rows = await until(() => {
      const r = document.querySelectorAll('#playlist-list .seg-item');
      return r.length >= 3 ? r : null;
    }, 'the playlists in the sidebar', 30000).catch(() => document.querySelectorAll('#playlist-list .seg-item'));
    report('sidebar: ' + JSON.stringify(Array.from(rows).map((r) => [r.querySelector('.seg-name').textContent,
      r.querySelector('.seg-sub').textContent])));
  }

  start(async () => {
    const restarted = !!localStorage.getItem('vlq_playlist_names');
    await signIn();
    return restarted ? afterRestart() : firstRun();
  });
})();
