// Injected into the app's page by the player's end-to-end test, after the shared probe
// (../lib/probe.js): signs in with the first provider once the sign-in screen is up, then starts
// the first segment card once the catalogue is drawn.
VLQTEST.start(async () => {
  const card = await VLQTEST.signIn();
  card.click();
  VLQTEST.report('segment clicked: ' + card.dataset.id);
});
