/* The page mirrors what plays into the overlay hub, the remote-control store and the media
 * controls, and lets the remote control and the media keys drive it. Every call here is best
 * effort: a missing bridge, a failed command or a broken push never reaches playback. */
/* global textWellFormed, _catalogKey, _emitShellEvent, _overlayInvoke, castVote, catalog, currentSegment, engine,
  getFavorites, getPlaylist, getPlaylistNames, isMuted, isPlaying, PALETTES, playerMode,
  playSearchResult, queue, queueIndex, RararodVisibility, showToast, startLiveRadio,
  startPlaylist, startSegment, visibleSegments, vlqBridge */
/* exported _ctrlText, _ctrlNum, _playingPalette, _trackTexts, pushNowPlayingToOverlay,
  pushPlayStateToOverlay, pushVolumeStateToOverlay, pushLiveStateToOverlay, _searchable,
  _controlCatalogIndex, _ctrlName, _playlistNames, pushControlQueryState, resolveCatalogTrack, _normName,
  _clickControl, _remoteSetVolume, _remoteAdjustVolume, _remoteVote, _remotePlayTrack,
  _remotePlaySegment, _remotePlayPlaylist, _remotePlayLive, initRemoteControl */
'use strict';

// The remote control's catalogue index: built once per accepted catalogue (and per change of
// what is visible), reused by every later push. Setting it to null forces a rebuild.
let _ctrlCatalogIdx = null;
let _ctrlCatalogIdxFor = null;   // { catalog, key } the index was built from

const LIKED_SONGS_NAME = 'Liked Songs';
const CTRL_QUEUE_MAX = 10;

function _ctrlText(v) {
  return v === undefined || v === null ? '' : String(v);
}

function _ctrlNum(v) {
  const n = Number(v);
  return typeof v === 'number' && Number.isFinite(n) ? n : 0;
}

// The palette of the playing context: its place among the catalogue's segments, or null for a
// playlist (not in the catalogue) and when there is no catalogue.
function _playingPalette() {
  if (!currentSegment || currentSegment.isPlaylist) return null;
  if (!catalog || !Array.isArray(catalog.segments)) return null;
  let i = catalog.segments.indexOf(currentSegment);
  if (i < 0 && currentSegment.id !== undefined && currentSegment.id !== null) {
    i = catalog.segments.findIndex((s) => s && s.id === currentSegment.id);
  }
  if (i < 0) return null;
  const p = PALETTES[i % PALETTES.length];
  return { bg: p.bg, fg: p.fg, icon: p.icon };
}

function _trackTexts(track) {
  return {
    title: _ctrlText(track.title),
    artist: _ctrlText(track.artist),
    genre: _ctrlText(track.genre),
    duration: _ctrlNum(track.duration),
  };
}

// The hub shows a named track once its sound starts. `stopped`: the player stands on the track
// without playing it (a start that failed, a track kept after a stop), so no sound will come and
// the hub shows it at once, at 0:00, as the page does.
function pushNowPlayingToOverlay(track, stopped) {
  if (!track) return;
  let texts;
  try {
    texts = _trackTexts(track);
    const args = { track: Object.assign({}, texts, { segment: _playingPalette() }) };
    if (stopped) args.stopped = true;
    _overlayInvoke('set_now_playing', args);
  } catch (e) {
    console.warn('[VLQLibrary] now-playing push failed:', e);
    return;
  }
  _emitShellEvent('smtc-track-update', texts);
}

function pushPlayStateToOverlay(playing) {
  const on = !!playing;
  _overlayInvoke('set_play_state', { playing: on });
  _emitShellEvent('smtc-play-state', { state: on ? 'playing' : 'paused' });
}

function pushVolumeStateToOverlay() {
  let volume = 0;
  try {
    const v = engine ? engine.volume : 0;
    volume = typeof v === 'number' && Number.isFinite(v) ? v : 0;
  } catch (_) { /* an engine without a volume reports 0 */ }
  _overlayInvoke('push_volume_state', { volume, muted: !!isMuted });
}

// The live track is shown at once, by the overlays and by the media controls alike.
function pushLiveStateToOverlay(live, track) {
  const on = !!live;
  const info = on && track ? {
    title: _ctrlText(track.title) || 'Live Radio',
    artist: _ctrlText(track.artist) || 'Velquist',
    genre: _ctrlText(track.genre) || 'LIVE',
    duration: 0,
    segment: null,
  } : null;
  _overlayInvoke('set_live_state', { live: on, track: info });
  if (info) _emitShellEvent('smtc-track-update', { title: info.title, artist: info.artist, genre: info.genre, duration: 0 });
}

