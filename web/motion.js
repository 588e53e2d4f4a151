/* Page motion: whether the window is seen, and nothing moving while it is not.
 *
 * The page counts as not shown when the web view says so (`document.visibilityState`: minimised,
 * hidden) or when the shell reports the window fully covered or unmapped (the `window-visibility`
 * event, { visible }), which the web view does not notice by itself. While not shown, the root
 * element carries `motion-paused`, which pauses every CSS animation where it stands, and the
 * page's display-rate loops and spectrum frames stop (they ask `shown()` or `onChange`).
 *
 * While a modal dialog covers the page (`setDialogOpen`, `underDialog()`), the visualiser's
 * display-rate drawing behind it rests as well: it would take the web view's time from the keys
 * typed into the dialog, and a click could then arrive before the last of them. Everything else
 * (the scrubber, the position reports, CSS animations, the dialog's own among them) goes on.
 *
 * One clock for the endless decorations: each of them steps in whole twelfths of a second (their
 * loops, delays and keyframes, see tools/stepped-keyframes.py), and each time one starts or
 * resumes its start is moved to the nearest twelfth of the document's timeline (at most 42 ms),
 * so all of them step in the same frames: without a GPU each frame with a change is a whole
 * rendering pass, and steps spread over different frames each cost their own.
 *
 * Publishes `window.PageMotion` (or `module.exports` under node, for tests).
 */
/* global module */
(function (root) {
  'use strict';

  const PAUSED_CLASS = 'motion-paused';
  const STEP_MS = 1000 / 12;

  // Moves every running endless animation's start onto the twelfths of the document's timeline.
  function alignSteps(doc) {
    const now = doc.timeline && doc.timeline.currentTime;
    if (typeof now !== 'number') return;
    for (const a of doc.getAnimations()) {
      const timing = a.effect && a.effect.getComputedTiming ? a.effect.getComputedTiming() : null;
      if (!timing || timing.iterations !== Infinity || a.playState !== 'running' || a.playbackRate !== 1) continue;
      const local = a.currentTime;
      if (typeof local !== 'number') continue;
      const start = a.startTime !== null ? a.startTime : now - local;
      const aligned = Math.round(start / STEP_MS) * STEP_MS;
      // One still waiting to start or resume is given its start even when it would fall on a
      // twelfth now: left alone it starts on whichever frame comes next.
      if (a.startTime === null || Math.abs(aligned - start) > 0.01) a.startTime = aligned;
    }
  }

  // `doc` and `bridge` exist for tests.
  function create(doc, bridge) {
    let pageVisible = !doc || doc.visibilityState !== 'hidden';
    let windowVisible = true;
    let dialogOpen = false;
    let last = null;
    const listeners = [];

    function shown() {
      return pageVisible && windowVisible;
    }

    function underDialog() {
      return dialogOpen;
    }

    function apply() {
      const now = shown();
      const el = doc && doc.documentElement;
      if (el && el.classList) el.classList.toggle(PAUSED_CLASS, !now);
      const state = now + ':' + dialogOpen;
      if (state === last) return;
      last = state;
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

    // Whether a modal dialog is open over the page.
    function setDialogOpen(open) {
      dialogOpen = !!open;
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
    if (doc && typeof doc.getAnimations === 'function' && typeof doc.addEventListener === 'function') {
      // Aligned once per turn, after whatever started or resumed them: an animation starting, or
      // the classes that pause them (this one, the body's `audio-paused`) changing.
      let queued = false;
      const align = () => {
        if (queued) return;
        queued = true;
        Promise.resolve().then(() => { queued = false; alignSteps(doc); });
      };
      doc.addEventListener('animationstart', align, true);
      if (typeof MutationObserver === 'function') {
        const watch = new MutationObserver(align);
        const observe = () => {
          for (const el of [doc.documentElement, doc.body]) {
            if (el) watch.observe(el, { attributes: true, attributeFilter: ['class'] });
          }
        };
        if (doc.body) observe();
        else doc.addEventListener('DOMContentLoaded', observe);
      }
    }
    apply();
    return Object.freeze({ shown, underDialog, onChange, setWindowVisible, setDialogOpen, alignSteps: () => alignSteps(doc) });
  }

  if (typeof module === 'object' && module && module.exports) {
    module.exports = { create, PAUSED_CLASS };
  } else {
    root.PageMotion = create(root.document, (root.__VLQ_INTERNALS__ && root.__VLQ__) || null);
  }
})(typeof window !== 'undefined' ? window : globalThis);
