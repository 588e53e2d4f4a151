/* Seasonal particles and the like burst. A running event may rain its particle pictures (or soft
 * snow without pictures) over the window on one canvas, and liking a track throws a short shower
 * of pieces from the heart button. Both follow the listener's falling-effects switch and intensity,
 * and neither moves while the window is not seen or the compact bar shows: the frame loop stops
 * then, and a burst under way is cancelled.
 *
 * The settings rules and the particle step take their inputs as arguments for node tests. */
/* global PageMotion, seasonArtUrl, seasonCssUrl, seasonEvent, seasonFxOff, seasonIntensity */
/* exported FX_MAX_PARTICLES, FX_MAX_STEP_S, FX_MAX_COVER, FX_WINDOW_AREA, FX_SPIN, FX_SWAY, FX_DIRECTIONS, FX_SPRITE_SLOTS,
  FX_HEART_PICTURE, BURST_EASING, _fx, _fxOwn, seasonFx, seasonFxSettings, seasonFxParticle, seasonFxStep,
  seasonFxSprites, burstIfLiked, likeBurst, likeBurstPlan, _fxShown, _fxCanvas, _fxSize, _fxStop,
  _fxSchedule, _fxFrame, _fxDraw, _fxSnowSprite, _fxWatch, _fxCancelBursts, _fxHeld, _fxNext, _fxHalt */
'use strict';

const FX_MAX_PARTICLES = 400;
const FX_MAX_STEP_S = 0.1;
// The particles together cover at most this share of the window (their discs' expected area),
// so that no configuration hides the page: large particles come in smaller numbers.
const FX_MAX_COVER = 0.25;
const FX_WINDOW_AREA = 1120 * 720;  // the normal window, when the real one is not known
const FX_SPIN = { none: 0, slow: 0.6, fast: 2.4 };
const FX_SWAY = { none: 0, gentle: 14, heavy: 42 };
const FX_DIRECTIONS = ['down', 'up', 'left', 'right'];
const FX_SPRITE_SLOTS = ['particle-1', 'particle-2', 'particle-3'];
const FX_HEART_PICTURE = 'data:image/svg+xml,' + encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><path fill="#ff4477" ' +
  'd="M8 14.2S1.5 10.2 1.5 5.8A3.2 3.2 0 0 1 8 4.1a3.2 3.2 0 0 1 6.5 1.7c0 4.4-6.5 8.4-6.5 8.4z"/></svg>');
const BURST_EASING = 'cubic-bezier(.2,.7,.3,1)';
// Without a GPU every change of the particle canvas is a rendering pass of the whole window: the
// particles then move on the page's held clock, twelve steps a second on the twelfths of the
// document's timeline, in the same frames as the held CSS decorations.
const FX_HELD_STEP_MS = 1000 / 12;

const _fx = {
  settings: null,     // normalised settings of the running effect, or null
  particles: [],
  sprites: [],        // [{ img, ready, failed }]
  canvas: null,
  ctx: null,
  snow: null,         // a pre-drawn snow disc
  raf: 0,
  timer: 0,           // the wait for the next held step (software rendering)
  lastT: 0,
  cssW: 0,
  cssH: 0,
  watching: false,
  bursts: new Map(),  // burst animations under way -> their clean-up
};

const _fxOwn = (obj, key) => !!obj && Object.prototype.hasOwnProperty.call(obj, key);

// The event's `fx` member, normalised and clamped; null when it asks for no particles. `area` is
// the window's area in CSS px² (the count is bounded by FX_MAX_COVER of it).
function seasonFxSettings(fx, intensity = 1, area = FX_WINDOW_AREA) {
  if (!fx || typeof fx !== 'object' || fx.enabled === false) return null;
  const num = (key, def, lo, hi) => {
    const n = Number(fx[key]);
    return Number.isFinite(n) ? Math.min(hi, Math.max(lo, n)) : def;
  };
  const amount = num('amount', 120, 0, FX_MAX_PARTICLES);
  const scale = Number.isFinite(intensity) && intensity > 0 ? intensity : 1;
  const sizeMin = num('sizeMin', 2, 1, 200);
  const sizeMax = num('sizeMax', 6, 1, 200);
  // A radius drawn evenly between the two sizes has a mean square of (a² + ab + b²) / 3.
  const disc = Math.PI * (sizeMin * sizeMin + sizeMin * sizeMax + sizeMax * sizeMax) / 3;
  const room = Number.isFinite(area) && area > 0 ? area : FX_WINDOW_AREA;
  const covered = Math.floor(FX_MAX_COVER * room / disc);
  const count = Math.min(FX_MAX_PARTICLES, covered, Math.max(0, Math.round(amount * scale)));
  if (!(count > 0)) return null;
  return {
    dir: FX_DIRECTIONS.includes(fx.direction) ? fx.direction : 'down',
    speedMin: num('speedMin', 18, 1, 600),
    speedMax: num('speedMax', 55, 1, 600),
    sizeMin,
    sizeMax,
    count,
    spin: _fxOwn(FX_SPIN, fx.spin) ? FX_SPIN[fx.spin] : 0,
    sway: _fxOwn(FX_SWAY, fx.sway) ? FX_SWAY[fx.sway] : FX_SWAY.gentle,
    opacityMin: num('opacityMin', 0.35, 0, 1),
    opacityMax: num('opacityMax', 0.95, 0, 1),
    flicker: fx.flicker === true,
  };
}

