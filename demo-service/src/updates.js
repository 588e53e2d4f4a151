'use strict';
// The update manifest and the signed update packages. By default the manifest endpoint answers
// 204 (no update). A test scripts a release through POST /__control/update; the packages (the
// demo installer as a script and as a ZIP holding it) are built and signed with minisign when
// the service starts, with the secret key named by VLQ_DEMO_UPDATE_KEY (made by the player's
// build). With `tamper` the package served differs from the one that was signed.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');
const { HttpError, onlyMembers, sendJson } = require('./http');

const SEMVER_RE = /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$/;
const INSTALLER_NAME = 'vlq-demo-installer';

// The demo installer: says it started, appends its arguments to <state>/installer.log, exits.
function installerScript(stateDir) {
  const log = path.join(stateDir, 'installer.log').replace(/'/g, `'\\''`);
  return Buffer.from([
    '#!/bin/sh',
    '# Demo update installer: records how the player started it.',
    'echo "[demo installer] started with: $*"',
    `printf '%s\\n' "$*" >> '${log}'`,
    'exit 0',
    '',
  ].join('\n'));
}

// A ZIP archive (stored, no compression) of one executable file.
function zipOf(name, data) {
  const nameBytes = Buffer.from(name);
  const crc = zlib.crc32(data);
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0);
  local.writeUInt16LE(20, 4);
  local.writeUInt32LE(crc, 14);
  local.writeUInt32LE(data.length, 18);
  local.writeUInt32LE(data.length, 22);
  local.writeUInt16LE(nameBytes.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0);
  central.writeUInt16LE((3 << 8) | 20, 4); // made on Unix: the mode sits in the external attributes
  central.writeUInt16LE(20, 6);
  central.writeUInt32LE(crc, 16);
  central.writeUInt32LE(data.length, 20);
  central.writeUInt32LE(data.length, 24);
  central.writeUInt16LE(nameBytes.length, 28);
  central.writeUInt32LE(((0o100755) << 16) >>> 0, 38);
  const centralOffset = local.length + nameBytes.length + data.length;
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(1, 8);
  end.writeUInt16LE(1, 10);
  end.writeUInt32LE(central.length + nameBytes.length, 12);
  end.writeUInt32LE(centralOffset, 16);
  return Buffer.concat([local, nameBytes, data, central, nameBytes, end]);
}

// The base64 text of the minisign signature file of `data`, made with the secret key `keyPath`.
function sign(keyPath, data, trusted) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlq-demo-sign-'));
  try {
    const file = path.join(dir, 'package');
    fs.writeFileSync(file, data);
    execFileSync('minisign', ['-S', '-s', keyPath, '-m', file, '-t', trusted], { stdio: ['ignore', 'ignore', 'pipe'] });
    return fs.readFileSync(`${file}.minisig`).toString('base64');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

class Updates {
  constructor(ctx, stateDir, env, log) {
    this.ctx = ctx;
    this.release = null;
    this.packages = new Map(); // file name -> bytes
    this.signatures = new Map(); // kind -> signature text
    this.keyPath = env.VLQ_DEMO_UPDATE_KEY || null;
    const script = installerScript(stateDir);
    const built = { script: script, zip: zipOf(INSTALLER_NAME, script) };
    for (const [kind, bytes] of Object.entries(built)) {
      const file = kind === 'zip' ? `${INSTALLER_NAME}.zip` : `${INSTALLER_NAME}.sh`;
      this.packages.set(file, bytes);
      // The same bytes with one more at the end: served for a tampered release.
      this.packages.set(`tampered-${file}`, Buffer.concat([bytes, Buffer.from('\n# changed after signing\n')]));
      if (this.keyPath) this.signatures.set(kind, sign(this.keyPath, bytes, `file:${file}`));
    }
    if (!this.keyPath) log('[demo] no VLQ_DEMO_UPDATE_KEY: update packages are not signed, so the player refuses them');
  }

  reset() { this.release = null; }

  // GET API/rararod/latest.json
  latest(req, res) {
    const r = this.release;
    if (!r) {
      res.writeHead(204, { 'Cache-Control': 'no-store' });
      res.end();
      return;
    }
    if (r.status !== 200) throw new HttpError(r.status, 'scripted_status');
    const file = `${r.tamper ? 'tampered-' : ''}${INSTALLER_NAME}.${r.package === 'zip' ? 'zip' : 'sh'}`;
    sendJson(res, 200, {
      version: r.version,
      notes: r.notes,
      pub_date: r.pubDate,
      platforms: {
        'linux-x86_64': { url: `${this.ctx.siteBase(req)}/updates/${file}`, signature: this.signatures.get(r.package) || '' },
      },
    });
  }

  // GET SITE/updates/<file>
  serve(req, res, file) {
    const bytes = this.packages.get(file);
    if (!bytes) throw new HttpError(404, 'not_found');
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length, 'Cache-Control': 'no-store' });
    res.end(req.method === 'HEAD' ? undefined : bytes);
  }

  // POST SITE/__control/update {version, package, notes, pubDate, tamper, status}; {version: null} clears.
  script(body) {
    onlyMembers(body, ['version', 'package', 'notes', 'pubDate', 'tamper', 'status']);
    if (body.version === null) {
      this.release = null;
      return { ok: true, release: null };
    }
    if (typeof body.version !== 'string' || !SEMVER_RE.test(body.version.replace(/^v+/, ''))) throw new HttpError(400, 'invalid_version');
    const pkg = body.package === undefined ? 'script' : body.package;
    if (pkg !== 'script' && pkg !== 'zip') throw new HttpError(400, 'invalid_package');
    if (body.notes !== undefined && body.notes !== null && typeof body.notes !== 'string') throw new HttpError(400, 'invalid_notes');
    if (body.pubDate !== undefined && body.pubDate !== null && typeof body.pubDate !== 'string') throw new HttpError(400, 'invalid_pubDate');
    if (body.tamper !== undefined && typeof body.tamper !== 'boolean') throw new HttpError(400, 'invalid_tamper');
    const status = body.status === undefined ? 200 : body.status;
    if (!Number.isInteger(status) || status < 200 || status > 599) throw new HttpError(400, 'invalid_status');
    if (!this.keyPath && status === 200) throw new HttpError(409, 'no_signing_key');
    this.release = {
      version: body.version,
      package: pkg,
      notes: body.notes === undefined ? `Demo release ${body.version}` : body.notes,
      pubDate: body.pubDate === undefined ? new Date().toISOString() : body.pubDate,
      tamper: body.tamper === true,
      status,
    };
    return { ok: true, release: this.release };
  }
}

module.exports = { Updates, zipOf, installerScript };
