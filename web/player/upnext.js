/* The Up Next panel (rows, removal and drag to reorder) and eased wheel scrolling of the page's
 * lists. */
/* global _callOptional, _lastUpNextSig:writable, currentSegment, currentTrack, FilterUI, fmtDur,
  isPlaylistContext, jumpTo, moveInQueue, pushControlQueryState, qs, queue, queueIndex,
  removeFromQueue, shownLength */
/* exported _playingRow, _clearDropMarks, _emptyFiltersBlock, renderQueue, _scrollRowToMiddle,
  _wireQueueDrag, attachSmoothWheel, initSmoothScroll */
'use strict';

let _qDragFrom = null;
// The queue entries that the last render showed: a row for any other entry is new and plays its
// entrance (class `q-new`); a redraw of rows already shown does not replay it.
let _shownQueueEntries = new Set();

function _playingRow() {
  if (!currentTrack) return -1;
  if (queue[queueIndex] === currentTrack) return queueIndex;
  if (queueIndex > 0 && queue[queueIndex - 1] === currentTrack) return queueIndex - 1;
  return queue.indexOf(currentTrack);
}

function _clearDropMarks(list) {
  list.querySelectorAll('.q-drop-before, .q-drop-after, .q-dragging').forEach((el) => {
    el.classList.remove('q-drop-before', 'q-drop-after', 'q-dragging');
  });
}

function _emptyFiltersBlock() {
  const box = document.createElement('div');
  box.className = 'q-empty';
  const p = document.createElement('p');
  p.textContent = 'No songs match these filters.';
  const edit = document.createElement('button');
  edit.type = 'button';
  edit.id = 'filter-empty-edit';
  edit.className = 'link-btn';
  edit.textContent = 'Edit filters';
  edit.addEventListener('click', () => {
    if (isPlaylistContext()) _callOptional('__vlqOpenSettings', 'general');
    else if (typeof FilterUI !== 'undefined' && FilterUI && FilterUI.openSession) FilterUI.openSession();
  });
  const global = document.createElement('button');
  global.type = 'button';
  global.id = 'filter-empty-global';
  global.className = 'link-btn';
  global.textContent = 'Global filter settings';
  global.addEventListener('click', () => _callOptional('__vlqOpenSettings', 'general'));
  box.append(p, edit, global);
  return box;
}

const _Q_PLAY_GLYPH = '<svg class="q-play" viewBox="0 0 16 16" width="10" height="10" fill="currentColor" aria-hidden="true"><path d="M4 2.5v11l9-5.5z"/></svg>' +
  '<span class="q-eq" aria-hidden="true"><i></i><i></i><i></i></span>';

function renderQueue() {
  _callOptional('filterUpdateControls');
  const list = qs('#queue-list');
  if (!list) return;
  list.replaceChildren();
  if (typeof _lastUpNextSig !== 'undefined') _lastUpNextSig = null;

  if (!queue.length && currentSegment) {
    list.append(_emptyFiltersBlock());
  }
  const from = Math.max(0, queueIndex - 2);
  const to = Math.min(queue.length, queueIndex + 30);
  const playing = _playingRow();
  const firstEditable = Math.max(playing, queueIndex) + 1;
  let currentEl = null;
  const shown = new Set();
  for (let i = from; i < to; i++) {
    const t = queue[i];
    const row = document.createElement('div');
    row.className = 'q-item';
    row.dataset.idx = String(i);
    if (!_shownQueueEntries.has(t)) row.classList.add('q-new');
    shown.add(t);
    if (i === playing) {
      row.classList.add('current');
      currentEl = row;
    }
    const ind = document.createElement('span');
    ind.className = 'q-ind';
    ind.innerHTML = _Q_PLAY_GLYPH;  // constant markup
    const text = document.createElement('div');
    text.className = 'q-text';
    const title = document.createElement('div');
    title.className = 'q-title';
    title.textContent = String(t.title ?? '');
    const meta = document.createElement('div');
    meta.className = 'q-meta';
    const genre = t.genre ? String(t.genre) : '';
    const length = shownLength(t);
    meta.textContent = genre + (genre && length > 0 ? ' · ' : '') + fmtDur(length);
    text.append(title, meta);
    row.append(ind, text);
    row.addEventListener('click', () => {
      if (_qDragFrom !== null) return;
      jumpTo(i).catch((e) => console.warn('[VLQLibrary] jump failed:', e));
    });
    if (i >= firstEditable) {
      row.classList.add('q-editable');
      row.draggable = true;
      const rm = document.createElement('button');
      rm.type = 'button';
      rm.className = 'q-remove';
      rm.title = 'Remove from Up Next';
      rm.setAttribute('aria-label', 'Remove ' + String(t.title ?? '') + ' from Up Next');
      rm.textContent = '✕';
      rm.addEventListener('click', (ev) => {
        ev.stopPropagation();
        removeFromQueue(i);
      });
      row.append(rm);
      _wireQueueDrag(list, row, i);
    }
    list.append(row);
  }
  _shownQueueEntries = shown;
  if (currentEl) _scrollRowToMiddle(list, currentEl);
  pushControlQueryState();
}

