/* Visualiser and vinyl: the Now Playing card's ring of 64 bars (WebGL, on #visualizer) around a
 * turning record with a bass ring (2D, on #vinyl-canvas), or the logo when both are switched off.
 *
 * Uses from main.js: isPlaying, isPaused, engine (the engine facade's fftData and _lastFftAt),
 * and the window flags __vlqVizDisabled / __vlqVinylDisabled set by the audio settings; the
 * seasonal module's applySeasonVinyl when it is loaded. Publishes initVisualizer (a start-up
 * step), window.__vlqSetVinylArt (set up by initVisualizer) and the pure bar pieces the tests
 * load alone.
 *
 * Without WebGL (the program's web view on machines without a GPU) the 2D layer is drawn alone:
 * the record turns, the bass ring follows the music, the logo shows when both parts are off.
 * The draw loop runs only while the page is visible, the card has a size and something moves;
 * a still picture (the logo, a paused record without bars) is drawn once and then left alone. */
/* global isPlaying, isPaused, engine, applySeasonVinyl */
/* exported VIZ_BAR_COUNT, vizBarTables, vizHash, vizFbm, vizBarEnergies, vizBreathe, vizBass, vizNewBarState,
   initVisualizer, _vizNoise, _vizMakeGl, _vizQuad, _vizDrawBars, _vizDrawnRecord, _vizFlags,
   _vizAudioActive, _vizMoving, _vizStillKey, _vizSchedule, _vizRest, _vizMeasure, _vizRecordBitmap,
   _vizFrame, _vizSetVinylArt, _vizPageShown, _vizWantSpectrum, _vizShownAlpha, _vizHeld, _vizScheduleHeld */
'use strict';

const VIZ_BAR_COUNT = 64;
const VIZ_FFT_STALE_MS = 150;
const VIZ_PEAK_FLOOR = 0.22;
const VIZ_PEAK_DECAY = 0.998;
const VIZ_SMOOTH_OLD = 0.85;
const VIZ_NOISE_GATE = 0.04;
const VIZ_TREBLE_BOOST = 1.6;
const VIZ_VINYL_RPS = 0.4;
const VIZ_DT_CAP_S = 0.1;
const VIZ_VINYL_DEFAULT = 'VLQ-Vinyl.png';
const VIZ_LOGO = 'logo.png';
// While nothing moves, how often the loop looks whether something started moving again.
const VIZ_STILL_CHECK_MS = 250;
// Without a GPU the idle breathing (no fresh spectrum) steps on the page's held clock, twelve
// steps a second on the twelfths of the document's timeline, with the held CSS decorations.
const VIZ_HELD_STEP_MS = 1000 / 12;
// The breathing's smoothing is tuned per display frame: a held step catches up on the frames
// between (at most VIZ_DT_CAP_S of them), so the bars stand where they would at display rate.
const VIZ_BREATH_FRAME_S = 1 / 60;

// ---- pure pieces (inputs as arguments) -------------------------------------------------

// Per-bar constants: angle (bar 0 straight up, clockwise on screen), colour (blue to orange
// around the middle), and the spectrum range read (value 0, the DC term, never).
function vizBarTables(count = VIZ_BAR_COUNT) {
  const t = {
    angle: new Float32Array(count), r: new Float32Array(count), g: new Float32Array(count), b: new Float32Array(count),
    lo: new Uint8Array(count), hi: new Uint8Array(count),
  };
  for (let i = 0; i < count; i++) {
    t.angle[i] = (i / count) * 2 * Math.PI - Math.PI / 2;
    const x = i / (count - 1);
    const k = Math.min(1, Math.max(0, (x - 0.46) / 0.08));
    const s = k * k * (3 - 2 * k);
    t.r[i] = s;
    t.g[i] = 0.667 - 0.189 * s;
    t.b[i] = 1 - s;
    const lo = Math.pow(i / count, 1.4);
    const hi = Math.pow((i + 1) / count, 1.4);
    const first = Math.min(1 + Math.floor(lo * 126), 127);
    t.lo[i] = first;
    t.hi[i] = Math.max(first, Math.min(1 + Math.floor(hi * 126), 127));
  }
  return t;
}

function vizHash(k) {
  const v = Math.sin(k * 127.1 + 311.7) * 43758.5453;
  return v - Math.floor(v);
}

