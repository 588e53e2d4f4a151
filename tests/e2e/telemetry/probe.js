// Injected into the app's page by the telemetry test, after the shared probe (../lib/probe.js):
// signs in once when the sign-in screen asks for it (never while a stored session is being
// checked) and reports when the catalogue is drawn. The test drives playback through the control
// API.
VLQTEST.start(() => VLQTEST.signIn());
