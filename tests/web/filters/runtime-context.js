'use strict';
// Loads the filter runtime into a node vm beside the real rule, store, library, visibility,
// state and queue files, with a recording fake engine and fakes for drawing, signing and the
// bridge, so the re-filter steps can be followed call by call without a browser.
const vm = require('node:vm');
const { loadWithTransport } = require('../player/player-context.js');

// A tiny element: what the runtime touches (class list, text, title, attributes, listeners).
function fakeElement(id) {
  const classes = new Set(['hidden']);
  const listeners = new Map();
  return {
    id,
    textContent: '',
    title: '',
    attributes: {},
    classList: {
      toggle: (name, on) => { if (on === undefined ? !classes.has(name) : on) classes.add(name); else classes.delete(name); },
      contains: (name) => classes.has(name),
      add: (name) => classes.add(name),
      remove: (name) => classes.delete(name),
    },
    setAttribute(name, value) { this.attributes[name] = String(value); },
    removeAttribute(name) { delete this.attributes[name]; },
    addEventListener: (type, fn) => listeners.set(type, (listeners.get(type) || []).concat([fn])),
    dispatchEvent(event) { (listeners.get(event.type) || []).forEach((fn) => fn(event)); return true; },
    querySelector: () => null,
  };
}

// A catalogue track of a genre with tags; `seg` names its segment.
function track(uuid, genre, tags = {}) {
  return {
    uuid, file: `Seg/${genre}/${uuid}.mp3`, title: uuid.toUpperCase(), artist: 'A', genre, duration: 200,
    filterTags: Object.assign({ vocals: 'Lyrics', mood: 'Chill', language: 'English' }, tags), _filterSource: 'live',
  };
}

function jwt(payload) {
  const b64 = (o) => Buffer.from(JSON.stringify(o)).toString('base64url');
  return b64({ alg: 'none' }) + '.' + b64(payload) + '.sig';
}

function createRuntime({ segments, storage = {}, token = jwt({ provider: 'twitch', providerId: '1' }) } = {}) {
  const calls = [];
  const record = (name) => (...args) => { calls.push([name, ...args]); };
  const store = new Map(Object.entries(storage));
  const elements = new Map();
  const winListeners = new Map();
  const auth = { token, user: null };

  const engine = {
    isCrossfading: false,
    isPlaying: false,
    _pos: 0,
    _trackDuration: 0,
    crossfadeDuration: 3,
    play: async (url) => { calls.push(['audio_play', url.split('/').pop()]); engine.isPlaying = true; },
    crossfadeTo: async (url) => { calls.push(['crossfadeTo', url.split('/').pop()]); },
    stop: async () => { calls.push(['stop']); engine.isPlaying = false; engine.isCrossfading = false; },
    pause: () => { calls.push(['pause']); engine.isPlaying = false; },
    softFadeOut: record('fadeOut'),
    softFadeIn: record('fadeIn'),
    seekTo: async (pos) => { calls.push(['seek', pos]); },
    invalidatePreload: async () => { calls.push(['invalidatePreload']); },
  };

  const ctx = {
    console: { log: () => {}, warn: () => {}, error: () => {} },
    setTimeout, clearTimeout, atob, TextDecoder, Uint8Array, crypto: globalThis.crypto,
    Event: class { constructor(type) { this.type = type; } },
    localStorage: {
      getItem: (k) => (store.has(k) ? store.get(k) : null),
      setItem: (k, v) => store.set(k, String(v)),
    },
    document: {
      getElementById: (id) => {
        if (!elements.has(id)) elements.set(id, fakeElement(id));
        return elements.get(id);
      },
      querySelectorAll: () => [],
      querySelector: () => null,
    },
    addEventListener: (type, fn) => winListeners.set(type, (winListeners.get(type) || []).concat([fn])),
    dispatchEvent: (event) => { (winListeners.get(event.type) || []).forEach((fn) => fn(event)); return true; },
    AUTH: { getToken: () => auth.token, getUser: () => auth.user },
    // The catalogue's own object for an id, in the catalogue loaded now.
    musicLibrary: {
      canonical: (t) => (t && ctx.catalog.segments.flatMap((s) => s.tracks).find((c) => c.uuid === t.uuid)) || null,
    },
    catalog: { segments },
    engine,
    qs: (sel) => (/^#[\w-]+$/.test(sel) ? ctx.document.getElementById(sel.slice(1)) : null),
    showView: record('showView'),
    showToast: record('toast'),
    musicPlaybackError: (e) => calls.push(['error', e && e.message]),
    renderQueue: () => {},
    updateNowPlaying: () => {},
    resetScrubberForNewTrack: () => {},
    setPlayIcon: record('playIcon'),
    setXfadeBadge: () => {},
    setControlsEnabled: () => {},
    syncCompactBar: () => {},
    trackGain: () => 1,
    pushNowPlayingToOverlay: () => {},
    pushPlayStateToOverlay: record('playState'),
    pushVolumeStateToOverlay: () => {},
    preloadTrack: (t) => calls.push(['preload', t ? t.uuid : null]),
    _overlayInvoke: (cmd) => { calls.push(['overlay', cmd]); return Promise.resolve(); },
    _emitShellEvent: (name, payload) => calls.push(['event', name, payload]),
    _statsEnd: (kind, reason) => calls.push(['statsEnd', kind, reason]),
    _isPartyHost: () => !!ctx.partyHost,
    vlqParty: { isListener: () => !!ctx.partyListener, isMaster: () => !!ctx.partyHost, onMasterPaused: record('partyPause') },
    partyHost: false,
    partyListener: false,
    FADE_OUT_DUR: () => 0,
    FADE_IN_DUR: () => 0,
    _callOptional: (name, ...args) => {
      const fn = ctx[name];
      return typeof fn === 'function' ? fn(...args) : undefined;
    },
    pendingUrls: new Map(),
    resolvePlayUrl: (t) => {
      const held = ctx.pendingUrls.get(t.uuid);
      if (held) return held.promise;
      return Promise.resolve(`http://svc/audio/${t.uuid}`);
    },
  };
  ctx.window = ctx;
  vm.createContext(ctx);
  // The transport's own stop (endPlayback) runs for real; the drawing it calls stays faked.
  loadWithTransport(ctx, ['visibility.js', 'random-id.js', 'filters/rules.js', 'filters/custom-segments.js', 'library/library.js',
    'player/state.js', 'player/queue.js', 'player/transport.js', 'filters/runtime.js']);
  const run = (code) => vm.runInContext(code, ctx);
  const state = () => JSON.parse(run('JSON.stringify({ queue: queue.map((t) => t.uuid), queueIndex, ' +
    'end: _manualQueueEnd, current: currentTrack && currentTrack.uuid, segment: currentSegment && currentSegment.id, ' +
    'isPlaying, isPaused, revision: filterRevision })'));
  // Puts the player in a segment with this queue, playing entry `index`.
  const playing = (segment, uuids, index, extra = '') => run(`
    currentSegment = catalog.segments.find((s) => s.id === ${JSON.stringify(segment)});
    queue = ${JSON.stringify(uuids)}.map((u) => musicLibrary.canonical({ uuid: u }));
    queueIndex = ${index}; currentTrack = queue[${index}]; isPlaying = true; isPaused = false; ${extra}`);
  const names = (name) => calls.filter((c) => c[0] === name);
  return { ctx, run, calls, names, state, store, auth, engine, elements, playing, jwt };
}

module.exports = { createRuntime, track, jwt };
