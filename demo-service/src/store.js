'use strict';
// The service's own state: its signing key (made at first start, never in the source), the demo
// accounts with their profile edits, refresh-token records (hashes only) and votes. Kept in the
// state folder so a restart of the service keeps everyone signed in.
const fs = require('node:fs');
const path = require('node:path');
const crypto = require('node:crypto');

const PROVIDERS = ['twitch', 'google', 'discord', 'x'];

function defaultAccounts() {
  // Each provider signs in its own demo account. Twitch and Discord accounts have a linked
  // Twitch identity (their votes count); the Google account has none and no identities list.
  return {
    'twitch:demo-twitch-1001': {
      provider: 'twitch', providerId: 'demo-twitch-1001', displayName: 'Demo Streamer', email: 'streamer@demo.invalid',
      identities: [{ provider: 'twitch', displayName: 'DemoStreamer', email: 'streamer@demo.invalid' }, { provider: 'google', displayName: 'Demo Streamer', email: 'streamer.g@demo.invalid' }],
      beta: false, twitchLinked: true,
    },
    'google:demo-google-2002': {
      provider: 'google', providerId: 'demo-google-2002', displayName: 'Demo Listener', email: 'listener@demo.invalid',
      beta: false, twitchLinked: false,
    },
    'discord:demo-discord-3003': {
      provider: 'discord', providerId: 'demo-discord-3003', displayName: 'Demo Raver',
      identities: [{ provider: 'discord', displayName: 'demo_raver' }, { provider: 'twitch', displayName: 'DemoRaver' }],
      beta: true, twitchLinked: true,
    },
    'x:demo-x-4004': {
      provider: 'x', providerId: 'demo-x-4004', displayName: 'Demo Poster', email: 'poster@demo.invalid',
      identities: [{ provider: 'x', displayName: '@demoposter' }], beta: false, twitchLinked: false,
    },
  };
}

function readKey(stateDir) {
  const file = path.join(stateDir, 'secret.key');
  try {
    const fd = fs.openSync(file, 'wx', 0o600);
    fs.writeSync(fd, crypto.randomBytes(32).toString('hex'));
    fs.fsyncSync(fd);
    fs.closeSync(fd);
  } catch (e) {
    if (e.code !== 'EEXIST') throw e;
  }
  const hex = fs.readFileSync(file, 'utf8').trim();
  if (!/^[0-9a-f]{64}$/.test(hex)) throw new Error(`signing key file ${file} is damaged; delete it to make a new one`);
  return Buffer.from(hex, 'hex');
}

class Store {
  constructor(stateDir) {
    this.stateDir = stateDir;
    fs.mkdirSync(stateDir, { recursive: true, mode: 0o700 });
    const master = readKey(stateDir);
    this.jwtKey = crypto.createHmac('sha256', master).update('access-token').digest();
    this.urlKey = crypto.createHmac('sha256', master).update('track-url').digest();
    this.file = path.join(stateDir, 'state.json');
    this.state = { accounts: defaultAccounts(), refresh: {}, votes: {} };
    try {
      const saved = JSON.parse(fs.readFileSync(this.file, 'utf8'));
      if (saved && typeof saved === 'object') {
        for (const k of Object.keys(this.state.accounts)) {
          if (saved.accounts && saved.accounts[k]) Object.assign(this.state.accounts[k], pickProfile(saved.accounts[k]));
        }
        if (saved.refresh && typeof saved.refresh === 'object') this.state.refresh = saved.refresh;
        if (saved.votes && typeof saved.votes === 'object') this.state.votes = saved.votes;
      }
    } catch (e) {
      if (e.code !== 'ENOENT') {
        // Keep an unreadable state file aside rather than overwrite it.
        try { fs.renameSync(this.file, `${this.file}.bad-${Date.now()}`); } catch { /* ignore */ }
      }
    }
    this.pruneRefresh();
  }

  save() {
    const tmp = `${this.file}.${process.pid}.tmp`;
    const fd = fs.openSync(tmp, 'w', 0o600);
    try {
      fs.writeSync(fd, JSON.stringify(this.state));
      fs.fsyncSync(fd);
    } finally {
      fs.closeSync(fd);
    }
    fs.renameSync(tmp, this.file);
  }

  accountForProvider(provider) {
    return Object.keys(this.state.accounts).find((k) => this.state.accounts[k].provider === provider) || null;
  }

  account(id) { return this.state.accounts[id] || null; }

  publicUser(id) {
    const a = this.account(id);
    if (!a) return null;
    const u = { displayName: a.displayName, provider: a.provider, providerId: a.providerId, beta: a.beta };
    if (a.email) u.email = a.email;
    if (a.identities) u.identities = a.identities.map((i) => ({ ...i }));
    return u;
  }

  pruneRefresh(now = Date.now()) {
    for (const [h, r] of Object.entries(this.state.refresh)) {
      if (!r || !(r.expiresAt > now)) delete this.state.refresh[h];
    }
  }
}

function pickProfile(a) {
  const out = {};
  if (typeof a.displayName === 'string') out.displayName = a.displayName;
  if (typeof a.email === 'string') out.email = a.email;
  return out;
}

const hashToken = (t) => crypto.createHash('sha256').update(String(t)).digest('hex');

module.exports = { Store, PROVIDERS, hashToken };
