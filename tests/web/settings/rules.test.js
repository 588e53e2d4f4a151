'use strict';
// The settings dialog's record rules, loaded alone under node: the mirror made from a loaded
// record, the port field, the seasonal intensity, value labels, profile names and ids, the save
// gate and which never-play entries a Trash row restores.
const test = require('node:test');
const assert = require('node:assert/strict');
const rules = require('../../../web/settings/dialog.js');

test('a loaded record is completed; an unreadable one becomes the fallback record', () => {
  const table = [
    ['full record kept', { server_enabled: false, port: 9010, profiles: [{ id: 'a' }], current: { vinyl: { popup: 3 } }, control: { enabled: false, token: 't' } },
      { fallback: false, current: { vinyl: { popup: 3 } }, control: { enabled: false, token: 't' }, port: 9010 }],
    ['current missing', { port: 9007, control: { enabled: true, token: 'x' } }, { fallback: false, current: {}, control: { enabled: true, token: 'x' } }],
    ['current not an object', { current: 'nope', control: 5 }, { fallback: false, current: {}, control: { enabled: true, token: '' } }],
    ['current an array', { current: [1], control: null }, { fallback: false, current: {}, control: { enabled: true, token: '' } }],
    ['get_settings failed', null, { fallback: true, current: {}, control: { enabled: true, token: '' }, port: 9007 }],
    ['answer not an object', 'text', { fallback: true, current: {}, control: { enabled: true, token: '' }, port: 9007 }],
  ];
  for (const [name, answer, want] of table) {
    const { record, fallback } = rules.normaliseSettings(answer);
    assert.equal(fallback, want.fallback, name);
    assert.deepEqual(record.current, want.current, name);
    assert.deepEqual(record.control, want.control, name);
    assert.ok(Array.isArray(record.profiles), name);
    if (want.port) assert.equal(record.port, want.port, name);
  }
  const fb = rules.normaliseSettings(undefined).record;
  assert.equal(fb.server_enabled, true);
  assert.deepEqual(fb.profiles, []);
});

test('audio preferences are completed in place from the defaults', () => {
  for (const bad of [undefined, null, 'x', 7, []]) {
    const rec = { audio: bad };
    const audio = rules.getAudio(rec);
    assert.equal(audio, rec.audio);
    assert.deepEqual({ ...audio }, { ...rules.AUDIO_DEFAULTS }, String(bad));
    assert.notEqual(audio, rules.AUDIO_DEFAULTS);
  }
  const rec = { audio: { crossfade_duration: 5, output_device: 'Speakers', season_art_off: true, extra: 1 } };
  const audio = rules.getAudio(rec);
  assert.equal(audio, rec.audio, 'the same object, changed in place');
  assert.equal(audio.crossfade_duration, 5);
  assert.equal(audio.output_device, 'Speakers');
  assert.equal(audio.season_art_off, true);
  assert.equal(audio.extra, 1);
  assert.equal(audio.fade_in_ms, 280);
  assert.equal(audio.volume, 0.3);
  // A saved null device (the system default) is kept, not replaced.
  assert.equal(rules.getAudio({ audio: { output_device: null } }).output_device, null);
});

test('the port field takes 1024 to 65535 as a base-10 integer and nothing else', () => {
  const table = [[80, null], ['', null], ['9010', 9010], ['65536', null], ['1024', 1024], ['65535', 65535],
    ['1023', null], ['abc', null], [null, null], ['  9011', 9011], ['9012.7', 9012], ['-9000', null]];
  for (const [text, want] of table) assert.equal(rules.parsePort(text), want, JSON.stringify(text));
  for (const [port, want] of [[0, 9007], [undefined, 9007], [9010, 9010]]) {
    assert.equal(rules.effectivePort({ port }), want);
  }
  assert.equal(rules.overlayUrl(9010, 'genre-card'), 'http://127.0.0.1:9010/overlay/genre-card');
});

