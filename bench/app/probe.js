// Injected into the app's page by bench/app/run.py: reports where the page stands as
// "[VLQBENCH] ..." lines and takes the next step of the harness's plan (`__vlqBenchPlan`, a list of
// step names, set before this script) on each press of F8, so the harness decides when each state
// begins. Steps:
//   signin        press the sign-in button; "state home" once the segment cards are drawn (with
//                 "segments ID,ID,..." listing the playable segment cards in their order)
//   picture       start the first segment with a Now Playing picture: "state playing"
//   plain         start the first segment without one: "state plain"
//   seg:N         start the N-th playable segment card: "state seg:N"
//   pause         pause from the play button: "state paused"
//   stop          stop playback (the transport's one stop step): "state stopped"
//   compact, normal   the compact button
//   type          an empty title-bar search box with the focus: "state typing"; every character that
//                 reaches it is stamped, and the thirtieth gives "typed 30 FIRST_MS LAST_MS" (epoch ms)
//   untype        empties the box and leaves it: "state untyped"
(function () {
  'use strict';
  const plan = Array.isArray(window.__vlqBenchPlan) ? window.__vlqBenchPlan
    : ['signin', 'picture', 'compact', 'normal', 'plain'];
  function report(text) {
    try { console.log('[VLQBENCH] ' + text); } catch (_) { /* the console bridge logs it */ }
    if (text.startsWith('state ')) setTimeout(reportAnimations, 2000);
  }
  // The animations running once a state has settled, so the notes can say what each costs.
  function reportAnimations() {
    const running = document.getAnimations().filter((a) => a.playState === 'running').map((a) => {
      const t = a.effect && a.effect.target;
      const where = t ? (t.id ? '#' + t.id : String(t.className || t.tagName)).trim().split(/\s+/)[0] : '?';
      return (a.animationName || 'transition') + '@' + where + ((a.effect && a.effect.pseudoElement) || '');
    });
    console.log('[VLQBENCH] animations ' + (running.join(' ') || 'none'));
  }
  function whenReady(test, action) {
    const tick = () => {
      let el = null;
      try { el = test(); } catch (_) { el = null; }
      if (el) action(el); else setTimeout(tick, 100);
    };
    tick();
  }
  const loginButton = () => {
    const screen = document.getElementById('login-screen');
    const btn = document.getElementById('login-twitch');
    return screen && !screen.classList.contains('hidden') && btn && !btn.disabled ? btn : null;
  };
  const segmentCards = () => Array.from(document.querySelectorAll('#segment-cards .seg-card'))
    .filter((c) => !c.classList.contains('seg-card-live') && !c.classList.contains('seg-card-custom') && c.dataset.id);
  // A segment card whose segment has a Now Playing backdrop (a picture) or has none.
  const card = (picture) => () => segmentCards().find((c) => {
    const entry = typeof _segCardsById !== 'undefined' ? _segCardsById.get(c.dataset.id) : null;
    return entry && (entry.npv !== undefined && entry.npv !== null) === picture;
  });
  // The segment `id` plays its own track: the engine has taken a new one (`before` was playing when
  // the card was pressed) and the player's start is over.
  const playingSegment = (id, before) => () => document.body && !document.body.classList.contains('audio-paused') &&
    typeof engine !== 'undefined' && engine.isPlaying && engine._currentTrackUrl !== before && isPlaying && !isPaused &&
    typeof currentSegment !== 'undefined' && currentSegment && currentSegment.id === id;
  // A segment that does not play within 30 s (one this account may not play) is reported as "none".
  const start = (find, name) => whenReady(find, (c) => {
    const before = typeof engine !== 'undefined' ? engine._currentTrackUrl : null;
    c.click();
    const until = Date.now() + 30000;
    const playing = playingSegment(c.dataset.id, before);
    whenReady(() => playing() || Date.now() > until, () => report(`state ${name} ${playing() ? c.dataset.id : 'none'}`));
  });
  const search = () => document.getElementById('tb-search-input');
  let typedFirst = 0;
  document.addEventListener('input', (ev) => {
    if (ev.target !== search()) return;
    const n = ev.target.value.length;
    if (n === 1) typedFirst = Date.now();
    if (n === 30) report(`typed 30 ${typedFirst} ${Date.now()}`);
  }, true);
  const steps = {
    signin: () => whenReady(loginButton, (btn) => {
      btn.click();
      whenReady(card(true), () => {
        report('segments ' + segmentCards().map((c) => c.dataset.id).join(','));
        report('state home');
      });
    }),
    picture: () => start(card(true), 'playing'),
    plain: () => start(card(false), 'plain'),
    pause: () => whenReady(() => (isPlaying && !isPaused ? document.getElementById('btn-play') : null), (btn) => {
      btn.click();
      whenReady(() => isPaused && document.body.classList.contains('audio-paused'), () => report('state paused'));
    }),
    stop: () => {
      endPlayback();
      whenReady(() => !isPlaying && !engine.isPlaying, () => report('state stopped'));
    },
    compact: () => { document.getElementById('btn-compact').click(); report('state compact'); },
    normal: () => { document.getElementById('btn-compact').click(); report('state normal'); },
    type: () => {
      const box = search();
      box.value = '';
      box.focus();
      whenReady(() => document.activeElement === box, () => report('state typing'));
    },
    untype: () => {
      const box = search();
      box.value = '';
      box.dispatchEvent(new Event('input', { bubbles: true }));
      box.blur();
      report('state untyped');
    },
  };
  let next = 0;
  document.addEventListener('keydown', (ev) => {
    if (ev.key !== 'F8' || next >= plan.length) return;
    ev.preventDefault();
    const step = plan[next++];
    const seg = /^seg:(\d+)$/.exec(step);
    if (seg) start(() => segmentCards()[Number(seg[1])], step);
    else steps[step]();
  }, true);
  document.addEventListener('visibilitychange', () => report('visibility ' + document.visibilityState));
  // The page forwards console lines to the program's output only once its own start-up has run
  // (after this script's DOMContentLoaded handler), so the first report waits a little.
  document.addEventListener('DOMContentLoaded', () => {
    setTimeout(() => whenReady(loginButton, () => report('state signin')), 500);
  });
})();
