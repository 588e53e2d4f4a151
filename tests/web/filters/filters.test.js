'use strict';
// Filter rules: normalisation, track tags, matching and the reason a track may not play, and the
// per-account exclusion store over a fake page storage.
const test = require('node:test');
const assert = require('node:assert/strict');
const R = require('../../../web/filters/rules.js');

const plain = (v) => JSON.parse(JSON.stringify(v));
const record = (over = {}) => Object.assign(plain(R.clean({})), over);

function fakeStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    failWrites: false,
    getItem(k) { return map.has(k) ? map.get(k) : null; },
    setItem(k, v) {
      if (this.failWrites) throw new Error('QuotaExceededError');
      map.set(k, String(v));
    },
  };
}

test('clean: per-dimension normalisation, repeats, vocabulary and limits', () => {
  const many = Array.from({ length: 350 }, (_, i) => 'genre ' + i);
  const cases = [
    ['not an object', 'x', {}],
    ['non-lists count as empty', { mood: 'Chill', vocals: { 0: 'Lyrics' } }, {}],
    ['vocabulary ignores case and surrounding blanks', { vocals: ['  lyrics ', 'INSTRUMENTAL'] }, { vocals: ['Lyrics', 'Instrumental'] }],
    ['values outside the vocabulary are dropped', { mood: ['Chill', 'Sleepy', 7, null], bpmBand: ['180+', '200+'] }, { mood: ['Chill'], bpmBand: ['180+'] }],
    ['repeats keep the first', { mood: ['Dark', 'chill', 'dark', 'Chill'] }, { mood: ['Dark', 'Chill'] }],
    ['genres: NFKC, trimmed, lower-cased, one space', { genreId: ['  Ｌｏ-Ｆｉ \t Beats ', 'lo-fi beats', '', '   ', 5] }, { genreId: ['lo-fi beats'] }],
    ['at most 300 per dimension, repeats not counted', { genreId: ['genre 0', ...many] }, { genreId: many.slice(0, 300) }],
    ['languages normalised, "no language" values dropped', { language: ['English', ' ENGLISH ', 'zxx', 'und', 'n/a'] }, { language: ['english'] }],
  ];
  for (const [name, input, expected] of cases) {
    assert.deepEqual(plain(R.clean(input)), record(expected), name);
  }
});

test('language ids and labels', () => {
  const ids = [
    ['Ｅｎｇｌｉｓｈ', 'english'],
    ['  Brazilian   Portuguese ', 'brazilian portuguese'],
    ['x'.repeat(100), 'x'.repeat(80)],
    ['😀'.repeat(81), '😀'.repeat(80)],
    ['zxx', ''], ['UND', ''], [' Unknown ', ''], ['none', ''], ['N/A', ''], ['Instrumental', ''], ['', ''],
    [42, ''], [null, ''], [['english'], ''],
  ];
  for (const [input, expected] of ids) assert.equal(R.language(input), expected, JSON.stringify(input));
  const labels = [
    ['english', 'English'], ['pt-br', 'Pt-Br'], ['haitian creole', 'Haitian Creole'],
    ['ελληνικά', 'Ελληνικά'], ['日本語', '日本語'], ['(old) norse', '(old) Norse'], ['', ''],
  ];
  for (const [input, expected] of labels) assert.equal(R.languageLabel(input), expected, input);
});