function _vizNoise(x) {
  const i = Math.floor(x);
  const f = x - i;
  const u = f * f * (3 - 2 * f);
  const a = vizHash(i);
  return a + (vizHash(i + 1) - a) * u;
}

// Three octaves of value noise: amplitude 0.5 halving, frequency 1 growing by 2.1.
function vizFbm(x) {
  let sum = 0;
  let amp = 0.5;
  let freq = 1;
  for (let o = 0; o < 3; o++) {
    sum += amp * _vizNoise(x * freq);
    amp *= 0.5;
    freq *= 2.1;
  }
  return sum;
}

function vizNewBarState(count = VIZ_BAR_COUNT) {
  return { peak: new Float32Array(count).fill(VIZ_PEAK_FLOOR), smooth: new Float32Array(count) };
}

// One frame of bar energies (0..1), into state.smooth: from the spectrum while audio is active,
// else from the idle noise at `timeS` seconds.
function vizBarEnergies(state, tables, spectrum, active, timeS) {
  const n = state.smooth.length;
  for (let i = 0; i < n; i++) {
    let raw;
    if (active) {
      let m = 0;
      for (let v = tables.lo[i]; v <= tables.hi[i]; v++) if (spectrum[v] > m) m = spectrum[v];
      const level = m / 255;
      raw = level > VIZ_NOISE_GATE ? Math.min(1, level * (1 + (i / (n - 1)) * VIZ_TREBLE_BOOST)) : 0;
    } else {
      raw = Math.max(0, vizFbm((i / n) * 6 + timeS * 0.6) - 0.1);
    }
    const peak = Math.max(state.peak[i] * VIZ_PEAK_DECAY, raw, VIZ_PEAK_FLOOR);
    state.peak[i] = peak;
    state.smooth[i] = state.smooth[i] * VIZ_SMOOTH_OLD + Math.min(1, raw / peak) * (1 - VIZ_SMOOTH_OLD);
  }
  return state.smooth;
}

// The idle breathing from `fromS` to `toS` seconds, one display frame at a time (the last at `toS`):
// the same energies whether it is drawn at display rate or on a slower clock.
function vizBreathe(state, tables, fromS, toS) {
  const frames = fromS > 0 ? Math.min(Math.round((toS - fromS) / VIZ_BREATH_FRAME_S), Math.round(VIZ_DT_CAP_S / VIZ_BREATH_FRAME_S)) : 1;
  const n = Math.max(1, frames);
  for (let k = n - 1; k >= 0; k--) vizBarEnergies(state, tables, null, false, toS - k * VIZ_BREATH_FRAME_S);
  return state.smooth;
}

// The bass level (0..1) of a spectrum frame: values 1 to 3.
function vizBass(spectrum) {
  return Math.pow((spectrum[1] + spectrum[2] + spectrum[3]) / (3 * 255), 1.5);
}

// ---- WebGL ring ------------------------------------------------------------------------

// Edges are smoothed in the fragment shader rather than by multisampling: each quad is drawn
// one pixel larger all round and every fragment carries its distance to the quad's true sides and
// ends, which sets its coverage. Without a GPU WebGL runs on a software rasteriser, where 4x
// multisampling doubled what the whole ring cost, for the same soft edges.
// How far each quad is drawn beyond its true edges, in device pixels.
const _VIZ_PAD = 1;
const _VIZ_VS = 'attribute vec2 a_pos; attribute vec4 a_col; attribute vec4 a_edge; uniform vec2 u_res;' +
  'varying vec4 v_col; varying vec4 v_edge;' +
  'void main() { vec2 c = (a_pos / u_res) * 2.0 - 1.0; gl_Position = vec4(c.x, -c.y, 0.0, 1.0);' +
  ' v_col = a_col; v_edge = a_edge; }';
// v_edge: x across the quad (-1..1), y its padded half-width, z along it (0..1), w its padded
// length, all in device pixels; coverage is a one-pixel box filter at the true edges.
const _VIZ_FS = '#ifdef GL_FRAGMENT_PRECISION_HIGH\nprecision highp float;\n#else\nprecision mediump float;\n#endif\n' +
  'varying vec4 v_col; varying vec4 v_edge;' +
  'void main() {' +
  ` float side = (1.0 - abs(v_edge.x)) * v_edge.y - ${_VIZ_PAD.toFixed(1)};` +
  ` float end = min(v_edge.z, 1.0 - v_edge.z) * v_edge.w - ${_VIZ_PAD.toFixed(1)};` +
  ' float cover = clamp(side + 0.5, 0.0, 1.0) * clamp(end + 0.5, 0.0, 1.0);' +
  ' gl_FragColor = vec4(v_col.rgb, max(v_col.a, 0.0) * cover); }';
