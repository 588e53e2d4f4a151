/* Feedback and track reports: the report dialog for one track (from the track menu), the general
 * feedback dialog (from the title bar's speech-bubble button), and their sends to the service.
 *
 * Uses from main.js: CONFIG.voteApi, showToast, _appVer, the player state (currentSegment,
 * currentTrack, isPlaying, isPaused) and, for the catalogue re-check, musicLibrary and
 * RararodVisibility, or the personal library's visibleSavedTracks when it is loaded; AUTH from
 * the sign-in module. Publishes openReportModal, openFeedbackModal (main.js's #btn-feedback),
 * closeReportIfTrackGone (main.js's catalogue re-check), appContext, and the pure message and
 * Send-state helpers the tests load alone. */
/* global CONFIG, AUTH, showToast, _appVer, currentSegment, currentTrack, isPlaying, isPaused,
   musicLibrary, RararodVisibility, visibleSavedTracks, modalOpened, modalClosed */
/* exported FEEDBACK_CATEGORIES, FEEDBACK_MAX_CHARS, FEEDBACK_TOO_LONG, feedbackTooLong, feedbackServiceError,
   _syncReportSend, appContext, reportSubline, buildReport,
   buildFeedback, feedbackSendState, openReportModal, submitReport, closeReportIfTrackGone,
   openFeedbackModal, submitFeedback, syncFeedbackSend, _feedbackToken, _postFeedback, _node,
   _textArea, _closeOnBackdrop, _reportModal, _trackStillVisible, _feedbackModal, _fbShowModal, _fbHideModal */
'use strict';

const FEEDBACK_MAX_CHARS = 500;
const FEEDBACK_MIN_CHARS = 3;
const FEEDBACK_TIMEOUT_MS = 15000;
const FEEDBACK_TOO_LONG = 'Please keep it to ' + FEEDBACK_MAX_CHARS + ' characters or fewer';

// Our own small line drawings (24 by 24, drawn in the button's colour).
const _FB_ICON = (paths) => '<svg viewBox="0 0 24 24" width="24" height="24" aria-hidden="true" fill="none" ' +
  'stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round">' + paths + '</svg>';

const FEEDBACK_CATEGORIES = Object.freeze([
  { id: 'broken', type: 'bug', label: "Something's broken", hint: 'It crashed, froze, or behaved wrongly',
    icon: _FB_ICON('<path d="M12 3.5L21.5 20h-19z"/><path d="M12 9.5v5M12 17.2v.3"/>') },
  { id: 'looks', type: 'bug', label: 'Something looks wrong', hint: 'Layout, text or colours are off',
    icon: _FB_ICON('<rect x="3" y="4.5" width="18" height="15" rx="2"/><path d="M3 8.5h18M7 13.5h10"/>') },
  { id: 'idea', type: 'feedback', label: 'I have an idea', hint: 'Something you would like the app to do',
    icon: _FB_ICON('<path d="M9.5 17.5h5M10.5 20.5h3M12 3a6 6 0 0 0-3.6 10.8c.7.6 1.1 1.3 1.1 2.1v1.6h5v-1.6c0-.8.4-1.5 1.1-2.1A6 6 0 0 0 12 3z"/>') },
  { id: 'feedback', type: 'feedback', label: 'General feedback', hint: 'Anything else you want to tell us',
    icon: _FB_ICON('<path d="M4 5h16v11h-9l-4.5 3.5V16H4z"/>') },
]);

// ---- pure pieces (inputs as arguments) -------------------------------------------------

const _txt = (v) => (v === undefined || v === null ? '' : String(v));

// The report dialog's subline: title, " - " and the artist when there is one, " · Live Radio".
function reportSubline(track) {
  const t = track || {};
  const artist = _txt(t.artist);
  return _txt(t.title) + (artist ? ' - ' + artist : '') + (t.isLive ? ' · Live Radio' : '');
}

// The report's fields for `track` and the typed text, or null when the description is too short.
function buildReport(track, text, context) {
  const description = _txt(text).trim();
  if (description.length < FEEDBACK_MIN_CHARS) return null;
  const t = track || {};
  const artist = _txt(t.artist);
  const about = (_txt(t.title) + (artist ? ' - ' + artist : '') + (t.isLive ? ' [Live Radio]' : ' [Vuzaroz]')).trim();
  return {
    type: 'bug',
    category: 'track',
    message: '[Track] ' + about + ': ' + description,
    file: !t.isLive && typeof t.file === 'string' && t.file ? t.file : null,
    context: context === undefined ? null : context,
  };
}

