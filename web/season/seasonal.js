/* Seasonal skin: polls the service's seasonal document, picks the running event and applies it
 * through root CSS variables and body attributes (the style sheets do the rest), the title-bar
 * logo, the vinyl record, the greeting line, the card stickers and the particle effect. Every step
 * is best-effort: a missing document, a bad field or a missing picture leaves the normal look.
 *
 * The pure rules (date window, choice of event, picture addresses, colours, signatures) take
 * their inputs as arguments so node can test them with this file alone. */
/* global CONFIG, HalloweenLaunch, VLQGreeting, VLQSeasonSlots, seasonFx, catalog, loadSegmentCards,
  renderSidebar, renderCards */
/* exported SEASON_POLL_MS, SEASON_FETCH_TIMEOUT_MS, SEASON_REHANG_MS, SEASON_JS_SLOTS,
  SEASON_COLOR_VARS, SEASON_DECO_CARDS, SEASON_EXTRA_SLOTS, SEASON_INTENSITIES, SEASON_DEFAULT_LOGO,
  SEASON_LOGO_IDS, SEASON_SLOT_NAME, _season, startSeasonalPolling, loadSeasonal, applySeason,
  resolveSeason, seasonWindowActive, seasonArtUrl, seasonSignature, seasonFullSignature,
  applySeasonCssVars, applySeasonColors, applySeasonLogo, applySeasonVinyl, applySeasonMessage,
  decorateCards, seasonArtOff, seasonFxOff, seasonIntensity, initSeasonalListeners, seasonEvent,
  seasonCssUrl, seasonColorOk, seasonGreetingLine, _seasonPoll, _seasonStep, _seasonHalloweenOpen,
  _seasonWindowDate, _seasonSlotNames, _seasonArtSlots */
'use strict';

const SEASON_POLL_MS = 60000;
// A host that accepts the connection and never answers must not hold a poll open.
const SEASON_FETCH_TIMEOUT_MS = 15000;
const SEASON_REHANG_MS = 150;
// Painted by script, never through CSS variables.
const SEASON_JS_SLOTS = ['vinyl-label', 'logo', 'particle-1', 'particle-2', 'particle-3'];
const SEASON_COLOR_VARS = ['scrub-fill', 'scrub-thumb', 'scrub-track'];
const SEASON_DECO_CARDS = [3, 4];
// Slots whose variables are always cleared, whatever the slot table and the document list.
const SEASON_EXTRA_SLOTS = ['deco-sidebar', 'deco-browse', 'playerbar-left', 'playerbar-right'];
const SEASON_INTENSITIES = [0.6, 1, 1.6];
const SEASON_DEFAULT_LOGO = 'titlebar-logo.png';
const SEASON_LOGO_IDS = ['tb-logo-img', 'login-logo-img'];
// Slot names become CSS variable names and tokens of a space-separated attribute.
const SEASON_SLOT_NAME = /^[a-z0-9][a-z0-9-]{0,47}$/i;

const _season = {
  doc: null,            // the last good document, or null
  slug: null,           // the running event's slug, or null
  event: null,          // the running event, or null
  signature: null,      // what was applied last
  seed: Math.floor(Math.random() * 100000),  // picks the greeting line, once per launch
  cssNames: [],         // --season-<name> variables set by the last application
  greeting: null,
  pollTimer: 0,
  polling: false,
  rehangTimer: 0,
};

// ---- Listener switches (window values set by the audio-settings bridge) -------------------

function seasonArtOff() {
  return typeof window !== 'undefined' && window.__vlqSeasonArtOff === true;
}

function seasonFxOff() {
  return typeof window !== 'undefined' && window.__vlqSeasonFxOff === true;
}

function seasonIntensity() {
  const v = typeof window !== 'undefined' ? Number(window.__vlqSeasonIntensity) : 1;
  return SEASON_INTENSITIES.includes(v) ? v : 1;
}

function seasonEvent() {
  return _season.event;
}

// ---- Pure rules ----------------------------------------------------------------------------

