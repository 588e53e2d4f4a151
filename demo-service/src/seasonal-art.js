'use strict';
// The demo's seasonal pictures: one PNG for every slot of the page's slot table, at the slot's
// export size, drawn with ImageMagick as a winter set (ice-blue buttons, snow banks, icicles, a
// wordmark, snowflake sprites). Only the argument lists are made here; the generator runs them.
const path = require('node:path');
const SLOTS = require('../../web/season/slots.js');

const ICE = '#9bd7ff';
const DEEP = '#1d3b78';
const SNOW = 'rgba(255,255,255,0.92)';

const f = (n) => String(Math.round(n * 10) / 10);

// A six-pointed star around (cx, cy) as an ImageMagick polygon.
function star(cx, cy, r) {
  const pts = [];
  for (let i = 0; i < 12; i++) {
    const a = -Math.PI / 2 + (i * Math.PI) / 6;
    const rr = i % 2 ? r * 0.42 : r;
    pts.push(`${f(cx + Math.cos(a) * rr)},${f(cy + Math.sin(a) * rr)}`);
  }
  return `polygon ${pts.join(' ')}`;
}

// A heart filling a box of `s` around (cx, cy): two discs and a point.
function heart(cx, cy, s) {
  const r = s * 0.27;
  return [
    `circle ${f(cx - r)},${f(cy - r * 0.4)} ${f(cx - r)},${f(cy - r * 1.4)}`,
    `circle ${f(cx + r)},${f(cy - r * 0.4)} ${f(cx + r)},${f(cy - r * 1.4)}`,
    `polygon ${f(cx - 2 * r)},${f(cy - r * 0.1)} ${f(cx + 2 * r)},${f(cy - r * 0.1)} ${f(cx)},${f(cy + s * 0.42)}`,
  ];
}

