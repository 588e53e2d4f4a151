/* Live Radio: the station's stream on the player, its now-playing feed and Up Next, and the listener's votes. */
/* Reads from the player scripts (web/player/): the configuration (CONFIG), the engine facade and
 * library gateway, the play state, the fade lengths, the now-playing and overlay helpers. Calls
 * only when present: the track art, play measurement and telemetry, session filters, the
 * listening party, the Halloween hunt, the stream-title tag and the personal library's likes. */
/* global CONFIG, AUTH, endPlayback, engine, musicLibrary, catalog, _appVer, qs, showToast, showView, syncCompactBar,
   setAnimatedText, setNpBackgroundForLive, pushLiveStateToOverlay, pushPlayStateToOverlay, vlqBridge,
   _callOptional, FADE_OUT_DUR, FADE_IN_DUR, playerMode:writable, currentSegment:writable,
   currentTrack:writable, isPlaying:writable, isPaused:writable, _playSelection:writable,
   personalFilters, vlqParty, pumpkinHunt, vlqTwitch, isFavorite */
/* exported startLiveRadio, toggleLiveRadio, exitLiveMode, startRadioPolling, stopRadioPolling,
   fetchRadioNowPlaying, renderRadioUpNext, setLivePlayIcon, syncMyVotes, castVote,
   liveCatalogTrackByUuid, liveCardTrack, _liveCard, updateLiveVoteButtons, openTwitchLinkPrompt, setActionRowMode, authToken,
   onLiveStreamError, initLiveRadio, maskRadioAnswer, radioNowPlayingTexts, radioUpNextRows,
   radioUpNextSignature, planVote, voteOutcome, _radioData, _lastUpNextSig, _radioPollTimer,
   _myVotesTimer, _myVotes, _votesLinked, _feedText, _cleanVotes, _loadMyVotes, _saveMyVotes,
   _liveWait, _liveFetch, _postJson, _isHostingParty, _knownUuid, _pushLiveTexts,
   _setPlayerBarLive, _applyRadioAnswer, _restoreVote */
'use strict';

const RADIO_POLL_MS = 8000;
const MY_VOTES_POLL_MS = 45000;
// A feed request that has not answered by then counts as failed, so a hanging site never holds
// a poll or a vote longer.
const RADIO_FEED_TIMEOUT_MS = 5000;
const VOTE_TIMEOUT_MS = 10000;
const MY_VOTES_KEY = 'vlq_my_votes';
const LIVE_SIDEBAR_ID = 'live-radio';
const LIVE_TRACK = Object.freeze({ title: 'Live Radio', artist: 'Velquist', genre: 'LIVE' });
const UP_NEXT_ROW_DELAY_MS = 55;

const LIVE_PLAY_GLYPH = '<svg viewBox="0 0 24 24" width="22" height="22" fill="currentColor" aria-hidden="true"><path d="M8 5.5v13l11-6.5z"/></svg>';
const LIVE_PAUSE_GLYPH = '<svg viewBox="0 0 24 24" width="22" height="22" fill="currentColor" aria-hidden="true">' +
  '<rect x="6" y="5" width="4.2" height="14" rx="2.1"/><rect x="13.8" y="5" width="4.2" height="14" rx="2.1"/></svg>';

// The last accepted feed answer (masked), or null. Read by the action row.
let _radioData = null;
// What the Now Playing card shows in Live Radio: { title, artist, song } (song: false for the
// station itself, a coming-up notice or a station id). Read by the track menu.
let _liveCard = { title: LIVE_TRACK.title, artist: LIVE_TRACK.artist, song: false };
// Signature of the live Up Next rows last drawn; null forces the next draw.
let _lastUpNextSig = null;
let _radioPollTimer = null;
let _myVotesTimer = null;
// uuid -> "dope" | "nope"; survives restarts.
let _myVotes = _loadMyVotes();
// Whether the account has a linked Twitch identity: null until the service says.
let _votesLinked = null;

// Raised on every entry into and exit from Live Radio: a feed answer requested in an earlier
// session is dropped.
let _liveSession = 0;
// The one feed request in flight: { promise, controller, session }, or null.
let _feedRequest = null;
// The texts last sent to the overlay hub in this session (the hub announces every push).
let _lastLivePushKey = null;
let _livePauseTimer = null;
// uuid -> the mark of the vote call whose value is stored; a failed call restores the previous
// vote only while its own mark is still there.
const _voteMarks = new Map();

