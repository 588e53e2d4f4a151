'use strict';
// Generates the demo catalogue into a data folder: MP3 tracks (sox + lame), pictures
// (ImageMagick) and the published JSON documents. Deterministic: the same seed gives the same
// catalogue. Writes into a temporary folder and renames it into place, so a half-made catalogue
// is never served and two generators racing on one folder both end with a complete one.
const fs = require('node:fs');
const path = require('node:path');
const os = require('node:os');
const { spawn } = require('node:child_process');
const plan = require('./plan');
const { seasonalPictures } = require('./seasonal-art');

const CATALOG_DIR = 'catalog';

function run(cmd, args, opts = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'], ...opts });
    let err = '';
    child.stderr.on('data', (d) => { if (err.length < 4000) err += d; });
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`${cmd} exited ${code}: ${err.trim()}`))));
  });
}

// sox writes a WAV to its standard output and lame encodes it: mono, 44.1 kHz, constant bitrate.
function encodeTone(spec, outFile, bitrate) {
  return new Promise((resolve, reject) => {
    const { tone, duration } = spec;
    const synth = ['-n', '-r', '44100', '-c', '1', '-b', '16', '-t', 'wav', '-', 'synth', String(duration)];
    for (const f of tone.freqs) synth.push(tone.wave, String(f));
    synth.push('remix', '-', 'tremolo', String(tone.tremoloHz), String(tone.tremoloDepth),
      'fade', 'q', duration > 4 ? '0.4' : '0.05', String(duration), duration > 4 ? '0.8' : '0.1', 'gain', '-n', '-4');
    const sox = spawn('sox', ['-V1', '-R', ...synth], { stdio: ['ignore', 'pipe', 'pipe'] });
    const lame = spawn('lame', ['--silent', '-b', String(bitrate), '--cbr', '-m', 'm', '--resample', '44.1', '--noreplaygain', '-', outFile],
      { stdio: ['pipe', 'ignore', 'pipe'] });
    let errText = '';
    sox.stderr.on('data', (d) => { errText += d; });
    lame.stderr.on('data', (d) => { errText += d; });
    sox.stdout.pipe(lame.stdin);
    let pending = 2;
    let failed = false;
    const done = (who) => (code) => {
      if (code !== 0 && !failed) { failed = true; reject(new Error(`${who} exited ${code}: ${errText.trim()}`)); }
      if (--pending === 0 && !failed) resolve();
    };
    sox.on('error', (e) => { if (!failed) { failed = true; reject(e); } });
    lame.on('error', (e) => { if (!failed) { failed = true; reject(e); } });
    sox.on('close', done('sox'));
    lame.on('close', done('lame'));
  });
}

function convertBin() {
  // Prefer Debian's ImageMagick over any wrapper earlier on the PATH.
  return fs.existsSync('/usr/bin/convert') ? '/usr/bin/convert' : 'convert';
}

// A square picture: a two-colour gradient, a ring and an optional caption, written at each size.
function pictureArgs({ colorA, colorB, caption, sizes, outFor, big }) {
  const S = big || Math.max(...sizes);
  // No creation dates in the files: the same seed gives byte-identical pictures.
  const args = ['-define', 'png:exclude-chunks=date,time', '-size', `${S}x${S}`, `gradient:${colorA}-${colorB}`,
    '-fill', 'none', '-stroke', 'rgba(255,255,255,0.55)', '-strokewidth', String(Math.max(2, S / 60)),
    '-draw', `circle ${S / 2},${S / 2} ${S / 2},${S * 0.22}`];
  if (caption) {
    args.push('-stroke', 'none', '-fill', 'white', '-font', 'DejaVu-Sans-Bold', '-pointsize', String(Math.round(Math.min(S / 11, (S * 1.6) / Math.max(1, caption.length)))),
      '-gravity', 'center', '-annotate', '+0+0', caption);
  }
  const sorted = [...sizes].sort((a, b) => b - a);
  sorted.forEach((sz, i) => {
    const file = outFor(sz);
    if (i === sorted.length - 1) args.push('-resize', `${sz}x${sz}`, '-quality', '82', file);
    else args.push('(', '+clone', '-resize', `${sz}x${sz}`, '-quality', '82', '-write', file, '+delete', ')');
  });
  return args;
}

// The seasonal skin's pictures: seasonal/<slot>.png for every slot of the page's slot table.
function seasonalPictureJobs(staticDir) {
  const dir = path.join(staticDir, 'seasonal');
  fs.mkdirSync(dir, { recursive: true });
  return seasonalPictures(dir).map(([, args]) => () => run(convertBin(), args));
}

async function pool(jobs, limit) {
  let i = 0;
  const workers = Array.from({ length: Math.max(1, limit) }, async () => {
    while (i < jobs.length) {
      const job = jobs[i++];
      await job();
    }
  });
  await Promise.all(workers);
}

function writeJson(file, value) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, JSON.stringify(value, null, 1));
}

