'use strict';
// The Update tab in headless Chromium: the real support, release-notes and tab scripts with a
// fake updater (scripted check, download events and install outcome) and a fake dialog frame that
// builds the tab at load, as the settings dialog does.
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, serveWeb, waitFor } = require('../harness');

const ORIGIN = 'https://vlq.test';

const PAGE = `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="settings/dialog.css"></head>
<body><span id="btn-settings-dot" hidden></span><span id="settings-tab-update-dot" hidden></span>
<button id="pb-update-btn" class="pb-update-btn hidden" type="button">Update</button><div id="settings-modal" class="settings-modal open"><div class="settings-panel active"><div id="update-body"></div></div></div>
<script>window.__setup && window.__setup();</script>
<script src="update/support.js"></script><script src="update/release-notes.js"></script><script src="update/tab.js"></script>
<script>if (!window.__lateRender) renderUpdate();</script></body></html>`;

// Runs in the page before its scripts: the bridge with an updater whose behaviour the test sets.
function fakes(opts) {
  window.__calls = [];
  window.__logs = [];
  const warn = console.warn.bind(console);
  console.warn = (...a) => { window.__logs.push(a.map(String).join(' ')); warn(...a); };
  localStorage.clear();
  if (opts.storage) for (const [k, v] of Object.entries(opts.storage)) localStorage.setItem(k, v);
  window.AUTH = { getUser: () => opts.user || { displayName: 'Tester' } };
  window.__lateRender = !!opts.lateRender;
  window.__check = { result: opts.check === undefined ? null : opts.check, hold: !!opts.holdCheck, release: null };
  window.__installOutcome = opts.installOutcome || 'exit';
  const update = (info) => ({
    ...info,
    async download(onEvent) {
      window.__calls.push({ cmd: 'download' });
      if (opts.holdDownload) await new Promise((resolve) => { window.__releaseDownload = resolve; });
      for (const e of info.events || []) onEvent(e);
      if (info.downloadError) throw new Error(info.downloadError);
    },
    async install() {
      window.__calls.push({ cmd: 'install' });
      if (window.__installOutcome === 'exit') return new Promise(() => {});
      throw new Error(window.__installOutcome);
    },
  });
  const invoke = (cmd) => {
    window.__calls.push({ cmd });
    if (cmd === 'get_display_version') return Promise.resolve('1.1.0');
    if (cmd === 'get_support_info') {
      return opts.supportFails ? Promise.reject('failed') : Promise.resolve({ version: '1.1.0', build: 'b1', installLocation: '/opt/vlq' });
    }
    return Promise.resolve(null);
  };
  window.__VLQ__ = {
    core: { invoke },
    updater: {
      check: (options) => {
        window.__calls.push({ cmd: 'check', options });
        const c = window.__check;
        const answer = () => {
          if (c.result && c.result.error) return Promise.reject(new Error(c.result.error));
          return Promise.resolve(c.result ? update(c.result) : null);
        };
        if (c.hold) return new Promise((resolve) => { c.release = () => resolve(answer()); });
        return answer();
      },
    },
  };
}

let browser;
test.before(async () => { browser = await launch('vlq-update-chromium-'); });
test.after(async () => { if (browser) await browser.close(); });

async function openTab(opts = {}) {
  const page = await browser.context.newPage();
  page.__errors = [];
  page.on('pageerror', (e) => page.__errors.push(String(e)));
  await serveWeb(page, ORIGIN, { 'tab.html': PAGE });
  await page.addInitScript(`window.__setup = () => (${fakes.toString()})(${JSON.stringify(opts)});`);
  await page.goto(`${ORIGIN}/tab.html`);
  if (!opts.lateRender) await waitFor(page, () => !!document.getElementById('update-check'), null, 'the tab');
  return page;
}

const msg = (page) => page.evaluate(() => {
  const el = document.getElementById('update-msg');
  return { text: el.textContent, cls: el.className, hidden: el.hidden };
});