// --- pure rules (inputs in, result out) ---

function _feedText(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

// The feed answer as the page shows it: songs the catalogue does not know (`isKnown(uuid)` is
// false) are shown as the station itself and left out of Up Next.
function maskRadioAnswer(raw, isKnown) {
  const data = Object.assign({}, raw);
  if (data.uuid && !isKnown(data.uuid)) {
    Object.assign(data, { title: LIVE_TRACK.title, artist: LIVE_TRACK.artist, genre: LIVE_TRACK.genre,
      uuid: null, segment: 'Live Radio' });
    delete data.coming_up;
  }
  if (Array.isArray(data.up_next)) {
    data.up_next = data.up_next.filter((e) => e && typeof e === 'object' && (!e.uuid || isKnown(e.uuid)));
    // The list replaces the older single-entry fields, even when nothing is left of it.
    data.next_title = '';
    data.next_artist = '';
  }
  if (data.next_uuid && !isKnown(data.next_uuid)) {
    data.next_title = '';
    data.next_artist = '';
  }
  return data;
}

// Title, artist, genre pill and the uuid whose art to show (null: the logo).
function radioNowPlayingTexts(data) {
  const d = data || {};
  if (d.coming_up) return { title: _feedText(d.coming_up), artist: 'on Velquist', genre: 'COMING UP', art: null };
  if (d.station_id) return { title: 'Message from', artist: 'Velquist', genre: 'STATION ID', art: null };
  return {
    title: _feedText(d.title) || LIVE_TRACK.title,
    artist: _feedText(d.artist) || LIVE_TRACK.artist,
    genre: _feedText(d.genre) || LIVE_TRACK.genre,
    art: typeof d.uuid === 'string' && d.uuid ? d.uuid : null,
  };
}

function radioUpNextRows(data) {
  const d = data || {};
  const list = Array.isArray(d.up_next) ? d.up_next.filter((e) => e && typeof e === 'object') : [];
  if (list.length) {
    return list.map((e) => ({ title: _feedText(e.title), artist: _feedText(e.artist), genre: _feedText(e.genre) }));
  }
  const title = _feedText(d.next_title);
  return title ? [{ title, artist: _feedText(d.next_artist), genre: '' }] : [];
}

function radioUpNextSignature(rows) {
  return rows.map((r) => r.title + '|' + r.artist).join('||');
}

// What a vote does to the stored votes: nothing when that vote is already stored, else the
// vote to restore should the service refuse it (undefined: none).
function planVote(votes, uuid, value) {
  const has = Object.prototype.hasOwnProperty.call(votes, uuid);
  if (has && votes[uuid] === value) return { send: false };
  return { send: true, previous: has ? votes[uuid] : undefined };
}

// The service's answer to a vote: "ok", "unlinked" (the account needs a linked Twitch identity)
// or "failed". `status` 0 stands for no answer.
function voteOutcome(status, body) {
  if (status >= 200 && status < 300) return 'ok';
  if (status === 409 && body && typeof body === 'object' && body.needsTwitchLink === true) return 'unlinked';
  return 'failed';
}

// --- stored votes ---

function _cleanVotes(obj) {
  const out = Object.create(null);
  if (!obj || typeof obj !== 'object' || Array.isArray(obj)) return out;
  for (const [k, v] of Object.entries(obj)) {
    if (k && (v === 'dope' || v === 'nope')) out[k] = v;
  }
  return out;
}

function _loadMyVotes() {
  try {
    return _cleanVotes(JSON.parse(localStorage.getItem(MY_VOTES_KEY) || '{}'));
  } catch (_) {
    return _cleanVotes(null);
  }
}

function _saveMyVotes() {
  try {
    localStorage.setItem(MY_VOTES_KEY, JSON.stringify(_myVotes));
  } catch (_) { /* kept for this run only */ }
}

// --- small helpers ---

function authToken() {
  try {
    return (typeof AUTH !== 'undefined' && AUTH && typeof AUTH.getToken === 'function' && AUTH.getToken()) || null;
  } catch (_) {
    return null;
  }
}

function _liveWait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// fetch with a time-out; the time-out rejects like a network failure.
async function _liveFetch(url, init, timeoutMs, controller = new AbortController()) {
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const res = await fetch(url, Object.assign({}, init, { signal: controller.signal }));
    let body = null;
    try {
      body = await res.json();
    } catch (_) { /* not JSON: the status alone decides */ }
    return { ok: res.ok, status: res.status, body };
  } finally {
    clearTimeout(timer);
  }
}