const _VIZ_MAX_VERTS = 128 * 6;
const _VIZ_FLOATS = 10;

// The ring's GL state, or null when WebGL (or its shaders) cannot be had.
function _vizMakeGl(canvas) {
  let gl = null;
  try {
    gl = canvas.getContext('webgl', { alpha: true, premultipliedAlpha: false, antialias: false });
  } catch (_) {
    gl = null;
  }
  if (!gl) return null;
  const shader = (type, src) => {
    const s = gl.createShader(type);
    gl.shaderSource(s, src);
    gl.compileShader(s);
    return gl.getShaderParameter(s, gl.COMPILE_STATUS) ? s : null;
  };
  const vs = shader(gl.VERTEX_SHADER, _VIZ_VS);
  const fs = shader(gl.FRAGMENT_SHADER, _VIZ_FS);
  if (!vs || !fs) return null;
  const prog = gl.createProgram();
  gl.attachShader(prog, vs);
  gl.attachShader(prog, fs);
  gl.linkProgram(prog);
  if (!gl.getProgramParameter(prog, gl.LINK_STATUS)) return null;
  gl.useProgram(prog);
  const buf = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, buf);
  const verts = new Float32Array(_VIZ_MAX_VERTS * _VIZ_FLOATS);
  gl.bufferData(gl.ARRAY_BUFFER, verts.byteLength, gl.DYNAMIC_DRAW);
  const attrib = (name, size, offset) => {
    const at = gl.getAttribLocation(prog, name);
    gl.enableVertexAttribArray(at);
    gl.vertexAttribPointer(at, size, gl.FLOAT, false, _VIZ_FLOATS * 4, offset * 4);
  };
  attrib('a_pos', 2, 0);
  attrib('a_col', 4, 2);
  attrib('a_edge', 4, 6);
  gl.enable(gl.BLEND);
  gl.clearColor(0, 0, 0, 0);
  return { gl, verts, res: gl.getUniformLocation(prog, 'u_res') };
}

// Appends one quad (two triangles) from a to b with half-width w, padded by _VIZ_PAD all round
// for the shader's edge smoothing; colours at base and tip (the alpha ramp carried on over the
// padding). (nx, ny) is the unit normal of a→b.
function _vizQuad(v, n, ax, ay, bx, by, nx, ny, w, r, g, b, a0, a1) {
  if (n + 6 > _VIZ_MAX_VERTS) return n;
  const len = Math.hypot(bx - ax, by - ay);
  if (!(len > 0)) return n;
  const ux = ((bx - ax) / len) * _VIZ_PAD;
  const uy = ((by - ay) / len) * _VIZ_PAD;
  const pw = w + _VIZ_PAD;
  const plen = len + 2 * _VIZ_PAD;
  const px = nx * pw;
  const py = ny * pw;
  const ramp = ((a1 - a0) / len) * _VIZ_PAD;
  const sx = ax - ux, sy = ay - uy, ex = bx + ux, ey = by + uy;
  const s0 = a0 - ramp, s1 = a1 + ramp;
  // Corners: (end, side) = (0, -1), (0, +1), (1, -1), (0, +1), (1, +1), (1, -1).
  for (let k = 0; k < 6; k++) {
    const atEnd = k === 2 || k === 4 || k === 5;
    const side = k === 1 || k === 3 || k === 4 ? 1 : -1;
    const o = n * _VIZ_FLOATS;
    v[o] = (atEnd ? ex : sx) + side * px;
    v[o + 1] = (atEnd ? ey : sy) + side * py;
    v[o + 2] = r; v[o + 3] = g; v[o + 4] = b; v[o + 5] = atEnd ? s1 : s0;
    v[o + 6] = side; v[o + 7] = pw; v[o + 8] = atEnd ? 1 : 0; v[o + 9] = plen;
    n++;
  }
  return n;
}