test('Check for updates: latest, an offer with notes as text, a failure, and the busy button', async () => {
  const page = await openTab({ holdCheck: true });
  assert.equal(await page.textContent('#update-version'), 'v1.1.0');
  await page.click('#update-check');
  assert.equal(await page.evaluate(() => document.getElementById('update-check').disabled), true);
  assert.equal((await msg(page)).text, 'Checking…');
  await page.evaluate(() => window.__check.release());
  await waitFor(page, () => document.getElementById('update-msg').textContent === 'You are on the latest version.', null, 'latest');
  assert.match((await msg(page)).cls, /success/);
  assert.equal(await page.evaluate(() => document.getElementById('update-check').disabled), false);

  await page.evaluate(() => { window.__check.hold = false; window.__check.result = { version: '1.1.1', body: '<img src=x onerror="window.__pwned=1"> fixes' }; });
  await page.click('#update-check');
  await waitFor(page, () => document.getElementById('update-msg').textContent.startsWith('Update available'), null, 'offer');
  assert.equal((await msg(page)).text, 'Update available: v1.1.1 — <img src=x onerror="window.__pwned=1"> fixes');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#update-msg *').length), 0);
  assert.equal(await page.evaluate(() => document.getElementById('update-install').hidden), false);

  await page.evaluate(() => { window.__check.result = { error: 'error sending request for url (https://u.test/latest.json)' }; });
  await page.click('#update-check');
  await waitFor(page, () => /could not be reached/.test(document.getElementById('update-msg').textContent), null, 'failure');
  assert.match((await msg(page)).cls, /error/);
  assert.ok(await page.evaluate(() => window.__logs.some((l) => l.startsWith('[updater] check failed'))));
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('a silent check that ends after the tab was built still offers the update', async () => {
  const page = await openTab({ holdCheck: true, check: { version: '1.1.1' } });
  const pending = page.evaluate(() => window.__vlqUpdateCheck(true).then((u) => u && u.version));
  await page.evaluate(() => window.__check.release());
  assert.equal(await pending, '1.1.1');
  assert.equal((await msg(page)).text, 'Update available: v1.1.1');
  assert.equal(await page.evaluate(() => document.getElementById('update-install').hidden), false);
  await page.close();
});

test('install: progress texts in order, Installing, and a failure that offers Install again and journals it', async () => {
  const events = [
    { event: 'Started', data: { contentLength: null } },
    { event: 'Progress', data: { chunkLength: 1536 } },
    { event: 'Progress', data: { chunkLength: 1536 } },
    { event: 'Finished' },
  ];
  const page = await openTab({ check: { version: '1.1.1', currentVersion: '1.1.0', events }, installOutcome: 'Could not start the update installer (errno 13: Permission denied).' });
  await page.evaluate(() => {
    window.__seen = [];
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) window.__seen.push(n.textContent);
    })
      .observe(document.getElementById('update-msg'), { childList: true, characterData: true, subtree: true });
  });
  await page.click('#update-check');
  await waitFor(page, () => !document.getElementById('update-install').hidden, null, 'install offered');
  await page.click('#update-install');
  await waitFor(page, () => document.getElementById('update-msg').className.includes('error'), null, 'install failure');
  const seen = await page.evaluate(() => window.__seen.filter((t, i, a) => t && t !== a[i - 1]));
  const from = seen.indexOf('Downloading…');
  assert.deepEqual(seen.slice(from), [
    'Downloading…', 'Downloading… 2 KB', 'Downloading… 3 KB', 'Download complete. Verifying the update...',
    'Opening the installer. The app will close while the installer updates it.',
    'The system could not start the update installer. The app is still open. Try again or download the installer from your account page.',
  ]);
  assert.equal(await page.evaluate(() => document.getElementById('update-install').hidden), false);
  const journal = await page.evaluate(() => JSON.parse(localStorage.getItem('vlq_update_attempt_v1')));
  assert.equal(journal.stage, 'failed');
  assert.equal(journal.expectedVersion, '1.1.1');
  await page.close();
});

test('channel: only an entitled account sees the switch; its messages and the header on the next check', async () => {
  const plain = await openTab({ storage: { vlq_update_channel: 'beta' } });
  assert.equal(await plain.$('#update-beta-toggle'), null);
  await plain.click('#update-check');
  await waitFor(plain, () => window.__calls.some((c) => c.cmd === 'check'), null, 'check');
  assert.deepEqual(await plain.evaluate(() => window.__calls.find((c) => c.cmd === 'check').options), {});
  await plain.close();

  const page = await openTab({ user: { displayName: 'B', beta: true } });
  assert.equal(await page.evaluate(() => document.getElementById('update-beta-toggle').checked), false);
  await page.click('#update-beta-toggle');
  assert.equal((await msg(page)).text, 'Beta channel on — click "Check for updates" to get the latest test build.');
  await page.click('#update-check');
  await waitFor(page, () => window.__calls.some((c) => c.cmd === 'check'), null, 'check');
  assert.deepEqual(await page.evaluate(() => window.__calls.find((c) => c.cmd === 'check').options),
    { headers: { 'x-update-channel': 'beta' }, allowDowngrades: true });
  await page.click('#update-beta-toggle');
  assert.equal((await msg(page)).text, 'Back on the stable channel — check for updates to return to a stable build.');
  assert.equal(await page.evaluate(() => localStorage.getItem('vlq_update_channel')), 'live');
  await page.close();
});

