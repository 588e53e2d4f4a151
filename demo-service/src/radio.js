'use strict';
// The live station: an endless MP3 stream paced in real time, shared by every listener, with a
// now-playing feed that names what is on air at that moment. Between segments a short jingle
// announces the next one ("coming up"); now and then a station identification plays.
const fs = require('node:fs');

const SAMPLES_PER_FRAME = 1152;
const BITRATES = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
const RATES = [44100, 48000, 32000];
const BURST_SECONDS = 1.0;
const TICK_MS = 40;
const MAX_CLIENT_BACKLOG = 512 * 1024;
const MAX_LISTENERS = 64;

// Splits an MPEG-1 Layer III file into its audio frames, leaving out ID3 tags and the
// encoder's information frame (which would play as a blip in the middle of a stream).
function mp3Frames(buf) {
  let pos = 0;
  if (buf.length > 10 && buf.toString('latin1', 0, 3) === 'ID3') {
    const size = ((buf[6] & 0x7f) << 21) | ((buf[7] & 0x7f) << 14) | ((buf[8] & 0x7f) << 7) | (buf[9] & 0x7f);
    pos = 10 + size;
  }
  const frames = [];
  let sampleRate = 0;
  while (pos + 4 <= buf.length) {
    if (buf[pos] !== 0xff || (buf[pos + 1] & 0xe0) !== 0xe0) { pos++; continue; }
    const version = (buf[pos + 1] >> 3) & 3;
    const layer = (buf[pos + 1] >> 1) & 3;
    const brIdx = buf[pos + 2] >> 4;
    const srIdx = (buf[pos + 2] >> 2) & 3;
    const pad = (buf[pos + 2] >> 1) & 1;
    if (version !== 3 || layer !== 1 || brIdx === 0 || brIdx === 15 || srIdx === 3) { pos++; continue; }
    const sr = RATES[srIdx];
    const len = Math.floor((144 * BITRATES[brIdx] * 1000) / sr) + pad;
    if (pos + len > buf.length) break;
    const frame = buf.subarray(pos, pos + len);
    const mono = (buf[pos + 3] >> 6) === 3;
    const tagAt = 4 + (mono ? 17 : 32);
    const tag = frame.toString('latin1', tagAt, tagAt + 4);
    if (tag !== 'Xing' && tag !== 'Info') frames.push(frame);
    sampleRate = sr;
    pos += len;
  }
  return { frames, sampleRate };
}

class Station {
  constructor(library) {
    this.library = library;
    this.items = this.buildSchedule(library.plan);
    this.frameSeconds = SAMPLES_PER_FRAME / (this.items[0].sampleRate || 44100);
    this.clients = new Set();
    this.ring = [];
    this.ringMax = Math.ceil(BURST_SECONDS / this.frameSeconds);
    this.itemIndex = 0;
    this.frameIndex = 0;
    this.framesSent = 0;
    this.itemStartedAt = Date.now();
    this.t0 = process.hrtime.bigint();
    this.timer = setInterval(() => this.tick(), TICK_MS);
    this.timer.unref();
  }

  buildSchedule(p) {
    const cache = new Map();
    const load = (audioId) => {
      if (!cache.has(audioId)) cache.set(audioId, mp3Frames(fs.readFileSync(this.library.audioFile(audioId))));
      return cache.get(audioId);
    };
    const items = [];
    const onAir = p.segments.filter((s) => !s.hidden && !s.season && !s.rararodOnly);
    onAir.forEach((seg, i) => {
      if (i % 3 === 0) items.push({ kind: 'station', segment: seg.name, ...load(p.radio.stationIdAudio) });
      items.push({ kind: 'jingle', segment: seg.name, comingUp: seg.name, ...load(p.radio.jingleAudio) });
      seg.tracks.slice(0, 3).forEach((t) => {
        items.push({ kind: 'track', segment: seg.name, title: t.title, artist: t.artist, genre: t.genre, uuid: t.uuid, ...load(t.audio) });
      });
      if (i === 1) {
        const x = p.radio.exclusive;
        items.push({ kind: 'track', segment: seg.name, title: x.title, artist: x.artist, genre: x.genre, uuid: x.uuid, ...load(x.audio) });
      }
    });
    const playable = items.filter((it) => it.frames.length > 0);
    if (playable.length === 0) throw new Error('the live radio has no audio to play');
    for (const it of playable) it.duration = it.frames.length * (SAMPLES_PER_FRAME / (it.sampleRate || 44100));
    return playable;
  }