const _VIZ_PASSES = [
  // [additive, min energy, half-width, alpha at base (e => a), alpha at tip]
  [true, 0.015, 22, () => 0, (e) => e * 0.13],
  [true, 0.015, 7, () => 0.03, (e) => 0.10 + e * 0.28],
  [false, 0, 2.0, () => 0.20, (e) => 0.80 + e * 0.20],
];

// The ring's canvas is unpremultiplied (premultipliedAlpha false) and its passes blend alpha as
// colour, so where an additive pass of alpha a falls alone the page shows its colour times a cubed
// (colour c·a over coverage a²). The most a pass can show, in levels of 0–255:
function _vizShownAlpha(pass) {
  return Math.pow(pass[4](1), 3) * 255;
}

function _vizDrawBars(G, tables, energy, w, h, H, d) {
  const { gl, verts } = G;
  const cx = w / 2;
  const cy = h / 2;
  const R = 0.20 * H * d;
  const iR = R + 0.03 * H * d;
  const minLen = 0.006 * H * d;
  const span = (0.25 - 0.006) * H * d;
  let drawn = 0;
  const draw = (count, additive) => {
    if (!count) return;
    gl.blendFunc(gl.SRC_ALPHA, additive ? gl.ONE : gl.ONE_MINUS_SRC_ALPHA);
    gl.bufferSubData(gl.ARRAY_BUFFER, 0, verts.subarray(0, count * _VIZ_FLOATS));
    gl.drawArrays(gl.TRIANGLES, 0, count);
    drawn++;
  };
  for (const pass of _VIZ_PASSES) {
    const [additive, minE, hw, base, tip] = pass;
    // Without a GPU every fragment is rasterised on the CPU: the widest glow, which alone shows
    // under one level (its tip alpha 0.13), is left out there (a fifth of the ring's cost;
    // screenshots of the ring 40.7 dB from the full one).
    if (G.software && additive && _vizShownAlpha(pass) < 1) continue;
    let n = 0;
    for (let i = 0; i < energy.length; i++) {
      const e = energy[i];
      if (e < minE) continue;
      const len = minLen + span * e;
      if (len < 0.5) continue;
      const dx = Math.cos(tables.angle[i]);
      const dy = Math.sin(tables.angle[i]);
      n = _vizQuad(verts, n, cx + dx * iR, cy + dy * iR, cx + dx * (iR + len), cy + dy * (iR + len), -dy, dx, hw,
        tables.r[i], tables.g[i], tables.b[i], base(e), tip(e));
    }
    draw(n, additive);
  }
  // Tip caps: a square dot at each tip, lighter than the bar.
  let n = 0;
  for (let i = 0; i < energy.length; i++) {
    const e = energy[i];
    if (e < 0.04) continue;
    const len = minLen + span * e;
    if (len < 0.5) continue;
    const tx = cx + Math.cos(tables.angle[i]) * (iR + len);
    const ty = cy + Math.sin(tables.angle[i]) * (iR + len);
    n = _vizQuad(verts, n, tx, ty - 3.5, tx, ty + 3.5, 1, 0, 3.5,
      tables.r[i] * 0.55 + 0.45, tables.g[i] * 0.55 + 0.45, tables.b[i] * 0.55 + 0.45, e * 0.75, e * 0.75);
  }
  draw(n, true);
  return drawn;
}

// ---- 2D layer: the record ----------------------------------------------------------------

// Draws the built-in record (used until a record picture has loaded) centred at 0,0.
function _vizDrawnRecord(ctx, R) {
  ctx.fillStyle = '#090910';
  ctx.beginPath();
  ctx.arc(0, 0, R, 0, 2 * Math.PI);
  ctx.fill();
  ctx.strokeStyle = 'rgba(255,255,255,0.03)';
  ctx.lineWidth = 0.8;
  for (let r = 0.97 * R; r > 0.44 * R; r -= 0.048 * R) {
    ctx.beginPath();
    ctx.arc(0, 0, r, 0, 2 * Math.PI);
    ctx.stroke();
  }
  const labelR = 0.42 * R;
  const grad = ctx.createRadialGradient(0, 0, 0, 0, 0, labelR);
  grad.addColorStop(0, '#1e1e30');
  grad.addColorStop(1, '#0e0e1e');
  ctx.fillStyle = grad;
  ctx.beginPath();
  ctx.arc(0, 0, labelR, 0, 2 * Math.PI);
  ctx.fill();
  ctx.fillStyle = 'rgba(255,140,0,0.9)';
  ctx.font = `900 ${Math.round(0.36 * labelR)}px Orbitron, sans-serif`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText('VLQ', 0, 0);
  ctx.fillStyle = '#15152a';
  ctx.beginPath();
  ctx.arc(0, 0, 0.045 * R, 0, 2 * Math.PI);
  ctx.fill();
}

