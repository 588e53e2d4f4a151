/* Catalogue and segments: first load and periodic re-check of the catalogue, the segment card
 * manifest, the sidebar list, the card grid and the Now Playing backdrop. */
/* global _callOptional, _openPlaylist, _pendingTitleTrack:writable, _radioData, _sameTrack,
  _takeRecheckTicket, _visibleTracks, currentSegment:writable, currentTrack:writable, endPlayback,
  fetchTrackLevels, filteredTracks, loadCuratedPlaylists, musicLibrary, openPlaylistPage, playerMode,
  pushControlQueryState, qs, queue:writable, queueIndex:writable, RararodVisibility, renderQueue,
  showToast, showView, startLiveRadio, startSegment, staticHostUrl */
/* exported catalog, _catalogKey, _deferFirstRender, PALETTES, getPalette, getSegmentIcon,
  safeHexColor, safeRgbTriple, segCardFor, segCardArtUrl, segNpArtUrl, _dispatchWindowEvent,
  _catalogChangeKey, visibleSegments, _setLoadingOverlay, loadCatalog, _stopForAvailabilityChange,
  refreshVisibility, initVisibilityRefresh, loadSegmentCards, _makeImg, _paletteGlyph,
  _sidebarRow, _startLiveRadioFromUi, _startSegmentFromUi, renderSidebar, _playButton, _cardFoot,
  renderCards, segmentPlayableCount, _segCountText, refreshSegmentCounts, _showNpBackdropEntry, setNpBackgroundForTrack, setNpBackgroundForLive */
'use strict';

let catalog = null;
let _catalogKey = null;          // change key of the catalogue last accepted
let _catalogRefreshing = false;  // a re-check is running
let _deferFirstRender = false;   // start-up paints once after catalogue and manifest are in

const PALETTES = [
  { bg: '#0d2238', fg: '#3b9eff', icon: 'bars' },
  { bg: '#2d1400', fg: '#ff6e1f', icon: 'bolt' },
  { bg: '#1c0b35', fg: '#a855f7', icon: 'cloud' },
  { bg: '#2d0a0f', fg: '#f43f5e', icon: 'pulse' },
  { bg: '#2d1e00', fg: '#f59e0b', icon: 'hex' },
  { bg: '#00201a', fg: '#10b981', icon: 'chart' },
  { bg: '#0d1a2d', fg: '#60a5fa', icon: 'wave' },
];

// Palette glyphs: constant markup of our own, 16 by 16, drawn in the current text colour.
const ICON_SVG = {
  bars: '<svg viewBox="0 0 16 16" width="16" height="16" fill="currentColor" aria-hidden="true">' +
    '<rect x="1" y="6" width="2.6" height="9" rx="1.3"/><rect x="4.8" y="3" width="2.6" height="12" rx="1.3"/>' +
    '<rect x="8.6" y="5" width="2.6" height="10" rx="1.3"/><rect x="12.4" y="8" width="2.6" height="7" rx="1.3"/></svg>',
  bolt: '<svg viewBox="0 0 16 16" width="16" height="16" fill="currentColor" aria-hidden="true">' +
    '<path d="M9.5 1 3 9h4.2L6 15l7-8.5H8.7L9.5 1z"/></svg>',
  cloud: '<svg viewBox="0 0 16 16" width="16" height="16" fill="currentColor" aria-hidden="true">' +
    '<path d="M4.5 13h7.3a3.2 3.2 0 0 0 .4-6.4A4.3 4.3 0 0 0 4 7.2 2.9 2.9 0 0 0 4.5 13z"/></svg>',
  pulse: '<svg viewBox="0 0 16 16" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.6" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M1 8.5h3l1.8-4 2.6 8 2-5.5 1 1.5H15"/></svg>',
  hex: '<svg viewBox="0 0 16 16" width="16" height="16" fill="currentColor" aria-hidden="true">' +
    '<path d="M8 1.2 13.9 4.6v6.8L8 14.8 2.1 11.4V4.6z"/></svg>',
  chart: '<svg viewBox="0 0 16 16" width="16" height="16" fill="currentColor" aria-hidden="true">' +
    '<rect x="1" y="9" width="2.6" height="6" rx="1.3"/><rect x="4.8" y="5" width="2.6" height="10" rx="1.3"/>' +
    '<rect x="8.6" y="7" width="2.6" height="8" rx="1.3"/><rect x="12.4" y="3" width="2.6" height="12" rx="1.3"/></svg>',
  wave: '<svg viewBox="0 0 16 16" width="16" height="16" fill="none" stroke="currentColor" stroke-width="1.6" ' +
    'stroke-linecap="round" aria-hidden="true"><path d="M1 8c1.7-3.5 3.3-3.5 5 0s3.3 3.5 5 0 2.6-3 4-1"/></svg>',
};