// A particle anywhere in a w × h window; `sprites` is the number of pictures.
function seasonFxParticle(s, w, h, sprites, rand = Math.random) {
  const between = (a, b) => a + rand() * (b - a);
  return {
    size: between(s.sizeMin, s.sizeMax),
    speed: between(s.speedMin, s.speedMax),
    alpha: between(s.opacityMin, s.opacityMax),
    angle: rand() * Math.PI * 2,
    spin: s.spin * between(0.5, 1.5) * (rand() < 0.5 ? -1 : 1),
    phase: rand() * Math.PI * 2,
    sprite: sprites > 0 ? Math.floor(rand() * sprites) : -1,
    x: rand() * w,
    y: rand() * h,
  };
}

// Moves every particle by `dt` seconds at monotonic time `t` (ms). One that has left the window
// by more than twice its size comes back at the opposite edge, somewhere along it.
function seasonFxStep(particles, s, dt, t, w, h, rand = Math.random) {
  for (const p of particles) {
    const drift = s.sway ? Math.sin(p.phase + t / 1400) * s.sway * dt : 0;
    const along = p.speed * dt;
    if (s.dir === 'down') { p.y += along; p.x += drift; }
    else if (s.dir === 'up') { p.y -= along; p.x += drift; }
    else if (s.dir === 'right') { p.x += along; p.y += drift; }
    else { p.x -= along; p.y += drift; }
    p.angle += p.spin * dt;
    const m = 2 * p.size;
    if (p.y > h + m) { p.y = -m; p.x = rand() * w; }
    else if (p.y < -m) { p.y = h + m; p.x = rand() * w; }
    if (p.x > w + m) { p.x = -m; p.y = rand() * h; }
    else if (p.x < -m) { p.x = w + m; p.y = rand() * h; }
  }
}

// The event's particle picture addresses, in slot order, those it has.
function seasonFxSprites(ev) {
  if (!ev || typeof seasonArtUrl !== 'function') return [];
  return FX_SPRITE_SLOTS.map((slot) => seasonArtUrl(ev, slot)).filter(Boolean);
}

// ---- The particle canvas ---------------------------------------------------------------------

function _fxShown() {
  if (document.visibilityState === 'hidden') return false;
  if (document.body.classList.contains('compact')) return false;
  return !(typeof PageMotion !== 'undefined' && PageMotion && !PageMotion.shown());
}

function _fxCanvas() {
  if (_fx.canvas) return _fx.canvas;
  const c = document.createElement('canvas');
  c.id = 'season-fx';
  c.setAttribute('aria-hidden', 'true');
  c.hidden = true;
  // First in the body: above the app (level 900) but under the dialogs of the same level.
  document.body.prepend(c);
  _fx.canvas = c;
  _fx.ctx = c.getContext('2d');
  return c;
}

function _fxSize() {
  const c = _fx.canvas;
  if (!c || c.hidden) return;
  const dpr = window.devicePixelRatio || 1;
  _fx.cssW = window.innerWidth;
  _fx.cssH = window.innerHeight;
  const pw = Math.max(1, Math.round(_fx.cssW * dpr));
  const ph = Math.max(1, Math.round(_fx.cssH * dpr));
  if (c.width !== pw) c.width = pw;
  if (c.height !== ph) c.height = ph;
  if (_fx.ctx) _fx.ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
}