test('tags of a catalogue track', () => {
  const cases = [
    ['no tags at all', { genre: 'House' }, { genreId: 'house' }],
    ['voice only with Lyrics', { filterTags: { vocals: 'Vocal Elements', voice: 'Duet', language: 'French' } }, { vocals: 'Vocal Elements', language: 'french' }],
    ['vocabulary voice', { filterTags: { vocals: 'lyrics', voice: ' duet ' } }, { vocals: 'Lyrics', voice: 'Duet' }],
    ['male group in any case gives Male Vocals', { filterTags: { vocals: 'Lyrics', voice: 'MALE Group' } }, { vocals: 'Lyrics', voice: 'Male Vocals' }],
    ['gender member when voice is absent', { filterTags: { vocals: 'Lyrics', gender: ' female ' } }, { vocals: 'Lyrics', voice: 'Female Vocals' }],
    ['female voice text without Lyrics gives no voice', { filterTags: { voice: 'female' } }, {}],
    ['Instrumental has no language and no voice', { genre: 'Jazz', filterTags: { vocals: 'Instrumental', voice: 'Duet', language: 'English' } }, { genreId: 'jazz', vocals: 'Instrumental' }],
    ['values outside the vocabulary count as missing', { filterTags: { mood: 'Sleepy', bpmBand: '60-80', contentRating: 'explicit' } }, { bpmBand: '60-80', contentRating: 'Explicit' }],
    ['filterTags that is not an object', { filterTags: 'Lyrics' }, {}],
  ];
  const none = { genreId: '', vocals: '', voice: '', mood: '', bpmBand: '', contentRating: '', language: '' };
  for (const [name, track, expected] of cases) {
    assert.deepEqual(plain(R.tags(track)), Object.assign({}, none, expected), name);
  }
});

const song = { genre: 'Synthwave', filterTags: { vocals: 'Lyrics', voice: 'Duet', mood: 'Dark', bpmBand: '100-120', contentRating: 'Explicit', language: 'English' } };
const untagged = { genre: '' };
const instrumental = { genre: 'Jazz', filterTags: { vocals: 'Instrumental', language: 'English' } };

test('matches and excluded: untagged tracks never match a requested dimension and are never excluded by it', () => {
  const cases = [
    // [name, track, filters, matches, excluded]
    ['empty filters', song, {}, true, false],
    ['every asked dimension has a listed tag', song, { mood: ['Dark', 'Chill'], language: ['english'] }, true, true],
    ['one dimension misses', song, { mood: ['Dark'], voice: ['Group'] }, false, true],
    ['untagged track, genre asked', untagged, { genreId: ['synthwave'] }, false, false],
    ['untagged track, mood asked', untagged, { mood: ['Dark'] }, false, false],
    ['instrumental and a language', instrumental, { language: ['english'] }, false, false],
  ];
  for (const [name, track, filters, matches, excluded] of cases) {
    const f = R.clean(filters);
    assert.equal(R.matches(track, f), matches, name + ' (matches)');
    assert.equal(R.excluded(track, f), excluded, name + ' (excluded)');
  }
});

test('reason: the first applying row wins, in order', () => {
  const all = {
    trashed: true,
    global: ['synthwave'],
    advanced: R.clean({ language: ['english'], mood: ['Dark'] }),
    include: R.clean({ mood: ['Chill'] }),
    session: R.clean({ voice: ['Duet'] }),
  };
  const rows = [
    ['trashed', 'This song is in Trash.'],
    ['global', 'Excluded by Global Genre Filter'],
    ['advanced.language', 'Excluded by Global Language Filters'],
    ['advanced.mood', 'Excluded by Global Advanced Filters'],
    ['include', 'Does not match this Custom Segment'],
    ['session', 'Excluded by Segment Filters'],
  ];
  const opts = plain(all);
  assert.equal(R.reason(null, opts), 'This song is currently unavailable.');
  for (const [drop, expected] of rows) {
    assert.equal(R.reason(song, opts), expected, 'with every row from ' + drop + ' on');
    const [key, dim] = drop.split('.');
    if (dim) opts[key][dim] = []; else delete opts[key];
  }
  assert.equal(R.reason(song, opts), '');

  // A track without a genre is excluded as soon as any genre is; other dimensions spare it.
  assert.equal(R.reason(untagged, { global: ['house'] }), 'Excluded by Global Genre Filter');
  assert.equal(R.reason(untagged, { global: [], advanced: all.advanced, session: all.session }), '');
  assert.equal(R.reason(instrumental, { advanced: R.clean({ language: ['english'] }) }), '');
  assert.equal(R.reason(instrumental, { include: R.clean({ language: ['english'] }) }), 'Does not match this Custom Segment');
});