// ---- the loop ----------------------------------------------------------------------------

let _viz = null;

function _vizFlags() {
  const playing = typeof isPlaying !== 'undefined' && !!isPlaying;
  const paused = typeof isPaused !== 'undefined' && !!isPaused;
  return {
    ringOff: !!window.__vlqVizDisabled,
    vinylOff: !!window.__vlqVinylDisabled,
    spinning: playing && !paused,
  };
}

// Whether the engine's spectrum is fresh enough to drive the bars.
function _vizAudioActive(flags, nowMs) {
  const eng = typeof engine !== 'undefined' ? engine : null;
  return flags.spinning && !!eng && !!eng.fftData && eng._lastFftAt > 0 && nowMs - eng._lastFftAt < VIZ_FFT_STALE_MS;
}

// Something on the card changes from frame to frame.
function _vizMoving(v, flags, active) {
  if (!flags.ringOff && (v.G || active)) return true;  // bars breathe; the bass ring follows the music
  return !flags.vinylOff && flags.spinning;
}

// Only the idle bars move (the record stands, no fresh spectrum) and there is no GPU: each frame
// is then a whole pass of the software renderer, so the breathing takes the held clock.
function _vizHeld(v, flags, active) {
  return !!(v.G && v.G.software) && !flags.ringOff && !active && !(flags.spinning && !flags.vinylOff);
}

function _vizStillKey(flags, active) {
  return `${flags.ringOff}|${flags.vinylOff}|${flags.spinning}|${active}`;
}

// Whether the window is seen (the web view's visibility and the shell's report: covered,
// minimised, as the page's motion switch keeps them) with no dialog over the page.
function _vizPageShown() {
  if (document.visibilityState === 'hidden') return false;
  const motion = window.PageMotion;
  if (!motion) return true;
  if (typeof motion.underDialog === 'function' && motion.underDialog()) return false;
  return typeof motion.shown !== 'function' || motion.shown();
}

// Spectrum frames are asked of the engine only while the bars can be drawn: the ring on, the
// card on screen with a size, the music playing.
function _vizWantSpectrum(want) {
  const eng = typeof engine !== 'undefined' ? engine : null;
  if (eng && typeof eng.setSpectrumWanted === 'function') eng.setSpectrumWanted(want);
}

function _vizSchedule() {
  const v = _viz;
  if (!v || v.raf || !_vizPageShown()) return;
  if (v.stillTimer) { clearTimeout(v.stillTimer); v.stillTimer = 0; }
  v.raf = requestAnimationFrame(_vizFrame);
}

// The next frame at the next twelfth of the document's timeline, where the held CSS steps fall;
// a play, a resize or a loaded picture (_vizSchedule) does not wait for it.
function _vizScheduleHeld(v) {
  if (v.raf || !_vizPageShown()) return;
  if (v.stillTimer) clearTimeout(v.stillTimer);
  const now = performance.now();
  const next = (Math.floor(now / VIZ_HELD_STEP_MS) + 1) * VIZ_HELD_STEP_MS;
  v.stillTimer = setTimeout(() => {
    v.stillTimer = 0;
    _vizSchedule();
  }, Math.max(0, next - now));
}

// The loop rests; a slow check restarts it when a flag or the play state changes (a resize or a
// loaded picture restarts it at once).
function _vizRest(v, flags, active) {
  v.prevT = 0;
  const key = _vizStillKey(flags, active);
  const check = () => {
    v.stillTimer = 0;
    if (!_vizPageShown()) return;
    const now = _vizFlags();
    if (_vizStillKey(now, _vizAudioActive(now, performance.now())) !== key) _vizSchedule();
    else v.stillTimer = setTimeout(check, VIZ_STILL_CHECK_MS);
  };
  if (v.stillTimer) clearTimeout(v.stillTimer);
  v.stillTimer = setTimeout(check, VIZ_STILL_CHECK_MS);
}

