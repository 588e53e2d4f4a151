/* Overlay client: follows the player's now-playing feed for the overlay pages.
 *
 * Globals:
 *   OverlayClient — connects to /ws (reconnecting for ever), does a cold start from /api/state,
 *                   reads the page parameters and applies live configurations.
 *   OverlayUI     — what the four pages share: icons, time text, accent rule, visibility with the
 *                   pop-up timer, and mount(), which wires a page's elements to one OverlayClient.
 * Every text from the feed reaches the DOM through textContent; colours through style properties.
 */
(function () {
  'use strict';

  function flag(query, name) {
    if (!query.has(name)) return true;
    const v = query.get(name);
    return !(v === 'false' || v === '0');
  }

  function readParams(search) {
    const query = new URLSearchParams(search);
    const popup = parseInt(query.get('popup') || '', 10);
    return {
      accent: query.get('accent') || null,
      showGenre: flag(query, 'showGenre'),
      hideOnPause: flag(query, 'hideOnPause'),
      popup: Number.isFinite(popup) ? popup : 0,
    };
  }

  class OverlayClient {
    constructor(handlers) {
      this.handlers = handlers || {};
      this.name = window.OVERLAY_NAME || null;
      this.queryParams = OverlayClient.params();
      this.config = null;
      this.failures = 0;
      this.socket = null;
      this.connect();
      this.coldStart();
    }

    static params() {
      return readParams(window.location.search);
    }

    // The wait before reconnect attempt number `failures` (1-based), in milliseconds.
    static retryDelay(failures) {
      return Math.min(1000 * Math.pow(1.6, failures - 1), 10000);
    }

    call(name, ...args) {
      const handler = this.handlers[name];
      if (typeof handler !== 'function') return;
      try {
        handler(...args);
      } catch (err) {
        console.error('[overlay]', name, err);
      }
    }

    connect() {
      let socket;
      try {
        const scheme = window.location.protocol === 'https:' ? 'wss:' : 'ws:';
        socket = new WebSocket(scheme + '//' + window.location.host + '/ws');
      } catch (err) {
        this.schedule();
        return;
      }
      this.socket = socket;
      socket.onopen = () => {
        this.failures = 0;
        this.call('onConnected');
      };
      socket.onmessage = (event) => this.receive(event.data);
      socket.onerror = () => {};  // a close follows
      socket.onclose = () => {
        this.call('onDisconnected');
        this.schedule();
      };
    }

    schedule() {
      this.failures = Math.min(this.failures + 1, 10);
      setTimeout(() => this.connect(), OverlayClient.retryDelay(this.failures));
    }

    receive(text) {
      let msg;
      try {
        msg = JSON.parse(text);
      } catch (err) {
        return;
      }
      if (!msg || typeof msg !== 'object') return;
      switch (msg.type) {
        case 'snapshot': this.call('onSnapshot', msg.snapshot); break;
        case 'track': this.call('onTrack', msg.track); break;
        case 'play_state': this.call('onPlayState', msg.playing); break;
        case 'progress': this.call('onProgress', msg.pos, msg.dur); break;
        case 'configs':
          if (this.name && msg.configs && msg.configs[this.name]) this.applyConfig(msg.configs[this.name]);
          break;
        case 'config':
          if (this.name && msg.overlay === this.name) this.applyConfig(msg.config);
          break;
        default: break;  // "volume" and unknown kinds
      }
    }

    applyConfig(config) {
      if (!config || typeof config !== 'object' || Array.isArray(config)) return;
      this.config = config;
      this.call('onConfig', Object.assign({}, this.queryParams, config));
    }

    coldStart() {
      fetch('/api/state', { cache: 'no-store' })
        .then((res) => (res.ok ? res.json() : null))
        .then((state) => {
          if (!state) return;
          this.call('onSnapshot', state);
          if (this.name && state.configs && state.configs[this.name]) this.applyConfig(state.configs[this.name]);
        })
        .catch(() => {});
    }
  }

  // ---- shared page helpers ----------------------------------------------------------------

  const SVG = 'http://www.w3.org/2000/svg';
  const DEFAULT_ACCENT = '#3b9eff';
  const DEFAULT_BG = '#0d2238';

  function bars(heights) {
    return heights.map((h, i) => ['rect', { x: 1 + i * 4, y: 15 - h, width: 3, height: h, rx: 1 }]);
  }
  // Each icon on a 16x16 grid: [shape, attributes] drawn filled, or outlined when `line`.
  const ICONS = {
    bars: { shapes: bars([9, 12, 10, 7]) },
    chart: { shapes: bars([6, 10, 8, 12]) },
    bolt: { shapes: [['path', { d: 'M9.5 1 L3 9 H7.5 L6.5 15 L13 6.5 H8.5 Z' }]] },
    cloud: { shapes: [['path', { d: 'M4.5 13 A3.5 3.5 0 0 1 4.2 6.1 A4.3 4.3 0 0 1 12.3 6.6 A3.2 3.2 0 0 1 12 13 Z' }]] },
    pulse: { line: true, shapes: [['polyline', { points: '1,8.5 4,8.5 6,2 8.5,14.5 10.5,5 12,11 13.5,8.5 15,8.5' }]] },
    hex: { shapes: [['polygon', { points: '8,1 14.1,4.5 14.1,11.5 8,15 1.9,11.5 1.9,4.5' }]] },
    wave: { line: true, shapes: [['path', { d: 'M1 8 Q2.75 3 4.5 8 T8 8 T11.5 8 T15 8' }]] },
  };

  function drawIcon(container, key, color) {
    const icon = Object.prototype.hasOwnProperty.call(ICONS, key) ? ICONS[key] : ICONS.bars;
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('viewBox', '0 0 16 16');
    svg.setAttribute('data-icon', Object.prototype.hasOwnProperty.call(ICONS, key) ? key : 'bars');
    for (const [tag, attrs] of icon.shapes) {
      const el = document.createElementNS(SVG, tag);
      for (const [name, value] of Object.entries(attrs)) el.setAttribute(name, String(value));
      if (icon.line) {
        el.style.fill = 'none';
        el.style.stroke = color;
        el.style.strokeWidth = '1.6';
        el.style.strokeLinecap = 'round';
        el.style.strokeLinejoin = 'round';
      } else {
        el.style.fill = color;
      }
      svg.appendChild(el);
    }
    container.replaceChildren(svg);
  }

  function formatTime(seconds) {
    if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '0:00';
    const m = Math.floor(seconds / 60);
    const s = Math.floor(seconds % 60);
    return m + ':' + String(s).padStart(2, '0');
  }

  function fraction(pos, dur) {
    if (typeof dur !== 'number' || !(dur > 0) || typeof pos !== 'number' || !Number.isFinite(pos)) return 0;
    return Math.min(1, Math.max(0, pos / dur));
  }

  // Colours from the query, the configuration or the feed reach style properties only in a colour
  // form: hex, rgb()/rgba(), hsl()/hsla() or a colour name. Anything else (a url(…), a var(…), a
  // second declaration) gives null, so a page never fetches an address it was handed.
  const COLOUR_FORMS = [
    /^#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i,
    /^(?:rgba?|hsla?)\([0-9a-z.,%\s/+-]*\)$/i,
    /^[a-z]+$/i,
  ];

  function safeColor(value) {
    if (typeof value !== 'string') return null;
    const v = value.trim();
    if (!v || v.length > 64) return null;
    return COLOUR_FORMS.some((rx) => rx.test(v)) ? v : null;
  }

  function accentOf(params, track) {
    const own = safeColor(params.accent);
    if (own) return own;
    const seg = track && track.segment;
    return safeColor(seg && seg.fg) || DEFAULT_ACCENT;
  }

  // A six-digit colour 12 steps darker per channel; any other form unchanged.
  function darker(color) {
    if (typeof color !== 'string' || !/^#[0-9a-fA-F]{6}$/.test(color)) return color;
    let out = '#';
    for (let i = 1; i < 7; i += 2) {
      out += Math.max(0, parseInt(color.slice(i, i + 2), 16) - 12).toString(16).padStart(2, '0');
    }
    return out;
  }

  function text(value) {
    return typeof value === 'string' ? value : '';
  }

  /* Wires a page to one OverlayClient.
   * options.root           the element shown and hidden (class "show"; class "live" while
   *                        shown and playing, which runs the page's animations)
   * options.el             { title, artist, genre, genreLine?, icon?, time?, bar? }
   * options.ring           an SVG circle with pathLength 1 (progress-ring)
   * options.useShowGenre   whether `showGenre` hides the genre line (not on genre-card)
   * options.paint(accent, track)  page-specific colouring
   */
  function mount(options) {
    const el = options.el;
    const state = { track: null, playing: false, params: OverlayClient.params(), accent: DEFAULT_ACCENT,
      pos: 0, dur: 0, drawn: null, frame: 0, popupTimer: 0 };

    function setLive() {
      options.root.classList.toggle('live', options.root.classList.contains('show') && state.playing);
    }

    function hide() {
      if (state.popupTimer) clearTimeout(state.popupTimer);
      state.popupTimer = 0;
      options.root.classList.remove('show');
      setLive();
    }

    function updateVisibility() {
      const shown = !state.track || state.playing || !state.params.hideOnPause;
      if (state.popupTimer) clearTimeout(state.popupTimer);
      state.popupTimer = 0;
      if (!shown) return hide();
      options.root.classList.add('show');
      const popup = Number(state.params.popup);
      if (popup > 0) state.popupTimer = setTimeout(hide, popup * 1000);
      setLive();
    }

    function showGenre(track) {
      if (!el.genreLine) return;
      const visible = !!text(track && track.genre) && (!options.useShowGenre || !!state.params.showGenre);
      el.genreLine.style.display = visible ? '' : 'none';
    }

    function drawProgress() {
      state.frame = 0;
      const f = fraction(state.pos, state.dur);
      if (el.bar && state.drawn !== f) {
        state.drawn = f;
        el.bar.style.width = (f * 100).toFixed(2) + '%';
      }
      if (options.ring) {
        const rest = 1 - f;
        if (state.drawn === null || Math.abs(rest - state.drawn) > 0.001) {
          state.drawn = rest;
          options.ring.style.strokeDashoffset = rest.toFixed(4);
        }
      }
    }

    function setProgress(pos, dur) {
      state.pos = typeof pos === 'number' ? pos : 0;
      state.dur = typeof dur === 'number' ? dur : 0;
      if (el.time) el.time.textContent = formatTime(state.pos) + ' / ' + formatTime(state.dur);
      if (!state.frame) state.frame = requestAnimationFrame(drawProgress);
    }

    function applyTrack(track) {
      state.track = track && typeof track === 'object' ? track : null;
      const t = state.track;
      if (!t) {
        el.title.textContent = '—';
        el.artist.textContent = '—';
        el.genre.textContent = '';
        if (el.icon) el.icon.replaceChildren();
        if (el.time) el.time.textContent = '0:00 / 0:00';
        if (el.bar) {
          state.drawn = 0;
          el.bar.style.width = '0.00%';
        }
        showGenre(null);
        return;
      }
      el.title.textContent = text(t.title) || '—';
      el.artist.textContent = text(t.artist) || '—';
      el.genre.textContent = text(t.genre).toUpperCase();
      state.accent = accentOf(state.params, t);
      const seg = t.segment && typeof t.segment === 'object' ? t.segment : null;
      if (el.icon) drawIcon(el.icon, seg ? seg.icon : 'bars', state.accent);
      showGenre(t);
      options.paint(state.accent, t);
    }

    const client = new OverlayClient({
      onSnapshot(snap) {
        if (!snap) return;
        applyTrack(snap.track);
        state.playing = !!snap.playing;
        if (el.time || options.ring) setProgress(snap.pos || 0, snap.dur || 0);
        updateVisibility();
      },
      onTrack(track) {
        applyTrack(track);
        updateVisibility();
      },
      onPlayState(playing) {
        state.playing = !!playing;
        updateVisibility();
      },
      onProgress(pos, dur) {
        if (el.time || options.ring) setProgress(pos, dur);
      },
      onConfig(params) {
        state.params = params;
        applyTrack(state.track);
        updateVisibility();
      },
      onDisconnected() {
        hide();
      },
    });
    if (!state.params.showGenre && options.useShowGenre && el.genreLine) el.genreLine.style.display = 'none';
    options.paint(state.accent, null);
    return { client, state };
  }

  window.OverlayClient = OverlayClient;
  window.OverlayUI = {
    mount, drawIcon, formatTime, fraction, accentOf, safeColor, darker, readParams, DEFAULT_ACCENT, DEFAULT_BG,
  };
})();
