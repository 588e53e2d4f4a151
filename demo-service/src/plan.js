'use strict';
// The catalogue's content, worked out from a seed alone (no files): segments, tracks, tones,
// pictures to draw and the published documents. The generator turns it into files; the service
// reads what the generator wrote.
const { createRng, stableUuid, shortHash } = require('./rng');
const SEASON_SLOTS = require('../../web/season/slots.js');

// 5: the seasonal pictures and the winter event's artwork. 6: the Halloween segment.
const PLAN_VERSION = 6;

const SEGMENTS = [
  { id: 'neon-drift', name: 'Neon Drift', color: '#3b9eff', genres: ['Synthwave', 'Retrowave'] },
  { id: 'lofi-lounge', name: 'Lo-Fi Lounge', color: '#ff6e1f', genres: ['Lo-Fi', 'Chillhop'] },
  { id: 'bass-garage', name: 'Bass Garage', color: '#a855f7', genres: ['UK Garage', 'Bass'] },
  { id: 'cloud-nine', name: 'Cloud Nine', color: '#f43f5e', genres: ['Dream Pop', 'Ambient'] },
  { id: 'pulse-room', name: 'Pulse Room', color: '#f59e0b', genres: ['House', 'Techno'] },
  { id: 'golden-hour', name: 'Golden Hour', color: '#10b981', genres: ['Funk', 'Soul'] },
  { id: 'deep-green', name: 'Deep Green', color: '#60a5fa', genres: ['Downtempo', 'Trip Hop'] },
  // The display name carries markup characters on purpose: the page must always escape it.
  { id: 'after-dark', name: 'R&B <After> "Dark"', color: '#e879f9', genres: ['R&B', 'Neo Soul'] },
  { id: 'the-vault', name: 'The Vault', color: '#eab308', genres: ['Rarities'], rararodOnly: true, count: 3 },
  { id: 'backroom', name: 'Backroom Tapes', color: '#94a3b8', genres: ['Demo'], hidden: true, count: 2 },
  { id: 'frostbite', name: 'Frostbite', color: '#67e8f9', genres: ['Winter Chill'], season: 'winter', seasonActive: true, count: 3 },
  // The Halloween event's segment: its files live under a "halloween" folder, and the page shows
  // its card only while the service's Halloween gate is open.
  { id: 'halloween', name: 'Halloween', color: '#ff7a00', genres: ['Spooky Synth', 'Dark Ambient'], season: 'halloween', seasonActive: true, folder: 'halloween', count: 3 },
];
const REGULAR_COUNT = 4;

const ARTISTS = [
  'Nova Lights', 'Kite Runner', 'Mellow Static', 'Orbit Twelve', 'Velvet Arcade',
  'Tom & "Jerry" O\'Brien', 'Paper Moons', 'Glass Harbor', 'Ruby Cascade',
];
const WORDS_A = ['Midnight', 'Silver', 'Electric', 'Hollow', 'Golden', 'Crystal', 'Neon', 'Quiet', 'Broken', 'Velvet', 'Distant', 'Burning'];
const WORDS_B = ['Avenue', 'Signal', 'Horizon', 'Echoes', 'Garden', 'Satellite', 'Rain', 'Mirror', 'Tides', 'Skyline', 'Parade', 'Letters'];
// Titles that the page must render as text, never as markup.
const HOSTILE_TITLES = ['<img src=x onerror=alert(1)>', 'Rock & Roll "Live" at O\'Malley\'s'];

const CHORDS = {
  major: [0, 4, 7], minor: [0, 3, 7], sus4: [0, 5, 7], maj7: [0, 4, 7, 11], min7: [0, 3, 7, 10], power: [0, 7, 12],
};
const VOCALS = ['Lyrics', 'Vocal Elements', 'Instrumental'];
const VOICES = ['Female Vocals', 'Male Vocals', 'Group', 'Duet'];
const MOODS = ['Chill', 'Hype', 'Focus', 'Cozy', 'Epic', 'Emotional', 'Dark', 'Uplifting', 'Dreamy', 'Groovy'];
const BPM_BANDS = ['60-80', '80-100', '100-120', '120-140', '140-160'];
const LANGUAGES = ['english', 'english', 'spanish', 'japanese', 'french'];

