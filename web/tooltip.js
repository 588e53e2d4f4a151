/* The page's tooltips: one small box drawn by the page for the `title` of the control under the
 * pointer, in place of the web view's own tooltips. Those follow only the pointer's motion, so
 * they stayed on screen after their control had gone or moved (a dialog opened, compact mode
 * left), and the page could not keep them inside the window.
 *
 * Titles stay where the page's scripts set and read them. Only while the pointer is over an
 * element, its title and those of the elements around it are held aside (so the web view has
 * none to show); they go back when the pointer leaves or acts. A title that a script changes
 * meanwhile is taken up (the box shows the new text), one it removes is left removed. An icon
 * control whose title is its name keeps that name in `aria-label` while its title is held.
 *
 * The box comes after a short rest of the pointer, below its control (above when there is no
 * room) and always inside the window. It goes at once on a press, a key, the wheel, a scroll, a
 * resize, the window losing focus or being hidden, a dialog opening or closing, and when its
 * control is removed, hidden or moved; after such an action it stays away until the pointer has
 * left that control. While the box is shown, each change of the page's elements has its control
 * looked at again; with no box, nothing runs but the pointer's own events.
 */
(function (root) {
  'use strict';

  const doc = root.document;
  if (!doc || typeof root.MutationObserver !== 'function') return;

  const SHOW_DELAY_MS = 500;
  const GAP = 6; // between the control and the box
  const EDGE = 4; // kept free at the window's edges

  const held = new Map(); // element -> its title, held aside while the pointer is over it
  const labelled = new Map(); // element -> the aria-label put on it while its title is held
  let anchor = null; // the nearest titled element under the pointer: whose text the box shows
  let blocked = null; // acted on: no box for it until the pointer has left it
  let timer = 0;
  let box = null;
  let placed = null; // the control's place when the box was put beside it
  let watching = false;

  const observer = new root.MutationObserver(takeUp);
  // While the box is shown: any change of the page may have removed, hidden or moved its control.
  const layout = new root.MutationObserver((records) => {
    if (records.some((r) => !box.contains(r.target))) check();
  });

  function observeHeld() {
    observer.disconnect();
    for (const el of held.keys()) observer.observe(el, { attributes: true, attributeFilter: ['title'] });
  }

  // Titles changed by the page's scripts while held (the records of the holder's own changes are
  // dropped as they are made): a new text replaces the held one, a removed or emptied title leaves
  // nothing to give back.
  function takeUp(records) {
    let changed = false;
    for (const r of records) {
      const el = r.target;
      if (!held.has(el)) continue;
      const text = el.getAttribute('title');
      if (!text) {
        held.delete(el);
        dropLabel(el);
        changed = true;
        if (el === anchor) {
          hide();
          anchor = null;
        }
      } else {
        held.set(el, text);
        el.setAttribute('title', '');
        if (labelled.has(el) && el.getAttribute('aria-label') === labelled.get(el)) {
          el.setAttribute('aria-label', text);
          labelled.set(el, text);
        }
        if (el === anchor && box && !box.hidden) {
          box.textContent = text;
          place();
        }
      }
    }
    observer.takeRecords();
    if (changed) observeHeld();
  }

  function flush() {
    const pending = observer.takeRecords();
    if (pending.length) takeUp(pending);
  }

  // Whose title the web view would show for an element: the element and each around it.
  function titled(el) {
    return held.has(el) || (el.tagName !== 'IFRAME' && !!el.getAttribute('title'));
  }

  function hold(el) {
    const text = el.getAttribute('title');
    held.set(el, text);
    el.setAttribute('title', '');
    const named = el.hasAttribute('aria-label') || el.hasAttribute('aria-labelledby') ||
      (el.labels && el.labels.length > 0) || el.textContent.trim() !== '' || (el.tagName === 'IMG' && el.alt);
    if (!named) {
      el.setAttribute('aria-label', text);
      labelled.set(el, text);
    }
  }

  function dropLabel(el) {
    if (!labelled.has(el)) return;
    if (el.getAttribute('aria-label') === labelled.get(el)) el.removeAttribute('aria-label');
    labelled.delete(el);
  }

  function giveBack(el) {
    const text = held.get(el);
    held.delete(el);
    dropLabel(el);
    if (el.getAttribute('title') === '') el.setAttribute('title', text);
  }

  // The pointer is over `target` (null: over nothing of the page).
  function follow(target) {
    flush();
    const chain = [];
    for (let n = target; n && n.nodeType === 1; n = n.parentElement) {
      if (titled(n)) chain.push(n);
    }
    let changed = false;
    for (const el of Array.from(held.keys())) {
      if (!chain.includes(el)) {
        giveBack(el);
        changed = true;
      }
    }
    for (const el of chain) {
      if (!held.has(el)) {
        hold(el);
        changed = true;
      }
    }
    if (changed) {
      observer.takeRecords();
      observeHeld();
    }
    if (blocked && !(target && blocked.contains(target))) blocked = null;
    const next = chain[0] || null;
    if (next === anchor) return;
    hide();
    anchor = next;
    watch(!!anchor);
    if (anchor && anchor !== blocked) timer = root.setTimeout(show, SHOW_DELAY_MS);
  }

  // An action, or the control's place changing: the box goes, the titles go back, and the box
  // stays away from this control until the pointer leaves it.
  function dismiss() {
    flush();
    if (!anchor && !held.size) return;
    hide();
    if (anchor) blocked = anchor;
    anchor = null;
    for (const el of Array.from(held.keys())) giveBack(el);
    observer.takeRecords();
    observer.disconnect();
    watch(false);
  }

  function leave() {
    dismiss();
    blocked = null;
  }

  function hide() {
    if (timer) root.clearTimeout(timer);
    timer = 0;
    layout.disconnect();
    placed = null;
    if (box) box.hidden = true;
  }

  function seen(el) {
    return el.isConnected && el.getClientRects().length > 0 && root.getComputedStyle(el).visibility !== 'hidden';
  }

  function show() {
    timer = 0;
    flush();
    if (!anchor || !held.has(anchor) || !seen(anchor)) return;
    if (!box) {
      box = doc.createElement('div');
      box.id = 'page-tooltip';
      box.className = 'page-tooltip';
      box.setAttribute('role', 'tooltip');
      box.hidden = true;
      doc.body.appendChild(box);
    }
    box.textContent = held.get(anchor);
    box.hidden = false;
    place();
    layout.observe(doc.documentElement, {
      subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['class', 'style', 'hidden'],
    });
  }

  // Below the control, above it when there is no room below, and inside the window either way.
  function place() {
    const r = anchor.getBoundingClientRect();
    const vw = doc.documentElement.clientWidth;
    const vh = doc.documentElement.clientHeight;
    box.style.left = '0px';
    box.style.top = '0px';
    const w = box.offsetWidth;
    const h = box.offsetHeight;
    let top = r.bottom + GAP;
    if (top + h > vh - EDGE) top = r.top - GAP - h >= EDGE ? r.top - GAP - h : vh - EDGE - h;
    top = Math.max(EDGE, top);
    const left = Math.max(EDGE, Math.min(r.left + (r.width - w) / 2, vw - EDGE - w));
    box.style.left = Math.round(left) + 'px';
    box.style.top = Math.round(top) + 'px';
    placed = { left: r.left, top: r.top, width: r.width, height: r.height };
  }

  // The control removed, hidden or moved takes the box away.
  function check() {
    if (!anchor || !placed) return;
    const r = anchor.getBoundingClientRect();
    const moved = Math.abs(r.left - placed.left) > 1 || Math.abs(r.top - placed.top) > 1 ||
      Math.abs(r.width - placed.width) > 1 || Math.abs(r.height - placed.height) > 1;
    if (moved || !seen(anchor)) dismiss();
  }

  // What takes the box away is listened to only while the pointer is over a titled element.
  function watch(on) {
    if (on === watching) return;
    watching = on;
    const method = on ? 'addEventListener' : 'removeEventListener';
    doc[method]('keydown', dismiss, true);
    doc[method]('wheel', dismiss, { capture: true, passive: true });
    doc[method]('scroll', dismiss, { capture: true, passive: true });
    root[method]('resize', dismiss);
    root[method]('blur', dismiss);
  }

  // Only the pointer's motion counts, as for the web view's own tooltips: a control that comes
  // under a resting pointer (the page changed beneath it) shows nothing until the pointer moves.
  const onPointer = (e) => follow(e.target instanceof root.Element ? e.target : null);
  doc.addEventListener('mousemove', onPointer, { capture: true, passive: true });
  doc.addEventListener('mouseout', (e) => { if (!e.relatedTarget) leave(); }, { capture: true, passive: true });
  doc.addEventListener('pointerdown', dismiss, true);
  doc.addEventListener('mousedown', dismiss, true);
  doc.addEventListener('click', dismiss, true);
  // The page hidden or shown, a dialog opened or closed.
  const motion = root.PageMotion;
  if (motion && typeof motion.onChange === 'function') motion.onChange(dismiss);
})(window);
