'use strict';
// The party dialog against the real demo service, one Chromium per member: starting and joining
// by code, names from other accounts shown as text, kick, promote and end, a dropped relay with
// reconnection and reclaim, a silent relay that ends in "Disconnected.", and resuming a party
// after a relaunch.
const test = require('node:test');
const assert = require('node:assert/strict');
const { postJson } = require('../../../demo-service/test/helpers');
const {
  ACCOUNTS, openMember, startBrowser, startParty, startPartyService, partyState, hostStarts, listenerJoins, waitFor, control,
} = require('./party-harness');
const { watchFor } = require('../harness');

const MARKUP_NAME = '<img src=x onerror=__pwned=1>B&b';

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const bodyModes = (page) => page.evaluate(() => ['listener-mode', 'master-mode'].filter((c) => document.body.classList.contains(c)));
const tokenRequests = async (svc) => (await control(svc, 'log', null, 'GET')).json.requests.filter((r) => r.path === '/api/submit/party/token').length;

test('a host starts a party, a listener joins by code, and names holding markup stay text', async (t) => {
  const { svc, pages: [host, listener] } = await startParty(t, [ACCOUNTS.host, ACCOUNTS.listener]);
  for (const member of [host, listener]) {
    const r = await postJson(`${svc.apiBase}/auth/rararod/update-profile`, { token: member.__token, displayName: MARKUP_NAME });
    assert.equal(r.status, 200, r.text);
    await member.evaluate(() => { window.__modeEvents = 0; window.addEventListener('rararod-party-mode', () => { window.__modeEvents += 1; }); });
  }

  assert.equal(await text(host, '#party-pane-idle .modal-text'), "Host a session, or join a friend's. The host controls what plays for everyone.");
  const code = await hostStarts(host);
  assert.match(code, /^[A-Z2-9]{6}$/);
  assert.deepEqual(await bodyModes(host), ['master-mode']);
  assert.equal(await host.evaluate(() => JSON.parse(localStorage.getItem('vlq_party_host')).code), code);
  assert.equal(await text(host, '#party-listeners-list'), 'Waiting for friends to join…');

  // A short code is refused without asking the service; typing keeps only what a code holds.
  const before = await tokenRequests(svc);
  await listener.click('#btn-party');
  await listener.click('#party-join-toggle-btn');
  await listener.fill('#party-code-input', 'ab-2');
  assert.equal(await listener.inputValue('#party-code-input'), 'AB2');
  await listener.press('#party-code-input', 'Enter');
  assert.equal(await text(listener, '#party-error-idle'), 'Enter a 6-character code.');
  assert.equal(await tokenRequests(svc), before);
  // An unknown code: the relay's own error text.
  await listener.fill('#party-code-input', code === 'ZZZZZZ' ? 'YYYYYY' : 'ZZZZZZ');
  await listener.click('#party-join-confirm');
  await waitFor(listener, () => document.getElementById('party-error-idle').textContent === 'Party not found.', null, 'the relay error');
  // With personal filters on, joining asks first; declining sends nothing.
  await listener.evaluate(() => {
    window.filterApp = { hasFilters: () => true };
    window.FilterUI = { confirmShared: async () => { window.__asked = (window.__asked || 0) + 1; return false; } };
  });
  const asking = await tokenRequests(svc);
  await listener.fill('#party-code-input', code);
  await listener.click('#party-join-confirm');
  await waitFor(listener, () => window.__asked === 1, null, 'the shared-playback question');
  assert.equal(await tokenRequests(svc), asking);
  assert.equal(await listener.evaluate(() => window.vlqParty.isListener()), false);
  await listener.evaluate(() => { delete window.filterApp; delete window.FilterUI; });
  await listener.click('#party-join-cancel');
  assert.equal(await listener.inputValue('#party-code-input'), '');
  await listener.click('#party-close');

  await listenerJoins(listener, `${code.slice(0, 3).toLowerCase()}-${code.slice(3)}01`);
  assert.deepEqual(await bodyModes(listener), ['listener-mode']);
  assert.equal(await text(listener, '#party-listener-host-name'), MARKUP_NAME);
  assert.equal(await text(listener, '#party-banner span:nth-child(2)'), `PARTY MODE · Hosted by ${MARKUP_NAME}`);
  assert.equal(await listener.$eval('#party-banner', (e) => e.classList.contains('hidden')), false);

  await waitFor(host, () => document.querySelectorAll('.party-listener-row').length === 1, null, 'the roster row');
  const row = await host.$eval('.party-listener-row', (r) => ({
    name: r.querySelector('.party-listener-name').textContent,
    buttons: [...r.querySelectorAll('button')].map((b) => b.textContent),
    images: r.querySelectorAll('img').length,
  }));
  assert.deepEqual(row, { name: MARKUP_NAME, buttons: ['MAKE HOST', 'KICK'], images: 0 });
  assert.equal(await text(host, '#party-listener-count'), '1');
  for (const member of [host, listener]) {
    assert.equal(await member.evaluate(() => window.__pwned), undefined);
    assert.ok(await member.evaluate(() => window.__modeEvents) >= 1);
    assert.deepEqual(member.__errors, []);
  }

  // The copy button marks itself for a moment.
  const copied = await watchFor(host, () => document.getElementById('party-code-copy').classList.contains('copied'), null, 'the copied mark');
  await host.click('#party-code-copy');
  await copied();
  assert.equal(await host.evaluate(() => navigator.clipboard.readText()), code);
  await waitFor(host, () => !document.getElementById('party-code-copy').classList.contains('copied'), null, 'the mark going');

  // The host's play record reaches the relay without its signed address.
  await listener.evaluate(() => { window.__relayed = []; window.vlqParty.setListenerHandler((m) => window.__relayed.push(m)); });
  await host.evaluate(() => window.vlqParty.onMasterPlayed({ uuid: 'u-2', url: 'http://127.0.0.1/x?sig=secret2', positionMs: 5, sentAt: 2, paused: false }));
  const relayed = await waitFor(listener, () => window.__relayed.length && window.__relayed[0], null, 'the relayed play');
  assert.equal(relayed.track.uuid, 'u-2');
  assert.equal(relayed.track.url, '');
  assert.equal((await partyState(svc)).parties[0].lastPlay.track.url, '');
});

