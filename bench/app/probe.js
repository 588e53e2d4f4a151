// Injected into the app's page by bench/app/run.py: reports where the page stands as
// "[VLQBENCH] ..." lines and takes one step on each press of F8 (sign in, start a segment with a
// Now Playing picture, enter compact mode, leave it, start a segment without one), so the harness
// decides when each state begins.
(function () {
  'use strict';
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
  // A segment card whose segment has a Now Playing backdrop (a picture) or has none.
  const card = (picture) => () => Array.from(document.querySelectorAll('#segment-cards .seg-card:not(.seg-card-live)'))
    .find((c) => {
      const entry = typeof _segCardsById !== 'undefined' ? _segCardsById.get(c.dataset.id) : null;
      return entry && (entry.npv !== undefined && entry.npv !== null) === picture;
    });
  const playingSegment = (id) => () => document.body && !document.body.classList.contains('audio-paused') &&
    typeof engine !== 'undefined' && engine.isPlaying && typeof currentSegment !== 'undefined' && currentSegment &&
    currentSegment.id === id;
  const steps = [
    () => whenReady(loginButton, (btn) => { btn.click(); whenReady(card(true), () => report('state home')); }),
    () => whenReady(card(true), (c) => { c.click(); whenReady(playingSegment(c.dataset.id), () => report('state playing')); }),
    () => { document.getElementById('btn-compact').click(); report('state compact'); },
    () => { document.getElementById('btn-compact').click(); report('state normal'); },
    () => whenReady(card(false), (c) => { c.click(); whenReady(playingSegment(c.dataset.id), () => report('state plain')); }),
  ];
  let next = 0;
  document.addEventListener('keydown', (ev) => {
    if (ev.key !== 'F8' || next >= steps.length) return;
    ev.preventDefault();
    steps[next++]();
  });
  document.addEventListener('visibilitychange', () => report('visibility ' + document.visibilityState));
  // The page forwards console lines to the program's output only once its own start-up has run
  // (after this script's DOMContentLoaded handler), so the first report waits a little.
  document.addEventListener('DOMContentLoaded', () => {
    setTimeout(() => whenReady(loginButton, () => report('state signin')), 500);
  });
})();
