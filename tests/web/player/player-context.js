'use strict';
// Loads the player's state and queue rules (web/player/state.js and queue.js) into a vm context
// with recording fakes for everything they call in the other page files (engine, URL signing,
// drawing), so node can test them without a browser.
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const WEB = path.join(__dirname, '../../../web');

// The text of one page file, by its path under web/ ("player/queue.js").
function pageFile(name) {
  return fs.readFileSync(path.join(WEB, name), 'utf8');
}

// Runs page files into a vm context in the page's order, as classic scripts sharing its globals.
function loadPageFiles(ctx, names) {
  for (const name of names) vm.runInContext(pageFile(name), ctx, { filename: name });
}

// Loads the page files with the real transport among them (its stop, pause and re-enabling run
// for real), keeping the context's own fakes of the drawing and bridge functions it also defines.
const TRANSPORT_FAKEABLE = ['setPlayIcon', 'setXfadeBadge', 'setControlsEnabled', 'resetScrubberForNewTrack',
  'updateNowPlaying', 'updateNowPlayingDOM', 'trackGain', 'pushNowPlayingToOverlay', 'pushPlayStateToOverlay',
  '_isPartyHost'];
function loadWithTransport(ctx, names) {
  const fakes = Object.fromEntries(TRANSPORT_FAKEABLE.filter((n) => ctx[n] !== undefined).map((n) => [n, ctx[n]]));
  loadPageFiles(ctx, names);
  Object.assign(ctx, fakes);
}

// A promise with its settle functions, for holding a wait open.
function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

function createPlayer() {
  const calls = [];
  const record = (name) => (...args) => { calls.push([name, ...args]); };
  const store = new Map();
  const ctx = {
    console: { log: record('log'), warn: () => {}, error: () => {} },
    setTimeout, clearTimeout,
    localStorage: {
      getItem: (k) => (store.has(k) ? store.get(k) : null),
      setItem: (k, v) => store.set(k, String(v)),
    },
    document: { querySelectorAll: () => [] },
    qs: () => null,
    showView: record('showView'),
    showToast: record('toast'),
    musicPlaybackError: (e) => calls.push(['error', e && e.message]),
    renderQueue: () => {},
    updateNowPlaying: (t) => calls.push(['nowPlaying', t && t.uuid]),
    updateNowPlayingDOM: (t) => calls.push(['nowPlayingDOM', t && t.uuid]),
    resetScrubberForNewTrack: () => {},
    setPlayIcon: () => {},
    setXfadeBadge: () => {},
    setControlsEnabled: () => {},
    trackGain: () => 1,
    pushNowPlayingToOverlay: (t) => calls.push(['pushNowPlaying', t && t.uuid]),
    pushVolumeStateToOverlay: () => {},
    pushPlayStateToOverlay: (on) => calls.push(['pushPlayState', on]),
    preloadTrack: (t) => calls.push(['preload', t ? t.uuid : null]),
    FADE_OUT_DUR: () => 0,
    FADE_IN_DUR: () => 0,
    _callOptional: (name, ...args) => {
      calls.push(['optional', name, ...args]);
      const fn = ctx[name];
      return typeof fn === 'function' ? fn(...args) : undefined;
    },
    // URL signing: by default answers at once; a test may hold a track's answer open.
    pendingUrls: new Map(),
    resolvePlayUrl: (track) => {
      calls.push(['resolve', track.uuid]);
      const held = ctx.pendingUrls.get(track.uuid);
      if (held) return held.promise;
      return Promise.resolve(`http://svc/api/submit/library/audio/${track.uuid}?sig=x`);
    },
    engine: {
      isPlaying: true,  // a track sounds (its end sets this false before the player advances)
      _trackDuration: 0,
      crossfadeDuration: 3,
      play: async (url, gain) => { calls.push(['play', url, gain]); },
      crossfadeTo: async (url, dur, gain) => { calls.push(['crossfadeTo', url, dur, gain]); },
      softFadeOut: record('fadeOut'),
      softFadeIn: record('fadeIn'),
      stop: async () => { calls.push(['stop']); },
    },
  };
  ctx.window = ctx;
  vm.createContext(ctx);
  loadWithTransport(ctx, ['visibility.js', 'player/state.js', 'player/queue.js', 'player/transport.js']);
  const run = (code) => vm.runInContext(code, ctx);
  // Plain copies of player state (the vm realm has its own Array and Object).
  const state = () => JSON.parse(run('JSON.stringify({ queue: queue.map((t) => t.uuid), queueIndex, ' +
    'end: _manualQueueEnd, current: currentTrack && currentTrack.uuid, ticket: _playSelection })'));
  return { ctx, run, calls, state, store };
}

const T = (uuid, extra = {}) => ({ uuid, file: `Seg/Genre/${uuid}.mp3`, title: uuid.toUpperCase(), duration: 200, ...extra });

module.exports = { createPlayer, deferred, T, pageFile, loadPageFiles, loadWithTransport };