test('support information: preview, copy, the clipboard-refused fallback and a failing record', async () => {
  const page = await openTab();
  await page.click('#support-preview');
  await waitFor(page, () => !document.getElementById('support-info').hidden, null, 'the box');
  const text = await page.evaluate(() => document.getElementById('support-info').value);
  assert.match(text, /^Velquist Vuzaroz support information\nRunning version: 1\.1\.0\nBuild: b1\nInstallation: \/opt\/vlq\nUpdate channel: live\n/);
  const box = await page.evaluate(() => { const b = document.getElementById('support-info'); return [b.offsetHeight, b.scrollHeight]; });
  assert.ok(box[0] >= 180 && box[0] >= box[1], `box fitted: ${box}`);
  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('denied')); });
  await page.click('#support-copy');
  await waitFor(page, () => document.getElementById('support-status').textContent.includes('Ctrl+C'), null, 'fallback');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'support-info');
  await page.evaluate(() => { navigator.clipboard.writeText = (t) => { window.__copied = t; return Promise.resolve(); }; });
  await page.click('#support-copy');
  await waitFor(page, () => document.getElementById('support-status').textContent === 'Copied.', null, 'copied');
  assert.equal(await page.evaluate(() => window.__copied), text);
  await page.close();

  const failing = await openTab({ supportFails: true });
  await failing.click('#support-preview');
  await waitFor(failing, () => document.getElementById('support-status').textContent === 'Support information could not be loaded.', null, 'failure');
  await failing.close();
});

test('release notes: the current entry open and 21 older, or the no-notes line and 22 older', async () => {
  const page = await openTab();
  const shown = await page.evaluate(() => ({
    open: [...document.querySelectorAll('#update-changelog > details.changelog-entry[open] .changelog-version')].map((e) => e.textContent),
    group: document.querySelector('.changelog-group > summary').textContent,
    older: document.querySelectorAll('.changelog-group .changelog-entry').length,
    missing: !!document.querySelector('.changelog-missing'),
  }));
  assert.deepEqual(shown, { open: ['v1.1.0'], group: 'Previous releases (21)', older: 21, missing: false });
  const other = await page.evaluate(() => {
    const s = renderChangelog('?');
    return { missing: s.querySelector('.changelog-missing').textContent, group: s.querySelector('.changelog-group > summary').textContent,
      open: s.querySelectorAll('details.changelog-entry[open]').length };
  });
  assert.deepEqual(other, { missing: 'No release notes for v? - see history below.', group: 'Previous releases (22)', open: 0 });
  await page.close();
});

test('one attempt at a time: Check for updates during a download neither offers nor starts a second one', async () => {
  const events = [{ event: 'Started', data: { contentLength: 3072 } }, { event: 'Progress', data: { chunkLength: 1536 } }];
  const page = await openTab({
    check: { version: '1.1.1', currentVersion: '1.1.0', events, downloadError: 'error sending request for url (https://u.test/p)' },
    holdDownload: true,
  });
  await page.click('#update-check');
  await waitFor(page, () => !document.getElementById('update-install').hidden, null, 'install offered');
  await page.click('#update-install');
  await waitFor(page, () => window.__calls.filter((c) => c.cmd === 'download').length === 1, null, 'the download');
  // The user presses "Check for updates" while the package downloads, then whatever "Install
  // update" there is.
  await page.evaluate(() => document.getElementById('update-check').click());
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  await page.evaluate(() => document.getElementById('update-install').click());
  await page.evaluate(() => { installPendingUpdate(); });
  await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
  assert.equal(await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'download').length), 1);
  assert.deepEqual(await page.evaluate(() => ({
    install: document.getElementById('update-install').hidden, check: document.getElementById('update-check').disabled,
  })), { install: true, check: true });
  assert.equal((await msg(page)).text, 'Downloading…');

  await page.evaluate(() => window.__releaseDownload());
  await waitFor(page, () => document.getElementById('update-msg').className.includes('error'), null, 'the attempt fails');
  assert.deepEqual(await page.evaluate(() => ({
    install: document.getElementById('update-install').hidden, check: document.getElementById('update-check').disabled,
  })), { install: false, check: false });
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('a failed check clears the offer it replaces', async () => {
  const page = await openTab({ check: { version: '1.1.1', currentVersion: '1.1.0' } });
  await page.click('#update-check');
  await waitFor(page, () => !document.getElementById('update-install').hidden, null, 'install offered');
  await page.evaluate(() => { window.__check.result = { error: 'the platform `linux-x86_64` was not found in the response `platforms` object' }; });
  await page.click('#update-check');
  await waitFor(page, () => document.getElementById('update-msg').className.includes('error'), null, 'the failure');
  assert.equal(await page.evaluate(() => document.getElementById('update-install').hidden), true);
  await page.evaluate(() => { document.getElementById('update-install').click(); installPendingUpdate(); });
  assert.equal(await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'download').length), 0);
  await page.close();
});

