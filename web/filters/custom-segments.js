/* Saved Custom Segments: the card colours and the per-account store of the listener's named,
 * coloured sets of inclusion criteria.
 *
 * Pure: storage, the account key and the id maker come in through `create`'s options, so node
 * loads this file alone (with filters/rules.js, whose `FilterRules.clean` cleans the criteria, and
 * random-id.js, the default id maker).
 * Publishes `CustomSegments` (a window global, and `module.exports` under node).
 */
/* global FilterRules, module, require */
/* exported CustomSegments */
(function (root) {
  'use strict';

  const COLORS = Object.freeze([
    Object.freeze({ id: 'bronze', name: 'Bronze', hex: '#d5a778', rgb: '213,167,120' }),
    Object.freeze({ id: 'blue', name: 'Blue', hex: '#79baff', rgb: '121,186,255' }),
    Object.freeze({ id: 'cyan', name: 'Cyan', hex: '#67d5da', rgb: '103,213,218' }),
    Object.freeze({ id: 'purple', name: 'Purple', hex: '#b49aef', rgb: '180,154,239' }),
    Object.freeze({ id: 'pink', name: 'Pink', hex: '#ef96c3', rgb: '239,150,195' }),
    Object.freeze({ id: 'green', name: 'Green', hex: '#91d5a6', rgb: '145,213,166' }),
  ]);

  const KEY = 'vlq_custom_segments_v1:';
  const SIGNED_OUT = 'signed-out';
  const NAME_MAX = 80;
  const COPY_BASE_MAX = 70;
  const DEFAULT_NAME = 'Custom Segment';
  const ID_PATTERN = /^[A-Za-z0-9_-]{1,100}$/;

  const READ_ERROR = 'Saved Custom Segments could not be read. Your saved data has not been overwritten.';
  const GONE_ERROR = 'This saved segment no longer exists.';
  const ID_ERROR = 'Could not create a unique segment. Please try again.';

  function rules() {
    if (root.FilterRules) return root.FilterRules;
    if (typeof FilterRules !== 'undefined') return FilterRules;
    return require('./rules.js');
  }

  // The colour entry with this id, else Bronze.
  function color(id) {
    return COLORS.find((c) => c.id === id) || COLORS[0];
  }

  // The first `max` characters (code points, so a pair is never split).
  function cut(text, max) {
    if (text.length <= max) return text;
    return Array.from(text).slice(0, max).join('');
  }

  const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

  function cleanName(name) {
    return typeof name === 'string' ? cut(name.trim(), NAME_MAX).trim() : '';
  }

  function copyItem(item) {
    return {
      id: item.id,
      name: item.name,
      color: color(item.color).id,
      includeFilters: rules().clean(item.includeFilters),
    };
  }

  // A random UUID from the page's random-id.js (required under node).
  function defaultMakeId() {
    return (root.randomId || require('../random-id.js'))();
  }

  // The saved segments of the signed-in account. A stored record that cannot be read whole is
  // never replaced: every write fails while it stands.
  function create(options) {
    const opts = options || {};
    const storage = opts.storage;
    const getAccount = opts.getAccount;
    const makeId = typeof opts.makeId === 'function' ? opts.makeId : defaultMakeId;

    let account = null;
    let items = [];
    let error = '';

    function accountKey() {
      try {
        const key = typeof getAccount === 'function' ? getAccount() : null;
        return typeof key === 'string' && key ? key : SIGNED_OUT;
      } catch (_) {
        return SIGNED_OUT;
      }
    }

    function parse(text) {
      const rec = JSON.parse(text);
      if (!isObject(rec) || rec.version !== 1 || !Array.isArray(rec.segments)) return null;
      const seen = new Set();
      const out = [];
      for (const entry of rec.segments) {
        if (!isObject(entry)) return null;
        if (typeof entry.id !== 'string' || !ID_PATTERN.test(entry.id) || seen.has(entry.id)) return null;
        if (typeof entry.name !== 'string' || !entry.name.trim()) return null;
        if (!isObject(entry.includeFilters)) return null;
        seen.add(entry.id);
        out.push(copyItem({ id: entry.id, name: cleanName(entry.name), color: entry.color, includeFilters: entry.includeFilters }));
      }
      return out;
    }

    function read() {
      items = [];
      error = '';
      try {
        const text = storage.getItem(KEY + account);
        if (text === null || text === undefined) return;
        const list = parse(text);
        if (list) items = list;
        else error = READ_ERROR;
      } catch (_) {
        error = READ_ERROR;
      }
    }

    function sync(force) {
      const key = accountKey();
      if (key === account && force !== true) return false;
      account = key;
      read();
      return true;
    }

    // Forced re-read before a write; the read error fails the write.
    function syncForWrite() {
      sync(true);
      if (error) throw new Error(error);
    }

    function write(next) {
      if (!storage || typeof storage.setItem !== 'function') throw new Error('Custom Segments could not be saved.');
      storage.setItem(KEY + account, JSON.stringify({ version: 1, segments: next }));
      items = next;
    }

    function find(id) {
      return items.find((item) => item.id === id) || null;
    }

    // `base` cut to the name length, numbered " (2)", " (3)", … while another segment (not
    // `exceptId`) has that name, ignoring case.
    function uniqueName(base, exceptId) {
      const start = cut(base, NAME_MAX);
      const taken = new Set(items.filter((i) => i.id !== exceptId).map((i) => i.name.toLowerCase()));
      let name = start;
      for (let n = 2; taken.has(name.toLowerCase()); n++) {
        const suffix = ' (' + n + ')';
        name = cut(start, NAME_MAX - suffix.length) + suffix;
      }
      return name;
    }

    function freshId() {
      let id;
      try {
        id = makeId();
      } catch (_) {
        throw new Error(ID_ERROR);
      }
      if (typeof id !== 'string' || !ID_PATTERN.test(id) || find(id)) throw new Error(ID_ERROR);
      return id;
    }

    function save(input) {
      const o = input || {};
      syncForWrite();
      const editing = o.id !== undefined && o.id !== null && o.id !== '';
      const edited = editing ? find(o.id) : null;
      if (editing && !edited) throw new Error(GONE_ERROR);
      const chosen = o.color !== undefined && o.color !== null && o.color !== '' ? o.color : (edited ? edited.color : 'bronze');
      const id = editing ? edited.id : freshId();
      const item = {
        id,
        name: cleanName(o.name) || uniqueName(DEFAULT_NAME, id),
        color: color(chosen).id,
        includeFilters: rules().clean(o.includeFilters),
      };
      write(editing ? items.map((i) => (i.id === id ? item : i)) : items.concat([item]));
      return copyItem(item);
    }

    function duplicate(id) {
      syncForWrite();
      const source = find(id);
      if (!source) throw new Error(GONE_ERROR);
      const item = {
        id: freshId(),
        name: uniqueName(cut(source.name, COPY_BASE_MAX) + ' (copy)'),
        color: source.color,
        includeFilters: rules().clean(source.includeFilters),
      };
      write(items.concat([item]));
      return copyItem(item);
    }

    function remove(id) {
      syncForWrite();
      if (!find(id)) return false;
      write(items.filter((i) => i.id !== id));
      return true;
    }

    return Object.freeze({
      sync,
      list() { sync(); return items.map(copyItem); },
      get(id) { sync(); const item = find(id); return item ? copyItem(item) : null; },
      save,
      duplicate,
      remove,
    });
  }

  const api = Object.freeze({ colors: COLORS, color, create });

  root.CustomSegments = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);