// Built-in art for segments the service publishes no card for.
const SEGMENT_ICONS = (() => {
  const entry = (id, accent, glow) => ({ img: `icons/${id}.png`, glyph: `icons/${id}-glyph.png`, accent, glow });
  return {
    'neon-drift': entry('neon-drift', '#3b9eff', '59,158,255'),
    'lofi-lounge': entry('lofi-lounge', '#ff6e1f', '255,110,31'),
    'bass-garage': entry('bass-garage', '#a855f7', '168,85,247'),
    'cloud-nine': entry('cloud-nine', '#f43f5e', '244,63,94'),
    'pulse-room': entry('pulse-room', '#f59e0b', '245,158,11'),
    'golden-hour': entry('golden-hour', '#10b981', '16,185,129'),
    'deep-green': entry('deep-green', '#60a5fa', '96,165,250'),
    'after-dark': entry('after-dark', '#e879f9', '232,121,249'),
  };
})();

const LIVE_RADIO_ID = 'live-radio';
const LIVE_ACCENT = '#ff4a5e';
const LIVE_GLOW = '255,58,77';
const SEG_CARD_SIZE = 500;
const SEG_ICON_SIZE = 160;
const SEG_NP_SIZE = 256;
const SEG_MANIFEST_TIMEOUT_MS = 5000;  // a static host that never answers must not hold the first paint
const CATALOG_RECHECK_MS = 60000;

let _segCardsById = new Map();
let _segCardsByName = new Map();
let _segCardsVersion;            // undefined until the first manifest
let _segCardsLoaded = false;
let _npBgSlug = null;            // backdrop slug shown; null = none

function getPalette(index) {
  const n = PALETTES.length;
  const i = Number.isFinite(index) ? ((Math.trunc(index) % n) + n) % n : 0;
  return PALETTES[i];
}

function getSegmentIcon(id) {
  return Object.prototype.hasOwnProperty.call(SEGMENT_ICONS, id) ? SEGMENT_ICONS[id] : null;
}

// Manifest colours become CSS values: only "#rrggbb" and "r,g,b" (0..255 each) are accepted.
function safeHexColor(value) {
  return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value) ? value : null;
}

function safeRgbTriple(value) {
  if (typeof value !== 'string') return null;
  const m = /^\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})\s*$/.exec(value);
  if (!m) return null;
  const parts = m.slice(1).map(Number);
  return parts.every((v) => v <= 255) ? parts.join(',') : null;
}

function segCardFor(segment) {
  if (!segment) return null;
  return _segCardsById.get(segment.id) ||
    (typeof segment.name === 'string' ? _segCardsByName.get(segment.name.toLowerCase()) : null) || null;
}

function segCardArtUrl(entry, size = SEG_CARD_SIZE) {
  if (!entry || typeof entry.slug !== 'string' || !entry.slug) return '';
  const v = entry.v === undefined || entry.v === null || entry.v === '' ? '0' : String(entry.v);
  return staticHostUrl(`/track-art/placeholders/${encodeURIComponent(entry.slug)}-${size}.jpg?v=${encodeURIComponent(v)}`);
}

function segNpArtUrl(entry) {
  return staticHostUrl(`/track-art/np/${encodeURIComponent(entry.slug)}-${SEG_NP_SIZE}.jpg?v=${encodeURIComponent(String(entry.npv))}`);
}

function _dispatchWindowEvent(name) {
  try { window.dispatchEvent(new Event(name)); } catch (e) { console.warn('[VLQLibrary] event listener failed:', name, e); }
}

function _catalogChangeKey(cat) {
  return JSON.stringify([cat, RararodVisibility.includesSeasonal()]);
}

