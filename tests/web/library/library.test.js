'use strict';
// The personal library's rules: saved-track shape, playlist names, share-code shaping and the
// self-healing of saved lists against a new catalogue.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts, memoryStorage } = require('./library-context');

const lib = (opts) => loadScripts(['library/library.js'], opts);

test('a saved track holds exactly the six members, typed', () => {
  const { ctx, plain } = lib();
  const full = { uuid: 'ABC-1', file: 'Seg/G/a.mp3', title: 'T', artist: 'A', genre: 'G', duration: 201.5,
    filterTags: { x: 1 }, _playUrl: 'http://x?sig=1', seasonal: true };
  assert.deepEqual(plain(ctx.trackMeta(full)),
    { file: 'Seg/G/a.mp3', title: 'T', artist: 'A', genre: 'G', duration: 201.5, uuid: 'abc-1' });
  // Another listener's record: wrong types and markup stay plain values.
  assert.deepEqual(plain(ctx.trackMeta({ file: 7, title: '<img onerror=x>', duration: 'long', uuid: '' })),
    { file: '', title: '<img onerror=x>', artist: '', genre: '', duration: 0, uuid: null });
  assert.equal(ctx.sameTrack({ uuid: 'AB', file: 'x' }, { uuid: 'ab', file: 'y' }), true);
  assert.equal(ctx.sameTrack({ uuid: 'ab', file: 'x' }, { uuid: 'cd', file: 'x' }), false);
  assert.equal(ctx.sameTrack({ uuid: null, file: 'x' }, { uuid: 'cd', file: 'x' }), true);
  assert.equal(ctx.sameTrack({ file: '' }, { file: '' }), false);
});

test('playlist names: trimmed, at most 40 characters, reserved and taken names refused', () => {
  const { ctx, plain } = lib();
  const names = ['Mix', 'chill', 'Road'];
  const cases = [
    // old name, typed, expected
    ['Mix', '  Morning  ', { name: 'Morning' }],
    ['Mix', 'x'.repeat(45), { name: 'x'.repeat(40) }],
    ['Mix', '   ', { error: 'Enter a playlist name.' }],
    ['Mix', ' Mix ', { unchanged: true }],
    ['Mix', 'Liked Songs', { error: 'That name is reserved.' }],
    ['Mix', 'shuffle', { error: 'That name is reserved.' }],
    ['Mix', 'color_Road', { error: 'That name is reserved.' }],
    ['Mix', 'Road', { error: 'A playlist with that name already exists.' }],
    ['chill', 'Chill', { name: 'Chill' }],
    ['Mix', 'road', { name: 'road' }],
    ['Mix', 'Shuffle', { name: 'Shuffle' }],
  ];
  for (const [oldName, typed, want] of cases) {
    assert.deepEqual(plain(ctx.renameNameCheck(oldName, typed, names)), want, `${oldName} -> ${typed}`);
  }
  // Creating: only the storage-reserved names are refused; "Liked Songs" is an ordinary name there.
  assert.equal(ctx.playlistNameError('Liked Songs'), '');
  assert.equal(ctx.playlistNameError('shuffle'), 'That name is reserved.');
  assert.equal(ctx.playlistNameError('color_x'), 'That name is reserved.');
});

test('imported names take the first free suffix and never replace a playlist', () => {
  const { ctx } = lib();
  const long = 'L'.repeat(40);
  const upTo = (base, n) => [base, ...Array.from({ length: n - 1 }, (_, i) => `${base.slice(0, 36)} (${i + 2})`)];
  const cases = [
    ['Mix', [], 'Mix'],
    ['Mix', ['Mix'], 'Mix (2)'],
    ['Mix', ['Mix', 'Mix (2)'], 'Mix (3)'],
    ['Mix', ['Mix', 'Mix (3)'], 'Mix (2)'],
    [long + 'overflow', [long], 'L'.repeat(36) + ' (2)'],
    ['', [], 'Imported playlist'],
    [null, ['Imported playlist'], 'Imported playlist (2)'],
    ['shuffle', [], 'Imported playlist'],
    ['color_Mix', ['Imported playlist'], 'Imported playlist (2)'],
    ['Mix', upTo('Mix', 98), 'Mix (99)'],
  ];
  for (const [name, taken, want] of cases) assert.equal(ctx.importPlaylistName(name, taken), want, `${name} / ${taken.length}`);
  // Base and all 98 suffixes taken: a name that exists nowhere, still at most 40 characters.
  for (const base of ['Mix', long]) {
    const taken = upTo(base, 99);
    const got = ctx.importPlaylistName(base, taken);
    assert.ok(!taken.includes(got), got);
    assert.ok(got.length <= 40, got);
  }
});