function midiToHz(m) { return 440 * Math.pow(2, (m - 69) / 12); }
function hexToRgb(hex) {
  const n = parseInt(hex.slice(1), 16);
  return `${(n >> 16) & 255},${(n >> 8) & 255},${n & 255}`;
}
function slugOf(id) { return id; }
function safeFilePart(text) { return text.replace(/[\\/]/g, '-'); }

function makeTone(rng, root) {
  const chordName = rng.pick(Object.keys(CHORDS));
  return {
    chord: chordName,
    freqs: CHORDS[chordName].map((s) => Math.round(midiToHz(root + s) * 100) / 100),
    wave: rng.pick(['sine', 'triangle']),
    tremoloHz: Math.round((1.5 + rng.next() * 5.5) * 10) / 10,
    tremoloDepth: rng.int(20, 60),
  };
}

function buildPlan(seed = 'velquist-demo', options = {}) {
  const rng = createRng(`plan:${seed}`);
  const trackSeconds = options.trackSeconds; // tests shorten every track
  const roots = rng.shuffle(Array.from({ length: 48 }, (_, i) => 45 + i));
  let rootIndex = 0;
  const audio = [];
  const segments = [];
  let titleCounter = 0;
  const usedTitles = new Set();

  const newTitle = () => {
    for (;;) {
      const t = `${rng.pick(WORDS_A)} ${rng.pick(WORDS_B)}`;
      if (!usedTitles.has(t)) { usedTitles.add(t); return t; }
    }
  };

  const newAudio = (label) => {
    const duration = trackSeconds || rng.int(20, 30);
    const a = { id: `a${String(audio.length + 1).padStart(2, '0')}`, label, duration, tone: makeTone(rng, roots[rootIndex++ % roots.length]) };
    audio.push(a);
    return a;
  };

  SEGMENTS.forEach((s, segIndex) => {
    const seg = {
      id: s.id, name: s.name, slug: slugOf(s.id), color: s.color, rgb: hexToRgb(s.color),
      hidden: !!s.hidden, season: s.season || null, seasonActive: !!s.seasonActive, rararodOnly: !!s.rararodOnly,
      tracks: [],
    };
    const count = s.count || REGULAR_COUNT;
    for (let i = 0; i < count; i++) {
      const a = newAudio(`${s.id}-${i}`);
      let title = newTitle();
      if (segIndex === 0 && i === 1) title = HOSTILE_TITLES[0];
      if (segIndex === 2 && i === 0) title = HOSTILE_TITLES[1];
      titleCounter++;
      const artist = ARTISTS[(segIndex * 3 + i) % ARTISTS.length];
      const genre = s.genres[i % s.genres.length];
      const vocals = rng.pick(VOCALS);
      const tags = { vocals, mood: rng.pick(MOODS), bpmBand: rng.pick(BPM_BANDS), contentRating: rng.next() < 0.2 ? 'Explicit' : 'Clean' };
      if (vocals === 'Lyrics') tags.voice = rng.pick(VOICES);
      if (vocals !== 'Instrumental') tags.language = rng.pick(LANGUAGES);
      const track = {
        uuid: stableUuid(seed, `track:${s.id}:${i}`),
        file: `${s.folder || safeFilePart(s.name)}/${safeFilePart(genre)}/${safeFilePart(artist)} - ${safeFilePart(title)}.mp3`,
        title, artist, genre, duration: a.duration, audio: a.id, filterTags: tags,
      };
      if (s.season) { track.seasonal = true; track.seasonalReleased = i !== count - 1; track.seasonActive = !!s.seasonActive; }
      seg.tracks.push(track);
    }
    segments.push(seg);
  });

  // One track of the first segment also appears in the fourth: same file and audio, its own id.
  const shared = segments[0].tracks[0];
  segments[3].tracks.push({ ...shared, uuid: stableUuid(seed, 'track:shared-copy'), filterTags: { ...shared.filterTags } });
  // A track the service hides: it must never appear in the page.
  const hiddenSrc = segments[1].tracks[1];
  segments[1].tracks.push({ ...hiddenSrc, uuid: stableUuid(seed, 'track:rararod-hidden'), title: 'Withheld Take', file: hiddenSrc.file.replace(/\.mp3$/, ' (alt).mp3'), rararodHidden: true });

  // Radio-only audio: a song outside the catalogue (the feed must mask it), jingles and a station id.
  const radioSong = newAudio('radio-exclusive');
  const radio = {
    exclusive: { uuid: stableUuid(seed, 'radio:exclusive'), title: 'Off The Record', artist: 'Unsigned Hype', genre: 'Live Session', audio: radioSong.id },
    jingles: [],
  };
  const jingleTone = (label, freqs) => {
    const a = { id: `j-${label}`, label, duration: trackSeconds ? Math.min(2, trackSeconds) : 3, tone: { chord: 'jingle', freqs, wave: 'triangle', tremoloHz: 8, tremoloDepth: 30 } };
    audio.push(a);
    return a.id;
  };
  radio.jingleAudio = jingleTone('coming-up', [523.25, 659.25, 783.99]);
  radio.stationIdAudio = jingleTone('station-id', [392.0, 493.88, 587.33, 783.99]);

  const artistsWithPictures = ARTISTS.slice(0, 3);
  const allTracks = segments.flatMap((s) => s.tracks);
  const ownArt = allTracks.filter((t, i) => i % 3 === 0 && !t.rararodHidden).map((t) => t.uuid);

  return {
    version: PLAN_VERSION, seed, trackSeconds: trackSeconds || null, segments, audio, radio,
    artists: ARTISTS, artistsWithPictures, ownArt, count: titleCounter,
  };
}