// General feedback's fields, or null without a known category or with a too short description.
function buildFeedback(categoryId, text, context) {
  const cat = FEEDBACK_CATEGORIES.find((c) => c.id === categoryId);
  const description = _txt(text).trim();
  if (!cat || description.length < FEEDBACK_MIN_CHARS) return null;
  return {
    type: cat.type,
    category: cat.id,
    message: '[' + cat.label + '] ' + description,
    file: null,
    context: context === undefined ? null : context,
  };
}

// Whether a description is over the dialogs' limit (a script or a paste can put more in the
// field than typing can).
function feedbackTooLong(text) {
  return _txt(text).length > FEEDBACK_MAX_CHARS;
}

// What the feedback dialog's Send button says and whether it can be pressed.
function feedbackSendState(categoryId, text) {
  if (!FEEDBACK_CATEGORIES.some((c) => c.id === categoryId)) return { disabled: true, label: 'Pick a category' };
  if (_txt(text).trim().length < FEEDBACK_MIN_CHARS) return { disabled: true, label: 'Add a description' };
  if (feedbackTooLong(text)) return { disabled: true, label: 'Too long to send' };
  return { disabled: false, label: 'Send Feedback' };
}

// The service's error for the listener: its own sentence, never a bare code such as
// "body_too_large" (a code reads as '' and the dialog says it in its own words).
function feedbackServiceError(error) {
  const text = _txt(error).trim();
  return text && !/^[\w.:-]+$/.test(text) ? text : '';
}

// ---- shared pieces ---------------------------------------------------------------------

// The diagnostics record sent with every report; nothing personal. Null when it cannot be built.
function appContext() {
  try {
    const seg = typeof currentSegment !== 'undefined' ? currentSegment : null;
    const track = typeof currentTrack !== 'undefined' ? currentTrack : null;
    return {
      appVersion: typeof _appVer !== 'undefined' && _appVer ? String(_appVer) : null,
      segment: seg && seg.name != null ? String(seg.name) : null,
      track: track && track.title != null ? String(track.title) : null,
      playing: typeof isPlaying !== 'undefined' && !!isPlaying && !(typeof isPaused !== 'undefined' && isPaused),
    };
  } catch (_) {
    return null;
  }
}

function _feedbackToken() {
  try {
    return typeof AUTH !== 'undefined' && AUTH && typeof AUTH.getToken === 'function' ? AUTH.getToken() : null;
  } catch (_) {
    return null;
  }
}

// Sends one report; resolves to { ok, error } for an answer, rejects when the service cannot be
// reached (or does not answer in time).
async function _postFeedback(fields, token) {
  const res = await fetch(CONFIG.voteApi + '/auth/rararod/feedback', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(Object.assign({ token }, fields)),
    signal: AbortSignal.timeout(FEEDBACK_TIMEOUT_MS),
  });
  let data = null;
  try { data = await res.json(); } catch (_) { data = null; }
  const error = data && typeof data.error === 'string' ? feedbackServiceError(data.error) : '';
  return { ok: res.ok && !!data && data.ok === true, error, tooLarge: res.status === 413 };
}

function _node(tag, props, text) {
  const el = document.createElement(tag);
  Object.assign(el, props || {});
  if (text !== undefined) el.textContent = text;
  return el;
}

function _textArea(id, rows, placeholder) {
  return _node('textarea', { id, className: 'modal-input fb-textarea', rows, maxLength: FEEDBACK_MAX_CHARS, placeholder });
}

function _closeOnBackdrop(modal, close) {
  modal.addEventListener('click', (e) => { if (e.target === modal) close(); });
}

// Shows a dialog with focus on `focusTo`; hiding it gives focus back to where it was.
function _fbShowModal(modal, focusTo) {
  modal.classList.add('open');
  if (typeof modalOpened === 'function') modalOpened(modal, focusTo);
}

function _fbHideModal(modal) {
  if (!modal || !modal.classList.contains('open')) return;
  modal.classList.remove('open');
  if (typeof modalClosed === 'function') modalClosed(modal);
}

// ---- track report ----------------------------------------------------------------------

let _reportTrack = null;
let _reportOpening = 0;  // raised on every opening; a late answer acts only on its own opening

