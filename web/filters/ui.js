/* Filter dialogs and Custom Segment cards: the three account-wide panels of the settings dialog's
 * General tab, the Custom Segment builder with its preview and card colours, the per-segment filter
 * dialog, the questions before deleting a Custom Segment and before joining shared playback, and
 * the Custom Segment cards of the Browse grid with their menus.
 *
 * Works only through the filter runtime's `window.filterApp` (read at each call, since the runtime
 * loads after this file), the pure rules of `FilterRules` and the colour table of
 * `CustomSegments`; it keeps no filter state of its own beyond the dialog on screen. Uses, when
 * present, `_isPartyListener` (player/queue.js), `showToast` (player/core.js) and
 * `__vlqOpenSettings` (settings/dialog.js). Publishes `FilterUI` (`mountGlobal`, `openCustom`,
 * `openSession`, `close`, `confirmShared`, `appendCreateCard`, `updateCustomCards`, `refresh`).
 *
 * Names and labels from the catalogue or from storage reach the page only as text. */
/* global FilterRules, CustomSegments, _isPartyListener, showToast, modalOpened, modalClosed */
/* exported FilterUI */
(function (root) {
  'use strict';

  const DIMENSION_LABELS = Object.freeze({
    vocals: 'Vocals', voice: 'Voice', bpmBand: 'BPM band', mood: 'Mood', contentRating: 'Content', language: 'Language',
  });
  // The closed dimensions, in the order the forms show them.
  const CLOSED = Object.freeze(['vocals', 'voice', 'bpmBand', 'mood', 'contentRating']);
  const DIMENSIONS = Object.freeze(['genreId', 'vocals', 'voice', 'mood', 'bpmBand', 'contentRating', 'language']);
  const NAME_MAX = 80;
  const PREVIEW_ROWS = 7;
  const SAVE_FAILED = 'Filters could not be saved.';
  const CUSTOM_SAVE_FAILED = 'The segment could not be saved.';
  const NO_MATCH_PLAY_TITLE = 'No matching songs. Edit this segment or your global filters.';
  const NO_MATCH_CARD = 'No songs match this segment. Edit its filters or your global filters.';

  const PLUS_ICON = '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M8 3v10M3 8h10" ' +
    'stroke="currentColor" stroke-width="2" stroke-linecap="round"/></svg>';
  const PLAY_ICON = '<svg viewBox="0 0 16 16" width="12" height="12" fill="currentColor" aria-hidden="true">' +
    '<path d="M4 2.5v11l9-5.5z"/></svg>';
  const DOTS_ICON = '<svg viewBox="0 0 16 16" width="12" height="12" fill="currentColor" aria-hidden="true">' +
    '<circle cx="3" cy="8" r="1.5"/><circle cx="8" cy="8" r="1.5"/><circle cx="13" cy="8" r="1.5"/></svg>';

  // ---- environment ------------------------------------------------------------------------

  function app() {
    const a = root.filterApp;
    return a && typeof a === 'object' ? a : null;
  }

  // A member of filterApp called with `args`, or `fallback` when the runtime is missing it.
  function ask(name, fallback, ...args) {
    const a = app();
    if (!a || typeof a[name] !== 'function') return fallback;
    return a[name](...args);
  }

  function rules() {
    return typeof FilterRules !== 'undefined' && FilterRules ? FilterRules : root.FilterRules || null;
  }

  function colorTable() {
    const cs = typeof CustomSegments !== 'undefined' && CustomSegments ? CustomSegments : root.CustomSegments;
    return cs && Array.isArray(cs.colors) ? cs.colors : [];
  }

  // The colour table's entry for `id`, else its first entry (Bronze).
  function colorOf(id) {
    const table = colorTable();
    return table.find((c) => c && c.id === id) || table[0] || null;
  }

  function artFor(color) {
    return !color || color.id === 'bronze' ? 'icons/custom-segment-placeholder.svg'
      : 'icons/custom-segment-placeholder-' + color.id + '.svg';
  }

  function notify(text) {
    const a = app();
    try {
      if (a && typeof a.notify === 'function') return void a.notify(text);
      if (typeof showToast === 'function') showToast(text);
    } catch (e) {
      console.warn('[filters] notice failed', e);
    }
  }

  function isPartyListener() {
    try {
      return typeof _isPartyListener === 'function' && !!_isPartyListener();
    } catch (_) {
      return false;
    }
  }

  const errorText = (e) => (e && typeof e.message === 'string' && e.message) || (typeof e === 'string' && e) || '';
  const pairs = (v) => (Array.isArray(v) ? v.filter((p) => Array.isArray(p) && p.length >= 2 && p[0] !== '') : []);
  const list = (v) => (Array.isArray(v) ? v : []);

  function languageLabel(id) {
    const r = rules();
    return r && typeof r.languageLabel === 'function' ? r.languageLabel(id) : String(id);
  }

  function clean(record) {
    const r = rules();
    if (r && typeof r.clean === 'function') return r.clean(record);
    const out = {};
    for (const d of DIMENSIONS) out[d] = list(record && record[d]).slice();
    return out;
  }

  function vocabulary(dimension) {
    const r = rules();
    return r && r.vocabulary ? list(r.vocabulary[dimension]) : [];
  }

  const valueCount = (record, dims) => dims.reduce((n, d) => n + list(record && record[d]).length, 0);
  const plural = (n, one, many) => n + (n === 1 ? one : many);

  // Builds an element: `props` are set as properties (className, textContent, value, title, …),
  // except `aria-*`, `role` and `data-*`, which are attributes. Children are nodes or texts.
  function el(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(props || {})) {
      if (value === undefined || value === null) continue;
      if (key.startsWith('aria-') || key === 'role' || key.startsWith('data-')) node.setAttribute(key, String(value));
      else node[key] = value;
    }
    for (const child of children.flat()) {
      if (child === null || child === undefined || child === false) continue;
      node.append(typeof child === 'string' ? document.createTextNode(child) : child);
    }
    return node;
  }

  function iconButton(className, icon, label) {
    const b = el('button', { type: 'button', className, title: label, 'aria-label': label });
    b.innerHTML = icon; // a constant drawing, no data
    return b;
  }

  // Runs `action` from `button`: the button stays disabled until it settles; a failure is shown
  // as a notice; the button comes back (through `restore` when given) if it is still on the page.
  function busy(button, action, fallback = SAVE_FAILED, restore) {
    if (!button || button.disabled) return Promise.resolve();
    button.disabled = true;
    return Promise.resolve()
      .then(action)
      .catch((e) => notify(errorText(e) || fallback))
      .finally(() => {
        if (!button.isConnected) return;
        button.disabled = false;
        if (restore) restore();
      });
  }

  // ---- dialog frame -----------------------------------------------------------------------

  // The open dialog: { overlay, shell, body, foot, closeButton, refresh, forms, onDismiss,
  // inerted, press }. Tab, Escape and focus going in and back are the page's (player/core.js).
  let current = null;

  // Opens the one dialog: `kind` names its layout; gives the dialog record.
  function openFrame({ kind, title, subtitle, onDismiss }) {
    close();
    const closeButton = el('button', { type: 'button', className: 'filters-close dialog-close', textContent: '\u00d7', 'aria-label': 'Close filters', title: 'Close filters' });
    const body = el('div', { className: 'filters-body' });
    const foot = el('div', { className: 'filters-foot' });
    const shell = el('div', { className: 'filters-shell dialog-box filters-shell-' + kind },
      el('div', { className: 'filters-head dialog-head' },
        el('div', { className: 'filters-head-text' },
          el('div', { className: 'filters-subtitle', textContent: subtitle || '' }),
          el('h2', { id: 'filters-title', className: 'filters-title', textContent: title })),
        closeButton),
      body, foot);
    const backdrop = el('div', { className: 'filters-backdrop dialog-backdrop' });
    const overlay = el('div', { id: 'filters-modal', className: 'filters-modal dialog-frame filters-modal-' + kind, role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'filters-title' },
      backdrop, shell);
    const dialog = { kind, overlay, shell, body, foot, closeButton, refresh: null, forms: [], onDismiss: onDismiss || null, inerted: [], press: null };

    // The backdrop closes only a primary press that began on it and ended on it with the same pointer.
    overlay.addEventListener('pointerdown', (e) => {
      dialog.press = e.target === backdrop && e.button === 0 && e.isPrimary !== false ? e.pointerId : null;
    });
    overlay.addEventListener('click', (e) => {
      const began = dialog.press;
      dialog.press = null;
      if (e.target !== backdrop || began === null || began === undefined) return;
      if (typeof e.pointerId === 'number' && e.pointerId >= 0 && e.pointerId !== began) return;
      if (current === dialog) close();
    });
    closeButton.addEventListener('click', () => { if (current === dialog) close(); });

    document.body.append(overlay);
    // Focus goes in (and the control it left is kept) before the page behind turns inert.
    if (typeof modalOpened === 'function') modalOpened(overlay, closeButton);
    else closeButton.focus();
    for (const id of ['app-root', 'settings-modal']) {
      const node = document.getElementById(id);
      if (node && !node.inert) {
        node.inert = true;
        dialog.inerted.push(node);
      }
    }
    current = dialog;
    return dialog;
  }

  // Closes the open dialog: its dismiss callback runs once, the page comes back, focus returns.
  function close() {
    const dialog = current;
    if (!dialog) return;
    current = null;
    const dismiss = dialog.onDismiss;
    dialog.onDismiss = null;
    dialog.overlay.remove();
    for (const node of dialog.inerted) node.inert = false;
    if (typeof modalClosed === 'function') modalClosed(dialog.overlay);
    if (dismiss) {
      try { dismiss(); } catch (e) { console.warn('[filters] dismiss failed', e); }
    }
  }

  const isOpen = (dialog) => current === dialog;

  // ---- criteria form ----------------------------------------------------------------------

  // One checkbox per option; `options` are [value, label, disabled] rows.
  function optionGroup(dimension, options, checked) {
    const box = el('div', { className: 'filters-options', 'data-dimension': dimension });
    for (const [value, label, disabled] of options) {
      const input = el('input', { type: 'checkbox', value, checked: checked.has(value), disabled: !!disabled });
      box.append(el('label', { className: 'filters-chip' + (disabled ? ' is-disabled' : '') }, input, el('span', { textContent: label })));
    }
    return box;
  }

  const checkedIn = (box) => (box ? Array.from(box.querySelectorAll('input[type="checkbox"]:checked'), (i) => i.value) : []);

  // A form over the filter dimensions, in exclusion (`exclude`) or inclusion (`include`) mode.
  //   genres: () => [[id, label]] or null to leave genres out; blockedGenres: () => ids shown
  //   disabled (the builder); genreStyle: 'section' (collapsible, in dialogs) or 'panel' (the
  //   settings panel, with chips); closed: whether the five closed dimensions show;
  //   languages: () => [[id, label]] or null; languageHelp: false to leave the help out.
  // A saved genre or language that is not on offer stays selected as a removable
  // "(unavailable)" entry until the listener removes it.
  function criteriaForm(opts) {
    const mode = opts.mode;
    const exclude = mode === 'exclude';
    const selected = clean(opts.selected || {});
    const kept = { genreId: [], language: [] };
    const boxes = {};
    const form = el('div', { className: 'filters-form filters-form-' + mode });
    let genreNote = null;
    let genreSearch = null;
    let genreChips = null;
    let genreHost = null;
    let languageHost = null;

    function changed() {
      syncGenreNote();
      syncVoice();
      if (opts.onChange) opts.onChange();
    }

    function keptButtons(dimension, label) {
      return kept[dimension].map((id) => {
        const text = (dimension === 'language' ? languageLabel(id) : id) + ' (unavailable)';
        const b = el('button', { type: 'button', className: 'filters-unavailable', title: label + text, 'aria-label': label + text }, text + ' \u00d7');
        b.addEventListener('click', () => {
          kept[dimension] = kept[dimension].filter((v) => v !== id);
          b.remove();
          changed();
        });
        return b;
      });
    }

    // (Re)draws the options of an open dimension, keeping `chosen` and what is not on offer.
    function drawOpen(dimension, host, offered, chosen, blocked) {
      const ids = new Set(offered.map((p) => p[0]));
      kept[dimension] = chosen.filter((v) => !ids.has(v));
      const suffix = ' (Global Genre Filter)';
      const rows = offered.map(([id, label]) => (blocked && blocked.has(id) ? [id, label + suffix, true] : [id, label, false]));
      const box = optionGroup(dimension, rows, new Set(chosen));
      boxes[dimension] = box;
      const removeLabel = dimension === 'language' ? 'Remove saved language: ' : 'Remove saved genre: ';
      const extra = keptButtons(dimension, removeLabel);
      const empty = !rows.length && dimension === 'language' ? el('p', { className: 'filters-empty', textContent: 'No tagged languages are available here.' }) : null;
      host.replaceChildren(...[empty, rows.length ? box : null, extra.length ? el('div', { className: 'filters-kept' }, extra) : null].filter(Boolean));
      applySearch();
    }

    function drawGenres(chosen) {
      if (!genreHost) return;
      const blocked = opts.blockedGenres ? new Set(list(opts.blockedGenres())) : null;
      drawOpen('genreId', genreHost, pairs(opts.genres()), chosen, blocked);
    }

    function drawLanguages(chosen) {
      if (!languageHost) return;
      drawOpen('language', languageHost, pairs(opts.languages()), chosen, null);
    }

    function applySearch() {
      if (!genreSearch || !boxes.genreId) return;
      const needle = genreSearch.value.trim().toLowerCase();
      for (const chip of boxes.genreId.children) chip.hidden = !!needle && !chip.textContent.toLowerCase().includes(needle);
    }

    function syncGenreNote() {
      const n = checkedIn(boxes.genreId).length + kept.genreId.length;
      if (genreNote) genreNote.textContent = n ? '(' + n + ' selected)' : exclude ? '(none)' : '(any)';
      if (genreChips) {
        const chips = Array.from(boxes.genreId ? boxes.genreId.querySelectorAll('input:checked') : [], (input) => {
          const chip = el('button', { type: 'button', className: 'filters-genre-chip' }, input.parentNode.textContent + ' \u00d7');
          chip.addEventListener('click', () => {
            input.checked = false;
            changed();
          });
          return chip;
        });
        genreChips.replaceChildren(...chips);
        genreChips.hidden = !chips.length;
      }
    }

    // Inclusion: vocals chosen without Lyrics leave no voice to choose.
    function syncVoice() {
      if (exclude || !boxes.vocals || !boxes.voice) return;
      const vocals = checkedIn(boxes.vocals);
      const off = vocals.length > 0 && !vocals.includes('Lyrics');
      for (const input of boxes.voice.querySelectorAll('input')) {
        if (off) input.checked = false;
        input.disabled = off;
        input.parentNode.classList.toggle('is-disabled', off);
      }
    }

    // 1. genres
    if (opts.genres) {
      genreSearch = el('input', { type: 'search', className: 'filters-search', placeholder: 'Find a genre...', autocomplete: 'off', spellcheck: false,
        'aria-label': opts.genreStyle === 'panel' ? 'Genres to exclude' : 'Find a genre' });
      genreSearch.addEventListener('input', applySearch);
      genreHost = el('div', { className: 'filters-genre-list' });
      if (opts.genreStyle === 'panel') {
        // The chips of the ticked genres are not part of the form: the panel puts them under its
        // buttons, so ticking a genre never moves the list or the save button under the pointer.
        genreChips = el('div', { className: 'filters-genre-chips', hidden: true });
        form.append(el('div', { className: 'filters-genres filters-span' }, genreSearch, genreHost));
      } else {
        genreNote = el('span', { className: 'filters-note' });
        const content = el('div', { className: 'filters-section-body' }, genreSearch, genreHost);
        const toggle = el('button', { type: 'button', className: 'filters-section-toggle', 'aria-expanded': 'true' },
          el('span', { className: 'filters-legend', textContent: exclude ? 'Exclude genres' : 'Genres' }), ' ', genreNote);
        toggle.addEventListener('click', () => {
          content.hidden = !content.hidden;
          toggle.setAttribute('aria-expanded', String(!content.hidden));
        });
        form.append(el('section', { className: 'filters-section filters-genres filters-span' }, toggle, content));
      }
      drawGenres(selected.genreId);
    }

    // 2. the closed dimensions
    if (opts.closed) {
      for (const dimension of CLOSED) {
        const label = DIMENSION_LABELS[dimension];
        const chosen = new Set(selected[dimension]);
        const box = optionGroup(dimension, vocabulary(dimension).map((v) => [v, v, false]), chosen);
        boxes[dimension] = box;
        const set = el('fieldset', { className: 'filters-set filters-set-' + dimension + (dimension === 'mood' ? ' filters-span' : '') },
          el('legend', { className: 'filters-legend', textContent: exclude ? 'Exclude ' + label : label }), box);
        if (dimension === 'voice') set.append(el('p', { className: 'filters-help', textContent: 'Female and Male Vocals include their group vocals. Duets are separate.' }));
        form.append(set);
      }
    }

    // 3. language
    if (opts.languages) {
      languageHost = el('div', { className: 'filters-language-list' });
      const set = el('fieldset', { className: 'filters-set filters-set-language' },
        el('legend', { className: 'filters-legend', textContent: exclude ? 'Exclude languages' : 'Language' }), languageHost);
      if (opts.languageHelp !== false) {
        set.append(el('p', { className: 'filters-help', textContent: exclude ? 'Instrumental songs are unaffected by language exclusions.'
          : 'Choose languages to include. Instrumental songs do not match a language selection.' }));
      }
      form.append(set);
      drawLanguages(selected.language);
    }

    // 4. how inclusion combines
    if (!exclude) form.append(el('p', { className: 'filters-help filters-span', textContent: 'Any selected option in a category can match. All selected categories must match.' }));

    form.addEventListener('change', (e) => {
      if (e.target && e.target.type === 'checkbox') changed();
    });

    function read() {
      const record = {};
      for (const d of DIMENSIONS) record[d] = checkedIn(boxes[d]).concat(kept[d] || []);
      return clean(record);
    }

    function uncheckAll() {
      for (const input of form.querySelectorAll('input[type="checkbox"]')) input.checked = false;
      kept.genreId = [];
      kept.language = [];
      for (const b of form.querySelectorAll('.filters-unavailable')) b.remove();
      changed();
    }

    // The catalogue changed: offer its genres and languages now, keeping what is chosen.
    function redraw() {
      const now = read();
      drawGenres(now.genreId);
      drawLanguages(now.language);
      syncGenreNote();
      syncVoice();
    }

    syncGenreNote();
    syncVoice();
    return { element: form, chips: genreChips, read, uncheckAll, redraw };
  }

  // ---- global panels (settings dialog, General tab) ---------------------------------------

  // Panels drawn in the settings dialog, redrawn by refresh() while they are on the page.
  let panels = [];

  function panel({ key, title, description, help, form, countText, saveLabel, save, savedText }) {
    const count = el('span', { className: 'filters-panel-count' });
    const status = el('div', { className: 'filters-status', role: 'status' });
    const clear = el('button', { type: 'button', className: 'settings-btn filters-clear', textContent: 'Clear exclusions' });
    const saveButton = el('button', { type: 'button', className: 'filters-save', textContent: saveLabel });
    const section = el('section', { className: 'audio-row filters-panel', 'data-filters-panel': key },
      el('div', { className: 'filters-panel-head' }, el('div', { className: 'audio-row-title', textContent: title }), count),
      el('div', { className: 'audio-row-desc', textContent: description }),
      form.element,
      el('p', { className: 'filters-help', textContent: help }),
      el('div', { className: 'filters-panel-actions' }, clear, saveButton),
      status,
      form.chips);
    const sync = () => { count.textContent = countText(form.read()); };
    form.onChanged = () => { status.textContent = ''; sync(); };
    clear.addEventListener('click', () => form.uncheckAll());
    saveButton.addEventListener('click', () => busy(saveButton, async () => {
      await save(form.read());
      if (saveButton.isConnected) status.textContent = savedText;
    }));
    sync();
    return section;
  }

  function mountGlobal(host) {
    if (!host || !app()) return;
    const forms = [];
    const make = (opts) => {
      let f = null;
      f = criteriaForm(Object.assign({ mode: 'exclude', onChange: () => { if (f && f.onChanged) f.onChanged(); } }, opts));
      forms.push(f);
      return f;
    };
    const advancedNow = clean(ask('getAdvanced', {}));
    const genreForm = make({ selected: { genreId: list(ask('getGlobal', [])) }, genres: () => ask('genres', []), genreStyle: 'panel' });
    const advancedForm = make({ selected: Object.assign({}, advancedNow, { language: [] }), closed: true });
    const languageForm = make({ selected: { language: advancedNow.language }, languages: () => ask('languages', []), languageHelp: false });

    host.append(
      panel({
        key: 'genres', title: 'Global Genre Filter', form: genreForm,
        description: 'Choose genres to skip during personal playback.',
        help: 'Applies to segments, Custom Segments and curated playlists. Your own playlists, including songs queued from them, are exempt. ' +
          'Live Radio and joined listening parties follow shared playback.',
        countText: (r) => plural(r.genreId.length, ' genre excluded', ' genres excluded'),
        saveLabel: 'Save Global Genre Filter',
        save: (r) => ask('saveGlobal', undefined, r.genreId),
        savedText: 'Saved. Your playlists and favourites stay intact.',
      }),
      panel({
        key: 'advanced', title: 'Global Advanced Filters', form: advancedForm,
        description: 'Choose vocals, voices, BPM bands, moods and content to skip during personal playback.',
        help: 'Works together with Global Genre Filter. Your own playlists, including songs queued from them, are exempt. ' +
          'Live Radio and joined listening parties follow shared playback.',
        countText: (r) => plural(valueCount(r, CLOSED), ' exclusion', ' exclusions'),
        saveLabel: 'Save Global Advanced Filters',
        save: (r) => ask('saveAdvanced', undefined, Object.assign({}, r, { genreId: [], language: clean(ask('getAdvanced', {})).language })),
        savedText: 'Saved. Your advanced filters apply to personal playback.',
      }),
      panel({
        key: 'languages', title: 'Global Language Filters', form: languageForm,
        description: 'Choose languages to skip during personal playback. Only languages in your available songs are shown.',
        help: 'Instrumental songs are unaffected. Your own playlists and songs queued from them are exempt. ' +
          'Live Radio and joined listening parties follow shared playback.',
        countText: (r) => plural(r.language.length, ' language excluded', ' languages excluded'),
        saveLabel: 'Save Global Language Filters',
        save: (r) => ask('saveLanguages', undefined, r.language),
        savedText: 'Saved. Your language filters apply to personal playback.',
      }));
    panels = panels.filter((p) => p.host.isConnected && p.host !== host).concat([{ host, forms }]);
  }

  // ---- Custom Segment builder ---------------------------------------------------------------

  function openCustom(saved) {
    const a = app();
    if (!a) return;
    const editing = saved && typeof saved === 'object' && typeof saved.id === 'string' ? saved : null;
    const account = ask('account', '');
    const dialog = openFrame({
      kind: 'custom', title: editing ? 'Edit Custom Segment' : 'Create Custom Segment', subtitle: 'YOUR MUSIC, YOUR SELECTION',
    });
    let saving = false;
    let matchCount = 0;

    const nameInput = el('input', { type: 'text', id: 'filter-custom-name', className: 'filters-input', maxLength: NAME_MAX,
      placeholder: 'My Custom Segment', autocomplete: 'off', spellcheck: false, value: editing ? String(editing.name || '') : '' });
    const form = criteriaForm({
      mode: 'include', selected: editing ? editing.includeFilters : {}, closed: true,
      genres: () => ask('genres', []), blockedGenres: () => ask('getGlobal', []), genreStyle: 'section',
      languages: () => ask('languages', []), onChange: () => preview(),
    });
    dialog.forms.push(form);

    const count = el('div', { className: 'filters-match-count' });
    const duration = el('div', { className: 'filters-match-duration' });
    const matches = el('ol', { className: 'filters-match-list' });
    const source = el('p', { className: 'filters-help filters-source' });
    const previewColumn = el('aside', { className: 'filters-preview' },
      el('div', { className: 'filters-preview-title', textContent: 'MATCHING SONGS' }), count, duration, matches,
      el('p', { className: 'filters-help', textContent: 'Global Genre Filter, Global Advanced Filters, Global Language Filters and Trash apply. Matching songs update with the library.' }),
      source);
    const nameLabel = el('label', { className: 'filters-name', htmlFor: 'filter-custom-name' },
      el('span', { className: 'filters-legend', textContent: 'Segment name' }), ' ', el('span', { className: 'filters-optional', textContent: 'optional' }));
    dialog.body.append(el('div', { className: 'filters-builder' },
      el('div', { className: 'filters-criteria' }, nameLabel, nameInput, form.element), previewColumn));

    const chosenColor = colorOf(editing && editing.color);
    const swatches = el('div', { className: 'filters-swatches', role: 'radiogroup', 'aria-label': 'Card colour' },
      colorTable().map((c) => {
        const input = el('input', { type: 'radio', name: 'custom-card-color', value: c.id, checked: !!chosenColor && c.id === chosenColor.id, 'aria-label': c.name });
        const dot = el('span', { className: 'filters-swatch-dot' });
        dot.style.backgroundColor = c.hex;
        return el('label', { className: 'filters-swatch', title: c.name }, input, dot);
      }));
    const saveButton = el('button', { type: 'button', className: 'filters-btn', textContent: 'Save Segment' });
    const playButton = el('button', { type: 'button', className: 'filters-btn filters-btn-primary', textContent: 'Save & Play' });
    dialog.foot.append(
      el('div', { className: 'filters-foot-note' },
        el('div', { className: 'filters-foot-strong', textContent: 'Saved on this device for your account' }),
        el('div', { textContent: 'Save keeps playback unchanged. Save & Play starts this segment.' })),
      el('div', { className: 'filters-color' }, el('span', { className: 'filters-legend', textContent: 'Card colour' }), swatches),
      el('div', { className: 'filters-actions' }, saveButton, playButton));

    function syncButtons() {
      saveButton.disabled = saving;
      playButton.disabled = saving || matchCount === 0;
    }

    function preview() {
      const found = list(ask('customMatches', [], form.read()));
      matchCount = found.length;
      count.textContent = String(found.length);
      const seconds = found.reduce((s, t) => s + (Number.isFinite(Number(t && t.duration)) ? Number(t.duration) : 0), 0);
      duration.textContent = found.length ? Math.floor(seconds / 60) + ' min in one pass' : 'No songs match these filters';
      if (found.length) {
        matches.replaceChildren(...found.slice(0, PREVIEW_ROWS).map((t) => el('li', { className: 'filters-match' },
          el('div', { className: 'filters-match-title', textContent: String(t.title ?? '') }),
          el('div', { className: 'filters-match-meta', textContent: [t.artist, t.genre].filter((v) => v !== undefined && v !== null && v !== '').map(String).join(' \u00b7 ') }))));
      } else {
        matches.replaceChildren(el('li', { className: 'filters-match-none', textContent: 'You can still save this segment and adjust its filters later.' }));
      }
      source.textContent = String(ask('sourceText', '') || '');
      syncButtons();
    }

    async function save(play) {
      if (saving) return;
      saving = true;
      syncButtons();
      try {
        const picked = swatches.querySelector('input:checked');
        await a.saveCustom(editing ? editing.id : null, nameInput.value, form.read(), play, account, picked ? picked.value : undefined);
        if (isOpen(dialog)) close();
      } catch (e) {
        notify(errorText(e) || CUSTOM_SAVE_FAILED);
      } finally {
        saving = false;
        if (isOpen(dialog)) syncButtons();
      }
    }
    saveButton.addEventListener('click', () => save(false));
    playButton.addEventListener('click', () => save(true));

    dialog.refresh = preview;
    preview();
    nameInput.focus();
  }

  // ---- segment filter dialog --------------------------------------------------------------------

  function globalSummary() {
    const genreLabels = new Map(pairs(ask('genres', [])));
    const parts = list(ask('getGlobal', [])).map((id) => genreLabels.get(id) || id);
    const advanced = clean(ask('getAdvanced', {}));
    for (const d of CLOSED.concat(['language'])) {
      for (const v of advanced[d]) parts.push(DIMENSION_LABELS[d] + ': ' + (d === 'language' ? languageLabel(v) : v));
    }
    return parts.length ? parts.join(', ') : 'none';
  }

  function openSession() {
    if (!app()) return;
    const segment = ask('getCurrent', null);
    if (!segment || segment.isPlaylist || isPartyListener()) return;
    const dialog = openFrame({ kind: 'session', title: 'Filter this segment', subtitle: String(segment.name ?? '') });
    const form = criteriaForm({
      mode: 'exclude', selected: ask('getSession', {}), closed: true, genreStyle: 'section',
      genres: () => ask('sessionGenres', []), languages: () => ask('sessionLanguages', []), onChange: () => remaining(),
    });
    dialog.forms.push(form);
    const manage = el('a', { href: '#', className: 'filters-link', textContent: 'Manage' });
    manage.addEventListener('click', (e) => {
      e.preventDefault();
      close();
      const open = root.__vlqOpenSettings;
      if (typeof open === 'function') open('general');
    });
    const source = el('p', { className: 'filters-help filters-source filters-span', textContent: String(ask('sourceText', '') || '') });
    dialog.body.append(
      el('p', { className: 'filters-lead', textContent: 'Choose what you do not want to hear in this segment.' }),
      el('p', { className: 'filters-global-line' }, 'Global exclusions also apply: ', el('span', { className: 'filters-global-list', textContent: globalSummary() }), ' ', manage),
      form.element, source);

    const left = el('div', { className: 'filters-remaining' });
    const reset = el('button', { type: 'button', className: 'filters-btn', textContent: 'Reset' });
    const cancel = el('button', { type: 'button', className: 'filters-btn', textContent: 'Cancel' });
    const apply = el('button', { type: 'button', className: 'filters-btn filters-btn-primary', textContent: 'Apply Filters' });
    dialog.foot.append(
      el('div', { className: 'filters-foot-note' }, left, el('div', { textContent: 'For this segment session. An excluded current song will be skipped.' })),
      el('div', { className: 'filters-actions' }, reset, cancel, apply));
    reset.addEventListener('click', () => form.uncheckAll());
    cancel.addEventListener('click', () => { if (isOpen(dialog)) close(); });
    apply.addEventListener('click', () => busy(apply, async () => {
      await ask('saveSession', undefined, form.read());
      if (isOpen(dialog)) close();
    }));

    function remaining() {
      left.textContent = list(ask('sessionMatches', [], form.read())).length + ' songs remain';
      source.textContent = String(ask('sourceText', '') || '');
    }
    dialog.refresh = remaining;
    remaining();
  }

  // ---- questions ----------------------------------------------------------------------------------

  function confirmShared() {
    return new Promise((resolve) => {
      let answered = false;
      const answer = (value) => {
        if (answered) return;
        answered = true;
        resolve(value);
      };
      const dialog = openFrame({ kind: 'question', title: 'Join shared playback', subtitle: 'LISTENING PARTY', onDismiss: () => answer(false) });
      dialog.body.append(el('p', { className: 'filters-lead', textContent: 'The host chooses the songs. Your personal filters are suspended while you listen to this party and return when you leave.' }));
      const cancel = el('button', { type: 'button', className: 'filters-btn', textContent: 'Cancel' });
      const join = el('button', { type: 'button', className: 'filters-btn filters-btn-primary', textContent: 'Join shared playback' });
      cancel.addEventListener('click', () => { if (isOpen(dialog)) close(); });
      join.addEventListener('click', () => {
        answer(true);
        if (isOpen(dialog)) close();
      });
      dialog.foot.append(el('div', { className: 'filters-actions' }, cancel, join));
    });
  }

  function openDelete(saved) {
    if (!saved) return;
    const name = String(saved.name ?? '');
    const dialog = openFrame({ kind: 'question', title: 'Delete Custom Segment', subtitle: name });
    dialog.body.append(
      el('p', { className: 'filters-lead', textContent: 'Delete ' + name + ' from your saved segments?' }),
      el('p', { className: 'filters-help', textContent: 'Current playback will continue.' }));
    const cancel = el('button', { type: 'button', className: 'filters-btn', textContent: 'Cancel' });
    const remove = el('button', { type: 'button', className: 'filters-btn filters-btn-danger', textContent: 'Delete Segment' });
    cancel.addEventListener('click', () => { if (isOpen(dialog)) close(); });
    remove.addEventListener('click', () => busy(remove, async () => {
      await ask('deleteCustom', undefined, saved.id);
      if (isOpen(dialog)) close();
    }));
    dialog.foot.append(el('div', { className: 'filters-actions' }, cancel, remove));
  }

  // ---- Custom Segment cards ----------------------------------------------------------------------

  // The JSON of the rows the cards last showed, kept per create card.
  const shownRows = new WeakMap();
  let menuCloserInstalled = false;

  function closeMenus(except) {
    for (const menu of document.querySelectorAll('.custom-seg-menu')) {
      if (menu === except || menu.hidden) continue;
      menu.hidden = true;
      const card = menu.closest('.seg-card');
      const toggle = card && card.querySelector('.custom-seg-options');
      if (toggle) toggle.setAttribute('aria-expanded', 'false');
    }
  }

  // One listener pair for every card menu: a press outside any menu or options button, or Escape.
  function installMenuCloser() {
    if (menuCloserInstalled) return;
    menuCloserInstalled = true;
    document.addEventListener('pointerdown', (e) => {
      const t = e.target;
      if (t && typeof t.closest === 'function' && t.closest('.custom-seg-menu, .custom-seg-options')) return;
      closeMenus();
    }, true);
    document.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') closeMenus();
    });
  }

  function setAccent(card, color) {
    if (!color) return;
    card.style.setProperty('--accent', color.hex);
    card.style.setProperty('--glow', color.rgb);
  }

  function setArt(img, src) {
    if (img.getAttribute('src') !== src) img.src = src;
  }

  function createCard() {
    const card = el('div', { id: 'custom-segment-card', className: 'seg-card has-published-art seg-card-custom custom-seg-create' });
    setAccent(card, colorOf('bronze'));
    const img = el('img', { className: 'seg-card-img', alt: '', draggable: false });
    setArt(img, artFor(colorOf('bronze')));
    const plus = iconButton('seg-play custom-seg-plus', PLUS_ICON, 'Create Custom Segment');
    card.append(img,
      el('div', { className: 'custom-seg-create-title' }, el('span', { textContent: 'Create' }), el('span', { textContent: 'Segment' })),
      el('div', { className: 'seg-card-foot' }, el('span', { className: 'seg-card-count', textContent: 'NEW SEGMENT' }), plus));
    card.addEventListener('click', () => openCustom());
    return card;
  }

  function cardOf(grid, id) {
    for (const card of grid.querySelectorAll('.has-custom-segment')) {
      if (card.dataset.customSegment === id) return card;
    }
    return null;
  }

  function savedCard(id) {
    const card = el('div', { className: 'seg-card has-published-art seg-card-custom has-custom-segment', 'data-custom-segment': id });
    const img = el('img', { className: 'seg-card-img', alt: '', draggable: false });
    const name = el('div', { className: 'custom-seg-name' });
    const count = el('span', { className: 'seg-card-count' });
    const options = iconButton('custom-seg-options', DOTS_ICON, 'Options');
    options.setAttribute('aria-haspopup', 'menu');
    options.setAttribute('aria-expanded', 'false');
    const play = iconButton('seg-play custom-seg-play', PLAY_ICON, 'Play');
    const edit = el('button', { type: 'button', role: 'menuitem', textContent: 'Edit' });
    const duplicate = el('button', { type: 'button', role: 'menuitem', textContent: 'Duplicate' });
    const remove = el('button', { type: 'button', role: 'menuitem', className: 'custom-seg-menu-danger', textContent: 'Delete' });
    const menu = el('div', { className: 'custom-seg-menu', role: 'menu', hidden: true }, edit, duplicate, remove);
    card.append(img, name, el('div', { className: 'seg-card-foot' }, count, el('div', { className: 'custom-seg-buttons' }, options, play)), menu);

    const preset = () => ask('getPreset', null, id);
    const restorePlay = () => { play.disabled = card.dataset.count === '0'; };
    const playIt = () => busy(play, () => ask('playSaved', false, id), SAVE_FAILED, restorePlay);
    card.addEventListener('click', () => {
      if (card.dataset.count === '0') notify(NO_MATCH_CARD);
      else playIt();
    });
    play.addEventListener('click', (e) => { e.stopPropagation(); playIt(); });
    menu.addEventListener('click', (e) => e.stopPropagation());
    options.addEventListener('click', (e) => {
      e.stopPropagation();
      const opening = menu.hidden;
      closeMenus(menu);
      menu.hidden = !opening;
      options.setAttribute('aria-expanded', String(opening));
    });
    edit.addEventListener('click', () => {
      closeMenus();
      const saved = preset();
      if (saved) openCustom(saved);
      else notify('This saved segment no longer exists.');
    });
    duplicate.addEventListener('click', () => busy(duplicate, () => {
      closeMenus();
      return ask('duplicateCustom', undefined, id);
    }));
    remove.addEventListener('click', () => {
      closeMenus();
      const saved = preset();
      if (saved) openDelete(saved);
      else notify('This saved segment no longer exists.');
    });
    return card;
  }

  function fillCard(card, row) {
    const color = colorOf(row.color);
    setAccent(card, color);
    setArt(card.querySelector('.seg-card-img'), artFor(color));
    const name = card.querySelector('.custom-seg-name');
    name.textContent = row.name;
    name.title = row.name;
    card.title = row.name;
    card.dataset.count = String(row.count);
    card.querySelector('.seg-card-count').textContent = row.count + (row.count === 1 ? ' TRACK' : ' TRACKS');
    const options = card.querySelector('.custom-seg-options');
    options.title = 'Options for ' + row.name;
    options.setAttribute('aria-label', 'Options for ' + row.name);
    const play = card.querySelector('.custom-seg-play');
    const playLabel = row.count ? 'Play ' + row.name : NO_MATCH_PLAY_TITLE;
    play.title = playLabel;
    play.setAttribute('aria-label', playLabel);
    play.disabled = !row.count;
  }

  function customRows() {
    return list(ask('getPresets', [])).filter((p) => p && typeof p.id === 'string').map((p) => ({
      id: p.id, name: String(p.name ?? ''), color: colorOf(p.color) ? colorOf(p.color).id : '',
      count: list(ask('customMatches', [], p.includeFilters)).length,
    }));
  }

  // Brings the saved cards after the create card in line with the saved definitions, in place.
  function updateCustomCards() {
    const create = document.getElementById('custom-segment-card');
    const grid = create && create.parentNode;
    if (!grid || !app()) return;
    const rows = customRows();
    const json = JSON.stringify(rows);
    if (shownRows.get(create) === json) return;
    shownRows.set(create, json);
    const ids = new Set(rows.map((r) => r.id));
    for (const card of Array.from(grid.querySelectorAll('.has-custom-segment'))) {
      if (!ids.has(card.dataset.customSegment)) card.remove();
    }
    let previous = create;
    for (const row of rows) {
      let card = cardOf(grid, row.id);
      if (!card) card = savedCard(row.id);
      fillCard(card, row);
      if (previous.nextElementSibling !== card) previous.after(card);
      previous = card;
    }
  }

  function appendCreateCard(grid) {
    if (!grid) return;
    installMenuCloser();
    let create = document.getElementById('custom-segment-card');
    if (create && create.parentNode !== grid) {
      for (const card of Array.from(document.querySelectorAll('.has-custom-segment'))) card.remove();
      create.remove();
      create = null;
    }
    if (!create) create = createCard();
    grid.append(create);
    shownRows.delete(create);
    updateCustomCards();
  }

  // ---- refresh after a catalogue update -----------------------------------------------------------

  function refresh() {
    panels = panels.filter((p) => p.host.isConnected);
    for (const p of panels) {
      for (const form of p.forms) form.redraw();
    }
    const dialog = current;
    if (!dialog) return;
    for (const form of dialog.forms) form.redraw();
    if (dialog.refresh) dialog.refresh();
  }

  root.FilterUI = Object.freeze({
    mountGlobal, openCustom, openSession, close, confirmShared, appendCreateCard, updateCustomCards, refresh,
  });
})(window);