function _postJson(path, body, timeoutMs) {
  return _liveFetch(CONFIG.voteApi + path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  }, timeoutMs);
}

function _isHostingParty() {
  try {
    return typeof vlqParty !== 'undefined' && !!vlqParty && typeof vlqParty.isMaster === 'function' && !!vlqParty.isMaster();
  } catch (_) {
    return false;
  }
}

function _knownUuid(uuid) {
  try {
    return !!(musicLibrary && musicLibrary.canonical({ uuid: String(uuid) }));
  } catch (_) {
    return false;
  }
}

// The live pseudo-track of what the card shows now, for the track menu and a report about it.
function liveCardTrack() {
  return { title: _liveCard.title, artist: _liveCard.song ? _liveCard.artist : '', isLive: true };
}

function liveCatalogTrackByUuid(uuid) {
  if (!uuid || !catalog || !Array.isArray(catalog.segments)) return null;
  const id = String(uuid).toLowerCase();
  for (const segment of catalog.segments) {
    if (!segment || !Array.isArray(segment.tracks)) continue;
    for (const track of segment.tracks) {
      if (track && typeof track.uuid === 'string' && track.uuid.toLowerCase() === id) return track;
    }
  }
  return null;
}

function _pushLiveTexts(texts) {
  const key = texts.title + '\n' + texts.artist + '\n' + texts.genre;
  if (key === _lastLivePushKey) return;
  _lastLivePushKey = key;
  pushLiveStateToOverlay(true, { title: texts.title, artist: texts.artist, genre: texts.genre });
}

function _setPlayerBarLive(live) {
  const flip = qs('#pb-flip');
  if (flip) flip.classList.toggle('flipped', !!live);
}

// --- the player's mode ---

async function startLiveRadio() {
  try {
    if (typeof personalFilters !== 'undefined' && personalFilters && personalFilters.resetSession) {
      personalFilters.resetSession();
    }
  } catch (_) { /* the filters keep their session */ }
  _playSelection += 1;
  const ticket = _playSelection;
  if (_isHostingParty()) {
    showToast('Live Radio is unavailable while hosting a Listening Party');
    return;
  }
  if (playerMode === 'live' && isPlaying) {
    showView('nowplaying');
    return;
  }
  const wasPlaying = isPlaying;

  playerMode = 'live';
  _liveSession += 1;
  _callOptional('filterUpdateControls');
  currentSegment = null;
  currentTrack = null;
  _lastUpNextSig = null;
  const list = qs('#queue-list');
  if (list) list.replaceChildren();
  _setPlayerBarLive(true);
  document.querySelectorAll('.seg-item').forEach((el) => {
    el.classList.toggle('active', el.dataset.id === LIVE_SIDEBAR_ID);
  });

  showView('nowplaying');
  const segName = qs('#np-seg-name');
  if (segName) segName.textContent = 'Live Radio';
  setAnimatedText(qs('#np-genre'), LIVE_TRACK.genre, 'np-anim-pill');
  setNpBackgroundForLive(_radioData ? _feedText(_radioData.segment) : null);
  // The card shows the station until this session's first answer: the action row and the menu
  // act on nothing of an earlier session meanwhile.
  _radioData = null;
  setAnimatedText(qs('#np-title'), LIVE_TRACK.title, 'np-anim-text');
  setAnimatedText(qs('#np-artist'), LIVE_TRACK.artist, 'np-anim-text');
  _liveCard = { title: LIVE_TRACK.title, artist: LIVE_TRACK.artist, song: false };
  _callOptional('setTrackArt', null);
  const ret = qs('#btn-np-return');
  if (ret) {
    ret.hidden = false;
    ret.classList.remove('hidden');
  }

  if (wasPlaying) {
    engine.softFadeOut(FADE_OUT_DUR());
    await _liveWait((FADE_OUT_DUR() + 0.06) * 1000);
    // A segment, playlist or search start made meanwhile owns the player now.
    if (ticket !== _playSelection) return;
  }
  _callOptional('statsEnd', 'stop', 'live_radio');
  clearTimeout(_livePauseTimer);
  _livePauseTimer = null;
  try {
    await engine.playLive(CONFIG.streamUrl);
  } catch (e) {
    console.warn('[live] playLive:', e);
  }
  if (ticket !== _playSelection) return;
  if (wasPlaying) engine.softFadeIn(FADE_IN_DUR());
  isPlaying = true;
  isPaused = false;
  setLivePlayIcon(true);

  _lastLivePushKey = null;
  _pushLiveTexts(LIVE_TRACK);
  pushPlayStateToOverlay(true);
  _callOptional('statsHook', (c) => c.track('session', {
    mode: 'live', ver: typeof _appVer !== 'undefined' ? _appVer : null, vol: engine.volume,
  }));

  startRadioPolling();
  setActionRowMode('live');
  syncMyVotes();
}