test('languages on offer: distinct tags, sorted, with labels', () => {
  const tracks = [
    { filterTags: { vocals: 'Lyrics', language: 'Spanish' } },
    { filterTags: { vocals: 'Lyrics', language: 'english' } },
    { filterTags: { language: 'ENGLISH' } },
    { filterTags: { vocals: 'Instrumental', language: 'German' } },
    { filterTags: { language: 'zxx' } },
    null,
  ];
  assert.deepEqual(plain(R.languages(tracks)), [['english', 'English'], ['spanish', 'Spanish']]);
});

test('exclusion store: version 1 is read until the first save writes version 2 beside it', () => {
  const v1 = JSON.stringify({ version: 1, genres: ['House', 'house', 'Techno'] });
  const storage = fakeStorage({ 'vlq_filters_v1:twitch:1': v1 });
  const store = R.create({ storage, getAccount: () => 'twitch:1' });
  assert.deepEqual(plain(store.global()), ['house', 'techno']);
  assert.deepEqual(plain(store.advanced()), record());
  assert.equal(store.hasFilters(), true);

  store.setAdvanced({ genreId: ['jazz'], mood: ['Dark'] });
  assert.equal(storage.map.get('vlq_filters_v1:twitch:1'), v1, 'the old record stays as it was');
  assert.deepEqual(JSON.parse(storage.map.get('vlq_filters_v2:twitch:1')),
    { version: 2, genres: ['house', 'techno'], advanced: record({ mood: ['Dark'] }) });

  // A fresh store over the same storage now reads version 2.
  const again = R.create({ storage, getAccount: () => 'twitch:1' });
  again.setGlobal([]);
  assert.deepEqual(plain(R.create({ storage, getAccount: () => 'twitch:1' }).global()), []);
});

test('exclusion store: another version or unreadable text reads empty; the version 1 record is not consulted then', () => {
  for (const text of [JSON.stringify({ version: 3, genres: ['house'] }), '{not json', JSON.stringify([1])]) {
    const storage = fakeStorage({
      'vlq_filters_v2:a': text,
      'vlq_filters_v1:a': JSON.stringify({ version: 1, genres: ['techno'] }),
    });
    const store = R.create({ storage, getAccount: () => 'a' });
    assert.deepEqual(plain(store.global()), [], text);
    assert.equal(store.hasFilters(), false, text);
    assert.equal(storage.map.get('vlq_filters_v2:a'), text, 'nothing is written by reading');
  }
});

test('exclusion store: a failing write raises before anything changes in memory', () => {
  const storage = fakeStorage();
  const store = R.create({ storage, getAccount: () => 'a' });
  store.setGlobal(['house']);
  store.setAdvanced({ mood: ['Chill'] });
  storage.failWrites = true;
  assert.throws(() => store.setGlobal(['techno']), /QuotaExceeded/);
  assert.throws(() => store.setAdvanced({ mood: ['Dark'] }), /QuotaExceeded/);
  assert.deepEqual(plain(store.global()), ['house']);
  assert.deepEqual(plain(store.advanced().mood), ['Chill']);
  store.setSession({ mood: ['Epic'] });  // memory only: no storage involved
  assert.deepEqual(plain(store.session().mood), ['Epic']);
});

test('exclusion store: a change of account loads that account and empties the session', () => {
  const storage = fakeStorage({
    'vlq_filters_v2:b': JSON.stringify({ version: 2, genres: ['jazz'], advanced: { language: ['french'], genreId: ['rock'] } }),
  });
  let who = 'a';
  const store = R.create({ storage, getAccount: () => who });
  store.setGlobal(['house']);
  store.setSession({ mood: ['Dark'] });
  assert.equal(store.sync(), false);
  who = 'b';
  assert.deepEqual(plain(store.session()), record(), 'session emptied');
  assert.deepEqual(plain(store.global()), ['jazz']);
  assert.deepEqual(plain(store.advanced()), record({ language: ['french'] }), 'advanced never holds genres');
  who = null;  // nothing from the account function: the signed-out key
  store.setGlobal(['pop']);
  assert.ok(storage.map.has('vlq_filters_v2:signed-out'));
  who = 'a';
  assert.deepEqual(plain(store.global()), ['house']);
  assert.equal(store.hasFilters(), true);
  store.resetSession();
  store.setGlobal([]);
  assert.equal(store.hasFilters(), false);
});
