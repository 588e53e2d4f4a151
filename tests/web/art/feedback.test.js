'use strict';
// The feedback script's pure pieces: report and feedback messages with their checks, and the
// feedback dialog's Send label states.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPageScript } = require('../load-script');

const { ctx, expr } = loadPageScript('art/feedback.js', { CONFIG: { voteApi: 'http://api.test' } });
const plain = (v) => JSON.parse(JSON.stringify(v));
const CTX = { appVersion: '1.2.3', segment: 'Neon Drift', track: 'Song', playing: true };

test('track reports: subline, message and file for catalogue and live tracks', () => {
  const song = { title: 'Song', artist: 'Nova', file: 'Neon/Synth/Nova - Song.mp3' };
  const cases = [
    ['with artist', song, '  clipping at 1:20 ', 'Song - Nova', '[Track] Song - Nova [Vuzaroz]: clipping at 1:20', song.file],
    ['without artist', { title: 'Song', artist: '', file: 'a.mp3' }, 'silence', 'Song', '[Track] Song [Vuzaroz]: silence', 'a.mp3'],
    ['live', { title: 'On Air', artist: 'DJ', isLive: true }, 'distortion', 'On Air - DJ · Live Radio', '[Track] On Air - DJ [Live Radio]: distortion', null],
    ['live without texts', { title: '', artist: '', isLive: true }, 'gap', ' · Live Radio', '[Track] [Live Radio]: gap', null],
    ['markup stays text', { title: '<b>x</b>', artist: 'A & B' }, 'abc', '<b>x</b> - A & B', '[Track] <b>x</b> - A & B [Vuzaroz]: abc', null],
  ];
  for (const [what, track, text, sub, message, file] of cases) {
    assert.equal(ctx.reportSubline(track), sub, what);
    assert.deepEqual(plain(ctx.buildReport(track, text, CTX)), { type: 'bug', category: 'track', message, file, context: CTX }, what);
  }
});

test('descriptions: at least 3 characters after trimming; 500 characters are sent whole', () => {
  const long = 'x'.repeat(500);
  const cases = [['', false], ['  a ', false], ['ab', false], ['  \n\t ', false], ['abc', true], [' ab c ', true], [long, true]];
  for (const [text, ok] of cases) {
    const report = ctx.buildReport({ title: 'T' }, text, null);
    const feedback = ctx.buildFeedback('idea', text, null);
    assert.equal(report !== null, ok, JSON.stringify(text));
    assert.equal(feedback !== null, ok, JSON.stringify(text));
    if (ok) assert.ok(report.message.endsWith(': ' + text.trim()) && feedback.message.endsWith('] ' + text.trim()));
  }
  assert.equal(ctx.buildFeedback('idea', long, null).message.length, '[I have an idea] '.length + 500);
});

test('general feedback: each category gives its type and label; unknown categories are refused', () => {
  const want = [
    ['broken', 'bug', "[Something's broken] it froze"],
    ['looks', 'bug', '[Something looks wrong] it froze'],
    ['idea', 'feedback', '[I have an idea] it froze'],
    ['feedback', 'feedback', '[General feedback] it froze'],
  ];
  assert.deepEqual(plain(expr('FEEDBACK_CATEGORIES').map((c) => c.id)), want.map((w) => w[0]));
  for (const [id, type, message] of want) {
    assert.deepEqual(plain(ctx.buildFeedback(id, ' it froze ', CTX)), { type, category: id, message, file: null, context: CTX }, id);
  }
  for (const id of [null, '', 'track', 'constructor']) assert.equal(ctx.buildFeedback(id, 'it froze', CTX), null, String(id));
});

test('the Send label says what is missing', () => {
  const cases = [
    [null, '', true, 'Pick a category'],
    [null, 'a long enough text', true, 'Pick a category'],
    ['idea', '', true, 'Add a description'],
    ['idea', '  a  ', true, 'Add a description'],
    ['idea', 'abc', false, 'Send Feedback'],
    ['bogus', 'abc', true, 'Pick a category'],
  ];
  for (const [cat, text, disabled, label] of cases) {
    assert.deepEqual(plain(ctx.feedbackSendState(cat, text)), { disabled, label }, `${cat} ${JSON.stringify(text)}`);
  }
});
