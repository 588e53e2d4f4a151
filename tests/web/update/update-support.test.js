'use strict';
// Update support: the user messages, the attempt journal, confirmation, the support report and
// the Update tab's pure rules (progress texts, channel options).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { create, cleanError } = require('../../../web/update/support.js');

const M = {
  notStarted: 'The expected version has not started. The installer may have been cancelled, or an older installation was opened.',
  signature: 'Update signature could not be verified.',
  cancelled: 'The update was cancelled or interrupted.',
  launch: 'The system could not start the update installer. The app is still open. Try again or download the installer from your account page.',
  permission: 'The system could not grant access to complete the update.',
  network: 'The update service or download could not be reached.',
  unavailable: 'The update component is unavailable. Download the installer from your account page.',
  other: 'The update could not be completed. Try again or download the installer from your account page.',
};

function memoryStorage() {
  const m = new Map();
  return { map: m, getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)) };
}
const clock = () => '2026-09-28T10:15:00.000Z';

test('cleanError: each rule, in order', () => {
  const cases = [
    ['expected version has not started', M.notStarted],
    [new Error('Signature verification failed: bad key'), M.signature],
    ['The signature was cancelled', M.signature], // signature stands before cancel
    ['download aborted', M.cancelled],
    [new Error('Could not start the update installer (errno 13: Permission denied).'), M.launch],
    ['Could not start the update installer (errno 2: No such file or directory).', M.launch],
    ['permission denied writing the package', M.permission],
    ['Access denied', M.permission],
    ['error sending request for url (https://x)', M.network], // the address holds "http"
    ['connect timeout', M.network],
    ['Update component unavailable', M.unavailable],
    ['The resource id 42 is invalid.', M.other],
    [new Error(''), M.other],
    [null, M.other],
    [undefined, M.other],
  ];
  for (const [input, want] of cases) assert.equal(cleanError(input), want, String(input && input.message !== undefined ? input.message : input));
});

test('journal: stages lay their fields over the old object; confirmation follows its table', () => {
  const cases = [
    { name: 'installing, running the expected version', journal: { stage: 'installing', expectedVersion: '1.1.1' }, run: '1.1.1', stage: 'confirmed', error: '' },
    { name: 'installing, running another version', journal: { stage: 'installing', expectedVersion: '1.1.1' }, run: '1.1.0', stage: 'not-confirmed', error: M.notStarted },
    { name: 'failed, running the expected version', journal: { stage: 'failed', expectedVersion: '1.1.1', error: M.signature }, run: '1.1.1', stage: 'confirmed', error: '' },
    { name: 'failed, running another version', journal: { stage: 'failed', expectedVersion: '1.1.1', error: M.signature }, run: '1.1.0', stage: 'failed', error: M.signature },
    // Left by a run that ended mid-attempt (no attempt of this page runs): interrupted.
    { name: 'downloading, another version', journal: { stage: 'downloading', expectedVersion: '1.1.1' }, run: '1.1.0', stage: 'failed', error: M.cancelled },
    { name: 'verifying, another version', journal: { stage: 'verifying', expectedVersion: '1.1.1' }, run: '1.1.0', stage: 'failed', error: M.cancelled },
    { name: 'downloading, running the expected version', journal: { stage: 'downloading', expectedVersion: '1.1.1' }, run: '1.1.1', stage: 'confirmed', error: '' },
    { name: 'not-confirmed, another version', journal: { stage: 'not-confirmed', expectedVersion: '1.1.1', error: M.notStarted }, run: '1.1.0', stage: 'not-confirmed', error: M.notStarted },
    { name: 'confirmed never changes', journal: { stage: 'confirmed', expectedVersion: '1.1.1', runningVersion: '1.1.1' }, run: '1.0.0', stage: 'confirmed' },
    { name: 'no expected version', journal: { stage: 'installing' }, run: '1.1.0', stage: 'installing' },
  ];
  for (const c of cases) {
    const storage = memoryStorage();
    storage.setItem('vlq_update_attempt_v1', JSON.stringify(c.journal));
    const s = create(storage, clock);
    const after = s.confirm(c.run);
    assert.equal(after.stage, c.stage, c.name);
    if ('error' in c) assert.equal(after.error, c.error, c.name);
    assert.deepEqual(JSON.parse(storage.getItem('vlq_update_attempt_v1')), after, c.name);
  }
  const none = create(memoryStorage(), clock);
  assert.equal(none.confirm('1.1.0'), null);
});

