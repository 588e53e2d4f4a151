'use strict';
// Shared fixtures of the demo service's tests: a service on free ports over a small catalogue
// (short tracks, no pictures) that is generated once and reused, and a fresh state folder each.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const { createService } = require('../src/server');

const SRC = path.join(__dirname, '..', 'src');
const sourceHash = crypto.createHash('sha256')
  .update(['plan.js', 'generate.js'].map((f) => fs.readFileSync(path.join(SRC, f))).join('\0'))
  .digest('hex').slice(0, 12);
const DATA_DIR = path.join(os.tmpdir(), `vlq-demo-test-catalog-${sourceHash}`);

async function startService(extra = {}) {
  const stateDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlq-demo-state-'));
  const svc = await createService({
    dataDir: DATA_DIR, stateDir, port: 0, streamPort: 0, trackSeconds: 3, images: false,
    env: {}, log: () => {}, ...extra,
  });
  svc.base = `http://127.0.0.1:${svc.port}`;
  const close = svc.close;
  svc.close = async () => { await close(); fs.rmSync(stateDir, { recursive: true, force: true }); };
  return svc;
}

function pkce() {
  const verifier = crypto.randomBytes(48).toString('base64url');
  const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');
  return { verifier, challenge };
}

async function postJson(url, body, headers = {}) {
  const res = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
  const text = await res.text();
  let json = null;
  try { json = JSON.parse(text); } catch { json = null; }
  return { status: res.status, json, headers: res.headers, text };
}

// The browser part of a sign-in: the entry redirects at once with a code (or an error).
async function browserEntry(svc, provider, query) {
  const res = await fetch(`${svc.apiBase}/auth/app/rararod/${provider}?${query}`, { redirect: 'manual' });
  return { status: res.status, location: res.headers.get('location') };
}

async function getCode(svc, provider = 'twitch') {
  const p = pkce();
  const { location } = await browserEntry(svc, provider, `code_challenge=${p.challenge}&port=4321`);
  const code = new URL(location).searchParams.get('code');
  return { code, ...p };
}

async function signIn(svc, provider = 'twitch') {
  const { code, verifier } = await getCode(svc, provider);
  const r = await postJson(`${svc.apiBase}/auth/rararod/token`, { code, code_verifier: verifier });
  if (r.status !== 200) throw new Error(`sign-in failed: ${r.status} ${r.text}`);
  return r.json;
}

// The service's answer to /__control/`pathname`, whatever it is (for tests of a refusal).
function controlAnswer(svc, pathname, body, method = 'POST') {
  return fetch(`${svc.base}/__control/${pathname}`, {
    method,
    headers: body ? { 'Content-Type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  }).then(async (r) => ({ status: r.status, json: await r.json() }));
}

// A control call that must be taken: a refused one (a mistyped member, a bad value) throws.
async function control(svc, pathname, body, method = 'POST') {
  const answer = await controlAnswer(svc, pathname, body, method);
  if (answer.status >= 400) {
    throw new Error(`${method} /__control/${pathname} ${JSON.stringify(body)} refused: ${answer.status} ${JSON.stringify(answer.json)}`);
  }
  return answer;
}

module.exports = { startService, pkce, postJson, browserEntry, getCode, signIn, control, controlAnswer, DATA_DIR };
