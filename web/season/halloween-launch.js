/* The Halloween launch gate: whether the service's Halloween event is open right now, asked of its anonymous state endpoint. */
/* Only the service's clock decides: a positive answer holds for at most 45 s and is re-asked every
 * 15 s (sooner when the opening is near), when the window gains focus and once at load. Every
 * verdict, changed or not, is announced as the window event `halloween-launch-change`.
 *
 * Reads at call time: `VLQ_ENDPOINTS.api` (the page configuration; main.js's CONFIG does not
 * exist yet when this script loads). Publishes `HalloweenLaunch` {isActive, refresh} on the window;
 * node tests load the file alone and get the pure verdict and the gate factory. */
/* global VLQ_ENDPOINTS, module */
/* exported HalloweenLaunch */
(function (root) {
  'use strict';

  const EVENT_ID = 'halloween-2026';
  const STATE_TIMEOUT_MS = 7000;
  const MAX_VALID_MS = 45000;
  const POLL_MS = 15000;
  const MIN_POLL_MS = 250;
  const CHANGE_EVENT = 'halloween-launch-change';

  // The verdict on one state answer that took `requestMs` to arrive, or null when the answer is
  // not a state of this event (which counts as a failure). `remainingMs` is how long a positive
  // verdict holds; `nextPollMs` when to ask again.
  function judge(doc, requestMs) {
    if (!doc || typeof doc !== 'object' || doc.eventId !== EVENT_ID || typeof doc.active !== 'boolean') return null;
    const { serverNowMs, startsAtMs, endsAtMs } = doc;
    if (![serverNowMs, startsAtMs, endsAtMs].every((v) => typeof v === 'number' && Number.isFinite(v))) return null;
    const took = Number.isFinite(requestMs) && requestMs > 0 ? requestMs : 0;
    const remainingMs = Math.max(0, Math.min(MAX_VALID_MS, endsAtMs - serverNowMs) - took);
    const active = doc.active && startsAtMs <= serverNowMs && serverNowMs < endsAtMs && remainingMs > 0;
    const ahead = startsAtMs - serverNowMs;
    const nextPollMs = ahead > 0 ? Math.max(MIN_POLL_MS, Math.min(POLL_MS, ahead)) : POLL_MS;
    return { active, remainingMs, nextPollMs };
  }

  // The gate over its surroundings: `fetchState()` resolves with the state document or rejects,
  // `now()` is the monotonic clock in ms, `announce(active)` dispatches the change event.
  function createGate(env) {
    const { fetchState, now, announce } = env;
    const setTimer = env.setTimeout || root.setTimeout.bind(root);
    const clearTimer = env.clearTimeout || root.clearTimeout.bind(root);
    let active = false;
    let validUntil = 0;
    let pollTimer = null;
    let expiryTimer = null;
    let busy = false;

    function isActive() {
      return active && now() < validUntil;
    }

    function tell() {
      try { announce(isActive()); } catch (_) { /* a listener's failure never stops the gate */ }
    }

    function schedule(ms) {
      if (pollTimer !== null) clearTimer(pollTimer);
      pollTimer = setTimer(() => { pollTimer = null; refresh(); }, ms);
    }

    function take(verdict) {
      if (expiryTimer !== null) {
        clearTimer(expiryTimer);
        expiryTimer = null;
      }
      if (!verdict) {
        active = false;
        validUntil = 0;
        schedule(POLL_MS);
        return;
      }
      active = verdict.active;
      validUntil = now() + verdict.remainingMs;
      if (active) {
        expiryTimer = setTimer(() => {
          expiryTimer = null;
          active = false;
          tell();
        }, verdict.remainingMs);
      }
      schedule(verdict.nextPollMs);
    }

    function refresh() {
      if (busy) return;
      if (pollTimer !== null) {
        clearTimer(pollTimer);
        pollTimer = null;
      }
      busy = true;
      const started = now();
      let answer;
      try {
        answer = Promise.resolve(fetchState());
      } catch (e) {
        answer = Promise.reject(e);
      }
      answer
        .then((doc) => judge(doc, now() - started), () => null)
        .then((verdict) => {
          busy = false;
          take(verdict);
          tell();
        });
    }

    return Object.freeze({ isActive, refresh });
  }

  function fetchState() {
    const api = typeof VLQ_ENDPOINTS !== 'undefined' && VLQ_ENDPOINTS ? VLQ_ENDPOINTS.api : '';
    if (!api) return Promise.reject(new Error('Event unavailable'));
    return root.fetch(api + '/halloween/state', {
      cache: 'no-store',
      signal: AbortSignal.timeout(STATE_TIMEOUT_MS),
    }).then((res) => {
      if (!res.ok) throw new Error('Event unavailable');
      return res.json();
    }).catch(() => { throw new Error('Event unavailable'); });
  }

  if (typeof module === 'object' && module && module.exports) {
    module.exports = { judge, createGate, EVENT_ID, CHANGE_EVENT };
    return;
  }

  const gate = createGate({
    fetchState,
    now: () => root.performance.now(),
    announce: (active) => root.dispatchEvent(new root.CustomEvent(CHANGE_EVENT, { detail: { active } })),
  });
  root.HalloweenLaunch = gate;
  root.addEventListener('focus', () => gate.refresh());
  gate.refresh();
})(typeof window !== 'undefined' ? window : globalThis);
