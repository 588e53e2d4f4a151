// Injected into the app's page by the player's end-to-end test, after the shared probe
// (../lib/probe.js): signs in with the first provider once the sign-in screen is up, then starts
// the first segment card once the catalogue is drawn. While the window is unseen it notes the
// position reports the page gets once the shell holds it to one a second (the page's own request
// answered), and reports them when a track starts: their number and the shortest gap between two
// of one track, told by the positions they carry (the engine's clock when the shell let them
// through; a busy page can take two that came a second apart in one turn).
VLQTEST.start(async () => {
  const card = await VLQTEST.signIn();
  const bridge = window.__VLQ__;
  let reports = 0;
  let last = null;
  const gaps = [];
  let paced = false;
  const invoke = engine._invoke;
  engine._invoke = function (cmd, args) {
    const answer = invoke.call(this, cmd, args);
    if (cmd === 'plugin:event|pace') {
      paced = false;
      if (args.interval > 0) answer.then(() => { paced = true; });
    }
    return answer;
  };
  await bridge.event.listen('audio-progress', (e) => {
    if (PageMotion.shown() || !paced) {
      last = null;
      return;
    }
    const pos = Number(e.payload && e.payload.pos) * 1000;
    const track = e.payload && e.payload.track_id;
    // The first report after the page asked for one a second may follow the last of the ten.
    if (last && last.track === track && reports >= 2) gaps.push(pos - last.pos);
    last = { track, pos };
    reports += 1;
  });
  PageMotion.onChange((shown) => { if (!shown) VLQTEST.report('window unseen'); });
  await bridge.event.listen('audio-playing', () => {
    if (PageMotion.shown()) return;
    VLQTEST.report('track started while unseen after ' + reports + ' reports, shortest gap ' +
      (gaps.length ? Math.round(Math.min(...gaps)) + ' ms' : 'none'));
  });
  card.click();
  VLQTEST.report('segment clicked: ' + card.dataset.id);
});
