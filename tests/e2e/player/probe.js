// Injected into the app's page by the player's end-to-end test, after the shared probe
// (../lib/probe.js): signs in with the first provider once the sign-in screen is up, then starts
// the first segment card once the catalogue is drawn. While the window is unseen it notes the
// position reports the page gets, and reports them when a track starts.
VLQTEST.start(async () => {
  const card = await VLQTEST.signIn();
  const bridge = window.__VLQ__;
  let reports = 0;
  let last = null;
  const gaps = [];
  await bridge.event.listen('audio-progress', (e) => {
    if (PageMotion.shown()) {
      last = null;
      return;
    }
    const now = performance.now();
    const track = e.payload && e.payload.track_id;
    // The first report after the page asked for one a second may follow the last of the ten.
    if (last && last.track === track && reports >= 2) gaps.push(now - last.at);
    last = { track, at: now };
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
