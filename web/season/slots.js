/* The seasonal slot table: every place of the window that a seasonal skin can paint, with its box
 * size, the picture size to export for it, where it sits and in which views it shows. Loaded in
 * the head, so the `--slot-<id>-w` / `-h` variables exist before the style sheets after it are
 * applied. The service's design preview reads the same table.
 *
 * Publishes `VLQSeasonSlots` (`window.VLQSeasonSlots`; `module.exports` under node). */
/* global module */
/* exported VLQSeasonSlots */
// A `var` on purpose: the table is a window property, which the preview looks up by name.
var VLQSeasonSlots = (function (root) {
  'use strict';

  const BOTH = Object.freeze(['browse', 'nowplaying']);
  const BROWSE = Object.freeze(['browse']);
  const NOW = Object.freeze(['nowplaying']);

  // id, selector, size (CSS px or null), exportSize (px), anchor, views, authoring note.
  const ROWS = [
    ['play', '.play-btn', [50, 50], [256, 256], 'center', BOTH, 'Play symbol, centred on the play button; keep it inside a circle.'],
    ['pause', '.play-btn', [50, 50], [256, 256], 'center', BOTH, 'Pause symbol, centred on the play button; keep it inside a circle.'],
    ['next', '#btn-next', [36, 36], [256, 256], 'center', BOTH, 'Skip forward, centred on the button.'],
    ['prev', '#btn-prev', [36, 36], [256, 256], 'center', BOTH, 'Skip back, centred on the button.'],
    ['like', '#action-heart', [38, 38], [256, 256], 'center', NOW, 'Heart before a like, centred on the heart button.'],
    ['liked', '#action-heart', [38, 38], [256, 256], 'center', NOW, 'Heart of a liked track, centred on the heart button.'],
    ['vinyl-label', '#vinyl-canvas', null, [1024, 1024], 'center', NOW, 'The whole record of the visualiser; transparent outside the disc.'],
    ['logo', '#tb-logo-img', null, [1024, 176], 'left', BOTH, 'Title-bar wordmark, shown 30 px high and at most 280 px wide.'],
    ['playerbar', '.player-bar', null, [2560, 206], 'bottom', BOTH, 'The whole 90 px player bar; controls stay on top of it.'],
    ['playerbar-left', '.playerbar-left-art', [150, 36], [1500, 300], 'bottom-left', BOTH, 'Bottom left inside the window border, under the account area.'],
    ['playerbar-right', '.playerbar-right-art', [150, 36], [1500, 360], 'bottom-right', BOTH, 'Bottom right inside the window border, under the volume.'],
    ['deco-titlebar', '.tb-season-deco', null, [1440, 108], 'right', BOTH, 'Strip in the 40 px title bar, right edge before the party button.'],
    ['deco-sidebar', '.sidebar-deco', [76, 24], [1520, 480], 'top-left', BOTH, 'Left wall above the SEGMENTS heading.'],
    ['deco-browse', '.browse-deco', [90, 90], [256, 256], 'top-right', BROWSE, 'Top-right corner of Browse; the header keeps 72 px clear.'],
    ['deco-card-3', '.card-deco[data-deco="3"]', [64, 64], [256, 256], 'top-right', BROWSE, 'Hangs 22 px above and 7 px right of card 3.'],
    ['deco-card-4', '.card-deco[data-deco="4"]', [64, 64], [256, 256], 'top-right', BROWSE, 'Hangs 22 px above and 7 px right of card 4.'],
    ['deco-nowplaying', '.np-deco', [120, 120], [256, 256], 'top-right', NOW, 'Top-right corner of Now Playing.'],
    ['particle-1', '#season-fx', null, [128, 128], 'center', BOTH, 'Falling particle sprite over the main window.'],
    ['particle-2', '#season-fx', null, [128, 128], 'center', BOTH, 'Falling particle sprite over the main window.'],
    ['particle-3', '#season-fx', null, [128, 128], 'center', BOTH, 'Falling particle sprite over the main window.'],
  ];

  const slots = Object.freeze(ROWS.map(([id, selector, size, exportSize, anchor, views, safe]) => Object.freeze({
    id, selector, size: size ? Object.freeze(size) : null, exportSize: Object.freeze(exportSize), anchor, views, safe,
    fit: 'contain', compact: 'hidden',
  })));

  const table = Object.freeze({
    version: 2,
    slots,
    normal: Object.freeze([1120, 720]),
    small: Object.freeze([860, 580]),
    compact: Object.freeze([480, 64]),
  });

  const docEl = root && root.document && root.document.documentElement;
  if (docEl && docEl.style) {
    for (const s of slots) {
      if (!s.size) continue;
      docEl.style.setProperty(`--slot-${s.id}-w`, `${s.size[0]}px`);
      docEl.style.setProperty(`--slot-${s.id}-h`, `${s.size[1]}px`);
    }
  }
  if (typeof module === 'object' && module && module.exports) module.exports = table;
  return table;
})(typeof window !== 'undefined' ? window : globalThis);