function _searchable(track) {
  try {
    return typeof RararodVisibility !== 'undefined' ? RararodVisibility.searchable(track) : !!track;
  } catch (_) {
    return false;
  }
}

function _controlCatalogIndex() {
  const key = typeof _catalogKey !== 'undefined' ? _catalogKey : null;
  const seasonal = typeof RararodVisibility !== 'undefined' && RararodVisibility.includesSeasonal
    ? RararodVisibility.includesSeasonal() : false;
  const built = _ctrlCatalogIdxFor;
  if (_ctrlCatalogIdx && built && built.catalog === catalog && built.key === key && built.seasonal === seasonal) {
    return _ctrlCatalogIdx;
  }
  const out = [];
  for (const seg of (catalog && Array.isArray(catalog.segments)) ? catalog.segments : []) {
    if (!seg || !Array.isArray(seg.tracks)) continue;
    const segment = _ctrlText(seg.name);
    for (const t of seg.tracks) {
      if (!_searchable(t)) continue;
      out.push({ title: _ctrlText(t.title), artist: _ctrlText(t.artist), genre: _ctrlText(t.genre), uuid: _ctrlText(t.uuid), segment });
    }
  }
  _ctrlCatalogIdx = out;
  _ctrlCatalogIdxFor = { catalog, key, seasonal };
  return out;
}

// A name as the control interface lists it: well formed, whatever storage holds (a name with half
// a character would make the back end refuse the whole push).
function _ctrlName(v) {
  const text = _ctrlText(v);
  return typeof textWellFormed === 'function' ? textWellFormed(text) : text.toWellFormed();
}

function _playlistNames() {
  const names = typeof getPlaylistNames === 'function' ? getPlaylistNames() : [];
  return Array.isArray(names) ? names.map(_ctrlName) : [];
}

// Hands the control interface its lists. Answers a promise that settles once the back end has
// answered; a refused push is logged (the control interface keeps its previous lists then).
function pushControlQueryState() {
  let state;
  try {
    const upcoming = queueIndex >= 0 ? queue.slice(queueIndex, queueIndex + CTRL_QUEUE_MAX) : [];
    state = {
      catalog: _controlCatalogIndex(),
      segments: typeof visibleSegments === 'function' ? visibleSegments().map((s) => _ctrlName(s.name)) : [],
      playlists: [LIKED_SONGS_NAME, ..._playlistNames()],
      queue: upcoming.filter(Boolean).map((t) => ({ title: _ctrlText(t.title), artist: _ctrlText(t.artist), genre: _ctrlText(t.genre) })),
    };
  } catch (e) {
    console.warn('[VLQLibrary] control state push skipped:', e);
    return Promise.resolve();
  }
  const bridge = vlqBridge();
  const invoke = bridge && bridge.core && bridge.core.invoke;
  if (typeof invoke !== 'function') return Promise.resolve();
  const failed = (e) => console.warn('[VLQLibrary] control state push failed:', e && e.message ? e.message : e);
  try {
    return Promise.resolve(invoke('set_control_query_state', { state })).then(() => undefined, failed);
  } catch (e) {
    failed(e);
    return Promise.resolve();
  }
}

// The searchable track the remote control names: by exact uuid first, else the first whose
// title, artist or genre contains the query (trimmed, any letter case). Catalogue order.
function resolveCatalogTrack(uuid, query) {
  if (!catalog || !Array.isArray(catalog.segments)) return null;
  const each = function* () {
    for (const segment of catalog.segments) {
      if (!segment || !Array.isArray(segment.tracks)) continue;
      for (const track of segment.tracks) if (_searchable(track)) yield { track, segment };
    }
  };
  const id = _ctrlText(uuid);
  if (id) {
    for (const hit of each()) if (hit.track.uuid === id) return hit;
  }
  const q = _ctrlText(query).trim().toLowerCase();
  if (!q) return null;
  for (const hit of each()) {
    const t = hit.track;
    if ([t.title, t.artist, t.genre].some((f) => _ctrlText(f).toLowerCase().includes(q))) return hit;
  }
  return null;
}

function _normName(v) {
  return _ctrlText(v).trim().toLowerCase();
}

// A remote action does exactly what a click on the in-app control does.
function _clickControl(id) {
  const el = document.getElementById(id);
  if (el && !el.disabled) el.click();
}

function _remoteSetVolume(level) {
  if (typeof window.__vlqSetVolumeExternal === 'function') window.__vlqSetVolumeExternal(level);
}