// A window bound in `year`, local time: {month 1-12, day, time "hh:mm:ss"}; null when unreadable.
function _seasonWindowDate(bound, year, defaultTime, endOfSecond) {
  if (!bound || typeof bound !== 'object') return null;
  const month = Number(bound.month);
  const day = Number(bound.day);
  if (!Number.isInteger(month) || month < 1 || month > 12 || !Number.isInteger(day) || day < 1 || day > 31) return null;
  const time = typeof bound.time === 'string' && bound.time.trim() ? bound.time : defaultTime;
  const [h, m, s] = time.split(':').map((part) => {
    const n = parseInt(part, 10);
    return Number.isFinite(n) ? n : 0;
  });
  return new Date(year, month - 1, day, h || 0, m || 0, s || 0, endOfSecond ? 999 : 0);
}

// Inside the event's date window on the local clock, both bounds inclusive (the end through its
// last second); a window whose end lies before its start wraps the new year.
function seasonWindowActive(ev, now = new Date()) {
  if (!ev || !ev.start || !ev.end) return false;
  const year = now.getFullYear();
  const start = _seasonWindowDate(ev.start, year, '00:00:00', false);
  const end = _seasonWindowDate(ev.end, year, '23:59:59', true);
  if (!start || !end) return false;
  if (end < start) return now >= start || now <= end;
  return now >= start && now <= end;
}

function _seasonHalloweenOpen() {
  try {
    return typeof HalloweenLaunch !== 'undefined' && !!HalloweenLaunch &&
      typeof HalloweenLaunch.isActive === 'function' && HalloweenLaunch.isActive() === true;
  } catch (_) {
    return false;
  }
}

// The first event of the document that runs now, or null. The Halloween event follows the
// service's launch gate alone, never its own dates.
function resolveSeason(doc = _season.doc, now = new Date()) {
  if (!doc || !Array.isArray(doc.events)) return null;
  for (const ev of doc.events) {
    if (!ev || typeof ev !== 'object' || typeof ev.slug !== 'string' || !ev.slug.trim()) continue;
    if (ev.mode !== 'on' && ev.mode !== 'scheduled') continue;
    if (ev.slug.trim().toLowerCase() === 'halloween') {
      if (_seasonHalloweenOpen()) return ev;
      continue;
    }
    if (ev.mode === 'on' || seasonWindowActive(ev, now)) return ev;
  }
  return null;
}

// The address of the event's picture for `slot`, or '' when it has none or the address is not
// an http(s) one. The file is resolved against the document's `baseUrl` (default: the static
// host's seasonal folder).
function seasonArtUrl(ev, slot, doc = _season.doc) {
  const art = ev && ev.art && typeof ev.art === 'object' ? ev.art : null;
  const file = art && Object.prototype.hasOwnProperty.call(art, slot) ? art[slot] : null;
  if (typeof file !== 'string' || !file.trim()) return '';
  const base = doc && typeof doc.baseUrl === 'string' && doc.baseUrl.trim()
    ? doc.baseUrl : (typeof CONFIG !== 'undefined' ? CONFIG.staticBase : '') + '/seasonal/';
  try {
    const url = new URL(file, base);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : '';
  } catch (_) {
    return '';
  }
}

