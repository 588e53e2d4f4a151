/* Catalogue visibility: which segments and tracks the listener may see, search and play.
 *
 * `project` turns the service's catalogue document into the page's catalogue: hidden and
 * unreleased seasonal tracks are removed, season flags are normalised, empty segments are
 * dropped. Without `visibilityVersion` 1 (an older service) every seasonal track is withheld,
 * so the rule fails closed.
 *
 * The include-seasonal switch lives in page storage under `vlq_include_seasonal_v1`.
 */
/* global HalloweenLaunch, module */
/* exported RararodVisibility */
(function (root) {
  'use strict';

  const STORAGE_KEY = 'vlq_include_seasonal_v1';
  const CHANGE_EVENT = 'rararod-visibility-change';
  // A track's duration outside (0, 24 h] is not one: it is treated as unknown (0), so that
  // nothing waits for, schedules by or draws a time that never comes.
  const MAX_DURATION_S = 24 * 3600;
  // Titles, artists, genres and segment names longer than this are cut for display.
  const MAX_TEXT_CHARS = 300;

  function saneDuration(v) {
    const n = Number(v);
    return Number.isFinite(n) && n > 0 && n <= MAX_DURATION_S ? n : 0;
  }

  // The text cut to its first MAX_TEXT_CHARS characters (whole code points), with an ellipsis.
  function displayText(v) {
    if (typeof v !== 'string' || v.length <= MAX_TEXT_CHARS) return v;
    const chars = Array.from(v);
    return chars.length <= MAX_TEXT_CHARS ? v : chars.slice(0, MAX_TEXT_CHARS - 1).join('') + '\u2026';
  }

  function readSwitch() {
    try {
      return root.localStorage && root.localStorage.getItem(STORAGE_KEY) === 'true';
    } catch (_) {
      return false;
    }
  }

  let includeSeasonal = readSwitch();

  function segmentSeason(segment) {
    if (segment && segment.season) return segment.season;
    if (segment && segment.id === 'halloween') return 'halloween';
    return null;
  }

  function project(doc) {
    if (!doc || !Array.isArray(doc.segments)) throw new Error('Invalid catalogue');
    const authoritative = doc.visibilityVersion === 1;
    const segments = [];
    for (const seg of doc.segments) {
      if (!seg || typeof seg !== 'object') continue;
      const season = segmentSeason(seg);
      const tracks = [];
      for (const t of Array.isArray(seg.tracks) ? seg.tracks : []) {
        if (!t || typeof t !== 'object' || t.rararodHidden) continue;
        const seasonal = !!t.seasonal || !!season;
        if (seasonal && !(authoritative && t.seasonalReleased === true)) continue;
        const shown = {};
        for (const k of ['title', 'artist', 'genre']) if (k in t) shown[k] = displayText(t[k]);
        if ('duration' in t) shown.duration = saneDuration(t.duration);
        tracks.push(Object.assign({}, t, shown, {
          seasonal,
          season: t.season || season || null,
          seasonActive: authoritative && t.seasonActive === true,
        }));
      }
      if (!tracks.length) continue;
      segments.push(Object.assign({}, seg, 'name' in seg ? { name: displayText(seg.name) } : {}, {
        season,
        seasonActive: authoritative && seg.seasonActive === true,
        tracks,
        trackCount: tracks.length,
      }));
    }
    return Object.assign({}, doc, { segments });
  }

  function includesSeasonal() {
    return includeSeasonal;
  }

  function setIncludeSeasonal(on) {
    includeSeasonal = on === true;
    try {
      root.localStorage.setItem(STORAGE_KEY, includeSeasonal ? 'true' : 'false');
    } catch (_) { /* storage full or blocked: the switch still holds for this run */ }
    try {
      if (typeof root.dispatchEvent === 'function' && typeof root.Event === 'function') {
        root.dispatchEvent(new root.Event(CHANGE_EVENT));
      }
    } catch (_) { /* a listener's failure must not undo the switch */ }
  }

  function searchable(track) {
    return !!track && (!track.seasonal || includeSeasonal);
  }

  function available(track) {
    return !!track && (!track.seasonal || track.seasonActive === true || includeSeasonal);
  }

  function halloweenActive() {
    try {
      const gate = root.HalloweenLaunch || (typeof HalloweenLaunch !== 'undefined' ? HalloweenLaunch : null);
      return !!(gate && typeof gate.isActive === 'function' && gate.isActive());
    } catch (_) {
      return false;
    }
  }

  function hasCard(segment) {
    if (!segment || !Array.isArray(segment.tracks) || !segment.tracks.length) return false;
    const season = segmentSeason(segment);
    if (season === 'halloween' && !halloweenActive()) return false;
    if (season) return segment.seasonActive === true || includeSeasonal;
    return !segment.hidden;
  }

  function newTrack(segment, track) {
    return !!segment && !!track && !segment.hidden && !segmentSeason(segment) &&
      !track.seasonal && !track.rararodHidden;
  }

  const api = Object.freeze({
    project, includesSeasonal, setIncludeSeasonal, searchable, available, hasCard, newTrack,
    saneDuration, displayText, MAX_DURATION_S, MAX_TEXT_CHARS,
  });

  if (typeof module === 'object' && module && module.exports) {
    module.exports = api;
  } else {
    root.RararodVisibility = api;
  }
})(typeof window !== 'undefined' ? window : globalThis);