function darker(hex, f) {
  const n = parseInt(hex.slice(1), 16);
  const c = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map((v) => Math.round(v * f));
  return `#${c.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
}

function captionSafe(text) {
  // ImageMagick's -annotate reads "%" escapes and a leading "@" as a file name.
  return text.replace(/%/g, '%%').replace(/^@/, ' @');
}

async function generate({ dataDir, seed = 'velquist-demo', trackSeconds, images = true, bitrate = 64, jobs = os.cpus().length, log = () => {} } = {}) {
  const started = Date.now();
  const p = plan.buildPlan(seed, { trackSeconds });
  fs.mkdirSync(dataDir, { recursive: true });
  const finalDir = path.join(dataDir, CATALOG_DIR);
  const tmp = fs.mkdtempSync(path.join(dataDir, '.catalog-tmp-'));
  try {
    const audioDir = path.join(tmp, 'audio');
    const staticDir = path.join(tmp, 'static');
    fs.mkdirSync(audioDir, { recursive: true });
    const work = p.audio.map((a) => () => encodeTone(a, path.join(audioDir, `${a.id}.mp3`), bitrate));

    if (images) {
      const art = path.join(staticDir, 'track-art');
      for (const d of ['placeholders', 'np']) fs.mkdirSync(path.join(art, d), { recursive: true });
      fs.mkdirSync(path.join(staticDir, 'artist-pics'), { recursive: true });
      const segs = [{ slug: 'live-radio', name: 'Live Radio', color: '#ff4a5e' }, ...p.segments];
      for (const s of segs) {
        work.push(() => run(convertBin(), pictureArgs({
          colorA: s.color, colorB: darker(s.color, 0.18), caption: captionSafe(s.name), sizes: [1000, 500, 160],
          outFor: (sz) => path.join(art, 'placeholders', `${s.slug}-${sz}.jpg`),
        })));
        work.push(() => run(convertBin(), pictureArgs({
          colorA: darker(s.color, 0.7), colorB: '#0d0b16', sizes: [256],
          outFor: (sz) => path.join(art, 'np', `${s.slug}-${sz}.jpg`),
        })));
      }
      const byUuid = new Map(p.segments.flatMap((s) => s.tracks.map((t) => [t.uuid, { t, s }])));
      for (const uuid of p.ownArt) {
        const { t, s } = byUuid.get(uuid);
        work.push(() => run(convertBin(), pictureArgs({
          colorA: darker(s.color, 1.0), colorB: darker(s.color, 0.35), caption: captionSafe(t.title.slice(0, 18)), sizes: [1000, 500],
          outFor: (sz) => path.join(art, `${uuid}-${sz}.jpg`),
        })));
      }
      // Artist pictures: one found through its profile's picture path, one by name (png), one by name (jpg).
      const pics = [[p.artists[0], 'jpg', '#6366f1'], [p.artists[2], 'png', '#14b8a6'], [p.artists[3], 'jpg', '#f97316']];
      for (const [name, ext, color] of pics) {
        work.push(() => run(convertBin(), pictureArgs({
          colorA: color, colorB: '#111111', caption: captionSafe(name.split(' ').map((w) => w[0]).join('')), sizes: [400],
          outFor: () => path.join(staticDir, 'artist-pics', `${name}.${ext}`),
        })));
      }
      work.push(...seasonalPictureJobs(staticDir));
    }
    await pool(work, jobs);

    writeJson(path.join(staticDir, 'track-art', 'segments.json'), plan.segmentsManifest(p));
    writeJson(path.join(staticDir, 'track-art', 'levels.json'), plan.levelsDocument(p));
    writeJson(path.join(staticDir, 'track-art', 'index.json'), plan.artIndex(p));
    writeJson(path.join(staticDir, 'artists.json'), plan.artistsDocument(p));
    writeJson(path.join(staticDir, 'seasonal', 'seasonal.json'), plan.seasonalDocument(p));
    writeJson(path.join(tmp, 'plan.json'), p);
    writeJson(path.join(tmp, 'complete.json'), { version: plan.PLAN_VERSION, seed, trackSeconds: trackSeconds || null, images, bitrate, generatedAt: new Date().toISOString() });

    if (isComplete(dataDir, { seed, trackSeconds })) {
      // Another generator finished first with the same content: keep its catalogue.
      fs.rmSync(tmp, { recursive: true, force: true });
    } else {
      try {
        fs.rmSync(finalDir, { recursive: true, force: true });
        fs.renameSync(tmp, finalDir);
      } catch (e) {
        if (!isComplete(dataDir, { seed, trackSeconds })) throw e;
        fs.rmSync(tmp, { recursive: true, force: true });
      }
    }
  } catch (e) {
    fs.rmSync(tmp, { recursive: true, force: true });
    throw e;
  }
  log(`[demo] catalogue generated in ${((Date.now() - started) / 1000).toFixed(1)} s (${p.audio.length} audio files) at ${finalDir}`);
  return finalDir;
}

function isComplete(dataDir, { seed = 'velquist-demo', trackSeconds } = {}) {
  try {
    const c = JSON.parse(fs.readFileSync(path.join(dataDir, CATALOG_DIR, 'complete.json'), 'utf8'));
    return c.version === plan.PLAN_VERSION && c.seed === seed && (c.trackSeconds || null) === (trackSeconds || null);
  } catch {
    return false;
  }
}

async function ensureCatalog(opts) {
  if (isComplete(opts.dataDir, opts)) return path.join(opts.dataDir, CATALOG_DIR);
  return generate(opts);
}

module.exports = { generate, ensureCatalog, isComplete, CATALOG_DIR };

if (require.main === module) {
  const dataDir = process.env.VLQ_DEMO_DATA_DIR || path.join(__dirname, '..', 'data');
  const seed = process.env.VLQ_DEMO_SEED || 'velquist-demo';
  generate({ dataDir, seed, log: (l) => console.log(l) }).catch((e) => { console.error(`[demo] generation failed: ${e.message}`); process.exit(1); });
}
