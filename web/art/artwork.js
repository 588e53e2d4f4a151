/* Artwork and artist profiles: the Now Playing card's picture with its fallbacks, the full-size
 * viewer, and the artist profile dialog. Pictures and both documents come from the static
 * content host, never with the sign-in token.
 *
 * Uses from main.js: CONFIG (staticBase, artistsUrl); the track menu's closeDotsMenu when the
 * personal library is loaded; the shell's opener (window.__VLQ__.shell.open) when present.
 * Publishes: setTrackArt (called on every track start, by the catalogue re-check and by the live
 * radio's feed poll), initArtViewer (start-up), openArtistProfile (track menu), and the pure
 * candidate and link helpers the tests load alone. */
/* global CONFIG, closeDotsMenu, modalOpened, modalClosed */
/* exported TRACK_ART_SIZE, ART_VIEW_SIZE, ART_INDEX_TIMEOUT_MS, fetchTrackArtIndex, trackArtUrls,
   trackArtCandidates, loadFirstAvailableImg, setTrackArt, initArtViewer, openArtViewer,
   closeArtViewer, fetchArtists, openArtistProfile, artistAvatarUrls, profileLinks, ARTIST_LINKS,
   _artViewerOpen, _buildArtViewer, _buildArtistModal, _closeArtistProfile, _openProfileLink, _el */
'use strict';

const TRACK_ART_SIZE = 500;
const ART_VIEW_SIZE = 1000;
const ART_LOGO_URL = 'logo.png';
// A static host that accepts and never answers must not leave the card waiting all run.
const ART_INDEX_TIMEOUT_MS = 5000;
const ARTISTS_TIMEOUT_MS = 8000;

// Profile link members in display order: member, label, symbol.
const ARTIST_LINKS = [
  ['suno', 'Suno', '🎵'],
  ['udio', 'Udio', '🎶'],
  ['website', 'Website', '🌐'],
  ['instagram', 'Instagram', '📸'],
  ['twitter', 'Twitter/X', '🐦'],
  ['youtube', 'YouTube', '▶'],
  ['tiktok', 'TikTok', '🎤'],
];

const _own = (obj, key) => !!obj && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, key);
const _stamp = (v) => encodeURIComponent(v === undefined || v === null ? '' : String(v));

// ---- pure pieces (inputs as arguments) -------------------------------------------------

// The track's picture addresses at `size`, best first, without the logo: its own picture when
// the index says it has one, then its folder placeholder when the index names one.
function trackArtCandidates(index, id, size, base) {
  if (id === null || id === undefined || id === '' || !index || !_own(index.t, String(id))) return [];
  const entry = index.t[String(id)];
  if (!entry || typeof entry !== 'object') return [];
  const out = [];
  if (entry.a === 1) {
    out.push(`${base}/track-art/${encodeURIComponent(String(id))}-${size}.jpg?v=${_stamp(entry.v)}`);
  }
  if (typeof entry.s === 'string' && entry.s) {
    out.push(`${base}/track-art/placeholders/${encodeURIComponent(entry.s)}-${size}.jpg?v=${_stamp(index.pv)}`);
  }
  return out;
}

// The avatar addresses for an artist: the profile's picture file (only the last component of a
// path with slashes or backslashes), then the name with each picture extension.
function artistAvatarUrls(profile, name, base) {
  const folder = `${base}/artist-pics/`;
  const out = [];
  const picture = profile && typeof profile.picture === 'string' ? profile.picture : '';
  const file = picture.split(/[\\/]/).pop();
  if (file) out.push(folder + encodeURIComponent(file));
  const artist = typeof name === 'string' ? name.trim() : '';
  if (artist) for (const ext of ['jpg', 'png', 'webp']) out.push(folder + encodeURIComponent(artist) + '.' + ext);
  return out;
}

