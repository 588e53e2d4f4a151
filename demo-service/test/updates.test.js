'use strict';
// The update manifest, the signed packages and the demo installer.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile, execFileSync, spawnSync } = require('node:child_process');
const { promisify } = require('node:util');

// Asynchronous, so that the event loop keeps serving (and keeps its connections sound) meanwhile.
const run = promisify(execFile);
const { startService, control, controlAnswer } = require('./helpers');

const keys = fs.mkdtempSync(path.join(os.tmpdir(), 'vlq-demo-update-key-'));
execFileSync('minisign', ['-G', '-W', '-p', path.join(keys, 'k.pub'), '-s', path.join(keys, 'k.key')], { stdio: 'ignore' });

let svc;
test.before(async () => { svc = await startService({ env: { VLQ_DEMO_UPDATE_KEY: path.join(keys, 'k.key') } }); });
test.after(async () => { await svc.close(); fs.rmSync(keys, { recursive: true, force: true }); });
test.afterEach(async () => { await control(svc, 'reset', {}); });

const latest = () => fetch(`${svc.apiBase}/rararod/latest.json`);

// True when minisign accepts `bytes` with the manifest's signature text.
async function verifies(bytes, signatureText) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlq-demo-verify-'));
  try {
    fs.writeFileSync(path.join(dir, 'p'), bytes);
    fs.writeFileSync(path.join(dir, 'p.minisig'), Buffer.from(signatureText, 'base64'));
    await run('minisign', ['-V', '-p', path.join(keys, 'k.pub'), '-m', path.join(dir, 'p')]);
    return true;
  } catch {
    return false;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('no update by default: 204', async () => {
  const r = await latest();
  assert.equal(r.status, 204);
  assert.equal(await r.text(), '');
});

test('a scripted release offers a signed package with its length; tamper serves other bytes', async () => {
  for (const pkg of ['script', 'zip']) {
    const set = await control(svc, 'update', { version: '1.1.1', package: pkg, notes: 'Demo notes', pubDate: '2024-05-01T12:00:00Z' });
    assert.equal(set.status, 200);
    const manifest = await (await latest()).json();
    assert.equal(manifest.version, '1.1.1');
    assert.equal(manifest.notes, 'Demo notes');
    assert.equal(manifest.pub_date, '2024-05-01T12:00:00Z');
    const entry = manifest.platforms['linux-x86_64'];
    assert.match(entry.url, new RegExp(`^${svc.base}/updates/`));
    const res = await fetch(entry.url);
    const bytes = Buffer.from(await res.arrayBuffer());
    assert.equal(res.status, 200);
    assert.equal(Number(res.headers.get('content-length')), bytes.length);
    assert.equal(await verifies(bytes, entry.signature), true, pkg);
    if (pkg === 'zip') {
      assert.deepEqual([...bytes.subarray(0, 4)], [0x50, 0x4b, 0x03, 0x04]);
      const file = path.join(keys, 'package.zip');
      fs.writeFileSync(file, bytes);
      const listing = (await run('python3', ['-c', 'import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, oct(i.external_attr >> 16))', file])).stdout;
      assert.equal(listing, 'vlq-demo-installer 0o100755\n');
    } else {
      assert.equal(bytes.subarray(0, 2).toString(), '#!');
    }

    await control(svc, 'update', { version: '1.1.1', package: pkg, tamper: true });
    const tampered = (await (await latest()).json()).platforms['linux-x86_64'];
    const changed = Buffer.from(await (await fetch(tampered.url)).arrayBuffer());
    assert.equal(tampered.signature, entry.signature);
    assert.equal(await verifies(changed, tampered.signature), false, pkg);
  }
});

test('a scripted status, a cleared release and refused bodies', async () => {
  await control(svc, 'update', { version: '1.1.1', status: 500 });
  assert.equal((await latest()).status, 500);
  await control(svc, 'update', { version: null });
  assert.equal((await latest()).status, 204);
  for (const body of [{ version: '1.1' }, { version: '1.1.1', package: 'msi' }, { version: '1.1.1', tamper: 'yes' }, { version: '1.1.1', status: 99 }, {}]) {
    assert.equal((await controlAnswer(svc, 'update', body)).status, 400, JSON.stringify(body));
  }
  assert.equal((await fetch(`${svc.base}/updates/nothing.sh`)).status, 404);
});

test('the demo installer says it started and appends its arguments to installer.log', async () => {
  await control(svc, 'update', { version: '1.1.1' });
  const entry = (await (await latest()).json()).platforms['linux-x86_64'];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlq-demo-installer-'));
  try {
    const script = path.join(dir, 'installer');
    fs.writeFileSync(script, Buffer.from(await (await fetch(entry.url)).arrayBuffer()), { mode: 0o700 });
    const started = spawnSync(script, ['/P', '/R', '/UPDATE', '/ARGS']);
    assert.equal(started.status, 0);
    assert.equal(started.stdout.toString(), '[demo installer] started with: /P /R /UPDATE /ARGS\n');
    const log = fs.readFileSync(path.join(svc.stateDir, 'installer.log'), 'utf8');
    assert.match(log, /^\/P \/R \/UPDATE \/ARGS$/m);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('without a signing key a release cannot be scripted', async () => {
  const bare = await startService({ env: {} });
  try {
    assert.equal((await controlAnswer(bare, 'update', { version: '1.1.1' })).status, 409);
  } finally {
    await bare.close();
  }
});
