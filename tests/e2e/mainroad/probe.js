// Injected into the app's page by the main-road test, after the shared probe (../lib/probe.js):
// signs in with the first provider when the sign-in screen asks for it and no session is stored,
// and reports when the catalogue is drawn.
VLQTEST.start(() => VLQTEST.signIn());