test('a quit during a download reads as interrupted at the next start; a download that runs stays as it is', async () => {
  const storage = memoryStorage();
  const s = create(storage, clock);
  let finish;
  const update = {
    version: '1.1.1', currentVersion: '1.1.0',
    download: () => new Promise((resolve) => { finish = resolve; }),
    install: async () => new Promise(() => {}),
  };
  s.install(update);
  assert.equal(s.confirm('1.1.0').stage, 'downloading', 'this page is still downloading');
  assert.match(s.report({ version: '1.1.0' }, 'live'), /Last update stage: downloading/);
  // The program ends here; the next start reads the same storage.
  const next = create(storage, clock);
  const report = next.report({ version: '1.1.0' }, 'live');
  assert.match(report, /^Last update stage: failed$/m);
  assert.match(report, new RegExp('^Last update error: ' + M.cancelled.replace('.', '\\.') + '$', 'm'));
  assert.equal(next.read().expectedVersion, '1.1.1');
  finish();
});

test('install: stages in order, Installing raised, failures journaled and thrown on; storage that throws is no failure', async () => {
  const events = [];
  const storage = memoryStorage();
  const s = create(storage, clock);
  const stages = [];
  const orig = storage.setItem;
  storage.setItem = (k, v) => { stages.push(JSON.parse(v).stage); orig(k, v); };
  const update = {
    version: '1.1.1', currentVersion: '1.1.0',
    download: async (on) => { on({ event: 'Started', data: { contentLength: 10 } }); on({ event: 'Progress', data: { chunkLength: 10 } }); on({ event: 'Finished' }); },
    install: async () => 'installed',
  };
  assert.equal(await s.install(update, (e) => events.push(e.event)), 'installed');
  assert.deepEqual(stages, ['downloading', 'verifying', 'installing']);
  assert.deepEqual(events, ['Started', 'Progress', 'Finished', 'Installing']);
  assert.deepEqual(s.read(), { stage: 'installing', changedAt: clock(), expectedVersion: '1.1.1', fromVersion: '1.1.0', error: '' });

  const failing = { ...update, install: async () => { throw new Error('Could not start the update installer (errno 13: Permission denied).'); } };
  await assert.rejects(s.install(failing), /errno 13/);
  assert.equal(s.read().stage, 'failed');
  assert.equal(s.read().error, M.launch);

  await assert.rejects(s.install({ version: '1.1.1' }), /Update component unavailable/);
  assert.equal(s.read().stage, 'failed', 'a missing component leaves the journal alone');

  const broken = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('full'); } };
  const m = create(broken, clock);
  await m.install(update);
  assert.equal(m.read().stage, 'installing', 'the journal lives in memory');
});

test('report: nine lines with safe versions, checked times and cleaned errors', () => {
  const base = { version: '1.1.0', build: 'abc123', installLocation: '/usr/lib/vlq' };
  const cases = [
    { name: 'plain', journal: null, info: base, channel: 'live',
      want: ['Velquist Vuzaroz support information', 'Running version: 1.1.0', 'Build: abc123', 'Installation: /usr/lib/vlq', 'Update channel: live', 'Expected update: unknown', 'Last update stage: none', 'Last attempt: none', 'Last update error: none'] },
    { name: 'not confirmed after an install', journal: { stage: 'installing', expectedVersion: '1.1.1', changedAt: '2026-09-28T10:15:00.000Z' }, info: base, channel: 'beta',
      lines: { 4: 'Update channel: beta', 5: 'Expected update: 1.1.1', 6: 'Last update stage: not-confirmed', 7: 'Last attempt: 2026-09-28T10:15:00.000Z', 8: 'Last update error: ' + M.notStarted } },
    { name: 'unsafe versions and a bad time', journal: { stage: 'weird', expectedVersion: 'x'.repeat(65), changedAt: '28 Sep 2026' }, info: { version: '1.1 0' },
      lines: { 1: 'Running version: unknown', 2: 'Build: unknown', 3: 'Installation: unknown', 5: 'Expected update: unknown', 6: 'Last update stage: none', 7: 'Last attempt: none' } },
    { name: 'safe forms pass', journal: { stage: 'failed', expectedVersion: '1.0.18-beta', error: M.permission }, info: { version: '1.1.0+7' },
      lines: { 1: 'Running version: 1.1.0+7', 5: 'Expected update: 1.0.18-beta', 8: 'Last update error: ' + M.other } },
    { name: 'an underscore is unsafe; the network message is the catch-all', journal: { stage: 'failed', expectedVersion: '1.1_1', error: M.network }, info: base,
      lines: { 5: 'Expected update: unknown', 8: 'Last update error: ' + M.other } },
    { name: 'a raw error text never shows', journal: { stage: 'failed', expectedVersion: '1.1.1', error: 'signature mismatch at /home/me/secret' }, info: base,
      lines: { 8: 'Last update error: ' + M.signature } },
  ];
  for (const c of cases) {
    const storage = memoryStorage();
    if (c.journal) storage.setItem('vlq_update_attempt_v1', JSON.stringify(c.journal));
    const lines = create(storage, clock).report(c.info, c.channel).split('\n');
    assert.equal(lines.length, 9, c.name);
    if (c.want) assert.deepEqual(lines, c.want, c.name);
    for (const [i, want] of Object.entries(c.lines || {})) assert.equal(lines[i], want, `${c.name}: line ${i}`);
  }
  for (const m of [M.notStarted, M.signature, M.cancelled, M.launch, M.unavailable, M.other]) {
    const storage = memoryStorage();
    storage.setItem('vlq_update_attempt_v1', JSON.stringify({ stage: 'failed', expectedVersion: '9.9.9', error: m }));
    assert.equal(create(storage, clock).report(base, 'live').split('\n')[8], 'Last update error: ' + m);
  }
});

