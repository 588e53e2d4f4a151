'use strict';
// Search ranking and highlighting, loaded alone into a vm.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadScripts } = require('./library-context');

const { ctx, plain } = loadScripts(['library/search.js']);
const all = () => true;
const t = (title, artist = '', genre = '', extra = {}) => ({ title, artist, genre, ...extra });
const titles = (res) => plain(res.tracks.map((m) => [m.track.title, m.score]));

test('ranking: the one-word ladder, spread matches below phrase hits, ties by length then locale order', () => {
  const cat = { segments: [
    { id: 'a', name: 'A', tracks: [
      t('Night Drive', 'Nova', 'Synth'), t('Night', 'X', 'Y'), t('Late Night', 'X', 'Y'),
      t('Other', 'Nightcrawler', 'Y'), t('Calm', 'Z', 'nightcore'), t('Nothing', 'Q', 'Q'),
    ] },
  ] };
  assert.deepEqual(titles(ctx.searchCatalog(cat, '  NIGHT ', all)),
    [['Night', 100], ['Night Drive', 80], ['Late Night', 60], ['Other', 40], ['Calm', 20]]);

  // "drive synth": the first word only in the title, the second only in the genre.
  const spread = { segments: [{ id: 'a', name: 'A', tracks: [
    t('Night Drive', 'Nova', 'Synth'), t('Drive Synth Anthem', 'Q', 'Q'), t('Zed', 'drive synth', 'Q'),
  ] }] };
  assert.deepEqual(titles(ctx.searchCatalog(spread, 'drive synth', all)),
    [['Drive Synth Anthem', 80], ['Zed', 40], ['Night Drive', 10]]);

  const ties = { segments: [{ id: 'a', name: 'A', tracks: [t('Blue b'), t('Blue a'), t('Blue'), t('Blue long')] }] };
  assert.deepEqual(titles(ctx.searchCatalog(ties, 'blue', all)).map((x) => x[0]), ['Blue', 'Blue a', 'Blue b', 'Blue long']);
});

test('ranking: 12 tracks and 5 artists at most, artist counts over every searchable track', () => {
  const tracks = [];
  for (let i = 0; i < 20; i++) tracks.push(t(`Echo ${String(i).padStart(2, '0')}`, `Echo Artist ${i % 7}`, 'G'));
  tracks.push(t('Unrelated', 'Echo Artist 0', 'G'), t('Unrelated 2', 'Echo Artist 0', 'G'));
  tracks.push(t('Hidden echo', 'Echo Artist 6', 'G', { seasonal: true }));
  const cat = { segments: [{ id: 'a', name: 'A', tracks }, { id: 'b', name: 'B', tracks: [tracks[0]] }] };
  const res = ctx.searchCatalog(cat, 'echo', (x) => !x.seasonal);
  assert.equal(res.tracks.length, 12);
  assert.deepEqual(plain(res.artists), [
    { name: 'Echo Artist 0', count: 6 }, { name: 'Echo Artist 1', count: 3 }, { name: 'Echo Artist 2', count: 3 },
    { name: 'Echo Artist 3', count: 3 }, { name: 'Echo Artist 4', count: 3 },
  ]);
  // A track listed in two segments matches once per segment.
  const once = ctx.searchCatalog(cat, 'echo 00', (x) => !x.seasonal);
  assert.deepEqual(plain(once.tracks.map((m) => m.segment.id)), ['a', 'b']);
  assert.equal(ctx.searchCatalog(cat, '   ', all), null);
  assert.equal(ctx.searchCatalog(null, 'echo', all), null);
});

test('highlighting matches the raw text, never splits an entity and never builds markup', () => {
  const marked = (text, words) => plain(ctx.highlightParts(text, words)).map((p) => (p.hl ? `[${p.text}]` : p.text)).join('');
  const cases = [
    ['Rock & Roll', ['a'], 'Rock & Roll'],
    ['Rock & Roll', ['amp'], 'Rock & Roll'],
    ['Rock & Roll', ['o'], 'R[o]ck & R[o]ll'],
    ['<b>Bold</b>', ['b'], '<[b]>[B]old</[b]>'],
    ['Night Nights', ['night', 'nights'], '[Night] [Nights]'],
    ['a+b (c)', ['+b', '(c'], 'a[+b] [(c])'],
    ['Back\\slash [x]', ['\\', '[x'], 'Back[\\]slash [[x]]'],
    ['ÉCLAT', ['é'], '[É]CLAT'],
    ['plain', [], 'plain'],
  ];
  for (const [text, words, want] of cases) assert.equal(marked(text, words), want, `${text} / ${words}`);
  // Pieces always join back to the text.
  const parts = plain(ctx.highlightParts('x'.repeat(50) + '&amp;', ['amp', 'x']));
  assert.equal(parts.map((p) => p.text).join(''), 'x'.repeat(50) + '&amp;');
});