// Scrolls only the list's own scroll box (never the views around it) so that the row sits in the
// middle.
function _scrollRowToMiddle(list, row) {
  let box = list;
  while (box && box !== document.body && box.scrollHeight <= box.clientHeight) box = box.parentElement;
  if (!box || box === document.body || typeof box.scrollTo !== 'function') return;
  const rowTop = row.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
  box.scrollTo({ top: rowTop - (box.clientHeight - row.offsetHeight) / 2, behavior: 'smooth' });
}

function _wireQueueDrag(list, row, index) {
  row.addEventListener('dragstart', (ev) => {
    _qDragFrom = index;
    row.classList.add('q-dragging');
    if (ev.dataTransfer) {
      ev.dataTransfer.effectAllowed = 'move';
      ev.dataTransfer.setData('text/plain', String(index));
    }
  });
  const accept = (ev) => {
    if (_qDragFrom === null) return false;
    ev.preventDefault();
    if (ev.dataTransfer) ev.dataTransfer.dropEffect = 'move';
    return true;
  };
  row.addEventListener('dragenter', accept);
  row.addEventListener('dragover', (ev) => {
    if (!accept(ev)) return;
    const r = row.getBoundingClientRect();
    const after = ev.clientY > r.top + r.height / 2;
    list.querySelectorAll('.q-drop-before, .q-drop-after').forEach((el) => el.classList.remove('q-drop-before', 'q-drop-after'));
    row.classList.add(after ? 'q-drop-after' : 'q-drop-before');
  });
  row.addEventListener('drop', (ev) => {
    if (_qDragFrom === null) return;
    ev.preventDefault();
    const r = row.getBoundingClientRect();
    const target = index + (ev.clientY > r.top + r.height / 2 ? 1 : 0);
    const from = _qDragFrom;
    _qDragFrom = null;
    _clearDropMarks(list);
    moveInQueue(from, target);
  });
  row.addEventListener('dragend', () => {
    _qDragFrom = null;
    _clearDropMarks(list);
  });
}

const _smoothWheelAttached = new WeakSet();

function attachSmoothWheel(el) {
  if (!el || _smoothWheelAttached.has(el)) return;
  _smoothWheelAttached.add(el);
  let target = el.scrollTop;
  let animating = false;
  const maxScroll = () => Math.max(0, el.scrollHeight - el.clientHeight);
  el.addEventListener('scroll', () => { if (!animating) target = el.scrollTop; }, { passive: true });
  el.addEventListener('wheel', (ev) => {
    if (ev.ctrlKey || el.scrollHeight <= el.clientHeight) return;
    let dy = ev.deltaY;
    if (ev.deltaMode === 1) dy *= 16;
    else if (ev.deltaMode === 2) dy *= el.clientHeight;
    const next = Math.min(maxScroll(), Math.max(0, target + dy * 0.6));
    if (next === target) return;  // at an edge: let the parent scroll
    ev.preventDefault();
    target = next;
    if (animating) return;
    animating = true;
    const step = () => {
      const remaining = target - el.scrollTop;
      if (Math.abs(remaining) < 0.5) {
        el.scrollTop = target;
        animating = false;
        return;
      }
      el.scrollTop += remaining * 0.2;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }, { passive: false });
}

function initSmoothScroll() {
  ['#segment-list', '#playlist-list', '#curated-list', '#queue-list', '#pl-page-list'].forEach((sel) => {
    attachSmoothWheel(qs(sel));
  });
}
