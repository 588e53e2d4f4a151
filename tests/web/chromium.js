'use strict';
// Headless Chromium for the page tests: Debian's browser with a fresh profile, no background
// networking (the machine's closed network refuses it), and the waits the tests share.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// A browser context on a temporary profile; close() also removes the profile.
async function launch(prefix = 'vlq-chromium-', viewport = { width: 1120, height: 720 }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS, viewport,
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Waits until `fn(arg)` is truthy in the page and answers its value; `what` names it on time-out.
async function waitFor(page, fn, arg, what, timeout = 10000) {
  try {
    const handle = await page.waitForFunction(fn, arg, { timeout, polling: 20 });
    return await handle.jsonValue();
  } catch (e) {
    throw new Error(`timed out waiting for ${what}: ${e.message.split('\n')[0]}`);
  }
}

// For a state that comes and goes (a toast, a label that changes back): call it before the action
// that brings the state, which the page may show and take away again before a wait that starts
// afterwards looks. From then on `fn(arg)` is checked at every change of the page's document and
// its first truthy value kept; the function answered waits for that value.
let watches = 0;
async function watchFor(page, fn, arg, what, timeout = 10000) {
  const key = `__vlqWatch${++watches}`;
  await page.evaluate(`(${armWatch})(${fn}, ${JSON.stringify(arg === undefined ? null : arg)}, ${JSON.stringify(key)})`);
  return () => waitFor(page, (k) => (window[k].seen ? window[k] : null), key, what, timeout).then((w) => w.value);
}

// Runs in the page.
function armWatch(fn, arg, key) {
  const state = { seen: false, value: null };
  window[key] = state;
  const observer = new MutationObserver(() => {
    let value;
    try { value = fn(arg); } catch (_) { return; }
    if (!value) return;
    state.seen = true;
    state.value = value;
    observer.disconnect();
  });
  observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
}

// The bridge calls the fake bridge recorded under `name`.
const commands = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.cmd === n), name);

module.exports = { launch, waitFor, watchFor, commands, CHROMIUM_ARGS };