// The profile's links that may be opened: members whose value is an absolute http or https URL.
function profileLinks(profile) {
  const out = [];
  for (const [key, label, symbol] of ARTIST_LINKS) {
    const value = _own(profile, key) ? profile[key] : null;
    if (typeof value !== 'string' || !value.trim()) continue;
    let url;
    try { url = new URL(value.trim()); } catch (_) { continue; }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') continue;
    out.push({ key, label, symbol, url: url.href });
  }
  return out;
}

// ---- shared documents ------------------------------------------------------------------

let _artIndex = null;
let _artIndexPromise = null;

// The track art index, fetched once per run; resolves to the index or null (unreachable, slow,
// or without `t`), never rejects. Every caller shares the one request.
function fetchTrackArtIndex() {
  if (!_artIndexPromise) {
    _artIndexPromise = (async () => {
      try {
        const res = await fetch(CONFIG.staticBase + '/track-art/index.json', {
          signal: AbortSignal.timeout(ART_INDEX_TIMEOUT_MS),
        });
        if (!res.ok) throw new Error('HTTP ' + res.status);
        const doc = await res.json();
        if (doc && typeof doc === 'object' && doc.t && typeof doc.t === 'object') _artIndex = doc;
      } catch (e) {
        console.warn('[art] track art index unavailable:', e && e.message ? e.message : e);
      }
      return _artIndex;
    })();
  }
  return _artIndexPromise;
}

let _artists = null;
let _artistsPending = null;

// The artist document, kept after the first success; a failure leaves it unloaded so the next
// profile tries again. Resolves to the document or null, never rejects.
function fetchArtists() {
  if (_artists) return Promise.resolve(_artists);
  if (!_artistsPending) {
    _artistsPending = (async () => {
      try {
        const res = await fetch(CONFIG.artistsUrl, { cache: 'no-store', signal: AbortSignal.timeout(ARTISTS_TIMEOUT_MS) });
        if (!res.ok) throw new Error('HTTP ' + res.status);
        const doc = await res.json();
        if (doc && typeof doc === 'object' && !Array.isArray(doc)) _artists = doc;
      } catch (e) {
        console.warn('[art] artist profiles unavailable:', e && e.message ? e.message : e);
      } finally {
        _artistsPending = null;
      }
      return _artists;
    })();
  }
  return _artistsPending;
}

// ---- picture loading -------------------------------------------------------------------

// Loads `urls` into `img` in order until one loads; calls onLoad(url) or, when none did,
// onFail(). Answers a function that stops the attempt (neither callback runs afterwards).
function loadFirstAvailableImg(img, urls, onLoad, onFail) {
  const list = Array.isArray(urls) ? urls.slice() : [];
  let i = 0;
  let stopped = false;
  const next = () => {
    if (stopped) return;
    if (i >= list.length) {
      img.onload = img.onerror = null;
      if (typeof onFail === 'function') onFail();
      return;
    }
    const url = list[i++];
    img.onload = () => {
      if (stopped) return;
      img.onload = img.onerror = null;
      if (typeof onLoad === 'function') onLoad(url);
    };
    img.onerror = next;
    img.src = url;
  };
  next();
  return () => {
    stopped = true;
    img.onload = img.onerror = null;
  };
}

// ---- Now Playing art -------------------------------------------------------------------

let _artWantedId;          // the id the card should show; undefined before the first call
let _artShownUrl = '';     // the candidate the card shows
let _artShownIndex = -1;   // its place in the candidate list (the viewer takes the same one)
let _artStopLoad = null;

// The card's candidates at 500 px, ending with the page's logo.
function trackArtUrls(id) {
  return trackArtCandidates(_artIndex, id, TRACK_ART_SIZE, CONFIG.staticBase).concat(ART_LOGO_URL);
}