function visibleSegments() {
  if (!catalog || !Array.isArray(catalog.segments)) return [];
  const shown = catalog.segments.filter((s) => RararodVisibility.hasCard(s));
  const orderOf = (s) => {
    const e = segCardFor(s);
    return e && typeof e.order === 'number' && Number.isFinite(e.order) ? e.order : null;
  };
  const ranked = shown.map((s, i) => ({ s, i, o: orderOf(s) }));
  ranked.sort((a, b) => {
    if (a.o !== null && b.o !== null && a.o !== b.o) return a.o - b.o;
    if (a.o !== null && b.o === null) return -1;
    if (a.o === null && b.o !== null) return 1;
    return a.i - b.i;
  });
  const ordered = ranked.map((r) => r.s);
  return ordered.filter((s) => s.seasonActive).concat(ordered.filter((s) => !s.seasonActive));
}

function _setLoadingOverlay(loading, errorText) {
  const load = qs('#overlay-loading');
  const err = qs('#overlay-error');
  if (load) load.classList.toggle('hidden', !loading);
  if (err) {
    err.classList.toggle('hidden', errorText == null);
    const msg = qs('#error-msg');
    if (msg && errorText != null) msg.textContent = errorText;
  }
}

async function loadCatalog() {
  _setLoadingOverlay(true, null);
  const grid = qs('#segment-cards');
  if (grid) grid.replaceChildren();
  const list = qs('#segment-list');
  if (list) {
    const placeholder = document.createElement('div');
    placeholder.className = 'sidebar-placeholder';
    placeholder.textContent = 'Loading…';
    list.replaceChildren(placeholder);
  }
  try {
    const data = await musicLibrary.loadCatalog();
    if (!data || !Array.isArray(data.segments)) throw new Error('Invalid catalogue');
    catalog = data;
    _catalogKey = _catalogChangeKey(data);
    _dispatchWindowEvent('rararod-catalog-updated');
    _callOptional('reconcileSavedTracks', catalog);
    _callOptional('renderPlaylists');
    fetchTrackLevels();
    if (!_deferFirstRender) {
      renderSidebar();
      renderCards();
    }
    _callOptional('loadCuratedPlaylists');
    pushControlQueryState();
    _setLoadingOverlay(false, null);
  } catch (e) {
    console.error('[VLQLibrary] Catalog load failed:', e);
    const message = e && e.message ? e.message : String(e);
    _setLoadingOverlay(false, 'Cannot reach music server (' + message + ').');
  }
}

// Stops playback because tracks it relied on are no longer visible.
async function _stopForAvailabilityChange() {
  await endPlayback({ reason: 'availability_changed', clearQueue: true, dropSegment: true, title: 'Library updated' });
  showView('browse');
  showToast('Song availability changed. Choose a song to continue.');
}

async function refreshVisibility(preferenceOnly = false) {
  if (!catalog || _catalogRefreshing) return;
  _catalogRefreshing = true;
  try {
    let next = catalog;
    if (!preferenceOnly) {
      next = await musicLibrary.loadCatalog();
      if (!next || !Array.isArray(next.segments)) throw new Error('Invalid catalogue');
    }
    const key = _catalogChangeKey(next);
    if (key === _catalogKey) return;
    _catalogKey = key;
    catalog = next;
    _takeRecheckTicket();

    if (playerMode !== 'live') {
      const visible = _visibleTracks(queue);
      if (visible.length !== queue.length) {
        await _stopForAvailabilityChange();
      } else {
        queue = visible;
        const inRange = queueIndex >= 0 && queueIndex < visible.length;
        if (_pendingTitleTrack && inRange && _sameTrack(visible[queueIndex], _pendingTitleTrack)) {
          // Mid-crossfade the pointer already holds the incoming track while the outgoing one is
          // still shown: keep the pointer, and swap both for the new catalogue's objects.
          _pendingTitleTrack = visible[queueIndex];
          const before = queueIndex > 0 && _sameTrack(visible[queueIndex - 1], currentTrack)
            ? visible[queueIndex - 1] : visible.find((t) => _sameTrack(t, currentTrack));
          if (before) currentTrack = before;
        } else {
          const at = currentTrack ? visible.findIndex((t) => _sameTrack(t, currentTrack)) : -1;
          if (at >= 0) {
            // Keep the pointer on the playing occurrence when the track stands in the queue twice.
            const idx = inRange && _sameTrack(visible[queueIndex], currentTrack) ? queueIndex : at;
            queueIndex = idx;
            currentTrack = visible[idx];
          } else {
            queueIndex = -1;
          }
        }
      }
    }

    renderSidebar();
    renderCards();
    _callOptional('renderPlaylists');
    _callOptional('renderCurated');
    if (playerMode !== 'live') renderQueue();
    else _callOptional('fetchRadioNowPlaying');
    if (typeof _openPlaylist !== 'undefined' && _openPlaylist && typeof openPlaylistPage === 'function' &&
        !qs('#view-playlist')?.classList.contains('hidden')) {
      _callOptional('openPlaylistPage', _openPlaylist.name, _openPlaylist.tracks, _openPlaylist.options);
    }
    _callOptional('rerunSearch');
    _dispatchWindowEvent('rararod-catalog-updated');
    _callOptional('closeDotsMenu');
    _callOptional('closeReportIfTrackGone');
    pushControlQueryState();
    if (!preferenceOnly && typeof loadCuratedPlaylists === 'function') {
      try { await loadCuratedPlaylists(); } catch (_) { /* the curated lists keep their last view */ }
    }
  } catch (e) {
    // Offline or refused: the last checked view stays.
    console.warn('[VLQLibrary] catalogue re-check failed:', e && e.message ? e.message : e);
  } finally {
    _catalogRefreshing = false;
  }
}