// Re-reads the card's size when marked; answers false while it has none.
function _vizMeasure(v) {
  if (v.dirty || !v.observer) {
    const rect = v.ring.getBoundingClientRect();
    v.cssW = rect.width;
    v.cssH = rect.height;
    if (!v.cssW || !v.cssH) return false;
    v.dirty = false;
  }
  if (!v.cssW || !v.cssH) return false;
  const dpr = window.devicePixelRatio || 1;
  const pw = Math.ceil(v.cssW * dpr);
  const ph = Math.ceil(v.cssH * dpr);
  if (pw !== v.pw || ph !== v.ph || dpr !== v.dpr) {
    v.pw = pw; v.ph = ph; v.dpr = dpr;
    for (const c of [v.ring, v.disc]) { c.width = pw; c.height = ph; }
    v.ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    if (v.G) {
      v.G.gl.viewport(0, 0, pw, ph);
      v.G.gl.uniform2f(v.G.res, pw, ph);
    }
    v.recordCache = null;
  }
  return true;
}

// The record (picture or drawn) at the card's size, rendered once per size and picture so each
// frame only turns a ready bitmap.
function _vizRecordBitmap(v, side) {
  const px = Math.max(1, Math.ceil(side * v.dpr));
  const img = v.vinylImg;
  if (v.recordCache && v.recordCache.px === px && v.recordCache.img === img) return v.recordCache.canvas;
  const canvas = v.recordCache && v.recordCache.px === px ? v.recordCache.canvas : document.createElement('canvas');
  canvas.width = px;
  canvas.height = px;
  const c = canvas.getContext('2d');
  c.clearRect(0, 0, px, px);
  if (img) {
    c.drawImage(img, 0, 0, px, px);
  } else {
    c.translate(px / 2, px / 2);
    _vizDrawnRecord(c, px / 2);
  }
  v.recordCache = { px, img, canvas };
  return canvas;
}

function _vizFrame(now) {
  const v = _viz;
  v.raf = 0;
  const flags = _vizFlags();
  if (!_vizMeasure(v)) {
    // No size (a hidden view): nothing is drawn; the resize observer restarts the loop.
    v.prevT = 0;
    _vizWantSpectrum(false);
    if (!v.observer) _vizSchedule();
    return;
  }
  const dt = v.prevT ? Math.min((now - v.prevT) / 1000, VIZ_DT_CAP_S) : 0;
  v.prevT = now;
  if (flags.spinning && !flags.vinylOff) v.angle += dt * VIZ_VINYL_RPS * 2 * Math.PI;
  _vizWantSpectrum(!flags.ringOff && flags.spinning);
  const nowMs = performance.now();
  const active = _vizAudioActive(flags, nowMs);
  const spectrum = active ? engine.fftData : null;
  const H = v.cssH;
  const W = v.cssW;
  const drawn = { bars: 0, bass: false, record: '', logo: false };

  if (v.G) {
    v.G.gl.clear(v.G.gl.COLOR_BUFFER_BIT);
    if (!flags.ringOff) {
      const energy = active ? vizBarEnergies(v.bars, v.tables, spectrum, true, nowMs / 1000)
        : vizBreathe(v.bars, v.tables, v.breathT, nowMs / 1000);
      v.breathT = active ? 0 : nowMs / 1000;
      drawn.bars = _vizDrawBars(v.G, v.tables, energy, v.pw, v.ph, H, v.dpr);
    }
  }

  const ctx = v.ctx;
  ctx.clearRect(0, 0, W, H);
  if (!flags.ringOff) {
    const bass = active ? vizBass(spectrum) : 0;
    ctx.strokeStyle = `rgba(80,160,255,${(0.18 + 0.55 * bass).toFixed(2)})`;
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    ctx.arc(W / 2, H / 2, (0.20 + 0.03) * H - 1, 0, 2 * Math.PI);
    ctx.stroke();
    drawn.bass = true;
  }
  if (!flags.vinylOff) {
    const side = 2 * 0.20 * H;
    const bitmap = _vizRecordBitmap(v, side);
    ctx.save();
    ctx.translate(W / 2, H / 2);
    ctx.rotate(v.angle);
    ctx.drawImage(bitmap, -side / 2, -side / 2, side, side);
    ctx.restore();
    drawn.record = v.vinylImg ? 'picture' : 'drawn';
  }
  if (flags.ringOff && flags.vinylOff && v.logo.complete && v.logo.naturalWidth) {
    const scale = (0.62 * H) / Math.max(v.logo.naturalWidth, v.logo.naturalHeight);
    const lw = v.logo.naturalWidth * scale;
    const lh = v.logo.naturalHeight * scale;
    ctx.drawImage(v.logo, (W - lw) / 2, (H - lh) / 2, lw, lh);
    drawn.logo = true;
  }
  v.painted++;
  v.drawn = drawn;

  if (!_vizMoving(v, flags, active)) _vizRest(v, flags, active);
  else if (_vizHeld(v, flags, active)) _vizScheduleHeld(v);
  else _vizSchedule();
}