function _remoteAdjustVolume(delta) {
  const current = engine && typeof engine.volume === 'number' && Number.isFinite(engine.volume) ? engine.volume : 0;
  const step = typeof delta === 'number' && Number.isFinite(delta) ? delta : 0;
  _remoteSetVolume(Math.min(1, Math.max(0, current + step)));
}

function _remoteVote(payload) {
  if (playerMode !== 'live') {
    showToast('Voting is only available on Live Radio');
    return;
  }
  const dir = payload && typeof payload === 'object' ? payload.dir : undefined;
  const value = dir === 'up' ? 'dope' : dir === 'down' ? 'nope' : null;
  if (value && typeof castVote === 'function') return castVote(value);
  return undefined;
}

function _remotePlayTrack(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  const hit = resolveCatalogTrack(p.uuid, p.query);
  if (!hit) {
    showToast('No match for "' + (_ctrlText(p.query) || _ctrlText(p.uuid)) + '"');
    return undefined;
  }
  if (typeof playSearchResult === 'function') return playSearchResult(hit.track, hit.segment);
  return startSegment(hit.segment, { startFile: hit.track.file });
}

function _remotePlaySegment(payload) {
  const raw = payload && typeof payload === 'object' ? _ctrlText(payload.name) : '';
  const wanted = _normName(raw);
  const segs = catalog && Array.isArray(catalog.segments) ? catalog.segments : [];
  const seg = segs.find((s) => s && _normName(s.name) === wanted);
  if (!seg) {
    showToast('No segment named "' + raw + '"');
    return undefined;
  }
  return startSegment(seg);
}

function _remotePlayPlaylist(payload) {
  const raw = payload && typeof payload === 'object' ? _ctrlText(payload.name) : '';
  const wanted = _normName(raw);
  if (wanted === LIKED_SONGS_NAME.toLowerCase()) {
    const liked = typeof getFavorites === 'function' ? getFavorites() : [];
    return startPlaylist(LIKED_SONGS_NAME, liked);
  }
  const name = _playlistNames().find((n) => _normName(n) === wanted);
  if (name === undefined) {
    showToast('No playlist named "' + raw + '"');
    return undefined;
  }
  const tracks = typeof getPlaylist === 'function' ? getPlaylist(name) : [];
  return startPlaylist(name, tracks);
}

function _remotePlayLive() {
  if (typeof startLiveRadio === 'function') return startLiveRadio();
  return undefined;
}

function initRemoteControl() {
  const bridge = vlqBridge();
  const listen = bridge && bridge.event && bridge.event.listen;
  if (typeof listen === 'function') {
    const togglePlay = () => _clickControl('btn-play');
    const toggleMute = () => _clickControl('btn-mute');
    const forcePlay = () => { if (!isPlaying) togglePlay(); };
    const forcePause = () => { if (isPlaying) togglePlay(); };
    const actions = {
      'ctrl-mute': () => { if (!isMuted) toggleMute(); },
      'ctrl-unmute': () => { if (isMuted) toggleMute(); },
      'ctrl-toggle-mute': toggleMute,
      'ctrl-play': forcePlay,
      'ctrl-pause': forcePause,
      'ctrl-toggle-play': togglePlay,
      'ctrl-next': () => _clickControl('btn-next'),
      'ctrl-previous': () => _clickControl('btn-prev'),
      'ctrl-volume': (payload) => _remoteSetVolume(Number(payload)),
      'ctrl-volume-adjust': (payload) => _remoteAdjustVolume(payload),
      'ctrl-like': () => _clickControl('action-heart'),
      'ctrl-vote': _remoteVote,
      'ctrl-play-track': _remotePlayTrack,
      'ctrl-play-segment': _remotePlaySegment,
      'ctrl-play-playlist': _remotePlayPlaylist,
      'ctrl-play-live': _remotePlayLive,
      'smtc-play': forcePlay,
      'smtc-pause': forcePause,
      'smtc-stop': forcePause,  // the player has no stop: a stop pauses
      'smtc-next': () => _clickControl('btn-next'),
      'smtc-previous': () => _clickControl('btn-prev'),
    };
    for (const [name, action] of Object.entries(actions)) {
      const handler = (event) => {
        try {
          Promise.resolve(action(event ? event.payload : undefined))
            .catch((e) => console.warn('[VLQLibrary] remote ' + name + ' failed:', e));
        } catch (e) {
          console.warn('[VLQLibrary] remote ' + name + ' failed:', e);
        }
      };
      try {
        Promise.resolve(listen(name, handler)).catch(() => {});
      } catch (_) { /* this action stays unavailable */ }
    }
  }
  pushVolumeStateToOverlay();
}