function initVisibilityRefresh() {
  setInterval(() => { refreshVisibility(false); }, CATALOG_RECHECK_MS);
  window.addEventListener('online', () => { refreshVisibility(false); });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') refreshVisibility(false);
  });
  window.addEventListener('rararod-visibility-change', () => { refreshVisibility(true); });
}

async function loadSegmentCards() {
  try {
    const res = await fetch(staticHostUrl('/track-art/segments.json'), {
      cache: 'no-store',
      signal: AbortSignal.timeout(SEG_MANIFEST_TIMEOUT_MS),
    });
    if (!res.ok) return;
    const doc = await res.json();
    if (!doc || !Array.isArray(doc.segments)) return;
    const byId = new Map();
    const byName = new Map();
    for (const e of doc.segments) {
      if (!e || typeof e !== 'object') continue;
      if (typeof e.id === 'string' && e.id) byId.set(e.id, e);
      if (typeof e.name === 'string' && e.name) byName.set(e.name.toLowerCase(), e);
    }
    const changed = !_segCardsLoaded || doc.version !== _segCardsVersion;
    _segCardsById = byId;
    _segCardsByName = byName;
    _segCardsVersion = doc.version;
    _segCardsLoaded = true;
    if (!changed) return;
    if (catalog && !_deferFirstRender) {
      renderCards();
      renderSidebar();
    }
    _npBgSlug = undefined;
    if (playerMode === 'live') {
      setNpBackgroundForLive(typeof _radioData !== 'undefined' && _radioData ? _radioData.segment : null);
    } else if (currentTrack) {
      setNpBackgroundForTrack(currentTrack);
    }
  } catch (e) {
    // The built-in art carries on.
    console.warn('[VLQLibrary] segment cards unavailable:', e && e.message ? e.message : e);
  }
}

function _makeImg(src, className) {
  const img = document.createElement('img');
  img.className = className;
  img.alt = '';
  img.decoding = 'async';
  img.draggable = false;
  img.src = src;
  return img;
}

function _paletteGlyph(palette) {
  const span = document.createElement('span');
  span.className = 'seg-glyph';
  span.style.setProperty('background', palette.bg);
  span.style.setProperty('color', palette.fg);
  span.innerHTML = ICON_SVG[palette.icon];  // constant markup of our own
  return span;
}

function _sidebarRow(id, name, subline, onClick) {
  const li = document.createElement('div');
  li.className = 'seg-item';
  li.dataset.id = id;
  const icon = document.createElement('div');
  icon.className = 'seg-icon';
  const text = document.createElement('div');
  text.className = 'seg-text';
  const n = document.createElement('div');
  n.className = 'seg-name';
  n.textContent = name;
  const sub = document.createElement('div');
  sub.className = 'seg-sub';
  sub.textContent = subline;
  text.append(n, sub);
  li.append(icon, text);
  li.addEventListener('click', onClick);
  if (currentSegment && currentSegment.id === id) li.classList.add('active');
  if (playerMode === 'live' && id === LIVE_RADIO_ID) li.classList.add('active');
  return { li, icon };
}

function _startLiveRadioFromUi() {
  if (typeof startLiveRadio === 'function') {
    Promise.resolve(startLiveRadio()).catch((e) => console.warn('[live] start failed:', e));
  } else {
    showToast('Live Radio is not available in this build');
  }
}

function _startSegmentFromUi(segment) {
  startSegment(segment).catch((e) => console.warn('[VLQLibrary] segment start failed:', e));
}