test('the host promotes a listener, the new host kicks the old one, and ending the party frees everyone', async (t) => {
  const { svc, pages: [host, listener] } = await startParty(t, [ACCOUNTS.host, ACCOUNTS.listener]);
  const code = await hostStarts(host);
  await listenerJoins(listener, code);
  await listener.click('#party-close');
  await waitFor(host, () => document.querySelectorAll('.party-listener-row').length === 1, null, 'the roster row');

  // MAKE HOST: the roles swap on both sides; the old host now sees the new host's name.
  await host.click('.party-listener-promote');
  await waitFor(listener, () => window.vlqParty.isMaster(), null, 'the listener made host');
  await waitFor(host, () => window.vlqParty.isListener(), null, 'the host made listener');
  assert.deepEqual(await bodyModes(listener), ['master-mode']);
  assert.deepEqual(await bodyModes(host), ['listener-mode']);
  assert.equal(await text(host, '#party-banner-host'), 'Demo Listener');
  assert.equal(await host.evaluate(() => localStorage.getItem('vlq_party_host')), null);
  assert.equal(await listener.evaluate(() => JSON.parse(localStorage.getItem('vlq_party_host')).code), code);
  assert.equal(await host.$eval('#party-pane-listener', (e) => e.classList.contains('hidden')), false);
  // The new host's roster, drawn from master_changed, holds the old host.
  await listener.click('#btn-party');
  await waitFor(listener, () => [...document.querySelectorAll('.party-listener-name')].map((e) => e.textContent).join() === 'Demo Streamer', null, 'the new roster');

  // KICK: the old host is out, with the reason in its dialog.
  await listener.click('.party-listener-kick');
  await waitFor(host, () => document.getElementById('party-error-idle').textContent === 'You were removed from the party.', null, 'the kick notice');
  assert.deepEqual(await bodyModes(host), []);
  assert.equal(await host.$eval('#party-banner', (e) => e.classList.contains('hidden')), true);
  assert.equal(await host.$eval('#btn-party', (e) => e.classList.contains('active')), false);
  await waitFor(listener, () => document.getElementById('party-listener-count').textContent === '0', null, 'the empty roster');

  // Back in, then the host ends the party through the confirmation; the listener is told (its
  // dialog, closed, opens to say so) and gets its own player back.
  await host.click('#party-close');
  await listenerJoins(host, code);
  await host.click('#party-close');
  const ended = host.waitForEvent('console', (m) => m.text() === '[party] Host ended the party.');
  await listener.click('#party-master-end');
  assert.equal(await text(listener, '#party-confirm-title'), 'END THE PARTY?');
  assert.equal(await text(listener, '#party-confirm-body'), "Everyone will be disconnected and your listeners' music will stop.");
  await listener.click('#party-confirm-cancel');
  assert.equal(await listener.evaluate(() => window.vlqParty.isMaster()), true);
  await listener.click('#party-master-end');
  await listener.click('#party-confirm-yes');
  await ended;
  await waitFor(host, () => document.getElementById('party-modal').classList.contains('open') &&
    document.getElementById('party-error-idle').textContent === 'Host ended the party.', null, 'the notice in the dialog');
  assert.deepEqual(await bodyModes(host), []);
  assert.deepEqual(await bodyModes(listener), []);
  assert.equal(await listener.evaluate(() => localStorage.getItem('vlq_party_host')), null);
  assert.equal(await listener.$eval('#party-modal', (e) => e.classList.contains('open')), false);
  assert.deepEqual((await partyState(svc)).parties, []);
});

