/* Listening party: the connection to the service's party relay, the party state, the party dialog
 * and banner, reconnection after a drop, and the offer to resume hosting after a relaunch.
 *
 * The host's playback becomes relay messages through `vlqParty.onMasterPlayed/Paused/Resumed`;
 * the relayed host commands go to the handler registered with `vlqParty.setListenerHandler`
 * (the player's party half). Text from other accounts (names, relay errors) reaches the page as
 * text only.
 *
 * Reads at call time only: `VLQ_ENDPOINTS`, `AUTH`, `filterApp`, `FilterUI`,
 * `window.broadcastMasterPlay`, page storage. Publishes `window.vlqParty`; under node,
 * `module.exports` carries the pure helpers for tests.
 */
/* global VLQ_ENDPOINTS, AUTH, filterApp, FilterUI, module, modalOpened, modalClosed */
(function (root) {
  'use strict';

  const RECONNECT_MAX = 6;
  const RECONNECT_BASE_MS = 1000;
  const RECONNECT_CAP_MS = 8000;
  const HOST_STORE = 'vlq_party_host';
  const HOST_RESUME_WINDOW_MS = 118000;
  const HANDSHAKE_TIMEOUT_MS = 10000;
  const RESUME_OFFER_DELAY_MS = 1500;
  const HOST_CATCHUP_MS = 8000;
  const COPY_FEEDBACK_MS = 1500;
  // How long a page that is going away waits for the relay to take its end or leave message.
  const EXIT_WAIT_MS = 1000;
  const CODE_LENGTH = 6;
  const LOOPBACK_RE = /^(127\.0\.0\.1|localhost|\[::1\])$/;

  const TEXT = {
    signIn: 'Sign in to use parties.',
    noToken: 'Server returned no token.',
    couldNotStart: 'Could not start party.',
    couldNotJoin: 'Could not join party.',
    codeLength: 'Enter a 6-character code.',
    partyError: 'Party error.',
    timedOut: 'Timed out.',
    connectionFailed: 'Connection failed.',
    creating: 'Creating party…',
    joining: 'Joining party…',
    resuming: 'Resuming your party…',
    reconnecting: 'Reconnecting…',
    disconnected: 'Disconnected.',
    disconnectedLog: '[party] reconnect failed — disconnected.',
    partyGone: 'Your party has ended.',
    waiting: 'Waiting for friends to join…',
    host: 'Host',
    ended: {
      master_ended: 'Host ended the party.',
      master_timeout: 'Host disconnected.',
      kicked: 'You were removed from the party.',
    },
    endedOther: 'Party ended.',
  };

  const CONFIRM = {
    master: { title: 'END THE PARTY?', body: () => "Everyone will be disconnected and your listeners' music will stop.", yes: 'END PARTY' },
    listener: { title: 'LEAVE THE PARTY?', body: () => 'You will return to your own playback.', yes: 'LEAVE' },
    'resume-host': {
      title: 'RESUME HOSTING?',
      body: (code) => `You were hosting party ${code}. Pick up where your listeners are?`,
      yes: 'RESUME HOSTING',
    },
  };

  // --- pure helpers (node tests load them through module.exports) ---

  // What the code field keeps of typed text: upper-cased, only A–Z and 2–9, six at most.
  function filterCode(text) {
    return String(text == null ? '' : text).toUpperCase().replace(/[^A-Z2-9]/g, '').slice(0, CODE_LENGTH);
  }

  // The wait before reconnection attempt `attempt` (1-based): 1, 2, 4, 8, 8, 8 s; null past the
  // sixth, which means give up.
  function reconnectDelayMs(attempt) {
    if (!(attempt >= 1) || attempt > RECONNECT_MAX) return null;
    return Math.min(RECONNECT_CAP_MS, RECONNECT_BASE_MS * 2 ** (attempt - 1));
  }

  // What to do at start-up with the stored host record: 'none' (no record), 'remove' (too old,
  // or unreadable), 'keep' (signed out: offer it at a later launch) or 'offer'.
  function resumeDecision(record, nowMs, signedIn) {
    if (!record || typeof record !== 'object' || typeof record.code !== 'string' || !record.code) return 'none';
    if (!Number.isFinite(record.ts) || nowMs - record.ts > HOST_RESUME_WINDOW_MS) return 'remove';
    if (!signedIn) return 'keep';
    return 'offer';
  }

  // The relay's address on the API base's host: wss for an https base; ws only for an http base
  // on loopback (the demo service). Anything else is refused.
  function relayUrl(apiBase, partyToken) {
    const base = new URL(apiBase);
    let scheme;
    if (base.protocol === 'https:') scheme = 'wss:';
    else if (base.protocol === 'http:' && LOOPBACK_RE.test(base.hostname)) scheme = 'ws:';
    else throw new Error(TEXT.connectionFailed);
    const path = base.pathname.replace(/\/+$/, '');
    return `${scheme}//${base.host}${path}/party?token=${encodeURIComponent(partyToken)}`;
  }

  // A listener roster from the relay, kept to what is drawn.
  function cleanRoster(list) {
    if (!Array.isArray(list)) return null;
    return list.filter((l) => l && typeof l === 'object' && (typeof l.id === 'string' || typeof l.id === 'number'))
      .map((l) => ({ id: String(l.id), name: typeof l.name === 'string' && l.name ? l.name : 'Listener' }));
  }

  const helpers = {
    filterCode, reconnectDelayMs, resumeDecision, relayUrl, cleanRoster,
    RECONNECT_MAX, HOST_RESUME_WINDOW_MS, HANDSHAKE_TIMEOUT_MS, TEXT,
  };
  if (typeof module === 'object' && module && module.exports) {
    module.exports = helpers;
    return;
  }

  // --- the module ---

  const state = {
    status: 'idle', // idle | master | listener
    ws: null,
    code: null,
    role: null, // the role being connected for; kept across reconnects
    masterName: null,
    listeners: [],
    pendingConfirm: null,
    listenerHandler: null,
    intentionalClose: false,
    reconnecting: false,
    reconnectAttempts: 0,
    reconnectTimer: null,
    resumeCode: null,
    hostCatchupPending: false,
  };
  let attempt = null; // the connection waiting for its party_created / party_joined
  let catchupTimer = null;
  let busy = false; // a start, join or resume is under way
  let el = null;

  // Whole-text failures that are shown as they stand; anything else falls back to the caller's text.
  function failure(text) {
    const e = new Error(text);
    e.partyText = text;
    return e;
  }

  // --- storage ---

  function readHost() {
    try {
      const raw = root.localStorage.getItem(HOST_STORE);
      return raw ? JSON.parse(raw) : null;
    } catch (_) {
      return null;
    }
  }
  function storeHost(code) {
    try { root.localStorage.setItem(HOST_STORE, JSON.stringify({ code, ts: Date.now() })); } catch (_) { /* ignored */ }
  }
  function removeHost() {
    try { root.localStorage.removeItem(HOST_STORE); } catch (_) { /* ignored */ }
  }

  // --- the party token ---

  async function partyToken() {
    let accountToken = null;
    try { accountToken = typeof AUTH !== 'undefined' && AUTH && AUTH.getToken ? AUTH.getToken() : null; } catch (_) { accountToken = null; }
    if (!accountToken) throw failure(TEXT.signIn);
    let res;
    try {
      res = await root.fetch(`${VLQ_ENDPOINTS.api}/party/token`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ token: accountToken }),
      });
    } catch (_) {
      throw new Error('network');
    }
    if (res.status === 401) throw failure(TEXT.signIn);
    if (!res.ok) throw failure(`Could not start session (${res.status}).`);
    const body = await res.json().catch(() => null);
    if (!body || typeof body.token !== 'string' || !body.token) throw failure(TEXT.noToken);
    return body.token;
  }

  // --- sockets ---

  function isOpen(ws) {
    return !!ws && ws.readyState === 1;
  }

  function sendOn(ws, msg) {
    if (!isOpen(ws)) return;
    try { ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg)); } catch (_) { /* dropped */ }
  }

  // Host messages go out only while hosting on an open socket; otherwise they are dropped.
  function sendAsHost(msg) {
    if (state.status !== 'master') return;
    sendOn(state.ws, msg);
  }

  // Forgets a socket without letting its close event count as a drop.
  function discard(ws) {
    if (!ws) return;
    ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
    try { ws.close(); } catch (_) { /* already closed */ }
    if (state.ws === ws) state.ws = null;
  }

  // Opens a relay socket that says `hello` when it opens. `pending` is the attempt it serves.
  function openSocket(token, hello, pending) {
    const ws = new root.WebSocket(relayUrl(VLQ_ENDPOINTS.api, token));
    state.ws = ws;
    pending.ws = ws;
    ws.onopen = () => sendOn(ws, { type: 'hello', ...hello });
    ws.onmessage = (ev) => {
      if (state.ws !== ws) return;
      let msg;
      try { msg = JSON.parse(ev.data); } catch (_) { return; }
      if (!msg || typeof msg !== 'object' || Array.isArray(msg) || typeof msg.type !== 'string') return;
      handleMessage(msg);
    };
    ws.onerror = () => {
      if (attempt === pending) settleAttempt(pending, failure(TEXT.connectionFailed));
    };
    ws.onclose = (ev) => {
      if (attempt === pending) settleAttempt(pending, failure(`Connection closed (${ev.code}).`));
      socketClosed(ws);
    };
    return ws;
  }

  // An attempt ends once: with success (no error) or a failure. Each has the handshake limit; a
  // timed-out or refused socket is dropped here. A first connection reports to its caller; a
  // reconnection attempt that fails schedules the next one (or gives up on a relay error).
  function startAttempt(kind, token, hello) {
    const pending = { kind, ws: null, timer: null, done: null };
    const result = new Promise((resolve, reject) => { pending.done = { resolve, reject }; });
    attempt = pending;
    pending.timer = setTimeout(() => settleAttempt(pending, failure(TEXT.timedOut)), HANDSHAKE_TIMEOUT_MS);
    try {
      openSocket(token, hello, pending);
    } catch (e) {
      settleAttempt(pending, e && e.message ? failure(e.message) : failure(TEXT.connectionFailed));
    }
    return result;
  }

  function settleAttempt(pending, error, relayRefused) {
    if (attempt !== pending) return;
    attempt = null;
    clearTimeout(pending.timer);
    if (!error) { pending.done.resolve(); return; }
    if (pending.ws && state.ws === pending.ws) discard(pending.ws);
    if (pending.kind === 'reconnect') {
      if (relayRefused) giveUp();
      else scheduleReconnect();
      pending.done.resolve();
      return;
    }
    pending.done.reject(error);
  }

  function socketClosed(ws) {
    if (state.ws !== ws) return;
    state.ws = null;
    if (state.intentionalClose) return;
    if (state.status === 'idle' && !state.reconnecting) return;
    scheduleReconnect();
  }

  // --- reconnection ---

  function scheduleReconnect() {
    if ((state.role !== 'master' && state.role !== 'listener') || !state.code) { giveUp(); return; }
    state.reconnecting = true;
    state.reconnectAttempts += 1;
    if (dialogOpen()) showConnecting(TEXT.reconnecting);
    const delay = reconnectDelayMs(state.reconnectAttempts);
    if (delay === null) { giveUp(); return; }
    clearTimeout(state.reconnectTimer);
    state.reconnectTimer = setTimeout(reconnectAttempt, delay);
  }

  async function reconnectAttempt() {
    state.reconnectTimer = null;
    if (state.intentionalClose || !state.reconnecting) return;
    let token;
    try {
      token = await partyToken();
    } catch (_) {
      if (!state.intentionalClose && state.reconnecting) scheduleReconnect();
      return;
    }
    if (state.intentionalClose || !state.reconnecting) return;
    const hello = state.role === 'master' ? { role: 'master', reclaim: state.code } : { role: 'listener', code: state.code };
    await startAttempt('reconnect', token, hello);
  }

  function finishReconnect() {
    if (!state.reconnecting) return;
    clearTimeout(state.reconnectTimer);
    state.reconnectTimer = null;
    state.reconnecting = false;
    state.reconnectAttempts = 0;
    if (dialogOpen()) {
      showPane(state.status === 'master' ? 'master' : 'listener');
      setError('');
    }
    if (state.status === 'master') callBroadcast();
  }

  function giveUp() {
    clearTimeout(state.reconnectTimer);
    state.reconnectTimer = null;
    state.reconnecting = false;
    state.reconnectAttempts = 0;
    goIdle();
    report(TEXT.disconnected, TEXT.disconnectedLog);
  }

  // --- first connections: start, join, resume ---

  async function connectFirst(hello) {
    state.role = hello.role;
    state.intentionalClose = false;
    const token = await partyToken();
    await startAttempt('first', token, hello);
  }

  async function startParty() {
    if (busy || state.status !== 'idle') return;
    busy = true;
    setError('');
    showConnecting(TEXT.creating);
    try {
      await connectFirst({ role: 'master' });
    } catch (e) {
      firstConnectionFailed(e, TEXT.couldNotStart);
    } finally {
      busy = false;
    }
  }

  async function joinParty() {
    if (busy || state.status !== 'idle') return;
    setError('');
    const code = String(el.codeInput.value || '').toUpperCase().trim();
    if (code.length !== CODE_LENGTH) { setError(TEXT.codeLength); return; }
    busy = true;
    try {
      if (typeof filterApp !== 'undefined' && filterApp && typeof filterApp.hasFilters === 'function' && filterApp.hasFilters()) {
        const agreed = typeof FilterUI !== 'undefined' && FilterUI && typeof FilterUI.confirmShared === 'function'
          ? await FilterUI.confirmShared() : true;
        if (!agreed) return;
      }
      showConnecting(TEXT.joining);
      await connectFirst({ role: 'listener', code });
    } catch (e) {
      firstConnectionFailed(e, TEXT.couldNotJoin);
    } finally {
      busy = false;
    }
  }

  async function resumeHosting(code) {
    if (busy || state.status !== 'idle') return;
    busy = true;
    state.resumeCode = code;
    openDialog();
    showConnecting(TEXT.resuming);
    try {
      const token = await partyToken();
      state.role = 'master';
      state.intentionalClose = false;
      state.hostCatchupPending = true;
      clearTimeout(catchupTimer);
      catchupTimer = setTimeout(() => { state.hostCatchupPending = false; }, HOST_CATCHUP_MS);
      await startAttempt('first', token, { role: 'master', reclaim: code });
    } catch (_) {
      cancelCatchup();
      state.resumeCode = null;
      removeHost();
      if (state.status === 'idle') state.role = null;
      showPane('idle');
      setError(TEXT.partyGone);
    } finally {
      busy = false;
    }
  }

  function firstConnectionFailed(e, fallback) {
    if (state.status === 'idle') state.role = null;
    showPane('idle');
    setError(e && e.partyText ? e.partyText : fallback);
  }

  function cancelCatchup() {
    state.hostCatchupPending = false;
    clearTimeout(catchupTimer);
    catchupTimer = null;
  }

  // --- relay messages ---

  function handleMessage(msg) {
    switch (msg.type) {
      case 'ping':
        sendOn(state.ws, '{"type":"pong"}');
        if (state.status === 'master' && state.code) storeHost(state.code);
        return;
      case 'pong':
        return;
      case 'party_created':
        onCreated(msg);
        return;
      case 'party_joined':
        onJoined(msg);
        return;
      case 'party_state':
        onState(msg);
        return;
      case 'master_changed':
        onMasterChanged(msg);
        return;
      case 'party_ended':
        onEnded(msg);
        return;
      case 'error':
        onError(msg);
        return;
      default:
        break;
    }
    if (state.status === 'listener') {
      callHandler(msg);
    } else if (state.status === 'master' && state.hostCatchupPending && msg.type === 'play') {
      cancelCatchup();
      callHandler(msg);
    }
  }

  function onCreated(msg) {
    if (typeof msg.code !== 'string' || !msg.code) return;
    state.status = 'master';
    state.role = 'master';
    state.code = msg.code;
    state.masterName = null;
    state.listeners = [];
    drawRoster();
    el.codeValue.textContent = msg.code;
    showPane('master');
    setActive(true);
    showBanner(false);
    modeChanged();
    storeHost(msg.code);
    if (state.hostCatchupPending && state.resumeCode && msg.code !== state.resumeCode) cancelCatchup();
    state.resumeCode = null;
    if (attempt) settleAttempt(attempt, null);
    finishReconnect();
  }

  function onJoined(msg) {
    if (typeof msg.code !== 'string' || !msg.code) return;
    state.status = 'listener';
    state.role = 'listener';
    state.code = msg.code;
    state.masterName = typeof msg.masterName === 'string' && msg.masterName ? msg.masterName : TEXT.host;
    showHostName();
    showPane('listener');
    setActive(true);
    showBanner(true);
    modeChanged();
    if (attempt) settleAttempt(attempt, null);
    finishReconnect();
  }

  function onState(msg) {
    if (state.status === 'master') {
      const roster = cleanRoster(msg.listeners);
      if (!roster) return;
      const grew = roster.length > state.listeners.length;
      state.listeners = roster;
      drawRoster();
      if (grew) callBroadcast();
    } else if (state.status === 'listener' && typeof msg.masterName === 'string' && msg.masterName) {
      state.masterName = msg.masterName;
      showHostName();
    }
  }

  function onMasterChanged(msg) {
    state.listeners = cleanRoster(msg.listeners) || state.listeners;
    if (msg.youAreMaster === true) {
      state.status = 'master';
      state.role = 'master';
      state.masterName = null;
      storeHost(state.code);
      el.codeValue.textContent = state.code || '';
      drawRoster();
      if (dialogOpen()) showPane('master');
      setActive(true);
      showBanner(false);
    } else {
      state.status = 'listener';
      state.role = 'listener';
      state.masterName = (typeof msg.masterName === 'string' && msg.masterName) || state.masterName || TEXT.host;
      removeHost();
      showHostName();
      if (dialogOpen()) showPane('listener');
      setActive(true);
      showBanner(true);
    }
    modeChanged();
  }

  // The party ended without this member asking: the dialog opens to say so (the listener's own
  // player is back, its playback stopped), whether or not it was open.
  function onEnded(msg) {
    const text = TEXT.ended[msg.reason] || TEXT.endedOther;
    removeHost();
    goIdle();
    console.warn(`[party] ${text}`);
    hideJoinForm();
    openDialog();
    showPane('idle');
    setError(text);
  }

  function onError(msg) {
    const text = typeof msg.error === 'string' && msg.error ? msg.error : TEXT.partyError;
    if (attempt) {
      const pending = attempt;
      settleAttempt(pending, failure(text), true);
      return;
    }
    if (state.reconnecting) { giveUp(); return; }
    setError(text);
  }

  function callHandler(msg) {
    try {
      if (typeof state.listenerHandler === 'function') state.listenerHandler(msg);
    } catch (_) { /* a failing handler never breaks the connection */ }
  }

  function callBroadcast() {
    try {
      if (typeof root.broadcastMasterPlay === 'function') root.broadcastMasterPlay();
    } catch (_) { /* swallowed */ }
  }

  // --- leaving ---

  function goIdle() {
    state.status = 'idle';
    state.code = null;
    state.role = null;
    state.masterName = null;
    state.listeners = [];
    clearTimeout(state.reconnectTimer);
    state.reconnectTimer = null;
    state.reconnecting = false;
    state.reconnectAttempts = 0;
    if (attempt) {
      const pending = attempt;
      attempt = null;
      clearTimeout(pending.timer);
      pending.done.resolve();
    }
    discard(state.ws);
    state.ws = null;
    drawRoster();
    showPane('idle');
    setActive(false);
    showBanner(false);
    modeChanged();
  }

  // The page is going away (log out, the window closing): a host ends its party and a
  // listener leaves it, so that the others learn it at once instead of after the relay's grace for
  // a dropped host. Resolves once the relay has closed the socket (it took the message) or after
  // EXIT_WAIT_MS.
  function leaveForExit() {
    if (state.status === 'idle' && !state.reconnecting) return Promise.resolve();
    const hosting = state.role === 'master';
    const ws = state.ws;
    state.intentionalClose = true;
    if (hosting) removeHost();
    let delivered = Promise.resolve();
    if (isOpen(ws)) {
      state.ws = null;
      delivered = new Promise((resolve) => {
        ws.onopen = ws.onmessage = ws.onerror = null;
        ws.onclose = () => resolve();
        sendOn(ws, { type: hosting ? 'end_party' : 'leave_party' });
        // The close frame follows the message on the same connection.
        try { ws.close(); } catch (_) { resolve(); }
      });
    }
    goIdle();
    return Promise.race([delivered, new Promise((resolve) => setTimeout(resolve, EXIT_WAIT_MS))]);
  }

  function confirmLeave() {
    const hosting = state.status === 'master';
    if (state.status === 'idle' && !state.reconnecting) return;
    state.intentionalClose = true;
    if (hosting) removeHost();
    sendOn(state.ws, { type: hosting ? 'end_party' : 'leave_party' });
    goIdle();
    closeDialog();
  }

  // --- the page ---

  function dialogOpen() {
    return !!el && el.modal.classList.contains('open');
  }

  // Shows or hides a dialog; focus goes into it and back to where it was (player/core.js).
  function showModal(modal) {
    modal.classList.add('open');
    if (typeof modalOpened === 'function') modalOpened(modal);
  }

  function hideModal(modal) {
    if (!modal.classList.contains('open')) return;
    modal.classList.remove('open');
    if (typeof modalClosed === 'function') modalClosed(modal);
  }

  function openDialog() {
    showModal(el.modal);
  }

  function hideJoinForm() {
    el.joinForm.classList.add('hidden');
    el.codeInput.value = '';
  }

  function closeDialog() {
    hideModal(el.modal);
    setError('');
  }

  function showPane(name) {
    if (!el) return;
    for (const [key, pane] of Object.entries(el.panes)) pane.classList.toggle('hidden', key !== name);
  }

  function showConnecting(text) {
    el.connectingText.textContent = text;
    showPane('connecting');
  }

  function setError(text) {
    if (el) el.error.textContent = text;
  }

  // A result for the user: in the idle pane while the dialog is open, else on the console.
  function report(text, consoleLine) {
    if (dialogOpen()) {
      showPane('idle');
      setError(text);
    } else {
      console.warn(consoleLine);
    }
  }

  function setActive(on) {
    el.button.classList.toggle('active', on);
    if (el.buttonDot) el.buttonDot.classList.toggle('hidden', !on);
  }

  function showBanner(on) {
    if (el.banner) el.banner.classList.toggle('hidden', !on);
  }

  function showHostName() {
    const name = state.masterName || TEXT.host;
    el.hostName.textContent = name;
    if (el.bannerHost) el.bannerHost.textContent = name;
  }

  function modeChanged() {
    const body = root.document.body;
    body.classList.toggle('listener-mode', state.status === 'listener');
    body.classList.toggle('master-mode', state.status === 'master');
    try { root.dispatchEvent(new Event('rararod-party-mode')); } catch (_) { /* a listener failed */ }
  }

  function drawRoster() {
    if (!el) return;
    el.count.textContent = String(state.listeners.length);
    const rows = [];
    if (!state.listeners.length) {
      const empty = root.document.createElement('div');
      empty.className = 'party-listeners-empty';
      empty.textContent = TEXT.waiting;
      rows.push(empty);
    }
    for (const l of state.listeners) {
      const row = root.document.createElement('div');
      row.className = 'party-listener-row';
      row.dataset.listenerId = l.id;
      const dot = root.document.createElement('span');
      dot.className = 'party-listener-dot';
      dot.setAttribute('aria-hidden', 'true');
      const name = root.document.createElement('span');
      name.className = 'party-listener-name';
      name.textContent = l.name;
      const promote = rowButton('MAKE HOST', 'party-listener-promote', () => sendAsHost({ type: 'promote', listenerId: l.id }));
      const kick = rowButton('KICK', 'party-listener-kick', () => sendAsHost({ type: 'kick', listenerId: l.id }));
      row.append(dot, name, promote, kick);
      rows.push(row);
    }
    el.list.replaceChildren(...rows);
  }

  function rowButton(text, cls, onClick) {
    const b = root.document.createElement('button');
    b.type = 'button';
    b.className = `party-listener-btn ${cls}`;
    b.textContent = text;
    b.addEventListener('click', onClick);
    return b;
  }

  function openConfirm(kind) {
    const c = CONFIRM[kind];
    state.pendingConfirm = kind;
    el.confirmTitle.textContent = c.title;
    el.confirmBody.textContent = c.body(state.resumeCode || '');
    el.confirmYes.textContent = c.yes;
    showModal(el.confirmModal);
  }

  function closeConfirm(answer) {
    const kind = state.pendingConfirm;
    state.pendingConfirm = null;
    hideModal(el.confirmModal);
    if (kind === 'resume-host') {
      const code = state.resumeCode;
      if (answer && code) { resumeHosting(code); return; }
      state.resumeCode = null;
      removeHost();
      return;
    }
    if (answer && (kind === 'master' || kind === 'listener')) confirmLeave();
  }

  function askLeave() {
    if (state.status === 'master') openConfirm('master');
    else if (state.status === 'listener') openConfirm('listener');
  }

  function copyCode() {
    const code = state.code;
    if (!code) return;
    let p;
    try { p = root.navigator.clipboard.writeText(code); } catch (_) { return; }
    Promise.resolve(p).then(() => {
      el.copy.classList.add('copied');
      setTimeout(() => el.copy.classList.remove('copied'), COPY_FEEDBACK_MS);
    }).catch(() => { /* ignored */ });
  }

  function offerResume() {
    if (state.status !== 'idle' || busy || attempt) return;
    const record = readHost();
    let signedIn = false;
    try { signedIn = typeof AUTH !== 'undefined' && !!AUTH && !!AUTH.getToken && !!AUTH.getToken(); } catch (_) { signedIn = false; }
    const decision = resumeDecision(record, Date.now(), signedIn);
    if (decision === 'remove') { removeHost(); return; }
    if (decision !== 'offer') return;
    state.resumeCode = record.code;
    openConfirm('resume-host');
  }

  function wire() {
    const $ = (id) => root.document.getElementById(id);
    const button = $('btn-party');
    const modal = $('party-modal');
    if (!button || !modal) return;
    el = {
      button, modal,
      buttonDot: $('btn-party-active'),
      close: $('party-close'),
      panes: { idle: $('party-pane-idle'), master: $('party-pane-master'), listener: $('party-pane-listener'), connecting: $('party-pane-connecting') },
      start: $('party-start-btn'),
      joinToggle: $('party-join-toggle-btn'),
      joinForm: $('party-join-form'),
      codeInput: $('party-code-input'),
      joinCancel: $('party-join-cancel'),
      joinConfirm: $('party-join-confirm'),
      error: $('party-error-idle'),
      codeValue: $('party-code-value'),
      copy: $('party-code-copy'),
      count: $('party-listener-count'),
      list: $('party-listeners-list'),
      end: $('party-master-end'),
      hostName: $('party-listener-host-name'),
      leave: $('party-listener-leave'),
      connectingText: $('party-connecting-text'),
      confirmModal: $('party-confirm-modal'),
      confirmClose: $('party-confirm-close'),
      confirmTitle: $('party-confirm-title'),
      confirmBody: $('party-confirm-body'),
      confirmCancel: $('party-confirm-cancel'),
      confirmYes: $('party-confirm-yes'),
      banner: $('party-banner'),
      bannerHost: $('party-banner-host'),
      bannerLeave: $('party-banner-leave-btn'),
    };
    button.addEventListener('click', () => {
      if (state.status === 'master') showPane('master');
      else if (state.status === 'listener') showPane('listener');
      else if (!attempt && !busy) { showPane('idle'); hideJoinForm(); }
      openDialog();
    });
    el.close.addEventListener('click', closeDialog);
    modal.addEventListener('click', (ev) => { if (ev.target === modal) closeDialog(); });
    el.start.addEventListener('click', startParty);
    el.joinToggle.addEventListener('click', () => {
      el.joinForm.classList.remove('hidden');
      el.codeInput.focus();
    });
    el.joinCancel.addEventListener('click', () => { hideJoinForm(); setError(''); });
    el.joinConfirm.addEventListener('click', joinParty);
    // No maxlength on the field: a pasted code with separators ("abc-234") would be cut before
    // the separators are taken out.
    el.codeInput.addEventListener('input', () => {
      const clean = filterCode(el.codeInput.value);
      if (clean !== el.codeInput.value) el.codeInput.value = clean;
    });
    el.codeInput.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); joinParty(); } });
    el.copy.addEventListener('click', copyCode);
    el.end.addEventListener('click', askLeave);
    el.leave.addEventListener('click', askLeave);
    if (el.bannerLeave) el.bannerLeave.addEventListener('click', askLeave);
    el.confirmYes.addEventListener('click', () => closeConfirm(true));
    el.confirmCancel.addEventListener('click', () => closeConfirm(false));
    el.confirmClose.addEventListener('click', () => closeConfirm(false));
    drawRoster();
    setTimeout(offerResume, RESUME_OFFER_DELAY_MS);
    // Closing the window quits the program: the window waits for the end or leave message.
    let win = null;
    try {
      const shell = root.__VLQ__;
      if (shell && shell.window && typeof shell.window.getCurrentWindow === 'function') win = shell.window.getCurrentWindow();
    } catch (_) { win = null; }
    if (win && typeof win.onCloseRequested === 'function') {
      Promise.resolve().then(() => win.onCloseRequested(() => leaveForExit())).catch(() => { /* closes without it */ });
    }
  }

  root.vlqParty = Object.freeze({
    isMaster: () => state.status === 'master',
    isListener: () => state.status === 'listener' || (state.reconnecting && state.role === 'listener'),
    // The relay hands the record to every listener: it never carries the host's signed address.
    onMasterPlayed: (track) => {
      if (!track || typeof track !== 'object') return;
      sendAsHost({ type: 'play', track: { ...track, url: '' } });
    },
    onMasterPaused: () => sendAsHost({ type: 'pause' }),
    onMasterResumed: (data) => sendAsHost({ ...(data && typeof data === 'object' ? data : {}), type: 'resume' }),
    setListenerHandler: (fn) => { state.listenerHandler = typeof fn === 'function' ? fn : null; },
    leaveForExit,
  });

  if (root.document.readyState === 'loading') root.document.addEventListener('DOMContentLoaded', wire, { once: true });
  else wire();
})(typeof window !== 'undefined' ? window : globalThis);