// The tab's pure rules, from the page file in a vm with the globals it reads at call time.
function loadTab({ user, stored }) {
  const store = new Map(stored ? [['vlq_update_channel', stored]] : []);
  const ctx = {
    console, Math, Number, String, Object, Array, JSON,
    localStorage: { getItem: (k) => (store.has(k) ? store.get(k) : null), setItem: (k, v) => store.set(k, v) },
    AUTH: user === 'throws' ? { getUser: () => { throw new Error('x'); } } : { getUser: () => user },
    addEventListener: () => {},
  };
  ctx.window = ctx;
  vm.createContext(ctx);
  vm.runInContext(fs.readFileSync(path.join(__dirname, '../../../web/update/tab.js'), 'utf8'), ctx);
  return ctx;
}

test('Update tab rules: channel options and progress texts', () => {
  const channels = [
    { user: { beta: true }, stored: 'beta', want: { headers: { 'x-update-channel': 'beta' }, allowDowngrades: true } },
    { user: { beta: true }, stored: 'live', want: {} },
    { user: { displayName: 'x' }, stored: 'beta', want: {} },
    { user: 'throws', stored: 'beta', want: {} },
    { user: null, stored: 'beta', want: {} },
  ];
  for (const c of channels) {
    const tab = loadTab(c);
    assert.deepEqual(JSON.parse(JSON.stringify(tab.updateCheckOptions())), c.want, JSON.stringify(c));
  }
  const tab = loadTab({ user: null });
  const texts = [
    [[3072, 0], 'Downloading… 3 KB'],
    [[512, 0], 'Downloading… 1 KB'], // half a kilobyte rounds up
    [[511, 0], 'Downloading… 0 KB'],
    [[1, 200], 'Downloading… 1%'], // 0.5 % rounds up
    [[50, 100], 'Downloading… 50%'],
    [[100, 100], 'Downloading… 100%'],
  ];
  for (const [[done, total], want] of texts) assert.equal(tab.updateProgressText(done, total), want);
});

test('one version is shown everywhere: the sidebar before start-up, the back end and the newest release notes agree', () => {
  const root = path.join(__dirname, '../../..');
  const backEnd = /kVersion = "([^"]+)"/.exec(fs.readFileSync(path.join(root, 'src/app/shell_commands.h'), 'utf8'))[1];
  const sidebar = /id="version-label"[^>]*>([^<]*)</.exec(fs.readFileSync(path.join(root, 'web/index.html'), 'utf8'))[1];
  const notes = { window: {} };
  vm.createContext(notes);
  vm.runInContext(fs.readFileSync(path.join(root, 'web/update/release-notes.js'), 'utf8') + ';window.__notes = RELEASE_NOTES;', notes);
  assert.deepEqual({ sidebar, notes: 'v' + notes.window.__notes[0].version }, { sidebar: 'v' + backEnd, notes: 'v' + backEnd });
});