test('a listener leaves through the banner; the host\'s roster empties', async (t) => {
  const { svc, pages: [host, listener] } = await startParty(t, [ACCOUNTS.host, ACCOUNTS.listener]);
  const code = await hostStarts(host);
  await host.evaluate(() => { window.__broadcasts = 0; window.broadcastMasterPlay = () => { window.__broadcasts += 1; }; });
  await listenerJoins(listener, code);
  // A newcomer makes the host send its track again; a smaller roster does not.
  await waitFor(host, () => window.__broadcasts === 1, null, 'the re-broadcast for the newcomer');
  await listener.click('#party-close');
  await listener.click('#party-banner-leave-btn');
  assert.equal(await text(listener, '#party-confirm-title'), 'LEAVE THE PARTY?');
  assert.equal(await text(listener, '#party-confirm-yes'), 'LEAVE');
  await listener.click('#party-confirm-yes');
  assert.equal(await listener.evaluate(() => window.vlqParty.isListener()), false);
  await waitFor(host, () => document.getElementById('party-listener-count').textContent === '0', null, 'the roster after leaving');
  assert.equal(await host.evaluate(() => window.vlqParty.isMaster()), true);
  assert.equal(await host.evaluate(() => window.__broadcasts), 1);
});

// A host that logs out or closes the window ends its party: the listener learns it at once (the
// relay would otherwise keep the party for its 120 s grace for a dropped host).
test('a host who logs out or closes the window ends the party at once', async (t) => {
  const [svc, browser] = await Promise.all([startPartyService(t), startBrowser(t)]);
  // The window's close handlers, as the shell runs them when the window is asked to close.
  const closeHandlers = (p) => p.addInitScript(() => {
    const shellWindow = window.__VLQ__.window.getCurrentWindow;
    window.__closeHandlers = [];
    window.__VLQ__.window.getCurrentWindow = () => Object.assign(shellWindow(), {
      onCloseRequested: async (handler) => { window.__closeHandlers.push(handler); return () => {}; },
    });
  });
  const [host, listener] = await Promise.all([ACCOUNTS.host, ACCOUNTS.listener]
    .map((p) => openMember(t, svc, browser, p, { beforeLoad: closeHandlers })));
  const endedAtOnce = async (what) => {
    await waitFor(listener, () => !window.vlqParty.isListener() && document.getElementById('party-modal').classList.contains('open') &&
      document.getElementById('party-error-idle').textContent === 'Host ended the party.', null, `the listener told (${what})`);
    assert.deepEqual(await bodyModes(listener), [], what);
    assert.equal(await listener.$eval('#party-banner', (e) => e.classList.contains('hidden')), true, what);
    assert.deepEqual(await listener.$eval('#party-join-form', (e) => [e.classList.contains('hidden'), document.getElementById('party-code-input').value]),
      [true, ''], `the idle pane without the old code (${what})`);
    await relayUntil(svc, (s) => s.parties.length === 0, `the party gone (${what})`);
  };

  let code = await hostStarts(host);
  await listenerJoins(listener, code);
  await listener.click('#party-close');
  await host.click('#party-close');
  await host.evaluate(() => window.__vlqOpenSettings('account'));
  await host.click('#account-logout');
  await Promise.all([host.waitForEvent('load'), host.click('#clm-confirm')]);
  await endedAtOnce('log out');
  assert.equal(await host.evaluate(() => localStorage.getItem('vlq_party_host')), null, 'nothing to resume after a log out');

  await listener.click('#party-close');
  code = await hostStarts(host);
  await listenerJoins(listener, code);
  await listener.click('#party-close');
  await host.evaluate(() => Promise.all(window.__closeHandlers.map((h) => h({ preventDefault() {} }))));
  await endedAtOnce('the window closed');
  assert.deepEqual(host.__errors, []);
});

