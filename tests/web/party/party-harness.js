'use strict';
// Two players in a listening party: the real demo service (its relay, catalogue and signed URLs)
// on free ports, two demo accounts signed in programmatically, and one Chromium per member with
// the fake engine of the page harness. The page is served from a loopback origin, which the
// service's CORS and the relay's Origin check accept.
const { chromium } = require('playwright-core');
const { startService, signIn, control } = require('../../../demo-service/test/helpers');
const { openPlayer, waitFor, commands, CHROMIUM_ARGS, withDeadline } = require('../harness');

const PAGE_ORIGIN = 'http://127.0.0.1:47999'; // answered by the test's routes, never contacted

const ACCOUNTS = { host: 'twitch', listener: 'google', third: 'discord' };

// One browser for the test; each member gets its own context (storage, clock) in it.
async function startBrowser(t) {
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  t.after(() => browser.close());
  return browser;
}

// Signs `provider` in and opens its player in a new context of `browser` (or, with `context`, a
// new page of that context: the same member after a relaunch). `beforeLoad(page)` as in
// openPlayer.
async function openMember(t, svc, browser, provider, { context = null, token = null, beforeLoad } = {}) {
  const accountToken = token || (await signIn(svc, provider)).token;
  let ctx = context;
  if (!ctx) {
    ctx = withDeadline(await browser.newContext({ viewport: { width: 1120, height: 720 } }));
    // The page's origin is answered by the test, so the browser counts it as public: let it
    // reach the service on loopback.
    await ctx.grantPermissions(['local-network-access', 'clipboard-read', 'clipboard-write']);
  }
  const page = await openPlayer(ctx, {
    origin: PAGE_ORIGIN,
    api: svc.apiBase,
    beforeLoad: async (p) => {
      await p.addInitScript((tok) => {
        window.AUTH.getToken = () => tok;
        window.AUTH.getValidToken = async () => tok;
        window.AUTH.refreshAccessToken = async () => tok;
      }, accountToken);
      if (beforeLoad) await beforeLoad(p);
    },
  });
  page.__token = accountToken;
  await waitFor(page, () => !!window.vlqParty, null, 'the party module');
  return page;
}

// The demo service, a browser and one member per provider given, opened together.
async function startParty(t, providers, config) {
  const [svc, browser] = await Promise.all([startPartyService(t, config), startBrowser(t)]);
  const pages = await Promise.all(providers.map((p) => openMember(t, svc, browser, p)));
  return { svc, browser, pages };
}

// The demo service and its cleanup; `config` goes to /__control/party first.
async function startPartyService(t, config) {
  const svc = await startService();
  t.after(() => svc.close());
  if (config) await control(svc, 'party', config);
  return svc;
}

const partyState = async (svc) => (await control(svc, 'state', null, 'GET')).json.party;

// Clicks through the dialog: the host starts a party and answers its code.
async function hostStarts(page) {
  await page.click('#btn-party');
  await page.click('#party-start-btn');
  return waitFor(page, () => window.vlqParty.isMaster() && document.getElementById('party-code-value').textContent,
    null, 'the party code');
}

// A listener types the code and joins.
async function listenerJoins(page, code) {
  await page.click('#btn-party');
  await page.click('#party-join-toggle-btn');
  await page.fill('#party-code-input', code);
  await page.click('#party-join-confirm');
  await waitFor(page, () => window.vlqParty.isListener(), null, 'joining the party');
}

module.exports = {
  ACCOUNTS, PAGE_ORIGIN, startBrowser, openMember, startParty, startPartyService, partyState, hostStarts, listenerJoins,
  waitFor, commands, control,
};