// Draw operations of one slot on a transparent w × h canvas: [[fill, draw], …] or a function of
// the canvas that gives full argument lists (for text and gradients).
function shapes(id, w, h) {
  const cx = w / 2;
  const cy = h / 2;
  const disc = (fill) => [fill, `circle ${f(cx)},${f(cy)} ${f(cx)},${f(h * 0.04)}`];
  switch (id) {
    case 'play': return [disc(ICE), ['white', `polygon ${f(w * 0.4)},${f(h * 0.28)} ${f(w * 0.74)},${f(cy)} ${f(w * 0.4)},${f(h * 0.72)}`]];
    case 'pause': return [disc(ICE), ['white', `rectangle ${f(w * 0.34)},${f(h * 0.28)} ${f(w * 0.45)},${f(h * 0.72)}`],
      ['white', `rectangle ${f(w * 0.55)},${f(h * 0.28)} ${f(w * 0.66)},${f(h * 0.72)}`]];
    case 'next': return [disc(DEEP), [ICE, `polygon ${f(w * 0.3)},${f(h * 0.3)} ${f(w * 0.62)},${f(cy)} ${f(w * 0.3)},${f(h * 0.7)}`],
      [ICE, `rectangle ${f(w * 0.64)},${f(h * 0.3)} ${f(w * 0.72)},${f(h * 0.7)}`]];
    case 'prev': return [disc(DEEP), [ICE, `polygon ${f(w * 0.7)},${f(h * 0.3)} ${f(w * 0.38)},${f(cy)} ${f(w * 0.7)},${f(h * 0.7)}`],
      [ICE, `rectangle ${f(w * 0.28)},${f(h * 0.3)} ${f(w * 0.36)},${f(h * 0.7)}`]];
    case 'like': return [disc(DEEP), ...heart(cx, cy, w * 0.6).map((d) => [ICE, d])];
    case 'liked': return [disc(ICE), ...heart(cx, cy, w * 0.6).map((d) => ['#ff4477', d])];
    case 'vinyl-label': return [
      ['#0b0b14', `circle ${f(cx)},${f(cy)} ${f(cx)},${f(h * 0.02)}`],
      ['#161628', `circle ${f(cx)},${f(cy)} ${f(cx)},${f(h * 0.12)}`],
      ['#0b0b14', `circle ${f(cx)},${f(cy)} ${f(cx)},${f(h * 0.2)}`],
      [ICE, `circle ${f(cx)},${f(cy)} ${f(cx)},${f(h * 0.33)}`],
      ['white', star(cx, cy, h * 0.13)],
      ['#0b0b14', `circle ${f(cx)},${f(cy)} ${f(cx)},${f(cy - h * 0.015)}`],
    ];
    case 'playerbar-left':
    case 'playerbar-right': return [[SNOW, `ellipse ${f(cx)},${f(h)} ${f(w * 0.52)},${f(h * 0.55)} 180,360`],
      [ICE, star(id === 'playerbar-left' ? w * 0.2 : w * 0.8, h * 0.3, h * 0.18)]];
    case 'deco-titlebar': return Array.from({ length: 9 }, (_, i) => [i % 2 ? ICE : SNOW, star(w * (0.06 + i * 0.11), cy, h * (i % 2 ? 0.28 : 0.4))]);
    case 'deco-sidebar': return [[SNOW, `rectangle 0,0 ${f(w)},${f(h * 0.18)}`],
      ...Array.from({ length: 8 }, (_, i) => [ICE, `polygon ${f(w * (0.04 + i * 0.12))},${f(h * 0.16)} ${f(w * (0.12 + i * 0.12))},${f(h * 0.16)} ${f(w * (0.08 + i * 0.12))},${f(h * (0.55 + (i % 3) * 0.15))}`])];
    case 'deco-card-4': return [[SNOW, `circle ${f(cx)},${f(h * 0.7)} ${f(cx)},${f(h * 0.45)}`],
      [SNOW, `circle ${f(cx)},${f(h * 0.33)} ${f(cx)},${f(h * 0.16)}`], ['#ff7a00', `polygon ${f(cx)},${f(h * 0.32)} ${f(cx + w * 0.16)},${f(h * 0.35)} ${f(cx)},${f(h * 0.37)}`]];
    case 'particle-1': return [['white', star(cx, cy, w * 0.46)]];
    case 'particle-2': return [[SNOW, `circle ${f(cx)},${f(cy)} ${f(cx)},${f(h * 0.1)}`]];
    case 'particle-3': return [[ICE, `polygon ${f(cx)},${f(h * 0.05)} ${f(w * 0.78)},${f(cy)} ${f(cx)},${f(h * 0.95)} ${f(w * 0.22)},${f(cy)}`]];
    default: return [[ICE, star(cx, cy, Math.min(w, h) * 0.46)], ['white', star(cx, cy, Math.min(w, h) * 0.2)]];
  }
}

// ImageMagick's arguments for one slot's picture written to `file`.
function slotPictureArgs(slot, file) {
  const [w, h] = slot.exportSize;
  const args = ['-define', 'png:exclude-chunks=date,time', '-size', `${w}x${h}`];
  if (slot.id === 'playerbar') {
    args.push('gradient:rgba(155,215,255,0)-rgba(155,215,255,0.45)');
    for (let i = 0; i < 7; i++) args.push('-fill', SNOW, '-draw', `ellipse ${f(w * (0.07 + i * 0.145))},${f(h)} ${f(w * 0.09)},${f(h * (0.3 + (i % 3) * 0.08))} 180,360`);
  } else if (slot.id === 'logo') {
    args.push('xc:none', '-font', 'DejaVu-Sans-Bold', '-pointsize', String(Math.round(h * 0.42)), '-gravity', 'west',
      '-fill', ICE, '-stroke', DEEP, '-strokewidth', '3', '-annotate', '+12+0', 'VELQUIST  WINTER');
  } else {
    args.push('xc:none');
    for (const [fill, draw] of shapes(slot.id, w, h)) args.push('-fill', fill, '-draw', draw);
  }
  args.push(`PNG32:${file}`);
  return args;
}

// Every slot's picture as [file, args], the file under `dir` named after the slot.
function seasonalPictures(dir) {
  return SLOTS.slots.map((slot) => {
    const file = path.join(dir, `${slot.id}.png`);
    return [file, slotPictureArgs(slot, file)];
  });
}

module.exports = { seasonalPictures, slotPictureArgs, SLOTS };
