/* Play measurement: how much of each catalogue track was really heard, turned into the outbox's
 * play, progress, complete, skip and stop events. Only forward playback counts: pauses and seek
 * jumps add nothing, and a stretch heard twice counts once. The running play is kept in page
 * storage so that a play cut short by a crash is reported at the next start.
 *
 * Pure: the telemetry client, storage and clocks come in through the options.
 */
/* global module */
/* exported createStatsPlayback */
'use strict';

function createStatsPlayback(options) {
  const opts = options || {};
  const g = typeof globalThis !== 'undefined' ? globalThis : {};
  const client = opts.client;
  const now = typeof opts.now === 'function' ? opts.now
    : () => (g.performance && typeof g.performance.now === 'function' ? g.performance.now() : Date.now());
  const wallNow = typeof opts.wallNow === 'function' ? opts.wallNow : () => Date.now();
  let storage = null;
  try {
    storage = opts.storage !== undefined ? opts.storage : (g.localStorage || null);
  } catch (_) {
    storage = null;
  }

  const KEY_PREFIX = 'vlq_stats_active_v3:';
  const REPORT_EVERY_MS = 15000;
  const JOIN_GAP_S = 0.02;

  let active = null;
  let lastReportAt = now();

  const keyFor = (account) => KEY_PREFIX + encodeURIComponent(account);
  const wallSeconds = () => Math.floor(wallNow() / 1000);
  const currentAccount = () => {
    try { return client.getAccount() || null; } catch (_) { return null; }
  };

  function store(play) {
    if (!storage) return;
    try { storage.setItem(keyFor(play.account), JSON.stringify(play)); } catch (_) { /* ignored */ }
  }

  function unstore(account) {
    if (!storage) return;
    try { storage.removeItem(keyFor(account)); } catch (_) { /* ignored */ }
  }

  // The play an earlier run left behind for this account, reported once as interrupted.
  function recover(account) {
    if (!storage || !account) return;
    let saved = null;
    try {
      const raw = storage.getItem(keyFor(account));
      saved = raw ? JSON.parse(raw) : null;
    } catch (_) {
      saved = null;
    }
    if (!saved || saved.account !== account || !saved.id) return;
    client.stop(saved.file, saved.uuid === undefined ? null : saved.uuid, {
      play_id: saved.id, pos: saved.pos, dur: saved.dur, heard: saved.heard, reason: 'interrupted',
      ts: saved.eventTs,
    });
    unstore(account);
  }

  function end(kind, reason) {
    if (!active) return;
    const p = active;
    active = null;
    if (currentAccount() !== p.account) return;
    unstore(p.account);
    const k = kind || 'stop';
    const why = reason || 'stopped';
    if (k === 'complete') {
      const pct = p.dur > 0 ? Math.min(1, p.heard / p.dur) : null;
      client.complete(p.file, pct, p.uuid, { play_id: p.id, pos: p.pos, dur: p.dur, heard: p.heard, reason: why });
    } else if (k === 'skip') {
      client.skip(p.file, p.pos, p.dur, p.uuid, { play_id: p.id, heard: p.heard, reason: why });
    } else {
      client.stop(p.file, p.uuid, { play_id: p.id, pos: p.pos, dur: p.dur, heard: p.heard, reason: why });
    }
  }

  function begin(track, duration) {
    if (!track || !track.file || track.isLive) {
      end('stop', 'live_radio');
      return;
    }
    const account = currentAccount();
    if (active && active.account === account && active.file === track.file) return;
    if (active) end('stop', 'track_changed');
    recover(account);
    if (!account) return;
    const dur = Number(duration) > 0 ? Number(duration) : (Number(track.duration) > 0 ? Number(track.duration) : 0);
    active = {
      account,
      id: client.makeId(),
      file: track.file,
      uuid: track.uuid === undefined ? null : track.uuid,
      pos: 0,
      dur,
      heard: 0,
      intervals: [],
      stamp: now(),
      eventTs: wallSeconds(),
    };
    client.play(active.file, active.uuid, { play_id: active.id, dur });
    store(active);
  }

  function observe(track, pos, dur, playing) {
    if (!active || !track || track.file !== active.file) return;
    if (currentAccount() !== active.account) {
      active = null; // that account's stored copy is reported when it is measured again
      return;
    }
    const position = Number(pos);
    if (!Number.isFinite(position)) return;
    const t = now();
    const elapsed = Math.max(0, (t - active.stamp) / 1000);
    const delta = position - active.pos;
    if (playing && delta > 0 && delta <= elapsed * 1.5 + 0.5 && elapsed <= 5) {
      const start = Math.max(active.pos, position - Math.min(delta, elapsed + 0.2));
      active.intervals = mergeIntervals(active.intervals.concat([[start, position]]));
      active.heard = active.intervals.reduce((sum, [a, b]) => sum + (b - a), 0);
    }
    active.pos = position;
    if (Number(dur) > 0) active.dur = Number(dur);
    active.stamp = t;
    active.eventTs = wallSeconds();
    if (t - lastReportAt >= REPORT_EVERY_MS) {
      lastReportAt = t;
      store(active);
      client.track('progress', {
        file: active.file, uuid: active.uuid, play_id: active.id, pos: active.pos, dur: active.dur,
        heard: active.heard, playing: !!playing,
      });
    }
  }

  function suspend() {
    if (!active) return;
    if (currentAccount() !== active.account) return;
    active.stamp = now();
    store(active);
    client.track('progress', { file: active.file, uuid: active.uuid, play_id: active.id, playing: false });
  }

  // Sorted by start; a stretch that begins at most JOIN_GAP_S after the previous one ends joins it.
  function mergeIntervals(intervals) {
    const sorted = intervals.slice().sort((a, b) => a[0] - b[0]);
    const out = [];
    for (const [a, b] of sorted) {
      const last = out[out.length - 1];
      if (last && a <= last[1] + JOIN_GAP_S) last[1] = Math.max(last[1], b);
      else out.push([a, b]);
    }
    return out;
  }

  return { begin, observe, end, suspend };
}

if (typeof module === 'object' && module && module.exports) {
  module.exports = { createStatsPlayback };
}
