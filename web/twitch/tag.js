/* Twitch stream-title tag: while the streamer's channel is live and music played within the last
 * ten minutes, " | Music by @Velquist" is appended to their Twitch title, and taken off again
 * when either stops. Holds the streamer's Twitch sign-in (device code flow) and the go-live
 * notice. Every Twitch request goes through the back end's `twitch_http`; the tokens stay in
 * page storage and go to Twitch only.
 *
 * Reads at call time only: `VLQ_ENDPOINTS`, `AUTH`, the bridge object `__VLQ__` and page storage.
 * Publishes `window.vlqTwitch`; under node, `module.exports` carries the factory for tests.
 */
/* global VLQ_ENDPOINTS, AUTH, module */
(function (root) {
  'use strict';

  const TWITCH_SCOPE = 'channel:manage:broadcast';
  const TAG = ' | Music by @Velquist';
  const TWITCH_MAX = 140;
  const IDLE_MS = 600000;
  const LIVE_POLL_MS = 90000;
  const TICK_MS = 20000;
  const HANDLE_RE = /@velquist/i;
  const DEVICE_GRANT = 'urn:ietf:params:oauth:grant-type:device_code';

  const KEYS = {
    enabled: 'vlq_tw_enabled',
    access: 'vlq_tw_access',
    refresh: 'vlq_tw_refresh',
    userId: 'vlq_tw_user_id',
    login: 'vlq_tw_login',
    announce: 'vlq_tw_discord_announce',
    oldClientId: 'vlq_tw_client_id',
    oldClientSecret: 'vlq_tw_client_secret',
  };

  const TEXT = {
    notConfigured: 'Twitch sign-in is not configured in this build.',
    inProgress: 'Authorization already in progress.',
    couldNotStart: 'Could not start Twitch authorization. Try again.',
    cancelled: 'Authorization cancelled.',
    validationFailed: 'Authorized, but token validation failed. Try again.',
    noScope: 'Authorized, but the broadcast permission was not granted.',
    expired: 'The code expired before you approved. Try again.',
    denied: 'Authorization was denied in Twitch.',
    timedOut: 'Authorization timed out. Click Authorize to try again.',
    network: 'Authorization failed (network). Try again.',
  };

  // An address from a Twitch answer is opened only when it is https, or http on loopback (the
  // stand-in of the demo service).
  function safeBrowserUrl(text) {
    let u;
    try {
      u = new URL(String(text));
    } catch (_) {
      return null;
    }
    if (u.protocol === 'https:') return u.href;
    if (u.protocol === 'http:' && /^(127\.0\.0\.1|localhost|\[::1\])$/.test(u.hostname)) return u.href;
    return null;
  }

  function defaults() {
    const ep = () => (typeof VLQ_ENDPOINTS !== 'undefined' && VLQ_ENDPOINTS) || {};
    return {
      invoke: (args) => {
        const bridge = root.__VLQ__;
        if (!bridge || !bridge.core || typeof bridge.core.invoke !== 'function') {
          return Promise.reject(new Error('The app bridge is unavailable'));
        }
        return bridge.core.invoke('twitch_http', args);
      },
      storage: (() => { try { return root.localStorage || null; } catch (_) { return null; } })(),
      now: () => Date.now(),
      sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
      every: (fn, ms) => setInterval(fn, ms),
      stopEvery: (t) => clearInterval(t),
      fetch: (...a) => root.fetch(...a),
      open: (url) => {
        const bridge = root.__VLQ__;
        if (bridge && bridge.shell && typeof bridge.shell.open === 'function') return bridge.shell.open(url);
        const w = root.open(url, '_blank', 'noopener');
        if (w) w.opener = null;
        return Promise.resolve();
      },
      dispatch: (needsReauth) => {
        try {
          root.dispatchEvent(new root.CustomEvent('vlq-twitch-reauth', { detail: { needsReauth } }));
        } catch (_) { /* no page events here */ }
      },
      serviceToken: () => {
        try {
          const t = typeof AUTH !== 'undefined' && AUTH && typeof AUTH.getToken === 'function' ? AUTH.getToken() : null;
          if (t) return t;
        } catch (_) { /* fall back to storage */ }
        try { return root.localStorage.getItem('vlq_auth_token') || null; } catch (_) { return null; }
      },
      clientId: () => String(ep().twitchClientId || ''),
      identity: () => String(ep().twitchIdentity || '').replace(/\/+$/, ''),
      helix: () => String(ep().twitchApi || '').replace(/\/+$/, ''),
      api: () => String(ep().api || '').replace(/\/+$/, ''),
    };
  }

  function createTwitchTag(options) {
    const o = Object.assign(defaults(), options || {});

    const get = (k) => {
      try { return (o.storage && o.storage.getItem(k)) || ''; } catch (_) { return ''; }
    };
    const set = (k, v) => {
      try { if (o.storage) o.storage.setItem(k, v === null || v === undefined ? '' : String(v)); } catch (_) { /* swallowed */ }
    };

    const state = {
      playing: false, lastPlayingAt: 0, liveCached: false, liveCheckedAt: 0, addedByApp: false,
      originalTitle: '', discordNotified: false, statusText: '', busy: null, needsReauth: false,
      authActive: false, authCancel: false, timer: null, refreshing: null,
    };

    const isEnabled = () => get(KEYS.enabled) === '1';
    const isConfigured = () => !!get(KEYS.access) && !!get(KEYS.refresh);

    function setNeedsReauth(value) {
      const v = !!value;
      if (state.needsReauth === v) return;
      state.needsReauth = v;
      o.dispatch(v);
    }

    // One twitch_http call; missing parts are sent as {} and null.
    function request(method, url, { headers, form, body } = {}) {
      return Promise.resolve(o.invoke({ method, url, headers: headers || {}, body: body === undefined ? null : body, form: form || null }));
    }
    const json = (r) => (r && r.json && typeof r.json === 'object' ? r.json : null);
    const helixHeaders = () => ({ Authorization: 'Bearer ' + get(KEYS.access), 'Client-Id': o.clientId() });
    const channelsUrl = () => o.helix() + '/helix/channels?broadcaster_id=' + encodeURIComponent(get(KEYS.userId));

    async function validate() {
      const r = await request('GET', o.identity() + '/oauth2/validate', { headers: { Authorization: 'OAuth ' + get(KEYS.access) } });
      const b = json(r);
      if (!r || r.status !== 200 || !b) return { ok: false, status: r ? r.status : 0 };
      set(KEYS.userId, b.user_id || '');
      set(KEYS.login, b.login || '');
      setNeedsReauth(false);
      return { ok: true, login: b.login || '', userId: b.user_id || '', scopes: Array.isArray(b.scopes) ? b.scopes : [], expiresIn: b.expires_in };
    }

    // A refresh token works once: concurrent callers share the one refresh in flight.
    function refresh() {
      if (state.refreshing) return state.refreshing;
      state.refreshing = (async () => {
        const token = get(KEYS.refresh);
        const clientId = o.clientId();
        if (!token || !clientId) {
          setNeedsReauth(true);
          return false;
        }
        const r = await request('POST', o.identity() + '/oauth2/token', {
          form: { grant_type: 'refresh_token', refresh_token: token, client_id: clientId },
        });
        const b = json(r);
        if (r && r.status === 200 && b && b.access_token) {
          set(KEYS.access, b.access_token);
          if (b.refresh_token) set(KEYS.refresh, b.refresh_token);
          return true;
        }
        setNeedsReauth(true);
        return false;
      })().finally(() => { state.refreshing = null; });
      return state.refreshing;
    }

    let ensuring = null;
    function ensureToken() {
      if (ensuring) return ensuring;
      ensuring = (async () => {
        let v = await validate();
        if (!v.ok && (await refresh())) v = await validate();
        return v;
      })().finally(() => { ensuring = null; });
      return ensuring;
    }

    async function readTitle() {
      const r = await request('GET', channelsUrl(), { headers: helixHeaders() });
      const b = json(r);
      if (!r || r.status !== 200 || !b || !Array.isArray(b.data) || b.data.length === 0) return null;
      return String(b.data[0].title === undefined || b.data[0].title === null ? '' : b.data[0].title);
    }

    async function writeTitle(title) {
      const r = await request('PATCH', channelsUrl(), { headers: Object.assign({ 'Content-Type': 'application/json' }, helixHeaders()), body: JSON.stringify({ title }) });
      return !!r && (r.status === 204 || r.status === 200);
    }

    async function checkLive() {
      const r = await request('GET', o.helix() + '/helix/streams?user_id=' + encodeURIComponent(get(KEYS.userId)), { headers: helixHeaders() });
      const b = json(r);
      return !!r && r.status === 200 && !!b && Array.isArray(b.data) && b.data.length > 0;
    }

    async function removeTag() {
      if (!state.addedByApp) return;
      try {
        const title = await readTitle();
        if (title !== null) {
          if (title === state.originalTitle + TAG) await writeTitle(state.originalTitle);
          else if (title.includes(TAG)) await writeTitle(title.split(TAG).join(''));
        }
      } catch (_) { /* the tag period ends anyway */ }
      state.addedByApp = false;
      state.discordNotified = false;
    }

    function goLive() {
      if (state.discordNotified || get(KEYS.announce) !== '1') return;
      const token = o.serviceToken();
      const login = get(KEYS.login);
      if (!token || !login) return;
      state.discordNotified = true;
      try {
        Promise.resolve(o.fetch(o.api() + '/golive', {
          method: 'POST', headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ token, twitchLogin: login }), keepalive: true,
        })).catch(() => {});
      } catch (_) { /* ignored */ }
    }

    async function runEvaluation() {
      const now = o.now();
      if (now - state.liveCheckedAt > LIVE_POLL_MS) {
        const v = await ensureToken();
        if (!v.ok) {
          state.statusText = 'Twitch sign-in expired — click Renew';
          return;
        }
        if (!v.scopes.includes(TWITCH_SCOPE)) {
          state.statusText = 'Missing the channel:manage:broadcast permission — re-authorize';
          return;
        }
        state.liveCached = await checkLive();
        state.liveCheckedAt = now;
      }
      const recent = state.playing || now - state.lastPlayingAt < IDLE_MS;
      const belongs = state.liveCached && recent;
      if (belongs && !state.addedByApp) {
        const title = await readTitle();
        if (title === null) {
          state.statusText = 'Could not read your stream title';
          return;
        }
        if (HANDLE_RE.test(title)) {
          state.statusText = 'Already in your title — left as-is';
          return;
        }
        if ((title + TAG).length > TWITCH_MAX) {
          state.statusText = 'Title too long for VLQ tag';
          return;
        }
        // The switch may have gone off while the title was read: never tag then.
        if (!isEnabled()) return;
        if (await writeTitle(title + TAG)) {
          state.originalTitle = title;
          state.addedByApp = true;
          state.statusText = 'Tag added to your title';
          goLive();
        }
      } else if (!belongs && state.addedByApp) {
        await removeTag();
        state.statusText = 'Tag removed from your title';
      }
    }

    // An evaluation asked for while one runs is dropped; the caller gets the running one.
    function evaluate() {
      if (state.busy) return state.busy;
      if (!isEnabled() || !isConfigured()) return Promise.resolve();
      state.busy = runEvaluation().catch(() => {}).then(() => { state.busy = null; });
      return state.busy;
    }

    function notifyPlayback(isPlaying) {
      if (isPlaying || state.playing) state.lastPlayingAt = o.now();
      state.playing = !!isPlaying;
      if (isEnabled() && isConfigured()) evaluate();
    }

    function startTimer() {
      if (!state.timer) state.timer = o.every(() => { evaluate(); }, TICK_MS);
    }

    async function setEnabled(on) {
      set(KEYS.enabled, on ? '1' : '0');
      if (on) {
        startTimer();
        await evaluate();
        return;
      }
      if (state.timer) {
        o.stopEvery(state.timer);
        state.timer = null;
      }
      // A running evaluation may have read the title just before the switch: let it end first.
      if (state.busy) await state.busy;
      if (isConfigured()) await removeTag();
    }

    async function authorize(onProgress) {
      if (!o.clientId()) return { ok: false, message: TEXT.notConfigured };
      if (state.authActive) return { ok: false, message: TEXT.inProgress };
      state.authActive = true;
      state.authCancel = false;
      try {
        const clientId = o.clientId();
        const d = await request('POST', o.identity() + '/oauth2/device', { form: { client_id: clientId, scopes: TWITCH_SCOPE } });
        const db = json(d);
        const uri = db ? safeBrowserUrl(db.verification_uri) : null;
        if (!d || d.status !== 200 || !db || !db.device_code || !uri) return { ok: false, message: TEXT.couldNotStart };
        const interval = Math.max(1, Number(db.interval) || 5);
        const deadline = o.now() + (Number(db.expires_in) || 1800) * 1000;
        try {
          if (typeof onProgress === 'function') onProgress({ userCode: String(db.user_code || ''), uri });
        } catch (_) { /* the sign-in goes on */ }
        Promise.resolve().then(() => o.open(uri)).catch(() => {});
        let wait = interval;
        while (o.now() < deadline) {
          if (state.authCancel) return { ok: false, message: TEXT.cancelled };
          await o.sleep(wait * 1000);
          if (state.authCancel) return { ok: false, message: TEXT.cancelled };
          const p = await request('POST', o.identity() + '/oauth2/token', {
            form: { client_id: clientId, scopes: TWITCH_SCOPE, device_code: db.device_code, grant_type: DEVICE_GRANT },
          });
          const pb = json(p);
          if (p && p.status === 200 && pb && pb.access_token) {
            set(KEYS.access, pb.access_token);
            if (pb.refresh_token) set(KEYS.refresh, pb.refresh_token);
            set(KEYS.oldClientId, '');
            set(KEYS.oldClientSecret, '');
            setNeedsReauth(false);
            const v = await validate();
            if (!v.ok) return { ok: false, message: TEXT.validationFailed };
            if (!v.scopes.includes(TWITCH_SCOPE)) return { ok: false, message: TEXT.noScope };
            return { ok: true, message: 'Connected as ' + v.login + '.', login: v.login };
          }
          const message = String((pb && pb.message) || '').toLowerCase();
          if (message.includes('expired')) return { ok: false, message: TEXT.expired };
          if (message.includes('denied')) return { ok: false, message: TEXT.denied };
          if (/slow.?down/.test(message)) wait += 1;
        }
        return { ok: false, message: TEXT.timedOut };
      } catch (_) {
        return { ok: false, message: TEXT.network };
      } finally {
        state.authActive = false;
      }
    }

    async function validateNow() {
      if (!isConfigured()) return { ok: false, message: 'Click "Authorize with Twitch" to connect.' };
      try {
        const v = await ensureToken();
        if (!v.ok) return { ok: false, message: 'Sign-in expired — re-authorize with Twitch.' };
        if (!v.scopes.includes(TWITCH_SCOPE)) return { ok: false, message: 'Missing the channel:manage:broadcast permission — re-authorize.' };
        return { ok: true, message: 'Connected as ' + v.login + '.', login: v.login };
      } catch (_) {
        return { ok: false, message: 'Sign-in expired — re-authorize with Twitch.' };
      }
    }

    function start() {
      if (!isEnabled() || !isConfigured()) return;
      startTimer();
      ensureToken().then((v) => { if (!v.ok) setNeedsReauth(true); }).catch(() => {});
    }

    return {
      api: {
        notifyPlayback,
        isEnabled,
        isConfigured,
        isDiscordAnnounceEnabled: () => get(KEYS.announce) === '1',
        setDiscordAnnounce: (on) => set(KEYS.announce, on ? '1' : '0'),
        needsReauth: () => state.needsReauth,
        getConnection: () => ({ connected: isConfigured(), login: get(KEYS.login) }),
        authorize,
        cancelAuthorize: () => { state.authCancel = true; },
        setEnabled,
        validateNow,
        getStatus: () => state.statusText,
      },
      start,
      // For tests: the evaluation and token steps the page reaches only through the members.
      evaluate,
      ensureToken,
      state,
    };
  }

  const constants = { TWITCH_SCOPE, TAG, TWITCH_MAX, IDLE_MS, LIVE_POLL_MS, TICK_MS };
  if (typeof module === 'object' && module && module.exports) {
    module.exports = Object.assign({ createTwitchTag, safeBrowserUrl }, constants);
    return;
  }
  const tag = createTwitchTag();
  root.vlqTwitch = Object.freeze(tag.api);
  tag.start();
})(typeof window !== 'undefined' ? window : globalThis);
