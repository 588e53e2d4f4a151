// Injected into the app's page by the filters test, after the shared probe (../lib/probe.js).
// First run: signs in; once the test has started a segment through the control API and a track
// plays, excludes that track's genre in Settings → General → Global Genre Filter and saves; once another genre plays, builds a Custom Segment of
// that genre from the Browse grid's create card and presses Save & Play. After a restart (a saved
// Custom Segment is in storage) it reports the Custom Segment cards of the Browse grid. Reports
// through the console bridge as "[VLQTEST] ..." lines.
(function () {
  'use strict';
  const NAME = 'Night <b>Mix</b> & "Co"';
  const { report, $, signIn, start } = VLQTEST;
  // Every look starts 200 ms on, after the page's own handlers of the click before it have run.
  const until = (test, what, ms = 60000) => VLQTEST.until(test, what, ms, 50, 200);
  const buttonIn = (root, text) => root && Array.from(root.querySelectorAll('button')).find((b) => b.textContent === text);
  const saved = () => Object.keys(localStorage).some((k) => k.startsWith('vlq_custom_segments_v1:'));

  async function firstRun() {
    // Two seconds into the track, so the test has seen it in /api/state first.
    const playing = await until(() => isPlaying && !isPaused && currentTrack && currentSegment && currentTrack.genre &&
      $('#np-title').textContent === String(currentTrack.title) && _lastProgressPos > 2 ? currentTrack : null, 'a segment to play', 90000);
    const genre = String(playing.genre);

    $('#btn-settings').click();
    $('.settings-tab[data-tab="general"]').click();
    const panel = await until(() => $('#general-body [data-filters-panel="genres"]'), 'the Global Genre Filter panel');
    const option = Array.from(panel.querySelectorAll('.filters-chip')).find((l) => l.textContent === genre);
    if (!option) throw new Error('no option for ' + genre + ' in the Global Genre Filter');
    option.click();
    if (!option.querySelector('input').checked) throw new Error('the option did not check');
    report('excluding: ' + genre);
    panel.querySelector('.filters-save').click();
    await until(() => panel.querySelector('.filters-status').textContent, 'the saved line');
    report('saved line: ' + panel.querySelector('.filters-status').textContent);
    $('#settings-close').click();

    // Another genre plays now: a Custom Segment of just that genre, from the create card.
    const next = await until(() => isPlaying && currentTrack && currentTrack.genre && String(currentTrack.genre) !== genre ? currentTrack : null,
      'another genre to play');
    const other = String(next.genre);
    $('#btn-back').click();
    const create = await until(() => $('#segment-cards #custom-segment-card'), 'the create card');
    create.click();
    const modal = await until(() => $('#filters-modal'), 'the builder');
    const name = $('#filter-custom-name');
    name.value = NAME;
    name.dispatchEvent(new Event('input', { bubbles: true }));
    const chip = Array.from(modal.querySelectorAll('.filters-options[data-dimension="genreId"] .filters-chip')).find((l) => l.textContent === other);
    if (!chip) throw new Error('no builder option for ' + other);
    chip.click();
    const play = buttonIn(modal, 'Save & Play');
    await until(() => !play.disabled, 'Save & Play to allow the start');
    report('builder count: ' + $('.filters-match-count').textContent);
    play.click();
    await until(() => !$('#filters-modal') && currentSegment && currentSegment.isCustom && isPlaying && currentTrack, 'the Custom Segment to play');
    report('custom playing: ' + JSON.stringify({ name: $('#np-seg-name').textContent, genre: String(currentTrack.genre), other }));
    report('cards: ' + JSON.stringify(customCards()));
  }

  function customCards() {
    return Array.from(document.querySelectorAll('#segment-cards .has-custom-segment'), (c) => ({
      name: c.querySelector('.custom-seg-name').textContent, count: c.querySelector('.seg-card-count').textContent,
      markup: !!c.querySelector('b'),
    }));
  }

  async function afterRestart() {
    await until(() => document.querySelectorAll('#segment-cards .has-custom-segment').length, 'the saved Custom Segment card', 30000)
      .catch(() => null);
    report('cards after restart: ' + JSON.stringify(customCards()));
    report('global genres after restart: ' + JSON.stringify(filterApp.getGlobal()));
  }

  start(async () => {
    const restarted = saved();
    await signIn();
    return restarted ? afterRestart() : firstRun();
  });
})();