// The catalogue document the service answers (before the page's own projection).
function catalogDocument(plan, { includeSeasonal = true } = {}) {
  const out = { visibilityVersion: 1, filterSchema: 1, moves: {}, segments: [] };
  for (const s of plan.segments) {
    if (s.season && !includeSeasonal) continue;
    const seg = { id: s.id, name: s.name, season: s.season, seasonActive: s.seasonActive, rararodOnly: s.rararodOnly, hidden: s.hidden, tracks: [] };
    for (const t of s.tracks) {
      const { audio, ...pub } = t; // where the audio lives stays inside the service
      seg.tracks.push(pub);
    }
    seg.trackCount = seg.tracks.length;
    out.segments.push(seg);
  }
  // An older file name that a saved list may still carry.
  const moved = plan.segments[4].tracks[2];
  out.moves[`Old Uploads/${moved.genre}/${moved.artist} - ${moved.title} (demo).mp3`] = moved.uuid;
  return out;
}

function levelsDocument(plan) {
  const g = {};
  const picks = plan.segments.slice(0, 6).map((s, i) => [s.tracks[i % s.tracks.length].uuid, [-3.5, 1.2, -6, -1.8, 2.4, -4.2][i]]);
  for (const [uuid, db] of picks) g[uuid] = db;
  return { target: -14, count: Object.keys(g).length, g };
}

function segmentsManifest(plan) {
  const entries = [{ id: 'live-radio', slug: 'live-radio', name: 'Live Radio', order: 0, v: shortHash(plan.seed, 'live-radio'), npv: shortHash(plan.seed, 'np', 'live-radio'), color: '#ff4a5e', rgb: '255,74,94' }];
  plan.segments.forEach((s, i) => {
    if (s.hidden) return;
    const e = { id: s.id, slug: s.slug, name: s.name, v: shortHash(plan.seed, s.slug), color: s.color, rgb: s.rgb };
    // Two segments have no published order: they go after the ordered ones.
    if (i !== 5 && i !== 6) e.order = 10 * (plan.segments.length - i);
    // Segments without a backdrop have no npv.
    if (i % 4 !== 3) e.npv = shortHash(plan.seed, 'np', s.slug);
    entries.push(e);
  });
  return { version: shortHash(plan.seed, 'segments', PLAN_VERSION), segments: entries };
}

