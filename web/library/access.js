/* The page's one gateway to the catalogue and to signed track URLs. The catalogue is loaded with
 * the account's bearer token and indexed by track id and file; a track becomes a short-lived
 * signed URL only after every rule below has been checked, so nothing but the service's own
 * audio path for that track, on the service's own origin, is ever handed to the engine.
 *
 * Publishes `window.LibraryAccess` = {create}; under node `module.exports` = {create}.
 */
/* global module */
/* exported LibraryAccess */
(function (root) {
  'use strict';

  const REQUEST_TIMEOUT_MS = 20000;
  const MIN_LIFETIME_MS = 60000; // a link with less left is not used (nor accepted)
  const MAX_LIFETIME_MS = 21630000; // six hours and thirty seconds
  const TRACK_ID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

  const NOT_IN_LIBRARY_TEXT =
    'This song is no longer in the library. Refresh the library and try again.';

  function errorText(status) {
    if (status === 401) return 'Please sign in again to keep listening.';
    if (status === 429) return 'Please wait a moment and try again.';
    return 'Music could not be loaded. Check your connection and try again.';
  }

  function libraryError(status) {
    const err = new Error(errorText(status));
    err.status = status;
    return err;
  }

  function trimSlash(base) {
    return String(base || '').replace(/\/$/, '');
  }

  function fileKey(file) {
    return String(file == null ? '' : file).replace(/\\/g, '/');
  }

  function base64UrlDecode(part) {
    let b64 = String(part).replace(/-/g, '+').replace(/_/g, '/');
    while (b64.length % 4) b64 += '=';
    const binary = root.atob(b64);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return new TextDecoder().decode(bytes);
  }

  // The account a token belongs to: "provider:providerId" from its payload, or the token
  // itself when the payload carries no account claims; null without a token.
  function accountOf(token) {
    if (!token) return null;
    try {
      const payload = JSON.parse(base64UrlDecode(String(token).split('.')[1]));
      if (payload && payload.provider != null && payload.providerId != null &&
          payload.provider !== '' && payload.providerId !== '') {
        return String(payload.provider) + ':' + String(payload.providerId);
      }
    } catch (_) { /* not a readable JWT: the token names the session */ }
    return String(token);
  }

  function timeoutSignal(ms) {
    if (typeof AbortSignal !== 'undefined' && typeof AbortSignal.timeout === 'function') {
      return AbortSignal.timeout(ms);
    }
    return undefined;
  }

  function create(options) {
    const opts = options || {};
    const api = trimSlash(opts.api);
    const rararodApi = trimSlash(opts.rararodApi || opts.api);
    const auth = opts.auth;
    const fetcher = opts.fetcher || ((...args) => root.fetch(...args));
    const now = opts.now || (() => Date.now());
    const visibility = () => (opts.visibility !== undefined ? opts.visibility : root.RararodVisibility);
    const snapshot = () => (opts.snapshot !== undefined ? opts.snapshot : root.RararodFilterSnapshot);

    let trackIndex = new Map(); // id -> catalogue track
    let fileIndex = new Map(); // file key -> [catalogue tracks]
    const linkCache = new Map(); // id -> {url, expiresAt}
    const inFlight = new Map(); // id -> promise of a URL
    let session = null; // the account the cache belongs to

    function syncSession() {
      const account = accountOf(auth && typeof auth.getToken === 'function' ? auth.getToken() : null);
      if (account !== session) {
        linkCache.clear();
        inFlight.clear();
        session = account;
      }
      return account;
    }

    async function request(url, fetchOptions, legacyBody) {
      const token = await auth.getValidToken();
      if (!token) throw libraryError(401);
      let attemptToken = token;
      for (let attempt = 1; attempt <= 2; attempt++) {
        const init = Object.assign({}, fetchOptions);
        init.headers = Object.assign({}, fetchOptions && fetchOptions.headers,
          { Authorization: 'Bearer ' + attemptToken });
        const signal = timeoutSignal(REQUEST_TIMEOUT_MS);
        if (signal) init.signal = signal;
        if (legacyBody) init.body = JSON.stringify(Object.assign({}, legacyBody, { token: attemptToken }));
        let res;
        try {
          res = await fetcher(url, init);
        } catch (_) {
          throw Object.assign(libraryError(0), { network: true });
        }
        if (res.status === 401 && attempt === 1) {
          const renewed = await auth.refreshAccessToken(attemptToken);
          if (renewed && renewed !== attemptToken) {
            attemptToken = renewed;
            continue;
          }
        }
        if (!res.ok) throw libraryError(res.status);
        return res;
      }
      throw libraryError(401);
    }

    async function readJson(res) {
      try {
        return await res.json();
      } catch (_) {
        throw libraryError(0);
      }
    }

    function register(data) {
      if (!data || !Array.isArray(data.segments)) throw libraryError(0);
      // Check every id first: a catalogue that breaks the rules is refused whole and leaves
      // the previous indexes untouched.
      const seen = new Set();
      for (const seg of data.segments) {
        const tracks = seg && Array.isArray(seg.tracks) ? seg.tracks : [];
        for (const track of tracks) {
          const id = track && typeof track.uuid === 'string' ? track.uuid.toLowerCase() : '';
          if (!TRACK_ID_RE.test(id) || seen.has(id)) throw libraryError(0);
          seen.add(id);
        }
      }
      const snap = snapshot();
      const liveSchema = data.filterSchema === 1;
      const nextTracks = new Map();
      const nextFiles = new Map();
      for (const seg of data.segments) {
        const tracks = seg && Array.isArray(seg.tracks) ? seg.tracks : [];
        for (const track of tracks) {
          const id = track.uuid.toLowerCase();
          track.uuid = id;
          const live = liveSchema || Object.prototype.hasOwnProperty.call(track, 'filterTags');
          if (!live && snap && snap.schema === 1) {
            const byUuid = snap.byUuid || {};
            track.filterTags = Object.prototype.hasOwnProperty.call(byUuid, id) ? byUuid[id] : null;
          }
          track._filterSource = live ? 'live' : (snap ? 'snapshot' : 'unknown');
          track.rararodOnly = seg.rararodOnly === true;
          delete track._playUrl;
          delete track._playExp;
          nextTracks.set(id, track);
          const key = fileKey(track.file);
          const list = nextFiles.get(key);
          if (list) list.push(track); else nextFiles.set(key, [track]);
        }
      }
      trackIndex = nextTracks;
      fileIndex = nextFiles;
      for (const id of Array.from(linkCache.keys())) {
        if (!trackIndex.has(id)) linkCache.delete(id);
      }
      return data;
    }

    async function loadCatalog() {
      const res = await request(api + '/library/catalog?seasonal=1', { method: 'GET', cache: 'no-cache' });
      const doc = await readJson(res);
      const vis = visibility();
      const projected = vis && typeof vis.project === 'function' ? vis.project(doc) : doc;
      return register(projected);
    }

    function canonical(track) {
      if (!track) return null;
      const uuid = typeof track.uuid === 'string' ? track.uuid : '';
      if (uuid) return trackIndex.get(uuid.toLowerCase()) || null;
      const list = fileIndex.get(fileKey(track.file));
      return list && list.length === 1 ? list[0] : null;
    }

    // The signed URL the service answered, if it obeys every rule; else null.
    function checkedUrl(answer, base, route, id) {
      let url;
      let baseUrl;
      try {
        url = new URL(answer && answer.url);
        baseUrl = new URL(base);
      } catch (_) {
        return null;
      }
      if (url.origin !== baseUrl.origin) return null;
      if (url.pathname !== baseUrl.pathname.replace(/\/$/, '') + '/' + route + '/audio/' + id) return null;
      if (url.username || url.password) return null;
      const expiresAt = answer.expiresAt;
      const t = now();
      if (typeof expiresAt !== 'number' || !Number.isFinite(expiresAt)) return null;
      if (!(expiresAt > t + MIN_LIFETIME_MS) || expiresAt > t + MAX_LIFETIME_MS) return null;
      return { url: url.href, expiresAt };
    }

    async function fetchSigned(track, id, account) {
      const rararod = track.rararodOnly === true;
      const base = rararod ? rararodApi : api;
      const route = rararod ? 'rararod' : 'library';
      const path = rararod ? '/auth/rararod/track-url' : '/auth/library/track-url';
      const fetchOptions = {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        cache: 'no-store',
      };
      let res;
      if (rararod) {
        res = await request(base + path, fetchOptions, { uuid: id });
      } else {
        fetchOptions.body = JSON.stringify({ uuid: id });
        res = await request(base + path, fetchOptions);
      }
      const answer = await readJson(res);
      const link = checkedUrl(answer, base, route, id);
      if (!link) throw libraryError(0);
      const accountNow = accountOf(auth.getToken());
      if (!accountNow || accountNow !== account) throw libraryError(401);
      if (!trackIndex.has(id)) throw libraryError(404);
      if (session === account) linkCache.set(id, link);
      return link.url;
    }

    function resolve(track) {
      const account = syncSession();
      if (!account) return Promise.reject(libraryError(401));
      const found = canonical(track);
      if (!found) return Promise.reject(Object.assign(new Error(NOT_IN_LIBRARY_TEXT), { refused: true }));
      const id = found.uuid;
      const cached = linkCache.get(id);
      if (cached && cached.expiresAt > now() + MIN_LIFETIME_MS) return Promise.resolve(cached.url);
      const pending = inFlight.get(id);
      if (pending) return pending;
      const promise = fetchSigned(found, id, account);
      inFlight.set(id, promise);
      const settle = () => {
        if (inFlight.get(id) === promise) inFlight.delete(id);
      };
      promise.then(settle, settle);
      return promise;
    }

    function identity(track) {
      syncSession();
      const found = canonical(track);
      if (!found) return '';
      const cached = linkCache.get(found.uuid);
      return cached ? cached.url : '';
    }

    return { loadCatalog, register, canonical, resolve, identity };
  }

  const LibraryAccess = { create };
  if (typeof module === 'object' && module.exports) {
    module.exports = LibraryAccess;
  } else {
    root.LibraryAccess = LibraryAccess;
  }
})(typeof window !== 'undefined' ? window : globalThis);