test('the marks of a waiting update follow the offer: a later check that finds none or fails takes them away', async () => {
  const page = await openTab({ check: { version: '1.1.1', currentVersion: '1.1.0' } });
  const marks = () => page.evaluate(() => [!document.getElementById('btn-settings-dot').hidden,
    !document.getElementById('settings-tab-update-dot').hidden,
    !document.getElementById('pb-update-btn').classList.contains('hidden'),
    !document.getElementById('update-install').hidden]);
  // The start-up's silent check offers; then the checks of the tab, one after another.
  await page.evaluate(() => window.__vlqUpdateCheck(true));
  assert.deepEqual(await marks(), [true, true, true, true], 'offered at start-up');
  // what the check answers, the marks after it (cog dot, tab dot, bottom-left button, Install)
  const steps = [
    [null, [false, false, false, false]],
    [{ version: '1.1.2' }, [true, true, true, true]],
    [{ error: 'error sending request for url (https://u.test/latest.json)' }, [false, false, false, false]],
    [{ version: '1.1.2' }, [true, true, true, true]],
  ];
  for (const [answer, want] of steps) {
    await page.evaluate((a) => { window.__check.result = a; }, answer);
    const before = await page.evaluate(() => window.__calls.filter((c) => c.cmd === 'check').length);
    await page.click('#update-check');
    await waitFor(page, (n) => window.__calls.filter((c) => c.cmd === 'check').length > n && !document.getElementById('update-check').disabled, before, 'the check');
    assert.deepEqual(await marks(), want, JSON.stringify(answer));
  }
  // A silent check that finds nothing takes them away as well.
  await page.evaluate(() => { window.__check.result = null; return window.__vlqUpdateCheck(true); });
  assert.deepEqual(await marks(), [false, false, false, false], 'silent check without an update');
  assert.deepEqual(page.__errors, []);
  await page.close();
});

test('a huge version or notes is shortened: the message stays a few lines and the buttons stay in sight', async () => {
  const page = await openTab({ check: { version: '9'.repeat(10000), body: 'n'.repeat(10000) } });
  await page.setViewportSize({ width: 700, height: 500 });
  await page.click('#update-check');
  await waitFor(page, () => document.getElementById('update-msg').textContent.startsWith('Update available'), null, 'offer');
  const text = (await msg(page)).text;
  assert.equal(text, 'Update available: v' + '9'.repeat(63) + '… — ' + 'n'.repeat(299) + '…');
  const inSight = await page.evaluate(() => ['update-check', 'update-install'].map((id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return r.height > 0 && r.bottom <= window.innerHeight;
  }));
  assert.deepEqual(inSight, [true, true]);
  await page.close();
});

test('the support report and its "Copied." follow the journal when a new attempt starts', async () => {
  const page = await openTab({
    check: { version: '1.1.1', currentVersion: '1.1.0', downloadError: 'error sending request for url (https://u.test/p)' },
    holdDownload: true,
  });
  await page.click('#support-preview');
  await waitFor(page, () => !document.getElementById('support-info').hidden, null, 'the box');
  assert.match(await page.evaluate(() => document.getElementById('support-info').value), /Last update stage: none/);
  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.resolve(); });
  await page.click('#support-copy');
  await waitFor(page, () => document.getElementById('support-status').textContent === 'Copied.', null, 'copied');

  await page.click('#update-check');
  await waitFor(page, () => !document.getElementById('update-install').hidden, null, 'install offered');
  await page.click('#update-install');
  await waitFor(page, () => /Last update stage: downloading/.test(document.getElementById('support-info').value), null, 'the report follows');
  assert.match(await page.evaluate(() => document.getElementById('support-info').value), /Expected update: 1\.1\.1/);
  assert.equal(await page.evaluate(() => document.getElementById('support-status').textContent), '');
  await page.evaluate(() => window.__releaseDownload());
  await waitFor(page, () => /Last update stage: failed\n/.test(document.getElementById('support-info').value), null, 'failed');
  assert.match(await page.evaluate(() => document.getElementById('support-info').value),
    /Last update error: The update could not be completed\./);
  await page.close();
});