// The live play button: pause, or rejoin the live edge (never a resume of buffered audio).
async function toggleLiveRadio() {
  if (isPlaying && !isPaused) {
    engine.softFadeOut(FADE_OUT_DUR());
    clearTimeout(_livePauseTimer);
    _livePauseTimer = setTimeout(() => {
      _livePauseTimer = null;
      if (isPaused) engine._invoke('audio_pause', {});
    }, (FADE_OUT_DUR() + 0.06) * 1000);
    engine.isPlaying = false;
    isPlaying = false;
    isPaused = true;
    _callOptional('statsSuspend');
    setLivePlayIcon(false);
    pushPlayStateToOverlay(false);
    return;
  }
  _playSelection += 1;
  const ticket = _playSelection;
  // A pause still fading out must not land on the rejoined stream.
  clearTimeout(_livePauseTimer);
  _livePauseTimer = null;
  try {
    await engine.playLive(CONFIG.streamUrl);
  } catch (e) {
    console.warn('[live] rejoin:', e);
  }
  if (ticket !== _playSelection) return;
  isPlaying = true;
  isPaused = false;
  setLivePlayIcon(true);
  pushPlayStateToOverlay(true);
}

// The engine could not start (or lost) the stream: playback ends, Live Radio stays chosen and
// its play button rejoins.
function onLiveStreamError(message) {
  console.warn('[live] stream could not start:', message);
  clearTimeout(_livePauseTimer);
  _livePauseTimer = null;
  showToast('Live Radio could not be reached. Press play to try again.');
  return endPlayback({ engine: 'stop' }).catch((e) => console.warn('[live] end of playback failed:', e));
}

// Called by every segment, playlist and search start before it commits.
function exitLiveMode() {
  if (playerMode !== 'live') return;
  _liveSession += 1;
  stopRadioPolling();
  clearTimeout(_livePauseTimer);
  _livePauseTimer = null;
  _setPlayerBarLive(false);
  playerMode = 'segment';
  setActionRowMode('segment');
  pushLiveStateToOverlay(false, null);
}

// --- feed ---

function startRadioPolling() {
  stopRadioPolling();
  fetchRadioNowPlaying();
  // A tick while a request is still out joins it instead of sending another.
  _radioPollTimer = setInterval(() => { fetchRadioNowPlaying(); }, RADIO_POLL_MS);
  _myVotesTimer = setInterval(() => { syncMyVotes(); }, MY_VOTES_POLL_MS);
}

function stopRadioPolling() {
  clearInterval(_radioPollTimer);
  clearInterval(_myVotesTimer);
  _radioPollTimer = null;
  _myVotesTimer = null;
  if (_feedRequest) {
    _feedRequest.controller.abort();
    _feedRequest = null;
  }
}

// Asks the feed once; resolves when the answer is applied or given up (never rejects). A call
// while a request of this session is out shares that request.
function fetchRadioNowPlaying() {
  if (playerMode !== 'live') return Promise.resolve();
  if (_feedRequest && _feedRequest.session === _liveSession) return _feedRequest.promise;
  if (_feedRequest) _feedRequest.controller.abort();
  const req = { controller: new AbortController(), session: _liveSession, promise: null };
  _feedRequest = req;
  req.promise = (async () => {
    try {
      const url = CONFIG.nowPlayingUrl + '?t=' + Date.now();
      const res = await _liveFetch(url, { cache: 'no-store' }, RADIO_FEED_TIMEOUT_MS, req.controller);
      const doc = res.body;
      if (!res.ok || !doc || typeof doc !== 'object' || Array.isArray(doc)) return;
      if (playerMode !== 'live' || req.session !== _liveSession) return;
      _applyRadioAnswer(doc);
    } catch (_) {
      // Unreachable, timed out or broken: the screen keeps what it shows.
    } finally {
      if (_feedRequest === req) _feedRequest = null;
    }
  })();
  return req.promise;
}