  tick() {
    const elapsed = Number(process.hrtime.bigint() - this.t0) / 1e9;
    const due = Math.floor(elapsed / this.frameSeconds);
    // After a long pause of the event loop, skip ahead rather than flood the listeners.
    if (due - this.framesSent > 200) this.framesSent = due - 200;
    const out = [];
    while (this.framesSent < due) {
      let item = this.items[this.itemIndex];
      if (this.frameIndex >= item.frames.length) {
        this.itemIndex = (this.itemIndex + 1) % this.items.length;
        this.frameIndex = 0;
        this.itemStartedAt = Date.now();
        item = this.items[this.itemIndex];
      }
      const f = item.frames[this.frameIndex++];
      this.framesSent++;
      out.push(f);
      this.ring.push(f);
    }
    if (this.ring.length > this.ringMax) this.ring.splice(0, this.ring.length - this.ringMax);
    if (out.length === 0 || this.clients.size === 0) return;
    const chunk = Buffer.concat(out);
    for (const c of this.clients) c.send(chunk);
  }

  // GET|HEAD /stream
  serve(req, res, fault) {
    if (this.clients.size >= MAX_LISTENERS) {
      res.writeHead(503, { 'Content-Type': 'text/plain', 'Content-Length': 9 });
      res.end('Too busy\n');
      return;
    }
    // Like a stream server: no chunked framing, the body simply runs until the connection closes.
    res.useChunkedEncodingByDefault = false;
    res.writeHead(200, {
      'Content-Type': 'audio/mpeg',
      'Cache-Control': 'no-cache, no-store',
      'icy-name': 'Velquist Live Radio',
      'icy-br': '64',
      Connection: 'close',
    });
    if (req.method === 'HEAD') { res.end(); return; }
    res.socket.setNoDelay(true);
    let sent = 0;
    const limit = fault && Number.isFinite(fault.afterBytes) ? fault.afterBytes : Infinity;
    const client = {
      send: (chunk) => {
        if (res.destroyed) return;
        if (res.writableLength > MAX_CLIENT_BACKLOG) { res.destroy(); return; } // a listener that stopped reading
        if (sent >= limit) return;
        const part = sent + chunk.length > limit ? chunk.subarray(0, limit - sent) : chunk;
        sent += part.length;
        if (sent >= limit && fault.mode === 'truncate') res.write(part, () => res.destroy());
        else res.write(part);
      },
    };
    this.clients.add(client);
    res.on('close', () => this.clients.delete(client));
    if (this.ring.length) client.send(Buffer.concat(this.ring));
  }

  nowPlaying() {
    const item = this.items[this.itemIndex];
    const upNext = [];
    for (let i = 1; upNext.length < 5 && i <= this.items.length; i++) {
      const it = this.items[(this.itemIndex + i) % this.items.length];
      if (it.kind === 'track') upNext.push({ title: it.title, artist: it.artist, genre: it.genre, uuid: it.uuid });
    }
    const elapsed = Math.min(item.duration, this.frameIndex * this.frameSeconds);
    const base = {
      segment: item.segment,
      up_next: upNext,
      next_title: upNext[0] ? upNext[0].title : '',
      next_artist: upNext[0] ? upNext[0].artist : '',
      next_uuid: upNext[0] ? upNext[0].uuid : null,
      elapsed: Math.round(elapsed * 10) / 10,
      duration: Math.round(item.duration * 10) / 10,
      kind: item.kind,
    };
    if (item.kind === 'track') return { title: item.title, artist: item.artist, genre: item.genre, uuid: item.uuid, ...base };
    if (item.kind === 'jingle') return { title: '', artist: '', genre: '', uuid: null, coming_up: item.comingUp, ...base };
    return { title: '', artist: '', genre: '', uuid: null, station_id: 'Velquist Radio', ...base };
  }

  close() {
    clearInterval(this.timer);
    this.clients.clear();
  }
}

module.exports = { Station, mp3Frames };