// Loads a record picture; null or empty means the default one. A failing seasonal picture falls
// back to the default; a failing default leaves the drawn record.
function _vizSetVinylArt(url) {
  const v = _viz;
  if (!v) return;
  const want = url ? String(url) : VIZ_VINYL_DEFAULT;
  if (want === v.vinylWanted) return;
  v.vinylWanted = want;
  const img = new Image();
  img.onload = () => {
    if (v.vinylWanted !== want) return;
    v.vinylImg = img;
    v.recordCache = null;
    _vizSchedule();
  };
  img.onerror = () => {
    if (v.vinylWanted !== want) return;
    if (want !== VIZ_VINYL_DEFAULT) {
      console.warn('[season] vinyl artwork failed to load, using the default record');
      _vizSetVinylArt(null);
    } else {
      v.vinylImg = null;
      v.recordCache = null;
      _vizSchedule();
    }
  };
  img.src = want;
}

function initVisualizer() {
  if (_viz) return;
  const ring = document.getElementById('visualizer');
  const disc = document.getElementById('vinyl-canvas');
  if (!ring || !disc) return;
  const ctx = disc.getContext('2d');
  if (!ctx) return;
  const G = _vizMakeGl(ring);
  if (!G) console.warn('[VLQ] WebGL unavailable');
  // Software rendering (the shell's mark: no GPU, no compositing) leaves out the glow no one sees.
  if (G) G.software = !!window.__vlqSoftwareRender;
  const logo = new Image();
  _viz = {
    ring, disc, ctx, G, logo,
    tables: vizBarTables(), bars: vizNewBarState(),
    angle: 0, prevT: 0, breathT: 0, raf: 0, stillTimer: 0,
    dirty: true, observer: null, cssW: 0, cssH: 0, pw: 0, ph: 0, dpr: 0,
    vinylWanted: '', vinylImg: null, recordCache: null,
    painted: 0, drawn: null,
  };
  logo.onload = _vizSchedule;
  logo.src = VIZ_LOGO;
  if (typeof ResizeObserver === 'function') {
    _viz.observer = new ResizeObserver(() => {
      _viz.dirty = true;
      _vizSchedule();
    });
    _viz.observer.observe(ring);
  }
  const onShownChange = () => {
    if (!_vizPageShown()) {
      _vizWantSpectrum(false);
      if (_viz.raf) { cancelAnimationFrame(_viz.raf); _viz.raf = 0; }
      if (_viz.stillTimer) { clearTimeout(_viz.stillTimer); _viz.stillTimer = 0; }
      _viz.prevT = 0;
    } else {
      _viz.dirty = true;
      _vizSchedule();
    }
  };
  document.addEventListener('visibilitychange', onShownChange);
  if (window.PageMotion && typeof window.PageMotion.onChange === 'function') window.PageMotion.onChange(onShownChange);
  // The drawn record's label uses the HUD face: draw it again once the face is in.
  if (document.fonts && document.fonts.ready) {
    document.fonts.ready.then(() => { _viz.recordCache = null; _vizSchedule(); }).catch(() => {});
  }
  window.__vlqSetVinylArt = _vizSetVinylArt;
  _vizSetVinylArt(null);
  _vizSchedule();
  // The season may have been resolved before the visualiser existed.
  if (typeof applySeasonVinyl === 'function') {
    try { applySeasonVinyl(); } catch (e) { console.warn('[season] vinyl artwork not applied', e); }
  }
}
