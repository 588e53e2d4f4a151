/* The Now Playing card's blurred backdrop, blurred once per picture and size.
 *
 * The card shows its segment's picture behind everything, covering a box 60 px larger than the
 * card all round, blurred (9 px) and a little more saturated (1.2). As a CSS filter the engine
 * blurred it again on every repaint of any part of the card, that is every frame of the
 * visualiser; here the picture is drawn once at the box's size into a canvas, blurred and
 * saturated there, and shown as a still picture. A new size (the window resized) draws it again.
 * A picture the page may not read (its host allows no cross-origin reading) is shown as before,
 * filtered by CSS (the `filtered` class).
 *
 * Publishes showNpBackdrop (used by player/catalogue.js) and the pure pieces the tests load alone. */
/* exported NP_BACKDROP_BLUR_PX, NP_BACKDROP_SATURATE, npBoxBlur, npSaturate, npCoverRect, showNpBackdrop,
   _npBackdrop, _npBackdropDraw, _npBackdropState, _npBackdropFiltered, _npBackdropShow */
'use strict';

const NP_BACKDROP_BLUR_PX = 9;
const NP_BACKDROP_SATURATE = 1.2;
// The blur is computed at half the box's size (its detail is gone anyway) and shown scaled up.
const NP_BACKDROP_SCALE = 0.5;
const NP_BACKDROP_RESIZE_MS = 150;

// Three box blurs, across then down, approximate a Gaussian of deviation sigma (in pixels of
// `data`, RGBA rows of width w): each box is 2r+1 wide with 3·((2r+1)² − 1)/12 ≈ σ². Edges repeat.
function npBoxBlur(data, w, h, sigma) {
  const r = Math.max(1, Math.round((Math.sqrt(4 * sigma * sigma + 1) - 1) / 2));
  const tmp = new Float32Array(Math.max(w, h) * 4);
  const pass = (count, length, index) => {
    for (let line = 0; line < count; line++) {
      for (let k = 0; k < length; k++) {
        const o = index(line, k);
        tmp[k * 4] = data[o]; tmp[k * 4 + 1] = data[o + 1]; tmp[k * 4 + 2] = data[o + 2]; tmp[k * 4 + 3] = data[o + 3];
      }
      const at = (k) => Math.min(length - 1, Math.max(0, k)) * 4;
      const sum = [0, 0, 0, 0];
      for (let k = -r; k <= r; k++) for (let c = 0; c < 4; c++) sum[c] += tmp[at(k) + c];
      const n = 2 * r + 1;
      for (let k = 0; k < length; k++) {
        const o = index(line, k);
        for (let c = 0; c < 4; c++) {
          data[o + c] = sum[c] / n;
          sum[c] += tmp[at(k + r + 1) + c] - tmp[at(k - r) + c];
        }
      }
    }
  };
  for (let i = 0; i < 3; i++) {
    pass(h, w, (y, x) => (y * w + x) * 4);
    pass(w, h, (x, y) => (y * w + x) * 4);
  }
  return data;
}

// CSS saturate(s) on RGBA data (sRGB, as CSS filter functions work).
function npSaturate(data, s) {
  const m = [
    0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s,
    0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s,
    0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s,
  ];
  for (let o = 0; o < data.length; o += 4) {
    const r = data[o];
    const g = data[o + 1];
    const b = data[o + 2];
    data[o] = m[0] * r + m[1] * g + m[2] * b;
    data[o + 1] = m[3] * r + m[4] * g + m[5] * b;
    data[o + 2] = m[6] * r + m[7] * g + m[8] * b;
  }
  return data;
}

// Where a picture of iw × ih lands in a w × h box with `background-size: cover`, centred.
function npCoverRect(iw, ih, w, h) {
  const scale = Math.max(w / iw, h / ih);
  const dw = iw * scale;
  const dh = ih * scale;
  return { x: (w - dw) / 2, y: (h - dh) / 2, w: dw, h: dh };
}

let _npBackdrop = null;

// Draws the loaded picture blurred into the backdrop's canvas at the box's present size: true when
// drawn, false while the box has no size (a hidden view), null when the picture cannot be read.
function _npBackdropDraw(b) {
  const img = b.img;
  const box = b.el.getBoundingClientRect();
  if (!img || !img.naturalWidth || !box.width || !box.height) return false;
  const w = Math.max(1, Math.round(box.width * NP_BACKDROP_SCALE));
  const h = Math.max(1, Math.round(box.height * NP_BACKDROP_SCALE));
  if (b.drawn === img && b.w === w && b.h === h) return true;
  const canvas = b.canvas;
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext('2d');
  const at = npCoverRect(img.naturalWidth, img.naturalHeight, w, h);
  ctx.clearRect(0, 0, w, h);
  ctx.drawImage(img, at.x, at.y, at.w, at.h);
  let pixels;
  try {
    pixels = ctx.getImageData(0, 0, w, h);
  } catch (_) {
    return null;
  }
  npBoxBlur(pixels.data, w, h, NP_BACKDROP_BLUR_PX * NP_BACKDROP_SCALE);
  npSaturate(pixels.data, NP_BACKDROP_SATURATE);
  ctx.putImageData(pixels, 0, 0);
  b.drawn = img;
  b.w = w;
  b.h = h;
  return true;
}

function _npBackdropState(el) {
  if (_npBackdrop && _npBackdrop.el === el) return _npBackdrop;
  const canvas = document.createElement('canvas');
  canvas.className = 'np-bg-picture';
  el.replaceChildren(canvas);
  const b = { el, canvas, img: null, url: '', drawn: null, w: 0, h: 0, timer: 0, observer: null };
  if (typeof ResizeObserver === 'function') {
    // A picture that came while the view was hidden is drawn as soon as the box has a size; a
    // resized box is drawn again once the resizing rests.
    b.observer = new ResizeObserver(() => {
      clearTimeout(b.timer);
      if (b.img && b.drawn !== b.img) _npBackdropShow(b);
      else b.timer = setTimeout(() => { if (b.img) _npBackdropDraw(b); }, NP_BACKDROP_RESIZE_MS);
    });
    b.observer.observe(el);
  }
  _npBackdrop = b;
  return b;
}

// The picture as CSS draws it, blurred by the engine on every repaint.
function _npBackdropFiltered(b, url) {
  b.img = null;
  b.el.classList.add('filtered');
  b.el.style.setProperty('background-image', `url("${url}")`);
  b.el.classList.add('on');
}

function _npBackdropShow(b) {
  const done = _npBackdropDraw(b);
  if (done === null) {
    _npBackdropFiltered(b, b.url);
  } else if (done) {
    b.el.classList.remove('filtered');
    b.el.style.removeProperty('background-image');
    b.el.classList.add('on');
  }
}

// Shows `url` blurred in the backdrop element `el`, or nothing for an empty url. The element fades
// in (its `on` class) once the blurred picture is ready; a new picture replaces the old one then.
function showNpBackdrop(el, url) {
  if (!el) return;
  const b = _npBackdropState(el);
  if (!url) {
    b.url = '';
    b.img = null;
    el.classList.remove('on', 'filtered');
    el.style.removeProperty('background-image');
    return;
  }
  if (url === b.url) return;
  b.url = url;
  const img = new Image();
  img.crossOrigin = 'anonymous';
  img.onload = () => {
    if (b.url !== url) return;
    b.img = img;
    _npBackdropShow(b);
  };
  // Refused for reading (no cross-origin answer) or not there: CSS tries it the old way.
  img.onerror = () => { if (b.url === url) _npBackdropFiltered(b, url); };
  img.src = url;
}
