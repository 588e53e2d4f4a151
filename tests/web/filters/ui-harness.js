'use strict';
// Headless Chromium harness for the filter dialogs and cards on their own: a small page with the
// real style sheets, the page-wide dialog keys and focus (player/core.js), FilterRules, CustomSegments and filters/ui.js, a settings-dialog stand-in and a
// Browse grid, and a recording stand-in for the filter runtime's `filterApp` over a fixed track
// list (matches computed with the real FilterRules). `window.__app` holds the stand-in's state:
// `calls` (every action the UI asked for), `global`, `advanced`, `session`, `presets`, `fail`
// (action name -> message that action rejects with).
const { launch: launchChromium, open, waitFor } = require('../harness');

const ORIGIN = 'http://filters.test';

const launch = () => launchChromium('vlq-filter-ui-chromium-');

const PAGE = `<!DOCTYPE html><html lang="en"><head><meta charset="UTF-8">
<link rel="stylesheet" href="style.css"><link rel="stylesheet" href="settings/dialog.css"><link rel="stylesheet" href="filters/filters.css">
</head><body>
<div id="app-root" class="app-root" style="overflow:auto">
  <button id="opener" type="button">Open</button>
  <div id="segment-cards" class="segment-cards" style="width:760px"></div>
</div>
<div id="settings-modal"><div id="general-body" class="settings-body" style="width:760px"></div></div>
<script src="random-id.js"></script>
<script src="player/core.js"></script>
<script src="filters/rules.js"></script>
<script src="filters/custom-segments.js"></script>
<script src="filters/ui.js"></script>
<script src="__app.js"></script>
</body></html>`;

// Runs in the page after filters/ui.js; `seed` is the test's starting state.
function installApp(seed) {
  const R = window.FilterRules;
  const state = Object.assign({
    tracks: [], sessionTracks: null, global: [], advanced: {}, session: {}, presets: [], current: null,
    account: 'google:tester', fail: {}, calls: [], notices: [], opened: [], sourceText: 'Song tags update with your library.',
  }, seed);
  window.__app = state;
  const genres = (tracks) => {
    const byId = new Map();
    for (const t of tracks) if (t.genre) byId.set(R.genreId(t.genre), String(t.genre));
    return Array.from(byId).sort((a, b) => a[1].localeCompare(b[1]));
  };
  const record = (name, ...args) => {
    state.calls.push([name, ...JSON.parse(JSON.stringify(args))]);
    if (state.fail[name]) return Promise.reject(new Error(state.fail[name]));
    return Promise.resolve(true);
  };
  const sessionTracks = () => state.sessionTracks || state.tracks;
  const allowed = (t) => !R.reason(t, { global: state.global, advanced: R.clean(state.advanced) });
  window.filterApp = {
    languages: () => R.languages(state.tracks),
    sessionLanguages: () => R.languages(sessionTracks()),
    genres: (tracks) => genres(tracks || state.tracks),
    sessionGenres: () => genres(sessionTracks()),
    sourceText: () => state.sourceText,
    customMatches: (criteria) => state.tracks.filter((t) => allowed(t) && R.matches(t, criteria)),
    sessionMatches: (session) => sessionTracks().filter((t) => allowed(t) && !R.excluded(t, session)),
    getGlobal: () => state.global.slice(),
    getAdvanced: () => R.clean(state.advanced),
    getSession: () => R.clean(state.session),
    getCurrent: () => state.current,
    getPresets: () => state.presets.map((p) => Object.assign({}, p)),
    getPreset: (id) => state.presets.find((p) => p.id === id) || null,
    account: () => state.account,
    saveGlobal: (ids) => record('saveGlobal', ids),
    saveAdvanced: (r) => record('saveAdvanced', r),
    saveLanguages: (ids) => record('saveLanguages', ids),
    saveSession: (r) => record('saveSession', r),
    saveCustom: (...args) => record('saveCustom', ...args),
    playSaved: (id) => record('playSaved', id),
    duplicateCustom: (id) => record('duplicateCustom', id),
    deleteCustom: (id) => record('deleteCustom', id),
    hasFilters: () => false,
    notify: (text) => state.notices.push(String(text)),
  };
  window.__vlqOpenSettings = (tab) => state.opened.push(tab);
}

// The small page with `seed` as the stand-in's starting state (the fake bridge is there too,
// unused).
function openUi(context, seed = {}) {
  return open(context, {
    origin: ORIGIN,
    files: { 'index.html': PAGE, '__app.js': `(${installApp.toString()})(${JSON.stringify(seed)});` },
  });
}

const calls = (page, name) => page.evaluate((n) => window.__app.calls.filter((c) => c[0] === n).map((c) => c.slice(1)), name);
const notices = (page) => page.evaluate(() => window.__app.notices);
const dialogOpen = (page) => page.evaluate(() => !!document.getElementById('filters-modal'));

module.exports = { launch, openUi, waitFor, calls, notices, dialogOpen };