test('share codes are shaped as typed and short codes are counted short', () => {
  const { ctx } = lib();
  const cases = [
    ['abcd-efgh', 'ABCD-EFGH'],
    ['ab cd ef gh', 'ABCD-EFGH'],
    ['AB01CD1EFGH', 'ABCD-EFGH'],
    ['--AB--CD--EF--GH--', 'ABCD-EFGH'],
    ['abc', 'ABC'],
    ['abcd', 'ABCD'],
    ['abcde', 'ABCD-E'],
    ['ABCD-EFGHJKL', 'ABCD-EFGH'],
    ['<x>é"', 'X'],
  ];
  for (const [typed, want] of cases) assert.equal(ctx.shapeImportCode(typed), want, typed);
  assert.equal(ctx.importCodeLength('ABCD-EFG'), 7);
  assert.equal(ctx.importCodeLength('ABCD-EFGH'), 8);
});

const CAT = {
  moves: { 'Old/Seg/Moved Artist - Moved.mp3': 'MOVED-1', __proto__: null },
  segments: [
    { id: 's1', tracks: [
      { uuid: 'id-1', file: 'S1/G/A - One.mp3', title: 'One', artist: 'A', genre: 'G', duration: 100 },
      { uuid: 'id-2', file: 'S1/G/B - Two.mp3', title: 'Two', artist: 'B', genre: 'G', duration: 120 },
      { uuid: 'moved-1', file: 'S1/G/Moved Artist - Moved v2.mp3', title: 'Moved', artist: 'Moved Artist', genre: 'G', duration: 90 },
    ] },
    { id: 's2', tracks: [
      { uuid: 'id-3', file: 'S2/G/C - Three.mp3', title: 'Three (Remaster)', artist: 'C', genre: 'H', duration: 150 },
      { uuid: 'id-4', file: 'S2/G/D - Four.mp3', title: 'Four', artist: 'D', genre: 'H' },
    ] },
  ],
};

function seeded(lists) {
  const init = {};
  const names = [];
  for (const [k, v] of Object.entries(lists)) {
    if (k === 'favorites') init.vlq_favorites = JSON.stringify(v);
    else if (k === 'trash') init.vlq_trash = JSON.stringify(v);
    else { init['vlq_pl_' + k] = JSON.stringify(v); names.push(k); }
  }
  init.vlq_playlist_names = JSON.stringify(names);
  return memoryStorage(init);
}