function _applyRadioAnswer(raw) {
  const data = maskRadioAnswer(raw, _knownUuid);
  _radioData = data;
  const segment = _feedText(data.segment);
  setNpBackgroundForLive(segment || null);
  const texts = radioNowPlayingTexts(data);
  setAnimatedText(qs('#np-title'), texts.title, 'np-anim-text');
  setAnimatedText(qs('#np-artist'), texts.artist, 'np-anim-text');
  setAnimatedText(qs('#np-genre'), texts.genre, 'np-anim-pill');
  _liveCard = { title: texts.title, artist: texts.artist, song: !data.coming_up && !data.station_id && !!_feedText(data.title) };
  _callOptional('setTrackArt', texts.art);
  _pushLiveTexts(texts);
  const segName = qs('#np-seg-name');
  if (segName) segName.textContent = segment || 'Live Radio';
  renderRadioUpNext(data);
  updateLiveVoteButtons();
  syncCompactBar();
}

// Read-only rows: nothing to play or jump to. Drawn only when the rows changed, so the entrance
// animation marks a real change.
function renderRadioUpNext(data) {
  const rows = radioUpNextRows(data);
  const sig = radioUpNextSignature(rows);
  if (sig === _lastUpNextSig) return;
  _lastUpNextSig = sig;
  const list = qs('#queue-list');
  if (!list) return;
  if (!rows.length) {
    const empty = document.createElement('div');
    empty.className = 'queue-empty';
    empty.textContent = 'Up next will appear here.';
    list.replaceChildren(empty);
    return;
  }
  list.replaceChildren(...rows.map((r, i) => {
    const row = document.createElement('div');
    row.className = 'q-item q-item-live q-anim-in';
    row.style.animationDelay = (i * UP_NEXT_ROW_DELAY_MS) + 'ms';
    const text = document.createElement('div');
    text.className = 'q-text';
    const title = document.createElement('div');
    title.className = 'q-title';
    title.textContent = r.title;
    const meta = document.createElement('div');
    meta.className = 'q-meta';
    meta.textContent = [r.artist, r.genre].filter(Boolean).join(' · ');
    text.append(title, meta);
    row.append(text);
    return row;
  }));
}

// --- play button and action row ---

function setLivePlayIcon(playing) {
  const btn = qs('#btn-play-live');
  if (btn) {
    btn.innerHTML = playing ? LIVE_PAUSE_GLYPH : LIVE_PLAY_GLYPH;  // constant markup
    btn.classList.toggle('paused', !!playing);
  }
  document.body.classList.toggle('audio-paused', !playing);
  try {
    if (typeof vlqTwitch !== 'undefined' && vlqTwitch && typeof vlqTwitch.notifyPlayback === 'function') {
      vlqTwitch.notifyPlayback(!!playing);
    }
  } catch (_) { /* the stream-title tag is optional */ }
}

function setActionRowMode(mode) {
  const live = mode === 'live';
  for (const id of ['action-thumbup', 'action-thumbdown']) {
    const el = document.getElementById(id);
    if (el) el.classList.toggle('hidden', !live);
  }
  const plus = document.getElementById('action-plus');
  if (plus) plus.classList.remove('hidden');
  try {
    if (typeof pumpkinHunt !== 'undefined' && pumpkinHunt && typeof pumpkinHunt.setMode === 'function') {
      pumpkinHunt.setMode(live ? 'live' : 'segment');
    }
  } catch (_) { /* the hunt is optional */ }
  _callOptional('updateHuntRules');
}

function updateLiveVoteButtons() {
  if (playerMode !== 'live') return;
  const uuid = _radioData && typeof _radioData.uuid === 'string' ? _radioData.uuid : '';
  const vote = uuid && Object.prototype.hasOwnProperty.call(_myVotes, uuid) ? _myVotes[uuid] : null;
  const up = document.getElementById('action-thumbup');
  const down = document.getElementById('action-thumbdown');
  if (up) up.classList.toggle('active', vote === 'dope');
  if (down) down.classList.toggle('active', vote === 'nope');
  const heart = document.getElementById('action-heart');
  if (heart) {
    const track = uuid ? liveCatalogTrackByUuid(uuid) : null;
    let liked = false;
    try {
      liked = !!track && typeof isFavorite === 'function' && !!isFavorite(track);
    } catch (_) { /* the library is optional */ }
    heart.classList.toggle('active', liked);
    heart.classList.toggle('disabled', !track);
    heart.title = liked ? 'Unlike' : 'Like';
  }
}