function _reportModal() {
  let modal = document.getElementById('report-modal');
  if (modal) return modal;
  modal = _node('div', { id: 'report-modal', className: 'modal-overlay report-modal' });
  const box = _node('div', { className: 'modal-box fb-box' });
  const close = _node('button', { id: 'report-close', className: 'modal-close', type: 'button', title: 'Close' }, '✕');
  const text = _textArea('report-text', 4, "What's wrong with this track? (e.g. clipping, silence, distortion, wrong track, wrong title)");
  const count = _node('div', { id: 'report-count', className: 'fb-count' }, '0/' + FEEDBACK_MAX_CHARS);
  const cancel = _node('button', { id: 'report-cancel', className: 'modal-btn modal-btn-cancel', type: 'button' }, 'Cancel');
  const send = _node('button', { id: 'report-send', className: 'modal-btn modal-btn-confirm', type: 'button' }, 'Send Report');
  const actions = _node('div', { className: 'modal-actions' });
  actions.append(cancel, send);
  box.append(close, _node('div', { className: 'modal-title' }, 'Report Issue'),
    _node('p', { id: 'report-sub', className: 'modal-text fb-sub' }), text, count, actions);
  modal.appendChild(box);
  const hide = () => _fbHideModal(modal);
  close.addEventListener('click', hide);
  cancel.addEventListener('click', hide);
  _closeOnBackdrop(modal, hide);
  text.addEventListener('input', _syncReportSend);
  send.addEventListener('click', () => { submitReport(); });
  document.body.appendChild(modal);
  return modal;
}

// The counter, and Send Report held while the text is over the limit (left alone while a send is
// on its way).
function _syncReportSend() {
  const text = document.getElementById('report-text');
  const count = document.getElementById('report-count');
  const send = document.getElementById('report-send');
  if (!text) return;
  const over = feedbackTooLong(text.value);
  if (count) {
    count.textContent = text.value.length + '/' + FEEDBACK_MAX_CHARS;
    count.classList.toggle('over', over);
  }
  if (send && send.textContent !== 'Sending...') send.disabled = over;
}

// Opens the report for a catalogue track or the live pseudo-track ({ title, artist, isLive }).
function openReportModal(track) {
  if (!track) return;
  const modal = _reportModal();
  _reportTrack = track;
  ++_reportOpening;
  document.getElementById('report-sub').textContent = reportSubline(track);
  const text = document.getElementById('report-text');
  text.value = '';
  document.getElementById('report-count').textContent = '0/' + FEEDBACK_MAX_CHARS;
  document.getElementById('report-count').classList.remove('over');
  const send = document.getElementById('report-send');
  send.disabled = false;
  send.textContent = 'Send Report';
  _fbShowModal(modal, text);
}

async function submitReport() {
  const text = document.getElementById('report-text');
  const send = document.getElementById('report-send');
  if (!text || !send || !_reportTrack) return;
  const fields = buildReport(_reportTrack, text.value, appContext());
  if (!fields) { showToast('Please add a short description'); return; }
  if (feedbackTooLong(text.value)) { showToast(FEEDBACK_TOO_LONG); return; }
  const token = _feedbackToken();
  if (!token) { showToast('Sign in to send a report'); return; }
  const opening = _reportOpening;
  send.disabled = true;
  send.textContent = 'Sending...';
  try {
    const answer = await _postFeedback(fields, token);
    if (answer.ok) {
      if (opening === _reportOpening) _fbHideModal(document.getElementById('report-modal'));
      showToast('Thanks! Your report was sent');
    } else {
      showToast(answer.error || (answer.tooLarge ? FEEDBACK_TOO_LONG : 'Could not send report'));
    }
  } catch (e) {
    console.warn('[feedback] report not sent:', e && e.message ? e.message : e);
    showToast('Could not reach the server');
  } finally {
    if (opening === _reportOpening) {
      send.textContent = 'Send Report';
      send.disabled = false;
      _syncReportSend();
    }
  }
}

function _trackStillVisible(track) {
  if (typeof visibleSavedTracks === 'function') return visibleSavedTracks([track]).length > 0;
  const lib = typeof musicLibrary !== 'undefined' ? musicLibrary : null;
  const c = lib && typeof lib.canonical === 'function' ? lib.canonical(track) : track;
  return !!c && typeof RararodVisibility !== 'undefined' && RararodVisibility.available(c);
}

// After a changed catalogue: a report about a track that is no longer offered is closed and its
// track forgotten. Live reports are not about the catalogue and stay.
function closeReportIfTrackGone() {
  const track = _reportTrack;
  if (!track || track.isLive) return;
  let visible = false;
  try { visible = _trackStillVisible(track); } catch (_) { visible = false; }
  if (visible) return;
  _reportTrack = null;
  _reportOpening++;
  _fbHideModal(document.getElementById('report-modal'));
  const send = document.getElementById('report-send');
  if (send) { send.disabled = false; send.textContent = 'Send Report'; }
}

// ---- general feedback ------------------------------------------------------------------

let _fbCategory = null;
let _fbOpening = 0;
let _fbSendingOpening = -1;  // the opening whose send is on its way