// A white disc fading out from its centre, drawn once and scaled for every snow particle.
function _fxSnowSprite() {
  if (_fx.snow) return _fx.snow;
  const c = document.createElement('canvas');
  c.width = c.height = 64;
  const g = c.getContext('2d');
  if (g) {
    const grad = g.createRadialGradient(32, 32, 0, 32, 32, 32);
    grad.addColorStop(0, 'rgba(255,255,255,1)');
    grad.addColorStop(0.5, 'rgba(255,255,255,0.85)');
    grad.addColorStop(1, 'rgba(255,255,255,0)');
    g.fillStyle = grad;
    g.beginPath();
    g.arc(32, 32, 32, 0, Math.PI * 2);
    g.fill();
  }
  _fx.snow = c;
  return c;
}

function _fxDraw(t) {
  const ctx = _fx.ctx;
  const s = _fx.settings;
  if (!ctx || !s) return;
  ctx.clearRect(0, 0, _fx.cssW, _fx.cssH);
  const snow = _fxSnowSprite();
  for (const p of _fx.particles) {
    let a = p.alpha;
    if (s.flicker) a *= 0.55 + 0.45 * Math.sin(t / 700 + p.phase);
    a = Math.min(1, Math.max(0, a));
    if (a <= 0) continue;
    ctx.globalAlpha = a;
    const sprite = p.sprite >= 0 ? _fx.sprites[p.sprite] : null;
    if (sprite && sprite.ready) {
      const img = sprite.img;
      const longer = Math.max(img.naturalWidth, img.naturalHeight) || 1;
      const w = (img.naturalWidth / longer) * 2 * p.size;
      const h = (img.naturalHeight / longer) * 2 * p.size;
      if (p.spin) {
        ctx.save();
        ctx.translate(p.x, p.y);
        ctx.rotate(p.angle);
        ctx.drawImage(img, -w / 2, -h / 2, w, h);
        ctx.restore();
      } else {
        ctx.drawImage(img, p.x - w / 2, p.y - h / 2, w, h);
      }
    } else {
      ctx.drawImage(snow, p.x - p.size, p.y - p.size, 2 * p.size, 2 * p.size);
    }
  }
  ctx.globalAlpha = 1;
}

function _fxFrame(t) {
  _fx.raf = 0;
  if (!_fx.settings) return;
  if (!_fxShown()) {
    // Nothing is drawn while unseen, and the loop rests until the window shows again.
    _fx.lastT = 0;
    return;
  }
  const dt = _fx.lastT ? Math.min((t - _fx.lastT) / 1000, FX_MAX_STEP_S) : 0;
  _fx.lastT = t;
  seasonFxStep(_fx.particles, _fx.settings, Math.max(0, dt), t, _fx.cssW, _fx.cssH);
  _fxDraw(t);
  _fxNext();
}

// Whether the particles take the held clock: the shell's mark for software rendering.
function _fxHeld() {
  return !!window.__vlqSoftwareRender;
}

// Asks for the next frame: at once, or with software rendering at the next twelfth.
function _fxNext() {
  if (!_fxHeld()) {
    _fx.raf = requestAnimationFrame(_fxFrame);
    return;
  }
  const now = performance.now();
  const next = (Math.floor(now / FX_HELD_STEP_MS) + 1) * FX_HELD_STEP_MS;
  _fx.timer = setTimeout(() => {
    _fx.timer = 0;
    _fx.raf = requestAnimationFrame(_fxFrame);
  }, Math.max(0, next - now));
}

// The loop stops where it stands (nothing more is drawn until _fxSchedule).
function _fxHalt() {
  if (_fx.raf) cancelAnimationFrame(_fx.raf);
  if (_fx.timer) clearTimeout(_fx.timer);
  _fx.raf = 0;
  _fx.timer = 0;
  _fx.lastT = 0;
}

function _fxSchedule() {
  if (_fx.raf || _fx.timer || !_fx.settings || !_fxShown()) return;
  _fx.lastT = 0;
  _fxSize();
  _fx.raf = requestAnimationFrame(_fxFrame);
}

function _fxStop() {
  _fxHalt();
  _fx.settings = null;
  _fx.particles = [];
  for (const sp of _fx.sprites) sp.img.onload = sp.img.onerror = null;
  _fx.sprites = [];
  if (_fx.canvas) {
    if (_fx.ctx) _fx.ctx.clearRect(0, 0, _fx.cssW, _fx.cssH);
    _fx.canvas.hidden = true;
  }
}

// Cancels every burst under way; their pieces go at once.
function _fxCancelBursts() {
  for (const [anim, done] of Array.from(_fx.bursts)) {
    anim.cancel();
    done();
  }
}

