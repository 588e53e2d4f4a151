/* Filter rules: the tag vocabulary, the normalisation of genres, languages and tag values, the
 * tags of a catalogue track, the match and exclusion tests with the reason a track may not play,
 * and the per-account store of the listener's exclusions.
 *
 * Pure: storage and the account key come in through `create`'s options, so node loads this file
 * alone. Publishes `FilterRules` (a window global, and `module.exports` under node).
 */
/* global module */
/* exported FilterRules */
(function (root) {
  'use strict';

  const DIMENSIONS = Object.freeze(['genreId', 'vocals', 'voice', 'mood', 'bpmBand', 'contentRating', 'language']);

  const VOCABULARY = Object.freeze({
    vocals: Object.freeze(['Lyrics', 'Vocal Elements', 'Instrumental']),
    voice: Object.freeze(['Female Vocals', 'Male Vocals', 'Group', 'Duet']),
    mood: Object.freeze(['Chill', 'Hype', 'Focus', 'Cozy', 'Epic', 'Emotional', 'Dark', 'Uplifting',
      'Aggressive', 'Dreamy', 'Nostalgic', 'Playful', 'Groovy', 'Romantic', 'Melancholy']),
    bpmBand: Object.freeze(['40-60', '60-80', '80-100', '100-120', '120-140', '140-160', '160-180', '180+']),
    contentRating: Object.freeze(['Clean', 'Explicit']),
  });

  const MAX_VALUES = 300;
  const LANGUAGE_MAX = 80;
  const NO_LANGUAGE = new Set(['zxx', 'und', 'unknown', 'none', 'n/a', 'instrumental']);

  const KEY_V2 = 'vlq_filters_v2:';
  const KEY_V1 = 'vlq_filters_v1:';
  const SIGNED_OUT = 'signed-out';

  const REASONS = Object.freeze({
    unavailable: 'This song is currently unavailable.',
    trash: 'This song is in Trash.',
    genre: 'Excluded by Global Genre Filter',
    language: 'Excluded by Global Language Filters',
    advanced: 'Excluded by Global Advanced Filters',
    include: 'Does not match this Custom Segment',
    session: 'Excluded by Segment Filters',
  });

  // Lower-cased vocabulary entry -> entry, per closed dimension.
  const VOCAB_INDEX = {};
  for (const dim of Object.keys(VOCABULARY)) {
    VOCAB_INDEX[dim] = new Map(VOCABULARY[dim].map((v) => [v.toLowerCase(), v]));
  }

  // The first `max` characters (code points, so a pair is never split).
  function cut(text, max) {
    if (text.length <= max) return text;
    return Array.from(text).slice(0, max).join('');
  }

  // NFKC leaves plain ASCII as it is, so the common case skips it.
  const ASCII = /^[\x20-\x7e]*$/;

  function folded(text) {
    const form = ASCII.test(text) ? text : text.normalize('NFKC');
    return form.trim().toLowerCase().replace(/\s+/g, ' ');
  }

  function genreId(text) {
    return typeof text === 'string' ? folded(text) : '';
  }

  function language(value) {
    if (typeof value !== 'string') return '';
    const id = cut(folded(value), LANGUAGE_MAX);
    return NO_LANGUAGE.has(id) ? '' : id;
  }

  function languageLabel(id) {
    return String(id == null ? '' : id).replace(/(^|[ -])(\p{L})/gu, (_, before, letter) => before + letter.toUpperCase());
  }

  // The vocabulary entry of a closed dimension for a value, or '' when it has none.
  function vocabValue(dim, value) {
    if (typeof value !== 'string') return '';
    return VOCAB_INDEX[dim].get(value.trim().toLowerCase()) || '';
  }

  function normalise(dim, value) {
    if (dim === 'genreId') return genreId(value);
    if (dim === 'language') return language(value);
    return vocabValue(dim, value);
  }

  const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

  // The track's tag per dimension ('' when it has none).
  function tags(track) {
    const t = isObject(track) ? track : {};
    const ft = isObject(t.filterTags) ? t.filterTags : {};
    const vocals = vocabValue('vocals', ft.vocals);
    let voice = '';
    if (vocals === 'Lyrics') {
      voice = vocabValue('voice', ft.voice);
      if (!voice) {
        const raw = typeof ft.voice === 'string' && ft.voice.trim() ? ft.voice : ft.gender;
        const gender = typeof raw === 'string' ? raw.trim().toLowerCase() : '';
        if (gender === 'female' || gender === 'female group') voice = 'Female Vocals';
        else if (gender === 'male' || gender === 'male group') voice = 'Male Vocals';
      }
    }
    return {
      genreId: genreId(t.genre),
      vocals,
      voice,
      mood: vocabValue('mood', ft.mood),
      bpmBand: vocabValue('bpmBand', ft.bpmBand),
      contentRating: vocabValue('contentRating', ft.contentRating),
      language: vocals === 'Instrumental' ? '' : language(ft.language),
    };
  }

  function emptyRecord() {
    const out = {};
    for (const dim of DIMENSIONS) out[dim] = [];
    return out;
  }

  // A filter record with every list normalised, without repeats and at most MAX_VALUES long.
  function clean(record) {
    const src = isObject(record) ? record : {};
    const out = {};
    for (const dim of DIMENSIONS) {
      const list = Array.isArray(src[dim]) ? src[dim] : [];
      const seen = new Set();
      for (const value of list) {
        if (seen.size >= MAX_VALUES) break;
        const v = normalise(dim, value);
        if (v) seen.add(v);
      }
      out[dim] = Array.from(seen);
    }
    return out;
  }

  const listOf = (record, dim) => (record && Array.isArray(record[dim]) ? record[dim] : []);

  function matchesTags(t, criteria) {
    for (const dim of DIMENSIONS) {
      const list = listOf(criteria, dim);
      if (list.length && !(t[dim] && list.includes(t[dim]))) return false;
    }
    return true;
  }

  function excludedTags(t, exclusions, skip) {
    for (const dim of DIMENSIONS) {
      if (dim === skip) continue;
      const list = listOf(exclusions, dim);
      if (list.length && t[dim] && list.includes(t[dim])) return true;
    }
    return false;
  }

  // True when the track has, for every dimension the (cleaned) criteria ask about, a listed tag.
  function matches(track, criteria) {
    return matchesTags(tags(track), criteria);
  }

  // True when some dimension of the (cleaned) exclusions lists the track's tag.
  function excluded(track, exclusions) {
    return excludedTags(tags(track), exclusions);
  }

  // Why the track may not play under these filters, or '' when it may.
  function reason(track, options) {
    if (!track) return REASONS.unavailable;
    const o = options || {};
    if (o.trashed === true) return REASONS.trash;
    const t = tags(track);
    const globalGenres = Array.isArray(o.global) ? o.global : [];
    if (globalGenres.length && (!t.genreId || globalGenres.includes(t.genreId))) return REASONS.genre;
    const advanced = o.advanced || null;
    const langs = listOf(advanced, 'language');
    if (langs.length && t.language && langs.includes(t.language)) return REASONS.language;
    if (advanced && excludedTags(t, advanced, 'language')) return REASONS.advanced;
    if (o.include && !matchesTags(t, o.include)) return REASONS.include;
    if (o.session && excludedTags(t, o.session)) return REASONS.session;
    return '';
  }

  // The language tags of the tracks as [id, label] pairs, sorted by label.
  function languages(tracks) {
    const ids = new Set();
    for (const track of Array.isArray(tracks) ? tracks : []) {
      const id = tags(track).language;
      if (id) ids.add(id);
    }
    return Array.from(ids)
      .sort((a, b) => a.localeCompare(b))
      .map((id) => [id, languageLabel(id)]);
  }

  function copyRecord(record) {
    const out = {};
    for (const dim of DIMENSIONS) out[dim] = listOf(record, dim).slice();
    return out;
  }

  function accountKeyOf(getAccount) {
    try {
      const key = typeof getAccount === 'function' ? getAccount() : null;
      return typeof key === 'string' && key ? key : SIGNED_OUT;
    } catch (_) {
      return SIGNED_OUT;
    }
  }

  function readJson(storage, key) {
    const text = storage.getItem(key);
    if (text === null || text === undefined) return undefined;
    return JSON.parse(text);
  }

  // The listener's exclusions: global genres and advanced exclusions per account in storage,
  // session exclusions in memory. Every member first follows a change of account.
  function create(options) {
    const opts = options || {};
    const storage = opts.storage;
    const getAccount = opts.getAccount;

    let account = null;
    let genres = [];
    let advanced = emptyRecord();
    let session = emptyRecord();

    function load() {
      genres = [];
      advanced = emptyRecord();
      try {
        const v2 = readJson(storage, KEY_V2 + account);
        if (v2 !== undefined) {
          if (isObject(v2) && v2.version === 2) {
            genres = clean({ genreId: v2.genres }).genreId;
            advanced = Object.assign(clean(v2.advanced), { genreId: [] });
          }
          return;
        }
        const v1 = readJson(storage, KEY_V1 + account);
        if (isObject(v1) && v1.version === 1) genres = clean({ genreId: v1.genres }).genreId;
      } catch (_) {
        // Unreadable: no exclusions for this account until the next save.
        genres = [];
        advanced = emptyRecord();
      }
    }

    function sync() {
      const key = accountKeyOf(getAccount);
      if (key === account) return false;
      account = key;
      load();
      session = emptyRecord();
      return true;
    }

    function write(nextGenres, nextAdvanced) {
      if (!storage || typeof storage.setItem !== 'function') throw new Error('Filters could not be saved.');
      storage.setItem(KEY_V2 + account, JSON.stringify({ version: 2, genres: nextGenres, advanced: nextAdvanced }));
    }

    function hasAny(record) {
      return DIMENSIONS.some((dim) => record[dim].length > 0);
    }

    return Object.freeze({
      sync,
      global() { sync(); return genres.slice(); },
      advanced() { sync(); return copyRecord(advanced); },
      session() { sync(); return copyRecord(session); },
      setGlobal(list) {
        sync();
        const next = clean({ genreId: list }).genreId;
        write(next, advanced);
        genres = next;
      },
      setAdvanced(record) {
        sync();
        const next = Object.assign(clean(record), { genreId: [] });
        write(genres, next);
        advanced = next;
      },
      setSession(record) {
        sync();
        session = clean(record);
      },
      resetSession() {
        sync();
        session = emptyRecord();
      },
      hasFilters() {
        sync();
        return genres.length > 0 || hasAny(session) || hasAny(advanced);
      },
    });
  }

  const api = Object.freeze({
    vocabulary: VOCABULARY,
    dimensions: DIMENSIONS,
    genreId,
    language,
    languageLabel,
    languages,
    tags,
    clean,
    matches,
    excluded,
    reason,
    create,
  });

  root.FilterRules = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
