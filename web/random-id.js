/* Random ids the page makes itself (saved Custom Segments, Halloween claims): version-4 UUIDs.
 * `crypto.randomUUID` exists only in secure contexts; elsewhere the same form is made from
 * `crypto.getRandomValues`, which every context has.
 *
 * Publishes `randomId()` (a window global, and `module.exports` under node).
 */
/* global module */
/* exported randomId */
(function (root) {
  'use strict';

  function randomId() {
    const c = root.crypto;
    if (typeof c.randomUUID === 'function') return c.randomUUID();
    const b = c.getRandomValues(new Uint8Array(16));
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
    return hex.slice(0, 8) + '-' + hex.slice(8, 12) + '-' + hex.slice(12, 16) + '-' + hex.slice(16, 20) + '-' + hex.slice(20);
  }

  if (typeof module === 'object' && module && module.exports) {
    module.exports = randomId;
  } else {
    root.randomId = randomId;
  }
})(typeof window !== 'undefined' ? window : globalThis);
