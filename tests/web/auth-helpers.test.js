'use strict';
// The sign-in module's pure rules: when renewal runs, how a token's lifetime is read, the
// friendly error texts and which outside addresses may be opened.
const test = require('node:test');
const assert = require('node:assert/strict');
const { refreshDelayMs, secondsUntilExpiry, friendlyOAuthError, isSafeExternalUrl } = require('../../web/auth.js');

const jwt = (claims) => `h.${Buffer.from(JSON.stringify(claims)).toString('base64url')}.s`;

test('renewal is scheduled at 80 % of the lifetime, at least 60 s and at most 12 h ahead', () => {
  const table = [
    [30, 60_000], [100, 80_000], [75, 60_000], [3600, 2_880_000],
    [2_592_000, 43_200_000], [0, null], [-5, null], ['100', null], [NaN, null], [Infinity, null], [undefined, null],
  ];
  for (const [seconds, expected] of table) assert.equal(refreshDelayMs(seconds), expected, String(seconds));
});

test('the remaining lifetime comes from the exp claim; anything unreadable is unknown', () => {
  const now = 1_700_000_000_000;
  assert.equal(secondsUntilExpiry(jwt({ exp: now / 1000 + 119.5 }), now), 119);
  assert.equal(secondsUntilExpiry(jwt({ exp: now / 1000 - 10 }), now), -10);
  // base64url characters ('-' and '_') in the payload are read.
  const claims = { exp: now / 1000 + 500, name: '>>>???' };
  assert.match(jwt(claims), /[-_]/);
  assert.equal(secondsUntilExpiry(jwt(claims), now), 500);
  for (const bad of [jwt({ exp: '999999999999' }), jwt({}), 'not-a-jwt', '', null, 'a.%%%.b']) {
    assert.equal(secondsUntilExpiry(bad, now), null, String(bad));
  }
});

test('sign-in errors from the service become friendly texts', () => {
  assert.equal(friendlyOAuthError('auth_failed'), 'That sign-in did not complete. Please try again.');
  assert.equal(friendlyOAuthError('server_error'), 'Something went wrong on our end. Please try again.');
  assert.equal(friendlyOAuthError('<b>weird</b>'), 'Sign-in failed. Please try again.');
});

test('only https addresses, or http on this machine, are opened from service answers', () => {
  const table = [
    ['https://example.com/download', true], ['http://127.0.0.1:8787/account', true],
    ['http://localhost/x', true], ['http://example.com/download', false], ['javascript:alert(1)', false],
    ['file:///etc/passwd', false], ['https://user:pw@example.com/', false], ['not a url', false],
  ];
  for (const [url, ok] of table) assert.equal(isSafeExternalUrl(url), ok, url);
});
