/* The title bar's greeting line: one line of text that is cut with an ellipsis when it does not fit,
 * or, with motion allowed, slides to its end and back (28 px a second, holding 2 s at each end).
 * The slide pauses while the pointer is over the title bar's drag area or the window is not seen.
 *
 * Publishes `VLQGreeting` = { create(element) -> { set(text) }, scrollPlan(overflowPx) }
 * (`window.VLQGreeting`; `module.exports` under node). */
/* global module */
/* exported VLQGreeting */
// A `var`: other scripts and tests find the object on the window.
var VLQGreeting = (function () {
  'use strict';

  const SPEED_PX_PER_S = 28;
  const HOLD_S = 2;

  // One endless cycle for a line `overflow` px too long: hold, slide left, hold, jump back.
  function scrollPlan(overflow) {
    const travel = overflow / SPEED_PX_PER_S;
    const cycle = travel + 2 * HOLD_S;
    const end = `translateX(${-overflow}px)`;
    return {
      durationMs: Math.round(cycle * 1000),
      keyframes: [
        { transform: 'translateX(0px)', offset: 0 },
        { transform: 'translateX(0px)', offset: HOLD_S / cycle },
        { transform: end, offset: (HOLD_S + travel) / cycle },
        { transform: end, offset: 1 },
      ],
    };
  }

  function create(el) {
    const doc = el.ownerDocument;
    const win = doc.defaultView;
    const area = el.parentElement;
    const text = doc.createElement('span');
    text.className = 'tb-greeting-text';
    el.replaceChildren(text);
    el.classList.add('hidden');

    let message = '';
    let lastKey = '';
    let anim = null;
    let pointerOver = false;
    let pending = 0;
    const reduced = typeof win.matchMedia === 'function' ? win.matchMedia('(prefers-reduced-motion: reduce)') : null;

    const pageShown = () => doc.visibilityState !== 'hidden' &&
      !(win.PageMotion && typeof win.PageMotion.shown === 'function' && !win.PageMotion.shown());

    function syncPlayState() {
      if (!anim) return;
      if (pointerOver || !pageShown()) anim.pause();
      else anim.play();
    }

    function px(style, name) {
      return parseFloat(style.getPropertyValue(name)) || 0;
    }

    function measure() {
      const style = win.getComputedStyle(el);
      const available = el.getBoundingClientRect().width - px(style, 'padding-left') - px(style, 'padding-right') -
        px(style, 'border-left-width') - px(style, 'border-right-width');
      const textWidth = Math.max(text.scrollWidth, text.getBoundingClientRect().width);
      const still = !!(reduced && reduced.matches);
      const key = JSON.stringify([message, available, textWidth, still]);
      if (key === lastKey) return;
      lastKey = key;
      if (anim) {
        anim.cancel();
        anim = null;
      }
      const overflow = Math.ceil(textWidth - available);
      const scrolling = !!message && available > 0 && overflow > 1 && !still;
      el.classList.toggle('is-scrolling', scrolling);
      if (!scrolling || typeof text.animate !== 'function') return;
      const plan = scrollPlan(overflow);
      anim = text.animate(plan.keyframes, { duration: plan.durationMs, iterations: Infinity, easing: 'linear' });
      syncPlayState();
    }

    // Several size reports in one turn measure once.
    function schedule() {
      if (pending) return;
      pending = win.setTimeout(() => {
        pending = 0;
        measure();
      }, 0);
    }

    function set(value) {
      const next = value === undefined || value === null ? '' : String(value);
      if (next === message) return;
      message = next;
      text.textContent = next;
      el.classList.toggle('hidden', !next);
      measure();
    }

    if (area) {
      area.addEventListener('mouseenter', () => { pointerOver = true; syncPlayState(); });
      area.addEventListener('mouseleave', () => { pointerOver = false; syncPlayState(); });
    }
    win.addEventListener('resize', schedule);
    doc.addEventListener('visibilitychange', syncPlayState);
    if (win.PageMotion && typeof win.PageMotion.onChange === 'function') win.PageMotion.onChange(syncPlayState);
    if (reduced && typeof reduced.addEventListener === 'function') reduced.addEventListener('change', schedule);
    if (typeof win.ResizeObserver === 'function') {
      const observer = new win.ResizeObserver(schedule);
      observer.observe(el);
      observer.observe(text);
    }
    if (doc.fonts && doc.fonts.ready) doc.fonts.ready.then(schedule).catch(() => {});

    return Object.freeze({ set });
  }

  const api = Object.freeze({ create, scrollPlan });
  if (typeof module === 'object' && module && module.exports) module.exports = api;
  return api;
})();