// Points the card at a track id, or at none (null) for the logo. Repeated calls with the same id
// do nothing. Candidates load off the card: a result applies only while its id is still wanted,
// so an older track's picture never lands on a newer track.
async function setTrackArt(id) {
  const want = id === undefined || id === '' ? null : id;
  if (want === _artWantedId) return;
  _artWantedId = want;
  if (_artStopLoad) { _artStopLoad(); _artStopLoad = null; }
  await fetchTrackArtIndex();
  if (_artWantedId !== want) return;

  const card = document.getElementById('np-art');
  const img = document.getElementById('np-art-img');
  if (!card || !img) return;
  card.classList.remove('loaded');
  const urls = trackArtUrls(want);
  _artStopLoad = loadFirstAvailableImg(new Image(), urls, (url) => {
    _artStopLoad = null;
    if (_artWantedId !== want) return;
    _artShownUrl = url;
    _artShownIndex = urls.indexOf(url);
    img.src = url;
    card.classList.toggle('has-art', url !== ART_LOGO_URL);
    card.classList.add('loaded');
    if (_artViewerOpen()) {
      if (card.classList.contains('has-art')) openArtViewer();
      else closeArtViewer();
    }
  }, () => {
    _artStopLoad = null;
    if (_artWantedId !== want) return;
    _artShownUrl = '';
    _artShownIndex = -1;
    card.classList.remove('has-art');
  });
}

// ---- full-size viewer ------------------------------------------------------------------

let _viewerOpening = 0;     // raised on every open and close; a late large picture checks it
let _viewerStopLoad = null;

function _artViewerOpen() {
  const modal = document.getElementById('art-modal');
  return !!modal && modal.classList.contains('open');
}

function _buildArtViewer() {
  let modal = document.getElementById('art-modal');
  if (modal) return modal;
  modal = document.createElement('div');
  modal.id = 'art-modal';
  modal.className = 'modal-overlay art-modal';
  const close = document.createElement('button');
  close.id = 'art-modal-close';
  close.className = 'modal-close art-modal-close';
  close.type = 'button';
  close.title = 'Close';
  close.textContent = '✕';
  const img = document.createElement('img');
  img.id = 'art-modal-img';
  img.className = 'art-modal-img';
  img.alt = '';
  img.draggable = false;
  modal.append(close, img);
  // Anywhere in it, the picture included, closes it.
  modal.addEventListener('click', closeArtViewer);
  document.body.appendChild(modal);
  return modal;
}

// Builds the viewer once and wires the card; safe to call again. Escape closes it as it closes
// every dialog (player/core.js).
function initArtViewer() {
  if (document.getElementById('art-modal')) return;
  _buildArtViewer();
  const card = document.getElementById('np-art');
  if (card) card.addEventListener('click', openArtViewer);
}

// Opens the card's picture large: at once with the decoded 500 px picture, then swapped for the
// 1000 px version of the same candidate when it loads while this opening is still shown. Never
// opens on the logo.
function openArtViewer() {
  const card = document.getElementById('np-art');
  if (!card || !card.classList.contains('has-art')) return;
  const large = trackArtCandidates(_artIndex, _artWantedId, ART_VIEW_SIZE, CONFIG.staticBase);
  if (!large.length) return;
  const modal = _buildArtViewer();
  const img = document.getElementById('art-modal-img');
  const opening = ++_viewerOpening;
  if (_viewerStopLoad) { _viewerStopLoad(); _viewerStopLoad = null; }
  img.src = _artShownUrl || '';
  modal.classList.add('open');
  if (typeof modalOpened === 'function') modalOpened(modal);
  const want = large[_artShownIndex >= 0 && _artShownIndex < large.length ? _artShownIndex : 0];
  _viewerStopLoad = loadFirstAvailableImg(new Image(), [want], (url) => {
    _viewerStopLoad = null;
    if (opening === _viewerOpening) img.src = url;
  }, () => {
    _viewerStopLoad = null;
    if (opening === _viewerOpening && !img.getAttribute('src')) closeArtViewer();
  });
}

function closeArtViewer() {
  _viewerOpening++;
  if (_viewerStopLoad) { _viewerStopLoad(); _viewerStopLoad = null; }
  const modal = document.getElementById('art-modal');
  if (modal && modal.classList.contains('open')) {
    modal.classList.remove('open');
    if (typeof modalClosed === 'function') modalClosed(modal);
  }
}

// ---- artist profile --------------------------------------------------------------------

