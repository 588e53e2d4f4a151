// Injected before the page's own scripts by bench/app (the program's probe and Chromium's driver):
// counts the page's animation frames, the distinct frame times of its requestAnimationFrame
// callbacks, and reports "[VLQBENCH] frames COUNT AT_MS" every two seconds, so the harness can
// take frames/s over the same window as the CPU. It adds no frame of its own: a state in which the
// page asks for none (idle, unseen) counts none, however many steps its CSS decorations take.
(function () {
  'use strict';
  const raf = window.requestAnimationFrame.bind(window);
  let frames = 0;
  let last = -1;
  window.requestAnimationFrame = function (callback) {
    return raf((t) => {
      if (t !== last) { last = t; frames++; }
      return callback(t);
    });
  };
  setInterval(() => console.log(`[VLQBENCH] frames ${frames} ${performance.now().toFixed(0)}`), 2000);
})();