// How many of a segment's tracks may play for this listener: the catalogue's tracks less those
// the filters (global, advanced, this segment's own) and Don't Play Again keep out. The catalogue's
// count where the filters are not in the page.
function segmentPlayableCount(seg) {
  if (typeof filteredTracks === 'function') {
    try {
      return filteredTracks(Array.isArray(seg.tracks) ? seg.tracks : [], seg).length;
    } catch (e) {
      console.warn('[VLQLibrary] segment count failed:', e);
    }
  }
  return Number(seg.trackCount) || 0;
}

function _segCountText(n) {
  return n + (n === 1 ? ' TRACK' : ' TRACKS');
}

// Writes every segment's playable count into its card and sidebar row (after a filter or Don't
// Play Again change; the draws write it too).
function refreshSegmentCounts() {
  const cat = catalog;
  if (!cat || !Array.isArray(cat.segments)) return;
  const byId = new Map(visibleSegments().map((seg) => [String(seg.id), seg]));
  const write = (selector, textSel) => {
    document.querySelectorAll(selector).forEach((el) => {
      const seg = byId.get(el.dataset.id);
      const label = seg ? el.querySelector(textSel) : null;
      if (label) label.textContent = _segCountText(segmentPlayableCount(seg));
    });
  };
  write('#segment-cards .seg-card[data-id]', '.seg-card-count');
  write('#segment-list .seg-item[data-id]', '.seg-sub');
}

function renderSidebar() {
  const list = qs('#segment-list');
  if (!list) return;
  const rows = [];

  const live = _sidebarRow(LIVE_RADIO_ID, 'Live Radio', 'ON AIR 24/7', _startLiveRadioFromUi);
  const liveEntry = _segCardsById.get(LIVE_RADIO_ID);
  if (liveEntry && segCardArtUrl(liveEntry, SEG_ICON_SIZE)) {
    live.icon.append(_makeImg(segCardArtUrl(liveEntry, SEG_ICON_SIZE), 'seg-icon-img'));
  } else {
    live.icon.append(_makeImg('icons/live-radio-glyph.png', 'seg-icon-img'));
  }
  live.icon.style.setProperty('--glow', LIVE_GLOW);
  rows.push(live.li);

  visibleSegments().forEach((seg, i) => {
    const row = _sidebarRow(seg.id, String(seg.name ?? ''), _segCountText(segmentPlayableCount(seg)), () => _startSegmentFromUi(seg));
    const entry = segCardFor(seg);
    const builtIn = getSegmentIcon(seg.id);
    if (entry && segCardArtUrl(entry, SEG_ICON_SIZE)) {
      row.icon.append(_makeImg(segCardArtUrl(entry, SEG_ICON_SIZE), 'seg-icon-img'));
      const glow = safeRgbTriple(entry.rgb);
      if (glow) row.icon.style.setProperty('--glow', glow);
    } else if (builtIn) {
      row.icon.append(_makeImg(builtIn.glyph || builtIn.img, 'seg-icon-img'));
      row.icon.style.setProperty('--glow', builtIn.glow);
    } else {
      row.icon.append(_paletteGlyph(getPalette(i)));
    }
    rows.push(row.li);
  });
  list.replaceChildren(...rows);
}

function _playButton(title, onClick) {
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.className = 'seg-play';
  btn.title = title;
  btn.setAttribute('aria-label', title);
  btn.innerHTML = '<svg viewBox="0 0 16 16" width="14" height="14" fill="currentColor" aria-hidden="true"><path d="M4 2.5v11l9-5.5z"/></svg>';
  btn.addEventListener('click', (ev) => { ev.stopPropagation(); onClick(); });
  return btn;
}

function _cardFoot(countText, playTitle, onPlay, live) {
  const foot = document.createElement('div');
  foot.className = 'seg-card-foot';
  const label = document.createElement('span');
  label.className = live ? 'seg-card-live-badge' : 'seg-card-count';
  if (live) {
    const dot = document.createElement('span');
    dot.className = 'live-dot';
    label.append(dot);
  }
  label.append(document.createTextNode(countText));
  foot.append(label, _playButton(playTitle, onPlay));
  return foot;
}