// Window size, visibility and compact mode: set up once, on first use.
function _fxWatch() {
  if (_fx.watching) return;
  _fx.watching = true;
  const onShownChange = () => {
    if (_fxShown()) {
      _fxSchedule();
    } else {
      _fxHalt();
      _fxCancelBursts();
    }
  };
  document.addEventListener('visibilitychange', onShownChange);
  if (typeof PageMotion !== 'undefined' && PageMotion && typeof PageMotion.onChange === 'function') PageMotion.onChange(onShownChange);
  if (typeof MutationObserver === 'function') {
    new MutationObserver(onShownChange).observe(document.body, { attributes: true, attributeFilter: ['class'] });
  }
  window.addEventListener('resize', () => { if (_fx.settings) _fxSize(); });
}

const seasonFx = Object.freeze({
  // Starts, restarts or stops the effect for the running event (or none).
  configure(ev) {
    const area = window.innerWidth * window.innerHeight;
    const s = seasonFxOff() || !ev ? null : seasonFxSettings(ev.fx, seasonIntensity(), area);
    _fxStop();
    if (!s) return;
    _fxWatch();
    const canvas = _fxCanvas();
    canvas.hidden = false;
    _fxSize();
    _fx.settings = s;
    _fx.sprites = seasonFxSprites(ev).map((src) => {
      const sp = { img: new Image(), ready: false, failed: false };
      sp.img.onload = () => { sp.ready = true; };
      sp.img.onerror = () => {
        // Particles of a picture that does not load take one of the others, or fall as snow.
        sp.failed = true;
        const usable = _fx.sprites.map((x, i) => (x.failed ? -1 : i)).filter((i) => i >= 0);
        const from = _fx.sprites.indexOf(sp);
        for (const p of _fx.particles) {
          if (p.sprite === from) p.sprite = usable.length ? usable[Math.floor(Math.random() * usable.length)] : -1;
        }
      };
      sp.img.src = src;
      return sp;
    });
    _fx.particles = Array.from({ length: s.count }, () => seasonFxParticle(s, _fx.cssW, _fx.cssH, _fx.sprites.length));
    _fxSchedule();
  },
});

// ---- The like burst --------------------------------------------------------------------------

// One piece's flight: straight up ± 0.55π, 40 to 95 px, a turn of up to 90° either way.
function likeBurstPlan(rand = Math.random) {
  const dir = -Math.PI / 2 + (rand() * 2 - 1) * 0.55 * Math.PI;
  const dist = 40 + rand() * 55;
  const dx = Math.cos(dir) * dist;
  const dy = Math.sin(dir) * dist;
  const rot = -90 + rand() * 180;
  const duration = 760 + rand() * 300;
  const move = (x, y, scale, deg) => `translate(${x.toFixed(1)}px, ${y.toFixed(1)}px) scale(${scale}) rotate(${deg.toFixed(1)}deg)`;
  return {
    duration,
    keyframes: [
      { transform: move(0, 0, 0.4, 0), opacity: 0, offset: 0 },
      { transform: move(dx * 0.55, dy * 0.55, 1, rot / 2), opacity: 1, offset: 0.28 },
      { transform: move(dx, dy + 30, 0.65, rot), opacity: 0, offset: 1 },
    ],
  };
}

function likeBurst(button) {
  if (seasonFxOff() || !button || !_fxShown()) return;
  _fxWatch();
  const r = button.getBoundingClientRect();
  const cx = r.left + r.width / 2;
  const cy = r.top + r.height / 2;
  // The running event's pictures, whether or not its artwork is shown; else pink hearts.
  const ev = typeof seasonEvent === 'function' ? seasonEvent() : null;
  const pictures = seasonFxSprites(ev);
  if (!pictures.length) pictures.push(FX_HEART_PICTURE);
  const n = Math.round(10 * seasonIntensity());
  for (let i = 0; i < n; i++) {
    const bit = document.createElement('span');
    bit.className = 'like-burst-bit';
    bit.setAttribute('aria-hidden', 'true');
    bit.style.left = `${cx - 9}px`;
    bit.style.top = `${cy - 9}px`;
    bit.style.backgroundImage = seasonCssUrl(pictures[i % pictures.length]);
    document.body.append(bit);
    const plan = likeBurstPlan();
    const anim = bit.animate(plan.keyframes, { duration: plan.duration, easing: BURST_EASING, fill: 'forwards' });
    const done = () => {
      _fx.bursts.delete(anim);
      bit.remove();
    };
    _fx.bursts.set(anim, done);
    anim.onfinish = done;
    anim.oncancel = done;
  }
}

// After the heart toggled: a burst on liking, never on unliking.
function burstIfLiked() {
  const heart = document.getElementById('action-heart');
  if (heart && heart.classList.contains('active')) likeBurst(heart);
}
