/* Page motion: whether the window is seen, and nothing moving while it is not.
 *
 * The page counts as not shown when the web view says so (`document.visibilityState`: minimised,
 * hidden) or when the shell reports the window fully covered or unmapped (the `window-visibility`
 * event, { visible }), which the web view does not notice by itself. While not shown, the root
 * element carries `motion-paused`, which pauses every CSS animation where it stands, and the
 * page's display-rate loops and spectrum frames stop (they ask `shown()` or `onChange`).
 *
 * Publishes `window.PageMotion` (or `module.exports` under node, for tests).
 */
/* global module */
(function (root) {
  'use strict';

  const PAUSED_CLASS = 'motion-paused';

  // `doc` and `bridge` exist for tests.
  function create(doc, bridge) {
    let pageVisible = !doc || doc.visibilityState !== 'hidden';
    let windowVisible = true;
    let last = null;
    const listeners = [];

    function shown() {
      return pageVisible && windowVisible;
    }

    function apply() {
      const now = shown();
      if (now === last) return;
      last = now;
      const el = doc && doc.documentElement;
      if (el && el.classList) el.classList.toggle(PAUSED_CLASS, !now);
      for (const fn of listeners.slice()) {
        try { fn(now); } catch (e) { console.error('[PageMotion] listener failed:', e); }
      }
    }

    function onChange(fn) {
      if (typeof fn === 'function') listeners.push(fn);
    }

    // The shell's report on the window: visible unless it says `visible: false`.
    function setWindowVisible(visible) {
      windowVisible = visible !== false;
      apply();
    }

    if (doc && typeof doc.addEventListener === 'function') {
      doc.addEventListener('visibilitychange', () => {
        pageVisible = doc.visibilityState !== 'hidden';
        apply();
      });
    }
    if (bridge && bridge.event && typeof bridge.event.listen === 'function') {
      try {
        Promise.resolve(bridge.event.listen('window-visibility', (e) => {
          const p = e ? e.payload : null;
          setWindowVisible(!(p && p.visible === false));
        })).catch((err) => console.error('[PageMotion] listen window-visibility failed:', err));
      } catch (err) {
        console.error('[PageMotion] listen window-visibility failed:', err);
      }
    }
    apply();
    return Object.freeze({ shown, onChange, setWindowVisible });
  }

  if (typeof module === 'object' && module && module.exports) {
    module.exports = { create, PAUSED_CLASS };
  } else {
    root.PageMotion = create(root.document, (root.__VLQ_INTERNALS__ && root.__VLQ__) || null);
  }
})(typeof window !== 'undefined' ? window : globalThis);