function renderCards() {
  const grid = qs('#segment-cards');
  if (!grid) return;

  // Custom Segment cards belong to the filter UI: keep them and their focus across the redraw.
  const customCards = Array.from(grid.querySelectorAll('.custom-seg-card, .seg-card-custom'));
  const focused = customCards.some((c) => c.contains(document.activeElement)) ? document.activeElement : null;
  customCards.forEach((c) => c.remove());
  grid.replaceChildren();

  const live = document.createElement('div');
  live.className = 'seg-card seg-card-live';
  live.dataset.id = LIVE_RADIO_ID;
  live.style.setProperty('--accent', LIVE_ACCENT);
  live.style.setProperty('--glow', LIVE_GLOW);
  const liveEntry = _segCardsById.get(LIVE_RADIO_ID);
  if (liveEntry && segCardArtUrl(liveEntry)) {
    live.classList.add('has-published-art');
    live.append(_makeImg(segCardArtUrl(liveEntry), 'seg-card-img'));
  } else {
    live.append(_makeImg('icons/live-radio.png', 'seg-card-img'));
    const cap = document.createElement('div');
    cap.className = 'seg-card-name';
    cap.textContent = 'Live Radio';
    live.append(cap);
  }
  live.append(_cardFoot('ON AIR', 'Listen live', _startLiveRadioFromUi, true));
  live.addEventListener('click', _startLiveRadioFromUi);
  grid.append(live);

  visibleSegments().forEach((seg, i) => {
    const name = String(seg.name ?? '');
    const entry = segCardFor(seg);
    const builtIn = getSegmentIcon(seg.id);
    const palette = getPalette(i);
    const card = document.createElement('div');
    card.className = 'seg-card';
    card.dataset.id = seg.id;
    const accent = safeHexColor(entry && entry.color) || (builtIn && builtIn.accent) || palette.fg;
    card.style.setProperty('--accent', accent);
    const glow = safeRgbTriple(entry && entry.rgb) || (builtIn && builtIn.glow) || null;
    if (glow) card.style.setProperty('--glow', glow);
    const published = entry ? segCardArtUrl(entry) : '';
    if (published) {
      card.classList.add('has-published-art');
      card.append(_makeImg(published, 'seg-card-img'));
    } else {
      if (builtIn) {
        card.append(_makeImg(builtIn.img, 'seg-card-img'));
      } else {
        const fb = document.createElement('div');
        fb.className = 'seg-card-fallback';
        fb.style.setProperty('background', palette.bg);
        fb.style.setProperty('color', palette.fg);
        fb.append(_paletteGlyph(palette));
        card.append(fb);
      }
      const cap = document.createElement('div');
      cap.className = 'seg-card-name';
      cap.textContent = name;
      card.append(cap);
    }
    card.append(_cardFoot(_segCountText(segmentPlayableCount(seg)), 'Play ' + name, () => _startSegmentFromUi(seg), false));
    card.addEventListener('click', () => _startSegmentFromUi(seg));
    grid.append(card);
  });

  if (customCards.length) {
    grid.append(...customCards);
    _callOptional('filterUpdateControls');
    if (focused && typeof focused.focus === 'function') focused.focus();
  } else {
    _callOptional('filterUpdateControls');
  }
  _callOptional('decorateCards');
  // The remote control offers the segments in card order, which the cards manifest can change.
  pushControlQueryState();
}

function _showNpBackdropEntry(entry) {
  const el = qs('#np-bg');
  const slug = entry && typeof entry.slug === 'string' && entry.slug && entry.npv !== undefined && entry.npv !== null
    ? entry.slug : null;
  if (slug === _npBgSlug) return;
  _npBgSlug = slug;
  if (!el) return;
  _callOptional('showNpBackdrop', el, slug ? segNpArtUrl(entry) : '');
}

function setNpBackgroundForTrack(track) {
  if (!_segCardsLoaded) return;
  const file = track && typeof track.file === 'string' ? track.file : '';
  const slash = file.indexOf('/');
  const segName = slash > 0 ? file.slice(0, slash) : '';
  let entry = segName ? _segCardsByName.get(segName.toLowerCase()) : null;
  if (!entry && currentSegment) entry = _segCardsById.get(currentSegment.id) || null;
  _showNpBackdropEntry(entry || null);
}

function setNpBackgroundForLive(segmentName) {
  if (!_segCardsLoaded) return;
  let entry = typeof segmentName === 'string' && segmentName ? _segCardsByName.get(segmentName.toLowerCase()) : null;
  if (!entry || entry.npv === undefined || entry.npv === null) entry = _segCardsById.get(LIVE_RADIO_ID) || null;
  _showNpBackdropEntry(entry);
}