function artIndex(plan) {
  const t = {};
  const own = new Set(plan.ownArt);
  for (const s of plan.segments) {
    for (const tr of s.tracks) {
      if (tr.rararodHidden) continue;
      // The last track of each segment has neither its own picture nor a placeholder.
      const last = tr === s.tracks[s.tracks.length - 1] && !own.has(tr.uuid);
      t[tr.uuid] = own.has(tr.uuid) ? { a: 1, v: shortHash(plan.seed, 'art', tr.uuid), s: s.slug } : (last ? { a: 0 } : { a: 0, s: s.slug });
    }
  }
  return { pv: shortHash(plan.seed, 'placeholders'), sizes: [160, 500, 1000], t };
}

function artistsDocument(plan) {
  const [a0, a1, a2] = plan.artists;
  return {
    [a0]: { message: 'Synths, tape hiss and late trains. Thanks for listening!', picture: `C:\\uploads\\artists\\${a0}.jpg`, website: 'https://example.com/nova', instagram: 'https://instagram.example/nova' },
    [a1]: { message: 'Made in a garage, mixed on headphones.', youtube: 'https://video.example/kite', tiktok: 'javascript:alert(1)' },
    [a2]: { message: '<b>Not bold</b> & never markup.', picture: `/srv/pics/${a2}.png`, suno: 'https://suno.example/mellow', udio: 'ftp://not-a-web-link.example' },
    [plan.artists[5]]: { message: 'Quotes "and" apostrophes\' all the way down.' },
  };
}

function curatedDocument(plan) {
  const regular = plan.segments.filter((s) => !s.hidden && !s.season && !s.rararodOnly);
  const staff = [regular[0].tracks[2].uuid, regular[1].tracks[0].uuid.toUpperCase(), regular[2].tracks[3].uuid,
    stableUuid(plan.seed, 'curated:unknown'), regular[4].tracks[1].uuid, regular[0].tracks[2].uuid];
  const seasonal = plan.segments.find((s) => s.season);
  const hidden = plan.segments.find((s) => s.hidden);
  const justAdded = [regular[5].tracks[0].uuid, seasonal.tracks[0].uuid, hidden.tracks[0].uuid, regular[6].tracks[1].uuid, regular[7].tracks[0].uuid];
  return {
    ok: true,
    playlists: {
      'staff-picks': { title: 'Staff Picks', uuids: staff },
      'just-added': { title: '', uuids: justAdded },
    },
  };
}

// Events that never run unless a test switches one on: the normal look by default. The winter
// event dresses every slot with the generated pictures (seasonal/<slot>.png, versioned).
function seasonalDocument(plan) {
  const art = Object.fromEntries(SEASON_SLOTS.slots.map((s) => [s.id, `${s.id}.png?v=${shortHash(plan.seed, 'seasonal', s.id)}`]));
  return {
    events: [
      { slug: 'halloween', mode: 'scheduled', start: { month: 10, day: 1 }, end: { month: 10, day: 31 }, colors: { 'scrub-fill': '#ff7a00' }, messages: ['Happy haunting!'] },
      {
        slug: 'winter', mode: 'off', start: { month: 12, day: 1 }, end: { month: 1, day: 6 }, art,
        colors: { 'scrub-fill': '#9bd7ff', 'scrub-thumb': '#ffffff', 'scrub-track': 'rgba(155, 215, 255, 0.25)' },
        messages: ['Stay warm out there.'],
        fx: { amount: 90, speedMin: 20, speedMax: 60, sizeMin: 3, sizeMax: 7, spin: 'slow', sway: 'gentle' },
      },
    ],
    defaultMessages: [],
  };
}

module.exports = {
  PLAN_VERSION, buildPlan, catalogDocument, levelsDocument, segmentsManifest, artIndex,
  artistsDocument, curatedDocument, seasonalDocument,
};