// A CSS url() value: backslash, double quote and line breaks escaped inside the quotes.
function seasonCssUrl(address) {
  const text = String(address).replace(/[\\"]/g, '\\$&').replace(/\r\n|[\n\r\f]/g, '\\a ');
  return `url("${text}")`;
}

function seasonColorOk(value) {
  if (typeof value !== 'string') return false;
  const v = value.trim();
  return /^#[0-9a-f]{3,8}$/i.test(v) || /^rgba?\([0-9 .,%]*\)$/i.test(v);
}

function seasonSignature(ev) {
  if (!ev) return 'none';
  const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
  return JSON.stringify([ev.slug, obj(ev.art), obj(ev.fx), !!ev.buildup, obj(ev.colors),
    Array.isArray(ev.messages) ? ev.messages : [], obj(ev.layout)]);
}

function seasonFullSignature(doc, ev, artOff, fxOff, intensity) {
  const docPart = doc ? [doc.defaultMessages, doc.baseUrl, doc.slots] : [];
  return [seasonSignature(ev), JSON.stringify(docPart), artOff, fxOff, intensity].join('|');
}

// The greeting for this launch: the event's lines, else the document's default lines.
function seasonGreetingLine(ev, doc, seed) {
  const clean = (list) => (Array.isArray(list) ? list : [])
    .filter((m) => typeof m === 'string').map((m) => m.trim()).filter(Boolean);
  let lines = clean(ev && ev.messages);
  if (!lines.length) lines = clean(doc && doc.defaultMessages);
  return lines.length ? lines[seed % lines.length] : '';
}

// Names whose variables are cleared before each application.
function _seasonSlotNames(doc) {
  const names = new Set(SEASON_EXTRA_SLOTS);
  const table = typeof VLQSeasonSlots !== 'undefined' && VLQSeasonSlots ? VLQSeasonSlots.slots : [];
  for (const s of table) names.add(s.id);
  if (doc && Array.isArray(doc.slots)) {
    for (const n of doc.slots) if (typeof n === 'string' && SEASON_SLOT_NAME.test(n)) names.add(n);
  }
  for (const n of SEASON_JS_SLOTS) names.delete(n);
  return names;
}

// The event's slots that have a usable picture, in the event's order.
function _seasonArtSlots(ev, doc) {
  const art = ev && ev.art && typeof ev.art === 'object' ? ev.art : {};
  return Object.keys(art).filter((slot) => SEASON_SLOT_NAME.test(slot) && seasonArtUrl(ev, slot, doc));
}

// ---- Applying ------------------------------------------------------------------------------

function applySeasonCssVars(ev, doc = _season.doc) {
  const rootStyle = document.documentElement.style;
  const names = _seasonSlotNames(doc);
  for (const n of new Set([...names, ..._season.cssNames])) rootStyle.removeProperty('--season-' + n);
  _season.cssNames = [];
  const body = document.body;
  if (!ev) {
    for (const a of ['data-season', 'data-season-slots', 'data-playerbar-layout']) body.removeAttribute(a);
    return;
  }
  const slots = _seasonArtSlots(ev, doc);
  for (const slot of slots) {
    if (!names.has(slot)) continue;
    rootStyle.setProperty('--season-' + slot, seasonCssUrl(seasonArtUrl(ev, slot, doc)));
    _season.cssNames.push(slot);
  }
  const layout = ev.layout && typeof ev.layout === 'object' ? ev.layout : {};
  let barLayout = 'cover';
  if (slots.includes('playerbar-left') || slots.includes('playerbar-right')) barLayout = 'ends';
  else if (layout.playerbar === 'corners') barLayout = 'corners';
  body.setAttribute('data-season', ev.slug);
  body.setAttribute('data-season-slots', slots.join(' '));
  body.setAttribute('data-playerbar-layout', barLayout);
}

function applySeasonColors(ev) {
  const rootStyle = document.documentElement.style;
  for (const name of SEASON_COLOR_VARS) rootStyle.removeProperty('--season-' + name);
  const colors = ev && ev.colors && typeof ev.colors === 'object' ? ev.colors : null;
  if (!colors) return;
  for (const name of SEASON_COLOR_VARS) {
    if (seasonColorOk(colors[name])) rootStyle.setProperty('--season-' + name, colors[name].trim());
  }
}

function applySeasonLogo(ev, doc = _season.doc) {
  const src = (ev && seasonArtUrl(ev, 'logo', doc)) || SEASON_DEFAULT_LOGO;
  for (const id of SEASON_LOGO_IDS) {
    const img = document.getElementById(id);
    if (!img || img.getAttribute('src') === src) continue;
    if (src !== SEASON_DEFAULT_LOGO) {
      // A seasonal wordmark that does not load gives way to the normal one.
      img.addEventListener('error', () => {
        if (img.getAttribute('src') === src) img.setAttribute('src', SEASON_DEFAULT_LOGO);
      }, { once: true });
    }
    img.setAttribute('src', src);
  }
}

// The record's picture for the running event (the visualiser calls this when it starts).
function applySeasonVinyl() {
  if (typeof window.__vlqSetVinylArt !== 'function') return;
  const ev = seasonArtOff() ? null : _season.event;
  window.__vlqSetVinylArt((ev && seasonArtUrl(ev, 'vinyl-label')) || null);
}

function applySeasonMessage(ev, doc = _season.doc) {
  if (!_season.greeting) {
    const el = document.getElementById('tb-season-msg');
    if (!el || typeof VLQGreeting === 'undefined') return;
    _season.greeting = VLQGreeting.create(el);
  }
  _season.greeting.set(seasonGreetingLine(ev, doc, _season.seed));
}

// Stickers on cards 3 and 4 of the Browse grid, only while they stand on its top row.
function decorateCards() {
  const grid = document.getElementById('segment-cards');
  if (!grid) return;
  for (const old of grid.querySelectorAll('.card-deco')) old.remove();
  const ev = _season.event;
  if (!ev || seasonArtOff()) return;
  const columns = getComputedStyle(grid).gridTemplateColumns.split(' ').filter((c) => c && c !== 'none').length;
  if (columns < 4) return;
  const cards = Array.from(grid.children).filter((c) => c.classList.contains('seg-card'));
  for (const n of SEASON_DECO_CARDS) {
    const card = cards[n - 1];
    if (!card || !seasonArtUrl(ev, 'deco-card-' + n)) continue;
    const deco = document.createElement('span');
    deco.className = 'card-deco';
    deco.dataset.deco = String(n);
    deco.setAttribute('aria-hidden', 'true');
    card.append(deco);
  }
}

// One step of an application; a failing step leaves the others to run.
function _seasonStep(name, fn) {
  try {
    fn();
  } catch (e) {
    console.warn('[season] ' + name + ' failed:', e);
  }
}

// Applies the running event, or the normal look; does nothing when nothing changed.
function applySeason() {
  const doc = _season.doc;
  const ev = resolveSeason(doc, new Date());
  const artOff = seasonArtOff();
  const signature = seasonFullSignature(doc, ev, artOff, seasonFxOff(), seasonIntensity());
  if (signature === _season.signature) return;
  _season.signature = signature;
  const slug = ev ? ev.slug : null;
  const slugChanged = slug !== _season.slug;
  _season.slug = slug;
  _season.event = ev;

  // With artwork off the skin is the normal one; the greeting and particles still follow.
  const skin = artOff ? null : ev;
  _seasonStep('variables', () => applySeasonCssVars(skin, doc));
  _seasonStep('colours', () => applySeasonColors(skin));
  _seasonStep('logo', () => applySeasonLogo(skin, doc));
  _seasonStep('record', applySeasonVinyl);
  _seasonStep('greeting', () => applySeasonMessage(ev, doc));
  _seasonStep('particles', () => {
    if (typeof seasonFx !== 'undefined' && seasonFx) seasonFx.configure(ev);
  });
  console.log('[season] ' + (ev ? 'active: ' + slug : 'none') + (ev && artOff ? ' (artwork off in settings)' : ''));

  if (typeof catalog === 'undefined' || !catalog) return;
  try {
    if (slugChanged) {
      renderSidebar();
      renderCards();
    } else {
      decorateCards();
    }
  } catch (_) { /* the lists keep their last drawing */ }
}

// ---- Loading -------------------------------------------------------------------------------

async function loadSeasonal() {
  // The time limit covers the body too: a host that stalls mid-answer is given up as well.
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(new Error('timed out')), SEASON_FETCH_TIMEOUT_MS);
  try {
    const res = await fetch(CONFIG.seasonalUrl, { cache: 'no-store', signal: abort.signal });
    if (!res.ok) throw new Error('HTTP ' + res.status);
    const doc = await res.json();
    if (!doc || typeof doc !== 'object' || !Array.isArray(doc.events)) throw new Error('Invalid seasonal settings');
    _season.doc = doc;
  } catch (e) {
    _season.doc = null;
    console.warn('[season] definitions unavailable, keeping the normal look:', e && e.message ? e.message : String(e));
  } finally {
    clearTimeout(timer);
  }
  applySeason();
}

// One poll: the document, and on the timer's polls the segment-card manifest with it (the
// start-up loads the manifest itself). Skipped while the previous poll is still out.
function _seasonPoll(withCards) {
  if (_season.polling) return null;
  _season.polling = true;
  const jobs = [loadSeasonal()];
  if (withCards && typeof loadSegmentCards === 'function') {
    jobs.push(Promise.resolve().then(() => loadSegmentCards()).catch(() => {}));
  }
  return Promise.all(jobs).catch(() => {}).finally(() => { _season.polling = false; });
}

function startSeasonalPolling() {
  if (_season.pollTimer) return;
  _season.pollTimer = setInterval(() => { _seasonPoll(true); }, SEASON_POLL_MS);
  _seasonPoll(false);
  window.addEventListener('resize', () => {
    clearTimeout(_season.rehangTimer);
    _season.rehangTimer = setTimeout(() => _seasonStep('stickers', decorateCards), SEASON_REHANG_MS);
  });
}

// At load: the Halloween gate's verdicts re-apply the season (the skin follows the gate).
function initSeasonalListeners() {
  window.addEventListener('halloween-launch-change', () => _seasonStep('apply', applySeason));
}