// --- votes ---

async function syncMyVotes() {
  const token = authToken();
  if (!token) return;
  let res;
  try {
    res = await _postJson('/auth/rararod/my-votes', { token }, VOTE_TIMEOUT_MS);
  } catch (_) {
    return;  // the local store stands
  }
  const doc = res.body;
  if (!res.ok || !doc || typeof doc !== 'object') return;
  _votesLinked = !!doc.linked;
  if (_votesLinked && doc.votes && typeof doc.votes === 'object') {
    _myVotes = _cleanVotes(doc.votes);
    // The store is now the service's: no vote still out may undo anything in it.
    _voteMarks.clear();
    _saveMyVotes();
  }
  if (playerMode === 'live') updateLiveVoteButtons();
}

function openTwitchLinkPrompt() {
  showToast('Link your Twitch account to vote');
  const url = CONFIG.siteBase + '/account';
  const bridge = vlqBridge();
  if (bridge) {
    // Inside the program the page never shows an outside page itself.
    const open = bridge.shell && bridge.shell.open;
    if (typeof open !== 'function') {
      console.warn('[live] the browser opener is unavailable');
      return;
    }
    try {
      Promise.resolve(open.call(bridge.shell, url)).catch((e) => console.warn('[live] could not open the account page:', e));
    } catch (e) {
      console.warn('[live] could not open the account page:', e);
    }
    return;
  }
  const win = window.open(url, '_blank', 'noopener');
  if (win) {
    try { win.opener = null; } catch (_) { /* already without an opener */ }
  }
}

function _restoreVote(uuid, mark, previous) {
  if (_voteMarks.get(uuid) !== mark) return false;  // a newer vote or a sync owns the value
  _voteMarks.delete(uuid);
  if (previous === undefined) delete _myVotes[uuid];
  else _myVotes[uuid] = previous;
  _saveMyVotes();
  updateLiveVoteButtons();
  return true;
}

async function castVote(value) {
  if (playerMode !== 'live' || (value !== 'dope' && value !== 'nope')) return;
  const token = authToken();
  if (_votesLinked === false || !token) {
    openTwitchLinkPrompt();
    return;
  }
  // Rate the song on air now, not the one a poll showed a while ago.
  await fetchRadioNowPlaying();
  if (playerMode !== 'live') return;
  const uuid = _radioData && typeof _radioData.uuid === 'string' ? _radioData.uuid : '';
  if (!uuid) {
    showToast("Can't rate this track");
    return;
  }
  const plan = planVote(_myVotes, uuid, value);
  if (!plan.send) return;
  const mark = { value };
  _voteMarks.set(uuid, mark);
  _myVotes[uuid] = value;
  _saveMyVotes();
  updateLiveVoteButtons();

  let status = 0;
  let body = null;
  try {
    const res = await _postJson('/auth/rararod/vote', { token, value, uuid }, VOTE_TIMEOUT_MS);
    status = res.status;
    body = res.body;
  } catch (_) { /* no answer: a failure */ }
  const outcome = voteOutcome(status, body);
  if (outcome === 'ok') {
    _votesLinked = true;
    if (_voteMarks.get(uuid) === mark) _voteMarks.delete(uuid);
  } else if (outcome === 'unlinked') {
    _votesLinked = false;
    _restoreVote(uuid, mark, plan.previous);
    openTwitchLinkPrompt();
  } else if (_restoreVote(uuid, mark, plan.previous)) {
    showToast('Vote failed — try again');
  }
}

// Start-up: the thumbs vote; outside Live Radio they are hidden.
function initLiveRadio() {
  const wire = (id, value) => {
    const el = document.getElementById(id);
    if (!el) return;
    el.addEventListener('click', () => {
      castVote(value).catch((e) => console.warn('[live] vote failed:', e));
    });
  };
  wire('action-thumbup', 'dope');
  wire('action-thumbdown', 'nope');
  setActionRowMode('segment');
}