// Polls the relay's state until `fn(state)` holds.
async function relayUntil(svc, fn, what, ms = 10000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const s = await partyState(svc);
    if (fn(s)) return s;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}: ${JSON.stringify(s)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

test('dropped relay sockets: both members reconnect, the host keeps its code and re-asserts its track', async (t) => {
  const { svc, pages: [host, listener] } = await startParty(t, [ACCOUNTS.host, ACCOUNTS.listener]);
  const code = await hostStarts(host);
  await listenerJoins(listener, code);
  await host.evaluate(() => {
    window.__broadcasts = 0;
    window.broadcastMasterPlay = () => { window.__broadcasts += 1; };
    window.__handled = [];
    window.vlqParty.setListenerHandler((m) => window.__handled.push(m));
    window.vlqParty.onMasterPlayed({ uuid: 'u-1', positionMs: 0, sentAt: 1, paused: false });
  });
  await listener.evaluate(() => { window.__relayed = []; window.vlqParty.setListenerHandler((m) => window.__relayed.push(m)); });
  await relayUntil(svc, (s) => s.parties[0] && s.parties[0].lastPlay, 'the kept play');

  await control(svc, 'party', { dropAll: true });
  await waitFor(host, () => !document.getElementById('party-pane-connecting').classList.contains('hidden')
    && document.getElementById('party-connecting-text').textContent === 'Reconnecting…', null, 'the reconnecting pane');
  assert.equal(await listener.evaluate(() => window.vlqParty.isListener()), true, 'a listener stays one during the series');

  await waitFor(host, () => window.vlqParty.isMaster() && !document.getElementById('party-pane-master').classList.contains('hidden')
    && window.__broadcasts >= 1, null, 'the host back in its party');
  assert.equal(await text(host, '#party-code-value'), code);
  await relayUntil(svc, (s) => s.parties.length === 1 && s.parties[0].code === code && s.parties[0].host && s.parties[0].listeners.length === 1,
    'both members back in the party');
  await waitFor(host, () => document.getElementById('party-listener-count').textContent === '1', null, 'the roster again');
  // The relay replays the kept play to the host that reclaimed; a host that did not relaunch
  // keeps its own playback.
  assert.deepEqual(await host.evaluate(() => window.__handled), []);
  await host.evaluate(() => window.vlqParty.onMasterPlayed({ uuid: 'u-2', positionMs: 0, sentAt: 2, paused: false }));
  await waitFor(listener, () => window.__relayed.some((m) => m.track && m.track.uuid === 'u-2'), null, 'the next play relayed');
  assert.deepEqual(host.__errors, []);
});

test('a silent relay: the first connection times out, and a reconnection series ends in "Disconnected."', async (t) => {
  const [svc, browser] = await Promise.all([startPartyService(t), startBrowser(t)]);
  const host = await openMember(t, svc, browser, ACCOUNTS.host, { beforeLoad: (p) => p.clock.install() });

  // Token failures first: the service's status, then a relay that never answers.
  await control(svc, 'faults', { match: '/api/submit/party/token', mode: 'status', status: 500, times: 1 });
  await host.click('#btn-party');
  await host.click('#party-start-btn');
  await waitFor(host, () => document.getElementById('party-error-idle').textContent === 'Could not start session (500).', null, 'the token failure');
  await control(svc, 'party', { silent: true });
  await host.click('#party-start-btn');
  await relayUntil(svc, (s) => s.sockets === 1, 'the unanswered socket');
  assert.equal(await text(host, '#party-connecting-text'), 'Creating party…');
  await host.clock.fastForward(10000);
  await waitFor(host, () => document.getElementById('party-error-idle').textContent === 'Timed out.', null, 'the handshake limit');
  await relayUntil(svc, (s) => s.sockets === 0, 'the timed-out socket closed');

  await control(svc, 'party', { silent: false });
  await host.click('#party-start-btn');
  await waitFor(host, () => window.vlqParty.isMaster(), null, 'the party');
  const tokensBefore = await tokenRequests(svc);
  await control(svc, 'party', { silent: true, dropAll: true });
  // Every attempt gets a fresh token, opens a socket the relay never answers, and is dropped at
  // the limit; the series ends after its sixth attempt.
  const deadline = Date.now() + 60000;
  while (await text(host, '#party-error-idle') !== 'Disconnected.') {
    if (Date.now() > deadline) throw new Error(`no give-up; ${await tokenRequests(svc) - tokensBefore} attempts`);
    await host.clock.fastForward(1000);
    await new Promise((r) => setTimeout(r, 30));
  }
  assert.equal(await tokenRequests(svc) - tokensBefore, 6);
  assert.equal(await host.evaluate(() => window.vlqParty.isMaster()), false);
  assert.deepEqual(await bodyModes(host), []);
  await relayUntil(svc, (s) => s.sockets === 0, 'every attempt closed');
});

test('after a relaunch the host is offered its party back and catches up with the last play', async (t) => {
  const [svc, browser] = await Promise.all([startPartyService(t), startBrowser(t)]);
  let host = await openMember(t, svc, browser, ACCOUNTS.host);
  const token = host.__token;
  const code = await hostStarts(host);
  await host.evaluate(() => window.vlqParty.onMasterPlayed({ uuid: 'u-9', positionMs: 4000, sentAt: 1, paused: false }));
  await relayUntil(svc, (s) => s.parties[0] && s.parties[0].lastPlay, 'the kept play');

  const relaunch = async () => {
    const context = host.context();
    await host.close();
    host = await openMember(t, svc, browser, ACCOUNTS.host, { context, token });
    await waitFor(host, () => document.getElementById('party-confirm-modal').classList.contains('open'), null, 'the resume offer');
    await host.evaluate(() => { window.__handled = []; window.vlqParty.setListenerHandler((m) => window.__handled.push(m)); });
  };
  await relaunch();
  assert.equal(await text(host, '#party-confirm-title'), 'RESUME HOSTING?');
  assert.equal(await text(host, '#party-confirm-body'), `You were hosting party ${code}. Pick up where your listeners are?`);
  assert.equal(await text(host, '#party-confirm-yes'), 'RESUME HOSTING');
  await host.click('#party-confirm-yes');
  await waitFor(host, () => window.vlqParty.isMaster() && window.__handled.length === 1, null, 'the party back with its play');
  assert.equal(await text(host, '#party-code-value'), code);
  assert.equal((await host.evaluate(() => window.__handled[0])).track.uuid, 'u-9');

  // The party ends while the host is away: the reclaim gets a new party and adopts nothing.
  await control(svc, 'party', { graceMs: 50 });
  await relaunch();
  await relayUntil(svc, (s) => s.parties.length === 0, 'the party gone');
  await host.click('#party-confirm-yes');
  const fresh = await waitFor(host, () => window.vlqParty.isMaster() && document.getElementById('party-code-value').textContent, null, 'a new party');
  assert.notEqual(fresh, code);
  assert.equal(await host.evaluate(() => JSON.parse(localStorage.getItem('vlq_party_host')).code), fresh);
  await relayUntil(svc, (s) => s.parties.length === 1, 'the new party');
  assert.deepEqual(await host.evaluate(() => window.__handled), []);

  // A resume that fails forgets the party.
  await relaunch();
  await control(svc, 'faults', { match: '/api/submit/party/token', mode: 'status', status: 503, times: 1 });
  await host.click('#party-confirm-yes');
  await waitFor(host, () => document.getElementById('party-error-idle').textContent === 'Your party has ended.', null, 'the failed resume');
  assert.equal(await host.evaluate(() => localStorage.getItem('vlq_party_host')), null);
  await host.evaluate(() => localStorage.setItem('vlq_party_host', JSON.stringify({ code: 'ABCDEF', ts: Date.now() })));

  // Declining the offer forgets the party.
  await relaunch();
  await host.click('#party-confirm-cancel');
  assert.equal(await host.evaluate(() => localStorage.getItem('vlq_party_host')), null);
  assert.equal(await host.evaluate(() => window.vlqParty.isMaster()), false);
});