function _feedbackModal() {
  let modal = document.getElementById('feedback-modal');
  if (modal) return modal;
  modal = _node('div', { id: 'feedback-modal', className: 'modal-overlay feedback-modal' });
  const box = _node('div', { className: 'modal-box fb-box' });
  const close = _node('button', { id: 'fb-close', className: 'modal-close', type: 'button', title: 'Close' }, '✕');
  const cats = _node('div', { id: 'fb-cats', className: 'fb-cats' });
  for (const cat of FEEDBACK_CATEGORIES) {
    const btn = _node('button', { className: 'fb-cat', type: 'button' });
    btn.dataset.cat = cat.id;
    const icon = _node('span', { className: 'fb-cat-icon' });
    icon.innerHTML = cat.icon;  // our own constant drawing
    btn.append(icon, _node('span', { className: 'fb-cat-label' }, cat.label), _node('span', { className: 'fb-cat-hint' }, cat.hint));
    btn.addEventListener('click', () => {
      _fbCategory = cat.id;
      for (const b of cats.querySelectorAll('.fb-cat')) b.classList.toggle('on', b === btn);
      syncFeedbackSend();
    });
    cats.appendChild(btn);
  }
  const text = _textArea('fb-text', 5, 'Tell us what happened, or what you would like to see.');
  const count = _node('div', { id: 'fb-count', className: 'fb-count' }, '0/' + FEEDBACK_MAX_CHARS);
  const cancel = _node('button', { id: 'fb-cancel', className: 'modal-btn modal-btn-cancel', type: 'button' }, 'Cancel');
  const send = _node('button', { id: 'fb-send', className: 'modal-btn modal-btn-confirm', type: 'button' });
  const actions = _node('div', { className: 'modal-actions' });
  actions.append(cancel, send);
  box.append(close, _node('div', { className: 'modal-title' }, 'Send Feedback'),
    _node('p', { className: 'modal-text fb-sub' }, 'How can we help you?'), cats, text, count, actions);
  modal.appendChild(box);
  const hide = () => _fbHideModal(modal);
  close.addEventListener('click', hide);
  cancel.addEventListener('click', hide);
  _closeOnBackdrop(modal, hide);
  text.addEventListener('input', () => {
    count.textContent = text.value.length + '/' + FEEDBACK_MAX_CHARS;
    count.classList.toggle('over', feedbackTooLong(text.value));
    syncFeedbackSend();
  });
  send.addEventListener('click', () => { submitFeedback(); });
  document.body.appendChild(modal);
  return modal;
}

// Brings the Send button up to date with what is still missing (left alone while this opening's
// send is on its way).
function syncFeedbackSend() {
  const send = document.getElementById('fb-send');
  const text = document.getElementById('fb-text');
  if (!send || !text || _fbSendingOpening === _fbOpening) return;
  const state = feedbackSendState(_fbCategory, text.value);
  send.disabled = state.disabled;
  send.textContent = state.label;
}

function openFeedbackModal() {
  const modal = _feedbackModal();
  _fbCategory = null;
  ++_fbOpening;
  for (const b of modal.querySelectorAll('.fb-cat')) b.classList.remove('on');
  document.getElementById('fb-text').value = '';
  document.getElementById('fb-count').textContent = '0/' + FEEDBACK_MAX_CHARS;
  document.getElementById('fb-count').classList.remove('over');
  syncFeedbackSend();
  _fbShowModal(modal, modal.querySelector('.fb-cat'));
}

async function submitFeedback() {
  const text = document.getElementById('fb-text');
  const send = document.getElementById('fb-send');
  if (!text || !send) return;
  if (!_fbCategory) { showToast('Pick a category first'); return; }
  const fields = buildFeedback(_fbCategory, text.value, appContext());
  if (!fields) { showToast('Please add a short description'); return; }
  if (feedbackTooLong(text.value)) { showToast(FEEDBACK_TOO_LONG); return; }
  const token = _feedbackToken();
  if (!token) { showToast('Sign in to send feedback'); return; }
  const opening = _fbOpening;
  _fbSendingOpening = opening;
  send.disabled = true;
  send.textContent = 'Sending...';
  let sent = false;
  try {
    const answer = await _postFeedback(fields, token);
    sent = answer.ok;
    if (sent) showToast('Thanks! Your feedback was sent');
    else showToast(answer.error || (answer.tooLarge ? FEEDBACK_TOO_LONG : 'Could not send feedback'));
  } catch (e) {
    console.warn('[feedback] feedback not sent:', e && e.message ? e.message : e);
    showToast('Could not reach the server');
  } finally {
    if (_fbSendingOpening === opening) _fbSendingOpening = -1;
    if (opening === _fbOpening) {
      if (sent) _fbHideModal(document.getElementById('feedback-modal'));
      syncFeedbackSend();
    }
  }
}