test('saved lists heal against the catalogue: id, file, artist-title and moves, written only when changed', () => {
  const storage = seeded({
    favorites: [
      { uuid: 'id-1', file: 'Old/A - One.mp3', title: 'Old title', artist: 'A', genre: 'G', duration: 100 },
      { uuid: null, file: 'S1/G/B - Two.mp3', title: 'Two', artist: 'B', genre: '', duration: 0 },
      { uuid: null, file: 'Gone/x.mp3', title: 'three (remaster)', artist: 'c', genre: '', duration: 0 },
      { uuid: null, file: 'Old/Seg/Moved Artist - Moved.mp3', title: 'Old', artist: 'Old', genre: '', duration: 0 },
      { uuid: 'gone-id', file: 'S1/G/A - One.mp3', title: 'kept', artist: '', genre: '', duration: 1 },
      { uuid: null, file: 'unknown.mp3', title: '', artist: '', genre: '', duration: 0 },
    ],
    trash: [{ uuid: 'id-2', file: 'S1/G/B - Two.mp3', title: 'Two', artist: 'B', genre: 'G', duration: 120 }],
    Twice: [
      { uuid: 'id-4', file: 'old4.mp3', title: 'Four', artist: 'D', genre: 'H', duration: 33 },
      { uuid: 'ID-4', file: 'older4.mp3', title: 'Four', artist: 'D', genre: 'H', duration: 33 },
    ],
  });
  const { ctx, plain } = lib({ storage });
  ctx.reconcileSavedTracks(CAT);
  const favs = plain(ctx.getFavorites());
  assert.deepEqual(favs[0], { uuid: 'id-1', file: 'S1/G/A - One.mp3', title: 'One', artist: 'A', genre: 'G', duration: 100 });
  assert.deepEqual(favs[1], { uuid: 'id-2', file: 'S1/G/B - Two.mp3', title: 'Two', artist: 'B', genre: 'G', duration: 120 });
  assert.deepEqual(favs[2], { uuid: 'id-3', file: 'S2/G/C - Three.mp3', title: 'Three (Remaster)', artist: 'C', genre: 'H', duration: 150 });
  assert.deepEqual(favs[3], { uuid: 'moved-1', file: 'S1/G/Moved Artist - Moved v2.mp3', title: 'Moved', artist: 'Moved Artist', genre: 'G', duration: 90 });
  assert.equal(favs[4].title, 'kept', 'an id the catalogue does not hold is left alone');
  assert.deepEqual(favs[5], { uuid: null, file: 'unknown.mp3', title: '', artist: '', genre: '', duration: 0 });
  // Both entries of one id heal; the member the track lacks (duration) stays.
  assert.deepEqual(plain(ctx.getPlaylist('Twice')).map((e) => [e.file, e.duration]), [['S2/G/D - Four.mp3', 33], ['S2/G/D - Four.mp3', 33]]);
  assert.deepEqual(storage.writes.sort(), ['vlq_favorites', 'vlq_pl_Twice'], 'the unchanged trash is not written');
  // Liking toggles both entries of one id away at once.
  ctx.savePlaylist('Twice', ctx.getPlaylist('Twice'));
  ctx.saveFavorites(ctx.getPlaylist('Twice'));
  assert.equal(ctx.toggleFavorite({ uuid: 'id-4', file: 'S2/G/D - Four.mp3' }), false);
  assert.deepEqual(plain(ctx.getFavorites()), []);

});

test('healing twice changes nothing the second time', () => {
  const storage = seeded({ favorites: [{ uuid: null, file: 'Gone/x.mp3', title: 'three (remaster)', artist: 'c', genre: '', duration: 0 }] });
  const { ctx } = lib({ storage });
  ctx.reconcileSavedTracks(CAT);
  const healed = storage.getItem('vlq_favorites');
  assert.deepEqual(storage.writes, ['vlq_favorites']);
  ctx.reconcileSavedTracks(CAT);
  assert.deepEqual(storage.writes, ['vlq_favorites']);
  assert.equal(storage.getItem('vlq_favorites'), healed);
});

test('a storage that fails half-way through healing leaves every list as it was', () => {
  const lists = {
    favorites: [{ uuid: 'id-1', file: 'old.mp3', title: 'x', artist: 'A', genre: 'G', duration: 100 }],
    trash: [{ uuid: 'id-2', file: 'old2.mp3', title: 'y', artist: 'B', genre: 'G', duration: 120 }],
    Mix: [{ uuid: 'id-3', file: 'old3.mp3', title: 'z', artist: 'C', genre: 'H', duration: 150 }],
  };
  const storage = seeded(lists);
  const before = new Map(storage.map);
  // Room for the first healed list but not the second.
  storage.quota = storage.size() + 30;
  const { ctx, calls } = lib({ storage });
  ctx.reconcileSavedTracks(CAT);
  assert.deepEqual(new Map(storage.map), before);
  assert.ok(calls.some((c) => c[0] === 'warn' && String(c[1]).startsWith('[VLQLibrary] reconcileSavedTracks failed:')));
});