test('pop-up seconds: the number typed, rounded to whole seconds and held to 0..60, 0 when the text gives none', () => {
  const table = [['12', 12], [12, 12], ['-5', 0], ['999999999999', 60], [999999999999, 60], ['61', 60], ['60', 60],
    ['0', 0], ['', 0], [null, 0], [undefined, 0], ['abc', 0], ['7.9', 8], [7.9, 8], ['7.6', 8], ['7.4', 7], ['1e3', 60],
    ['1e4', 60], ['1e1', 10], ['-0.4', 0], [1e308, 60], [NaN, 0],
    [-Infinity, 0], [Infinity, 0]];
  for (const [value, want] of table) assert.equal(rules.popupSeconds(value), want, String(value));
});

test('seasonal intensity: three options shown, any other value shows Normal and stores 1', () => {
  const shown = [[0.6, '0.6'], [0.8, '1'], [1, '1'], [1.6, '1.6'], ['x', '1'], [undefined, '1'], ['1.6', '1']];
  for (const [stored, option] of shown) assert.equal(rules.intensityOption(stored), option, String(stored));
  const stored = [['0.6', 0.6], ['1', 1], ['1.6', 1.6], ['x', 1], ['', 1]];
  for (const [text, value] of stored) assert.equal(rules.intensityValue(text), value, text);
});

test('value labels of the audio sliders', () => {
  const table = [['crossfade_duration', 3, '3.0s'], ['crossfade_duration', 0.25, '0.3s'], ['crossfade_duration', 10, '10.0s'],
    ['volume', 0.3, '30%'], ['volume', 0.505, '51%'], ['volume', 1, '100%'], ['volume', 0, '0%'],
    ['fade_out_ms', 220, '220ms'], ['fade_in_ms', 0, '0ms']];
  for (const [key, value, label] of table) assert.equal(rules.fmtAudioValue(key, value), label, `${key} ${value}`);
});

test('profile names are trimmed and cut to 32 characters; ids are unique per overlay and time', () => {
  const forty = 'abcdefghij'.repeat(4);
  const table = [[null, null], ['', null], ['   \t ', null], ['  Main  ', 'Main'], [forty, forty.slice(0, 32)],
    ['😀'.repeat(40), '😀'.repeat(32)], ['<img onerror=x>', '<img onerror=x>']];
  for (const [typed, want] of table) assert.equal(rules.profileName(typed), want, String(typed));
  const now = 1_700_000_000_000;
  const id = rules.profileId('vinyl', now, []);
  assert.equal(id, 'vinyl-' + now.toString(36));
  assert.equal(rules.profileId('vinyl', now, [{ id }]), id + '-2');
  assert.equal(rules.profileId('vinyl', now, [{ id }, { id: id + '-2' }]), id + '-3');
});

test('saves: none from the fallback record, held while a new token is made', () => {
  assert.equal(rules.saveAction({ fallback: true, regenInFlight: false }), 'skip');
  assert.equal(rules.saveAction({ fallback: true, regenInFlight: true }), 'skip');
  assert.equal(rules.saveAction({ fallback: false, regenInFlight: true }), 'hold');
  assert.equal(rules.saveAction({ fallback: false, regenInFlight: false }), 'send');
});

test('a Trash row restores every stored entry of its song, by id, by file, or through a rename', () => {
  const row = { uuid: 'u1', file: 'Seg/New Name.mp3', title: 'Song' };
  const renamed = { uuid: null, file: 'Seg/Old Name.mp3' };
  // The catalogue maps the old file to the row's track.
  const currentForm = (e) => (e.file === 'Seg/Old Name.mp3' || e.uuid === 'u1' ? row : null);
  const table = [
    [{ uuid: 'u1', file: 'Seg/Old Name.mp3' }, true, 'same id, older file'],
    [{ uuid: null, file: 'Seg/New Name.mp3' }, true, 'no id, same file'],
    [renamed, true, 'no id, renamed file'],
    [{ uuid: 'u2', file: 'Seg/New Name.mp3' }, false, 'another id with the same file'],
    [{ uuid: null, file: 'Seg/Other.mp3' }, false, 'another song'],
    [null, false, 'junk'],
  ];
  for (const [entry, want, name] of table) {
    assert.equal(rules.trashEntryMatches(entry, row, rules.sameTrackById, currentForm), want, name);
  }
  assert.equal(rules.trashEntryMatches(renamed, row, rules.sameTrackById, null), false, 'without the catalogue');
});
