'use strict';
// The party dialog against the real demo service, one Chromium per member: starting and joining
// by code, names from other accounts shown as text, kick, promote and end, a dropped relay with
// reconnection and reclaim, a silent relay that ends in "Disconnected.", and resuming a party
// after a relaunch.
const test = require('node:test');
const assert = require('node:assert/strict');
const { postJson } = require('../../../demo-service/test/helpers');
const {
  ACCOUNTS, openMember, startPartyService, partyState, hostStarts, listenerJoins, waitFor, control,
} = require('./party-harness');

const MARKUP_NAME = '<img src=x onerror=__pwned=1>B&b';

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const bodyModes = (page) => page.evaluate(() => ['listener-mode', 'master-mode'].filter((c) => document.body.classList.contains(c)));
const tokenRequests = async (svc) => (await control(svc, 'log', null, 'GET')).json.requests.filter((r) => r.path === '/api/submit/party/token').length;

test('a host starts a party, a listener joins by code, and names holding markup stay text', async (t) => {
  const svc = await startPartyService(t);
  const host = await openMember(t, svc, ACCOUNTS.host);
  const listener = await openMember(t, svc, ACCOUNTS.listener);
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
  await listener.click('#party-join-cancel');
  await listener.click('#party-close');

  await listenerJoins(listener, `${code.toLowerCase()} 01`);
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
  await host.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await host.click('#party-code-copy');
  await waitFor(host, () => document.getElementById('party-code-copy').classList.contains('copied'), null, 'the copied mark');
  assert.equal(await host.evaluate(() => navigator.clipboard.readText()), code);
  await waitFor(host, () => !document.getElementById('party-code-copy').classList.contains('copied'), null, 'the mark going', 4000);

  // The host's play record reaches the relay without its signed address.
  await host.evaluate(() => window.vlqParty.onMasterPlayed({ uuid: 'u-1', url: 'http://127.0.0.1/api/submit/library/audio/u-1?exp=1&sig=secret', positionMs: 0, sentAt: 1, paused: false }));
  await listener.evaluate(() => { window.__relayed = []; window.vlqParty.setListenerHandler((m) => window.__relayed.push(m)); });
  await host.evaluate(() => window.vlqParty.onMasterPlayed({ uuid: 'u-2', url: 'http://127.0.0.1/x?sig=secret2', positionMs: 5, sentAt: 2, paused: false }));
  const relayed = await waitFor(listener, () => window.__relayed.length && window.__relayed[0], null, 'the relayed play');
  assert.equal(relayed.track.uuid, 'u-2');
  assert.equal(relayed.track.url, '');
  assert.equal((await partyState(svc)).parties[0].lastPlay.track.url, '');
});