test('library changes: likes, adds, rename and delete move every name-keyed store', () => {
  const storage = memoryStorage({ vlq_pl_shuffle: JSON.stringify({ Mix: false, Other: true }) });
  const { ctx, calls, plain } = lib({ storage });
  const t1 = { uuid: 'id-1', file: 'a.mp3', title: 'One', extra: 1 };
  const t2 = { uuid: 'id-2', file: 'b.mp3', title: 'Two' };
  assert.equal(ctx.toggleFavorite(t1), true);
  assert.equal(ctx.isFavorite({ uuid: 'ID-1' }), true);
  assert.equal(ctx.toggleFavorite(t1), false);
  assert.equal(ctx.addToPlaylist('Mix', t1), true);
  assert.equal(ctx.addToPlaylist('Mix', t1), true);
  assert.equal(ctx.addToPlaylist('Mix', t2), true);
  assert.equal(ctx.addToPlaylist('shuffle', t2), false);
  storage.setItem('vlq_pl_color_Mix', 'orange');
  assert.deepEqual(plain(ctx.getPlaylistNames()), ['Mix']);
  assert.deepEqual(plain(ctx.getPlaylist('Mix')).map((e) => e.uuid), ['id-1', 'id-2']);
  assert.deepEqual(calls.filter((c) => c[0] === 'stat').map((c) => c[1]), ['like', 'unlike', 'pl_add', 'pl_add']);
  assert.ok(calls.some((c) => c[0] === 'toast' && c[1] === 'Added to "Mix"'));

  ctx.renamePlaylist('Mix', 'Evening');
  assert.deepEqual(plain(ctx.getPlaylistNames()), ['Evening']);
  assert.equal(storage.getItem('vlq_pl_Mix'), null);
  assert.equal(storage.getItem('vlq_pl_color_Mix'), null);
  assert.equal(storage.getItem('vlq_pl_color_Evening'), 'orange');
  assert.deepEqual(JSON.parse(storage.getItem('vlq_pl_shuffle')), { Other: true, Evening: false });
  assert.equal(ctx.getPlaylist('Evening').length, 2);

  // A write that fails during a rename keeps the old playlist whole and throws for the dialog.
  storage.quota = storage.size() + 'vlq_pl_Night'.length + storage.getItem('vlq_pl_Evening').length + 5;
  assert.throws(() => ctx.renamePlaylist('Evening', 'Night'));
  storage.quota = Infinity;
  assert.deepEqual(plain(ctx.getPlaylistNames()), ['Evening']);
  assert.equal(storage.getItem('vlq_pl_Night'), null);
  assert.equal(storage.getItem('vlq_pl_color_Night'), null);
  assert.equal(ctx.getPlaylist('Evening').length, 2);

  ctx.deletePlaylist('Evening');
  assert.deepEqual(plain(ctx.getPlaylistNames()), []);
  for (const k of ['vlq_pl_Evening', 'vlq_pl_color_Evening']) assert.equal(storage.getItem(k), null, k);
  assert.deepEqual(JSON.parse(storage.getItem('vlq_pl_shuffle')), { Other: true });
  // A new playlist of the same name starts without the old shuffle choice.
  ctx.addToPlaylist('Evening', t1);
  assert.equal(Object.prototype.hasOwnProperty.call(JSON.parse(storage.getItem('vlq_pl_shuffle')), 'Evening'), false);
});

