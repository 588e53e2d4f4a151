/* Listening telemetry outbox: events recorded per account into page storage, delivered to the
 * service in batches and removed only once the service has stored or refused them.
 *
 * Pure: clock, storage, fetch, random source and the page's events come in through the options,
 * so node loads this file alone. Nothing here ever throws at the player: every failure ends in a
 * later retry.
 */
/* global module */
/* exported createStatsClient, tokenAccount */
'use strict';

// The account key of a sign-in token: "provider:providerId" from its payload, else null.
function tokenAccount(token) {
  try {
    if (typeof token !== 'string') return null;
    const part = token.split('.')[1];
    if (!part) return null;
    const b64 = part.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((part.length + 3) % 4);
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const payload = JSON.parse(new TextDecoder().decode(bytes));
    if (!payload || payload.provider === undefined || payload.provider === null ||
        payload.providerId === undefined || payload.providerId === null) return null;
    return String(payload.provider) + ':' + String(payload.providerId);
  } catch (_) {
    return null;
  }
}

function createStatsClient(options) {
  const opts = options || {};
  const PROTOCOL = 3;
  const MAX_BATCH = 100;
  const MAX_BUFFER = 5000;
  const BATCH_BUDGET = 48000;
  // An event larger than this can never share or fit a batch (a keep-alive body is bounded):
  // it is refused when recorded instead of blocking its account's queue for ever.
  const MAX_EVENT_CHARS = Math.floor(BATCH_BUDGET / 3);
  const MAX_ROUNDS = 8;
  const REQUEST_TIMEOUT_MS = 10000;
  const CAPS_VALID_MS = 60000;
  const OVERFLOW_MSG = 'Telemetry outbox reached its bound';

  const g = typeof globalThis !== 'undefined' ? globalThis : {};
  const endpoint = opts.endpoint || '/api/submit/auth/rararod/events';
  const getToken = typeof opts.getToken === 'function' ? opts.getToken : () => null;
  const getValidToken = typeof opts.getValidToken === 'function' ? opts.getValidToken : null;
  const getAccount = typeof opts.getAccount === 'function' ? opts.getAccount : () => tokenAccount(getToken());
  const fetchFn = typeof opts.fetch === 'function' ? opts.fetch
    : (typeof g.fetch === 'function' ? g.fetch.bind(g) : null);
  const now = typeof opts.now === 'function' ? opts.now : () => Date.now();
  const random = typeof opts.random === 'function' ? opts.random : Math.random;
  const maxBatch = Math.max(1, Math.min(MAX_BATCH, Number(opts.maxBatch) || MAX_BATCH));
  const maxBuffer = Math.max(1, Number(opts.maxBuffer) || MAX_BUFFER);
  const flushMs = opts.flushMs === undefined ? 15000 : Math.max(0, Number(opts.flushMs) || 0);
  const storageKey = opts.storageKey || 'vlq_stats_outbox_v3';
  const checkCapabilities = opts.checkCapabilities !== false;
  const makeId = typeof opts.makeId === 'function' ? opts.makeId : () => {
    try {
      if (g.crypto && typeof g.crypto.randomUUID === 'function') return g.crypto.randomUUID();
    } catch (_) { /* fall through */ }
    const r = () => Math.floor(random() * 1e12).toString(36);
    return now().toString(36) + '-' + r() + '-' + r();
  };
  let storage = null;
  try {
    storage = opts.storage !== undefined ? opts.storage : (g.localStorage || null);
  } catch (_) {
    storage = null;
  }
  const events = opts.events !== undefined ? opts.events
    : (typeof g.addEventListener === 'function' ? g : null);

  let queue = []; // [{account, event, sending}]
  let overflow = 0;
  let failures = 0;
  let retryAt = 0;
  let capsUntil = 0;
  let inflight = null;
  let timer = null;

  function load() {
    try {
      const raw = storage ? storage.getItem(storageKey) : null;
      if (!raw) return;
      const doc = JSON.parse(raw);
      const entries = doc && Array.isArray(doc.queue) ? doc.queue : [];
      queue = entries
        .filter((e) => e && typeof e.account === 'string' && e.account && e.event &&
          typeof e.event === 'object' && e.event.id)
        .slice(0, maxBuffer)
        .map((e) => ({ account: e.account, event: e.event, sending: false }));
      overflow = doc && Number.isFinite(doc.overflow) && doc.overflow > 0 ? Math.floor(doc.overflow) : 0;
    } catch (_) {
      queue = [];
      overflow = 0;
    }
  }

  // The whole outbox after every change. A failed write keeps memory as it is; the next change
  // writes it again.
  function save() {
    if (!storage) return;
    try {
      storage.setItem(storageKey, JSON.stringify({
        queue: queue.map((e) => ({ account: e.account, event: e.event })),
        overflow,
      }));
    } catch (_) { /* kept in memory */ }
  }

  function queuedFor(account) {
    let n = 0;
    for (const e of queue) if (e.account === account) n++;
    return n;
  }

  function ensureTimer() {
    if (timer || !flushMs) return;
    timer = setInterval(() => { flush(); }, flushMs);
    if (timer && typeof timer.unref === 'function') timer.unref();
  }

  function track(kind, fields) {
    try {
      const account = getAccount();
      if (!account) return false;
      const event = { id: makeId(), t: kind, ts: Math.floor(now() / 1000) };
      if (fields && typeof fields === 'object') {
        for (const k of Object.keys(fields)) {
          if (k !== 'id' && k !== 't') event[k] = fields[k];
        }
      }
      if (JSON.stringify(event).length > MAX_EVENT_CHARS) {
        overflow++;
        save();
        return false;
      }
      if (kind === 'progress') {
        const i = queue.findIndex((e) => e.account === account && !e.sending &&
          e.event.t === 'progress' && e.event.play_id === event.play_id);
        if (i >= 0) queue.splice(i, 1);
      }
      if (queue.length >= maxBuffer) {
        // One bound for every account: another account's oldest waiting entry gives way first,
        // so a full outbox left by an earlier account never silences the current one.
        const j = queue.findIndex((e) => e.account !== account && !e.sending);
        if (j < 0) {
          overflow++;
          save();
          return false;
        }
        queue.splice(j, 1);
        overflow++;
      }
      queue.push({ account, event, sending: false });
      save();
      if (queuedFor(account) >= maxBatch) flush();
      else ensureTimer();
      return event.id;
    } catch (_) {
      return false;
    }
  }

  function backoffMs(n) {
    return Math.min(60000, 1000 * Math.pow(2, Math.min(n, 6)));
  }

  function fail(atLeastMs) {
    failures++;
    retryAt = now() + Math.max(backoffMs(failures), atLeastMs || 0);
  }

  async function timed(url, init) {
    const ctrl = typeof AbortController === 'function' ? new AbortController() : null;
    const t = setTimeout(() => { if (ctrl) ctrl.abort(); }, REQUEST_TIMEOUT_MS);
    try {
      const res = await fetchFn(url, ctrl ? { ...init, signal: ctrl.signal } : init);
      let body = null;
      try { body = await res.json(); } catch (_) { body = null; }
      return { ok: !!res.ok, body };
    } finally {
      clearTimeout(t);
    }
  }

  async function capabilitiesReady() {
    try {
      const r = await timed(endpoint + '-capabilities', { method: 'GET', credentials: 'omit', cache: 'no-store' });
      const b = r.body;
      return r.ok && !!b && b.protocol === PROTOCOL && b.durable === true && b.ready === true;
    } catch (_) {
      return false;
    }
  }

  function takeBatch(account, token) {
    let size = JSON.stringify({ protocol: PROTOCOL, token, events: [] }).length;
    const batch = [];
    for (const e of queue) {
      if (e.account !== account) continue;
      if (batch.length >= maxBatch) break;
      const cost = JSON.stringify(e.event).length * 3 + 1;
      if (batch.length > 0 && size + cost > BATCH_BUDGET) break;
      batch.push(e);
      size += cost;
    }
    return batch;
  }

  // One round: true when the service took something, false after a failure (already counted).
  async function deliver(token, batch) {
    let r;
    try {
      r = await timed(endpoint, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ protocol: PROTOCOL, token, events: batch.map((e) => e.event) }),
        keepalive: true,
      });
    } catch (_) {
      fail();
      return false;
    }
    if (!r.ok) {
      fail();
      return false;
    }
    const b = r.body;
    if (!b || b.protocol !== PROTOCOL || b.durable !== true || !Array.isArray(b.acked)) {
      capsUntil = 0;
      fail();
      return false;
    }
    const ids = new Set(batch.map((e) => e.event.id));
    const accepted = new Set();
    for (const id of b.acked) if (ids.has(id)) accepted.add(id);
    if (Array.isArray(b.rejected)) {
      for (const x of b.rejected) if (x && ids.has(x.id)) accepted.add(x.id);
    }
    if (accepted.size === 0) {
      fail();
      return false;
    }
    queue = queue.filter((e) => !(batch.includes(e) && accepted.has(e.event.id)));
    failures = 0;
    retryAt = 0;
    save();
    if (overflow > 0 && queue.length < maxBuffer - 1) {
      const dropped = overflow;
      overflow = 0;
      if (!track('error', { msg: OVERFLOW_MSG, dropped })) overflow += dropped;
      else save();
    }
    return true;
  }

  async function send() {
    if (now() < retryAt || !fetchFn) return;
    const account = getAccount();
    if (!account || queuedFor(account) === 0) return;
    try {
      if (checkCapabilities && now() >= capsUntil) {
        if (!(await capabilitiesReady())) {
          retryAt = now() + CAPS_VALID_MS + Math.floor(random() * 15000);
          return;
        }
        capsUntil = now() + CAPS_VALID_MS;
      }
      const token = getValidToken ? await getValidToken() : getToken();
      if (!token || getAccount() !== account) return;
      const named = tokenAccount(token);
      if (named && named !== account) return;
      for (let round = 0; round < MAX_ROUNDS; round++) {
        if (getAccount() !== account) return;
        const batch = takeBatch(account, token);
        if (batch.length === 0) return;
        for (const e of batch) e.sending = true;
        let ok;
        try {
          ok = await deliver(token, batch);
        } finally {
          for (const e of batch) e.sending = false;
        }
        if (!ok) return;
      }
    } catch (_) {
      fail(15000);
    }
  }

  function flush() {
    if (!inflight) {
      inflight = send().catch(() => {}).then(() => { inflight = null; });
    }
    return inflight;
  }

  load();
  ensureTimer();
  if (events) {
    try {
      events.addEventListener('pagehide', () => { flush(); });
      events.addEventListener('online', () => { retryAt = 0; flush(); });
    } catch (_) { /* no page events here */ }
  }

  const withFields = (fields, extra) => Object.assign(fields, extra && typeof extra === 'object' ? extra : {});
  return {
    track,
    flush,
    makeId,
    getAccount: () => { try { return getAccount() || null; } catch (_) { return null; } },
    play: (file, uuid, extra) => track('play', withFields({ file, uuid }, extra)),
    complete: (file, pct, uuid, extra) => track('complete', withFields({ file, pct, uuid }, extra)),
    skip: (file, pos, dur, uuid, extra) => track('skip', withFields({ file, pos, dur, uuid }, extra)),
    stop: (file, uuid, extra) => track('stop', withFields({ file, uuid }, extra)),
    like: (file, uuid) => track('like', { file, uuid }),
    unlike: (file, uuid) => track('unlike', { file, uuid }),
    plAdd: (file, pl, uuid) => track('pl_add', { file, pl, uuid }),
    plRemove: (file, pl, uuid) => track('pl_remove', { file, pl, uuid }),
    trash: (file, uuid) => track('trash', { file, uuid }),
    untrash: (file, uuid) => track('untrash', uuid === undefined || uuid === null ? { file } : { file, uuid }),
    session: (record) => track('session', withFields({}, record)),
  };
}

if (typeof module === 'object' && module && module.exports) {
  module.exports = { createStatsClient, tokenAccount };
}
