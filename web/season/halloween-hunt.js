/* The Halloween hunt's pumpkin button: shown during live radio while the event is open, it claims the song on air and shows the service's answer. */
/* `HalloweenHunt.create(options)` → {setMode, refresh, destroy}. Options: `container`, `button`,
 * `timer` (elements), `getStatus()` and `claim(requestId, preview)` (promises of the service's
 * answers), `notify(text)` (the toast), and optionally `mode` (the player mode at creation),
 * `gate` (default: the window's `HalloweenLaunch`), `now` (monotonic ms) and `newRequestId`.
 *
 * Answers are ordered by two counters: the generation (raised by every mode change and by
 * destruction) drops answers that belong to an earlier mode, the read revision (raised by every
 * read and claim) drops a status read overtaken by a newer read or a claim. A claim that got no
 * answer keeps its request id, so pressing again retries the same attempt and cannot claim twice. */
/* global HalloweenLaunch, module, require */
/* exported HalloweenHunt */
(function (root) {
  'use strict';

  const STATUS_POLL_MS = 30000;
  const REDRAW_MS = 250;
  const CHANGE_EVENT = 'halloween-launch-change';

  const TEXT = Object.freeze({
    inactive: 'The Halloween hunt is not active.',
    previewTitle: 'Private preview: try the countdown. No song or prize is awarded.',
    cooldown: 'Halloween hunt cooldown',
    checking: 'Checking your find',
    available: 'Found a Halloween song?',
    collect: 'Collect the current Halloween song',
    failure: 'Could not check your find. Try again; the same attempt will be checked safely.',
  });

  const MESSAGES = Object.freeze({
    collected: (a) => (a.firstFinder ? 'Halloween song collected! Your first-finder reward has been recorded.'
      : 'Halloween song collected!'),
    pending: (a) => (a.creatorDelaySeconds !== undefined && a.creatorDelaySeconds !== null
      ? 'Other listeners have a head start during your song\'s first 30 seconds. Your claim will be considered automatically.'
      : 'Your find is being checked. Check your account for the result.'),
    cooldown: () => 'Your hunt cooldown is still running.',
    'already-collected': () => 'You have already collected this song.',
    'no-halloween-playing': () => 'That was not a Halloween recording. Try again after the cooldown.',
    'link-required': () => 'Link Twitch and Discord to your account to join the Halloween hunt.',
    'airing-full': () => 'All ten spots for this airing are taken. Try again when the Halloween version next plays.',
    'rules-required': () => 'Open My Account on the website and confirm your age and hunt eligibility before collecting.',
    'event-inactive': () => TEXT.inactive,
    'staff-ineligible': () => 'This account is not eligible for the hunt.',
    expired: () => 'That attempt expired before it could be confirmed. Press the pumpkin again to make a new attempt.',
    preview: () => 'Private preview: the two-minute timer is running. No song or prize was awarded.',
  });

  const finite = (v) => typeof v === 'number' && Number.isFinite(v);

  // A hunt status the button can be drawn from: `active` a boolean, `serverNowMs` a number, and
  // `retryAt` absent, null or a number.
  function validStatus(s) {
    return !!s && typeof s === 'object' && typeof s.active === 'boolean' && finite(s.serverNowMs) &&
      (s.retryAt === undefined || s.retryAt === null || finite(s.retryAt));
  }

  // The message for a claim answer, or null when the answer is not one the hunt knows (which
  // counts as a failed attempt).
  function claimMessage(answer) {
    if (!validStatus(answer) || typeof answer.status !== 'string') return null;
    if (!Object.prototype.hasOwnProperty.call(MESSAGES, answer.status)) return null;
    if (answer.status === 'preview' && answer.preview !== true) return null;
    return MESSAGES[answer.status](answer);
  }

  function clockText(seconds) {
    const m = Math.floor(seconds / 60);
    const s = seconds % 60;
    return m + ':' + String(s).padStart(2, '0');
  }

  // The timer's text: "Preview" in preview mode, the remaining m:ss while the cooldown runs.
  function timerText(secondsLeft, preview) {
    const parts = [];
    if (preview) parts.push('Preview');
    if (secondsLeft > 0) parts.push(clockText(secondsLeft));
    return parts.join(' · ');
  }

  // How the button looks: {visible, disabled, title, label, timerText, timerHidden}. `state`:
  // destroyed, live, gateActive, busy, status (or null) and serviceNowMs (the service's time now).
  function huntView(state) {
    const st = state.status;
    const wanted = st && (typeof st.buttonVisible === 'boolean' ? st.buttonVisible : st.active === true);
    if (state.destroyed || !state.live || !state.gateActive || !wanted) {
      return { visible: false, disabled: true, title: TEXT.available, label: TEXT.collect, timerText: '', timerHidden: true };
    }
    const secondsLeft = finite(st.retryAt) ? Math.max(0, Math.ceil((st.retryAt - state.serviceNowMs) / 1000)) : 0;
    const preview = st.preview === true;
    const inactive = !st.active && !preview;
    let title = TEXT.available;
    if (inactive) title = TEXT.inactive;
    else if (preview) title = TEXT.previewTitle;
    else if (secondsLeft > 0) title = TEXT.cooldown;
    else if (state.busy) title = TEXT.checking;
    let label = TEXT.collect;
    if (inactive) label = TEXT.inactive;
    else if (secondsLeft > 0) label = 'Halloween hunt available in ' + secondsLeft + ' seconds';
    return {
      visible: true,
      disabled: !!state.busy || secondsLeft > 0 || inactive,
      title,
      label,
      timerText: timerText(secondsLeft, preview),
      timerHidden: secondsLeft <= 0 && !preview,
    };
  }

  // A random UUID from the page's random-id.js (required under node).
  const randomId = () => (root.randomId || require('../random-id.js'))();

  function create(options) {
    const o = options || {};
    const { container, button, timer } = o;
    const now = o.now || (() => root.performance.now());
    const newRequestId = o.newRequestId || randomId;
    const gate = () => {
      try {
        const g = o.gate || root.HalloweenLaunch || (typeof HalloweenLaunch !== 'undefined' ? HalloweenLaunch : null);
        return !!(g && typeof g.isActive === 'function' && g.isActive());
      } catch (_) {
        return false;
      }
    };
    const notify = (text) => {
      try { if (typeof o.notify === 'function') o.notify(text); } catch (_) { /* the toast is optional */ }
    };

    let live = false;
    let status = null;
    let statusAt = 0;
    let pollTimer = null;
    let tickTimer = null;
    let busy = false;
    let generation = 0;
    let revision = 0;
    let attempt = null;  // {requestId, preview} of a claim still without an answer
    let destroyed = false;

    function accept(s) {
      status = s;
      statusAt = now();
    }

    function draw() {
      const view = huntView({
        destroyed, live, busy, status, gateActive: !destroyed && gate(),
        serviceNowMs: status ? status.serverNowMs + (now() - statusAt) : 0,
      });
      if (container) {
        container.classList.toggle('hidden', !view.visible);
      }
      if (button) {
        button.disabled = view.disabled;
        if (button.title !== view.title) button.title = view.title;
        if (button.getAttribute('aria-label') !== view.label) button.setAttribute('aria-label', view.label);
      }
      if (timer) {
        if (timer.textContent !== view.timerText) timer.textContent = view.timerText;
        timer.hidden = view.timerHidden;
      }
    }

    function read() {
      if (destroyed || !live || busy) return;
      const gen = generation;
      const rev = ++revision;
      let answer;
      try {
        answer = Promise.resolve(o.getStatus());
      } catch (e) {
        answer = Promise.reject(e);
      }
      answer.then((s) => (validStatus(s) ? s : null), () => null).then((s) => {
        if (destroyed || gen !== generation || rev !== revision) return;
        if (s) accept(s);
        else status = null;
        draw();
      });
    }

    function stopTimers() {
      if (pollTimer !== null) root.clearInterval(pollTimer);
      if (tickTimer !== null) root.clearInterval(tickTimer);
      pollTimer = null;
      tickTimer = null;
    }

    function setMode(mode) {
      if (destroyed) return;
      const toLive = mode === 'live';
      if (toLive === live) return;
      generation += 1;
      live = toLive;
      status = null;
      stopTimers();
      if (live) {
        pollTimer = root.setInterval(read, STATUS_POLL_MS);
        tickTimer = root.setInterval(draw, REDRAW_MS);
        read();
      }
      draw();
    }

    function refresh() {
      read();
      draw();
    }

    function onPress() {
      draw();
      if (destroyed || !live || busy || !button || button.disabled) return;
      if (!attempt) attempt = { requestId: String(newRequestId()), preview: !!(status && status.preview === true) };
      busy = true;
      revision += 1;  // a read in flight is discarded
      const mine = attempt;
      const gen = generation;
      draw();
      let answer;
      try {
        answer = Promise.resolve(o.claim(mine.requestId, mine.preview));
      } catch (e) {
        answer = Promise.reject(e);
      }
      answer.then((a) => {
        if (destroyed) return;
        const message = claimMessage(a);
        if (message === null) throw new Error('invalid claim answer');
        if (attempt === mine) attempt = null;
        if (gen !== generation) return;  // the mode changed meanwhile: forgotten silently
        accept(a);
        notify(message);
      }).catch(() => {
        if (destroyed || gen !== generation) return;
        notify(TEXT.failure);
      }).then(() => {
        busy = false;
        draw();
      });
    }

    function onGateChange() {
      if (destroyed) return;
      draw();
      if (gate()) read();
    }

    function destroy() {
      if (destroyed) return;
      destroyed = true;
      generation += 1;
      root.removeEventListener(CHANGE_EVENT, onGateChange);
      stopTimers();
      if (button) button.removeEventListener('click', onPress);
      status = null;
      draw();
    }

    if (button) button.addEventListener('click', onPress);
    root.addEventListener(CHANGE_EVENT, onGateChange);
    draw();
    if (o.mode !== undefined) setMode(o.mode);

    return Object.freeze({ setMode, refresh, destroy });
  }

  const api = Object.freeze({ create, huntView, timerText, claimMessage, validStatus, TEXT });

  if (typeof module === 'object' && module && module.exports) {
    module.exports = api;
  } else {
    root.HalloweenHunt = api;
  }
})(typeof window !== 'undefined' ? window : globalThis);