test('every length-limited name is cut on whole characters and is well formed', () => {
  const { ctx } = lib();
  const rules = require('../../../web/settings/dialog.js');
  require('../../../web/filters/rules.js');
  const CS = require('../../../web/filters/custom-segments.js');
  const map = new Map();
  const storage = { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)), removeItem: (k) => map.delete(k) };
  const segments = CS.create({ storage, getAccount: () => 'acc', makeId: () => 'id-' + map.size });
  const NOTE = '\u{1F3B5}';
  const notes = (n) => NOTE.repeat(n);
  const half = '\uD83C';
  const FAMILY = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}';
  const FLAG = '\u{1F1F3}\u{1F1F4}';
  const MARKED = 'e\u0301';
  const HEBREW = '\u05E9\u05DC\u05D5\u05DD';   // four letters
  const table = [
    // what, cut, input, expected
    ['playlist, created or renamed (40)', (s) => ctx.renameNameCheck('Old', s, []).name, 'a' + notes(45), 'a' + notes(39)],
    ['playlist, a name that fits is whole', (s) => ctx.renameNameCheck('Old', s, []).name, 'a' + notes(25), 'a' + notes(25)],
    ['playlist, half a character inside', (s) => ctx.renameNameCheck('Old', s, []).name, 'a' + half + 'b', 'a\uFFFDb'],
    ['imported playlist (40)', (s) => ctx.importPlaylistName(s, []), notes(41), notes(40)],
    ['imported playlist, half a character at the end', (s) => ctx.importPlaylistName(s, []), 'a' + notes(3) + half, 'a' + notes(3) + '\uFFFD'],
    ['imported playlist colliding (36 + " (2)")', (s) => ctx.importPlaylistName(s, [notes(40)]), notes(40), notes(36) + ' (2)'],
    // A character is what a person sees: a joined emoji, a flag or a letter with its mark is one.
    ['playlist, a joined emoji as the 40th character', (s) => ctx.renameNameCheck('Old', s, []).name, 'a'.repeat(39) + FAMILY + 'b', 'a'.repeat(39) + FAMILY],
    ['playlist, a joined emoji past the 40th is left out whole', (s) => ctx.renameNameCheck('Old', s, []).name, 'a'.repeat(40) + FAMILY, 'a'.repeat(40)],
    ['playlist, flags and marked letters', (s) => ctx.renameNameCheck('Old', s, []).name, (FLAG + MARKED).repeat(21), (FLAG + MARKED).repeat(20)],
    ['playlist, right-to-left with an emoji', (s) => ctx.renameNameCheck('Old', s, []).name, HEBREW.repeat(9) + NOTE.repeat(5), HEBREW.repeat(9) + NOTE.repeat(4)],
    ['imported playlist, joined emoji', (s) => ctx.importPlaylistName(s, []), FAMILY.repeat(41), FAMILY.repeat(40)],
    ['imported playlist colliding, joined emoji', (s) => ctx.importPlaylistName(s, [FAMILY.repeat(40)]), FAMILY.repeat(40), FAMILY.repeat(36) + ' (2)'],
    ['profile (32)', (s) => rules.profileName(s), ' ' + notes(40) + ' ', notes(32)],
    ['profile, half a character inside', (s) => rules.profileName(s), 'x' + half + 'y', 'x\uFFFDy'],
    ['Custom Segment (80)', (s) => segments.save({ name: s }).name, 'b' + notes(100), 'b' + notes(79)],
  ];
  for (const [what, cut, input, want] of table) {
    const got = cut(input);
    assert.equal(got, want, what);
    assert.ok(got.isWellFormed(), `${what}: well formed`);
  }
});

test('a stored name with half a character finds its tracks under either key; delete and rename take both', () => {
  const half = 'a\u{1F3B5}\uD83C';       // as an older release stored it
  const whole = 'a\u{1F3B5}\uFFFD';      // as it reads now, and as the web view keeps the key
  const tracks = [{ file: 'S/G/x.mp3', title: 'x', artist: 'y', genre: 'G', duration: 1, uuid: 'u1' }];
  const table = [
    ['key with U+FFFD (after a restart)', 'vlq_pl_' + whole],
    ['key as written (same run)', 'vlq_pl_' + half],
  ];
  for (const [what, key] of table) {
    const storage = memoryStorage({
      vlq_playlist_names: JSON.stringify(['Mix', half]),
      [key]: JSON.stringify(tracks),
      ['vlq_pl_color_' + half]: 'orange',
      vlq_pl_shuffle: JSON.stringify({ [half]: false, Mix: true }),
    });
    const { ctx, plain } = lib({ storage });
    assert.deepEqual(plain(ctx.getPlaylistNames()), ['Mix', whole], what);
    assert.deepEqual(plain(ctx.getPlaylist(whole)).map((t) => t.uuid), ['u1'], what);
    assert.equal(ctx.getPlaylistColor(whole), 'orange', what);
    // Adding writes under the well-formed key, with the stored tracks kept.
    ctx.addToPlaylist(whole, { file: 'S/G/z.mp3', title: 'z', uuid: 'u2' });
    assert.deepEqual(JSON.parse(storage.getItem('vlq_pl_' + whole)).map((t) => t.uuid), ['u1', 'u2'], what);
    assert.deepEqual(plain(ctx.getPlaylist(whole)).map((t) => t.uuid), ['u1', 'u2'], what);
    ctx.deletePlaylist(whole);
    assert.deepEqual(JSON.parse(storage.getItem('vlq_playlist_names')), ['Mix'], what);
    const left = Array.from(storage.map.keys()).filter((k) => k.startsWith('vlq_pl_') && k !== 'vlq_pl_Mix' && k !== 'vlq_pl_shuffle');
    assert.deepEqual(left, [], `${what}: no key of the deleted playlist is left`);
    assert.deepEqual(JSON.parse(storage.getItem('vlq_pl_shuffle')), { Mix: true }, what);
  }
});