let _profileOpening = 0;
let _profileStopLoad = null;

function _buildArtistModal() {
  let modal = document.getElementById('artist-modal');
  if (modal) return modal;
  modal = document.createElement('div');
  modal.id = 'artist-modal';
  modal.className = 'modal-overlay artist-modal';
  const box = document.createElement('div');
  box.className = 'modal-box artist-modal-box';
  const close = document.createElement('button');
  close.id = 'artist-modal-close';
  close.className = 'modal-close';
  close.type = 'button';
  close.title = 'Close';
  close.textContent = '✕';
  close.addEventListener('click', _closeArtistProfile);
  const content = document.createElement('div');
  content.id = 'artist-modal-content';
  content.className = 'artist-modal-content';
  box.append(close, content);
  modal.appendChild(box);
  modal.addEventListener('click', (e) => { if (e.target === modal) _closeArtistProfile(); });
  document.body.appendChild(modal);
  return modal;
}

function _closeArtistProfile() {
  _profileOpening++;
  if (_profileStopLoad) { _profileStopLoad(); _profileStopLoad = null; }
  const modal = document.getElementById('artist-modal');
  if (modal && modal.classList.contains('open')) {
    modal.classList.remove('open');
    if (typeof modalClosed === 'function') modalClosed(modal);
  }
}

// Opens a profile link in the system browser through the shell; outside the shell in a new
// window without an opener.
function _openProfileLink(url) {
  const shell = window.__VLQ__ && window.__VLQ__.shell;
  if (shell && typeof shell.open === 'function') {
    Promise.resolve().then(() => shell.open(url)).catch((e) => console.warn('[art] could not open link:', e));
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

function _el(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

// The artist profile of a track's artist: picture, message and links, or "No profile available
// yet." when the document has none (or cannot be reached).
async function openArtistProfile(track) {
  if (typeof closeDotsMenu === 'function') {
    try { closeDotsMenu(); } catch (_) { /* the menu stays; the profile still opens */ }
  }
  const name = track && typeof track.artist === 'string' ? track.artist.trim() : '';
  if (!name) return;
  const opening = ++_profileOpening;
  if (_profileStopLoad) { _profileStopLoad(); _profileStopLoad = null; }
  const doc = await fetchArtists();
  if (opening !== _profileOpening) return;
  const profile = _own(doc, name) && doc[name] && typeof doc[name] === 'object' ? doc[name] : null;

  const modal = _buildArtistModal();
  const content = document.getElementById('artist-modal-content');
  content.replaceChildren();
  const avatar = _el('img', 'artist-modal-avatar');
  avatar.id = 'artist-modal-avatar';
  avatar.alt = '';
  avatar.hidden = true;
  content.appendChild(avatar);
  content.appendChild(_el('div', 'artist-modal-name', name));
  if (profile && typeof profile.message === 'string' && profile.message) {
    content.appendChild(_el('div', 'artist-message', profile.message));
  }
  const links = profile ? profileLinks(profile) : [];
  if (links.length) {
    const list = _el('div', 'artist-links');
    for (const link of links) {
      const a = _el('a', 'artist-link', link.symbol + ' ' + link.label);
      a.href = link.url;
      a.target = '_blank';
      a.rel = 'noopener noreferrer';
      a.dataset.link = link.key;
      a.addEventListener('click', (e) => {
        e.preventDefault();
        _openProfileLink(link.url);
      });
      list.appendChild(a);
    }
    content.appendChild(list);
  } else {
    content.appendChild(_el('div', 'artist-no-info', 'No profile available yet.'));
  }

  _profileStopLoad = loadFirstAvailableImg(new Image(), artistAvatarUrls(profile, name, CONFIG.staticBase), (url) => {
    _profileStopLoad = null;
    if (opening !== _profileOpening) return;
    avatar.src = url;
    avatar.hidden = false;
  }, () => { _profileStopLoad = null; });

  modal.classList.add('open');
  if (typeof modalOpened === 'function') modalOpened(modal);
}
