'use strict';
// The Halloween event's pure pieces, loaded alone: the launch gate's verdicts and timing over a
// fake clock, the hunt button's look, the claim messages and the rules button's conditions.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { loadPageScript } = require('../load-script');

const WEB = path.join(__dirname, '../../../web');
const { judge, createGate } = require(path.join(WEB, 'season/halloween-launch.js'));
const Hunt = require(path.join(WEB, 'season/halloween-hunt.js'));

const DAY = 24 * 3600 * 1000;
const doc = (over = {}) => ({ eventId: 'halloween-2026', active: true, serverNowMs: 1e12, startsAtMs: 1e12 - DAY, endsAtMs: 1e12 + DAY, ...over });

// A clock and timers the test moves by hand.
function fakeTime() {
  let t = 1000;
  let next = 1;
  const timers = new Map();
  return {
    now: () => t,
    setTimeout: (fn, ms) => { const id = next++; timers.set(id, { at: t + ms, fn }); return id; },
    clearTimeout: (id) => { timers.delete(id); },
    pendingAt: () => [...timers.values()].map((x) => x.at - t).sort((a, b) => a - b),
    advance(ms) {
      const end = t + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, x]) => x.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        t = due[1].at;
        due[1].fn();
      }
      t = end;
    },
  };
}

// A gate whose state requests take `took` ms of the fake clock and answer `answer()`.
function gateWith(answer, took = 0) {
  const time = fakeTime();
  const verdicts = [];
  let requests = 0;
  const gate = createGate({
    now: time.now, setTimeout: time.setTimeout, clearTimeout: time.clearTimeout,
    announce: (active) => verdicts.push(active),
    fetchState: () => { requests += 1; time.advance(took); const a = answer(); return a instanceof Error ? Promise.reject(a) : Promise.resolve(a); },
  });
  const settle = () => new Promise((r) => setImmediate(r));
  return { gate, time, verdicts, settle, requests: () => requests };
}

test('a state answer that is not this event\'s, or has a text `active`, closes the gate', () => {
  const cases = [
    ['another event', doc({ eventId: 'halloween-2025' }), null],
    ['text active', doc({ active: 'true' }), null],
    ['a time as text', doc({ endsAtMs: String(1e12 + DAY) }), null],
    ['a missing time', doc({ startsAtMs: undefined }), null],
    ['not an object', 'open', null],
    ['inactive', doc({ active: false }), { active: false, remainingMs: 45000, nextPollMs: 15000 }],
    ['open, a day left', doc(), { active: true, remainingMs: 45000, nextPollMs: 15000 }],
    ['open, 10 s left, 300 ms request', doc({ endsAtMs: 1e12 + 10000 }), { active: true, remainingMs: 9700, nextPollMs: 15000 }, 300],
    ['ended', doc({ endsAtMs: 1e12 }), { active: false, remainingMs: 0, nextPollMs: 15000 }],
    ['opens in 5 s', doc({ startsAtMs: 1e12 + 5000 }), { active: false, remainingMs: 45000, nextPollMs: 5000 }],
    ['opens in 100 ms', doc({ startsAtMs: 1e12 + 100 }), { active: false, remainingMs: 45000, nextPollMs: 250 }],
    ['opens in a day', doc({ startsAtMs: 1e12 + DAY }), { active: false, remainingMs: 45000, nextPollMs: 15000 }],
  ];
  for (const [name, d, want, took] of cases) assert.deepEqual(judge(d, took || 0), want, name);
});

test('the gate: the verdict holds for the time left less the request time, and lapses without a new answer', async () => {
  const { gate, time, verdicts, settle } = gateWith(() => doc({ endsAtMs: 1e12 + 10000 }), 300);
  gate.refresh();
  await settle();
  assert.deepEqual(verdicts, [true]);
  assert.equal(gate.isActive(), true);
  time.advance(9699);
  assert.equal(gate.isActive(), true);
  time.advance(1);
  assert.equal(gate.isActive(), false, 'the verdict ran out');
  assert.deepEqual(verdicts, [true, false], 'the lapse is announced');
});

test('the gate: an open event is re-asked every 15 s; failures close it until the next good answer', async () => {
  let answer = doc();
  const g = gateWith(() => answer);
  g.gate.refresh();
  await g.settle();
  assert.deepEqual(g.time.pendingAt(), [15000, 45000], 'next poll and expiry');
  g.gate.refresh();  // a focus while the first poll waits: asks now, one poll stays pending
  await g.settle();
  assert.equal(g.requests(), 2);
  assert.deepEqual(g.time.pendingAt(), [15000, 45000]);
  answer = new Error('Event unavailable');
  g.time.advance(15000);
  await g.settle();
  assert.equal(g.gate.isActive(), false);
  assert.deepEqual(g.time.pendingAt(), [15000], 'no expiry timer left, next try in 15 s');
  answer = doc();
  g.time.advance(15000);
  await g.settle();
  assert.equal(g.gate.isActive(), true);
  assert.deepEqual(g.verdicts, [true, true, false, true], 'every verdict is announced');
});

test('the gate: an opening ahead is asked again when it comes, no sooner than 250 ms', async () => {
  for (const [ahead, wait] of [[5000, 5000], [100, 250], [40000, 15000]]) {
    const g = gateWith(() => doc({ startsAtMs: 1e12 + ahead }));
    g.gate.refresh();
    await g.settle();
    assert.equal(g.gate.isActive(), false);
    assert.deepEqual(g.time.pendingAt(), [wait], `opening in ${ahead} ms`);
  }
});

test('the gate asks once at a time', async () => {
  let release;
  const time = fakeTime();
  let requests = 0;
  const gate = createGate({ now: time.now, setTimeout: time.setTimeout, clearTimeout: time.clearTimeout, announce: () => {},
    fetchState: () => { requests += 1; return new Promise((r) => { release = r; }); } });
  gate.refresh();
  gate.refresh();
  assert.equal(requests, 1);
  release(doc());
  await new Promise((r) => setImmediate(r));
  gate.refresh();
  assert.equal(requests, 2);
});

test('the pumpkin\'s timer, title and label follow the status', () => {
  const base = { destroyed: false, live: true, gateActive: true, busy: false, serviceNowMs: 1e12 };
  const st = (over = {}) => ({ active: true, serverNowMs: 1e12, retryAt: null, ...over });
  const cases = [
    ['available', {}, { visible: true, disabled: false, title: 'Found a Halloween song?', label: 'Collect the current Halloween song', timerText: '', timerHidden: true }],
    ['cooldown 125 s', { status: st({ retryAt: 1e12 + 124200 }) },
      { visible: true, disabled: true, title: 'Halloween hunt cooldown', label: 'Halloween hunt available in 125 seconds', timerText: '2:05', timerHidden: false }],
    ['cooldown 9 s', { status: st({ retryAt: 1e12 + 9000 }) },
      { visible: true, disabled: true, title: 'Halloween hunt cooldown', label: 'Halloween hunt available in 9 seconds', timerText: '0:09', timerHidden: false }],
    ['cooldown over', { status: st({ retryAt: 1e12 - 1 }) },
      { visible: true, disabled: false, title: 'Found a Halloween song?', label: 'Collect the current Halloween song', timerText: '', timerHidden: true }],
    ['preview with cooldown', { status: st({ active: false, preview: true, retryAt: 1e12 + 65000 }) },
      { visible: false, disabled: true, title: 'Found a Halloween song?', label: 'Collect the current Halloween song', timerText: '', timerHidden: true }],
    ['preview shown', { status: st({ active: false, preview: true, buttonVisible: true, retryAt: 1e12 + 65000 }) },
      { visible: true, disabled: true, title: 'Private preview: try the countdown. No song or prize is awarded.', label: 'Halloween hunt available in 65 seconds', timerText: 'Preview · 1:05', timerHidden: false }],
    ['preview ready', { status: st({ active: false, preview: true, buttonVisible: true }) },
      { visible: true, disabled: false, title: 'Private preview: try the countdown. No song or prize is awarded.', label: 'Collect the current Halloween song', timerText: 'Preview', timerHidden: false }],
    ['inactive but shown', { status: st({ active: false, buttonVisible: true }) },
      { visible: true, disabled: true, title: 'The Halloween hunt is not active.', label: 'The Halloween hunt is not active.', timerText: '', timerHidden: true }],
    ['claim running', { busy: true },
      { visible: true, disabled: true, title: 'Checking your find', label: 'Collect the current Halloween song', timerText: '', timerHidden: true }],
    ['service hides it', { status: st({ buttonVisible: false }) }, { visible: false }],
    ['not live', { live: false }, { visible: false }],
    ['gate closed', { gateActive: false }, { visible: false }],
    ['no status', { status: null }, { visible: false }],
    ['destroyed', { destroyed: true }, { visible: false }],
  ];
  for (const [name, over, want] of cases) {
    const view = Hunt.huntView({ ...base, status: st(), ...over });
    const got = Object.fromEntries(Object.keys(want).map((k) => [k, view[k]]));
    assert.deepEqual(got, want, name);
    if (!view.visible) assert.equal(view.disabled, true, `${name}: hidden means disabled`);
  }
});

test('claim answers map to their messages; an unknown or malformed answer is a failed attempt', () => {
  const a = (over) => ({ active: true, serverNowMs: 1e12, retryAt: 1e12 + 120000, ...over });
  const cases = [
    [{ status: 'collected', firstFinder: true }, 'Halloween song collected! Your first-finder reward has been recorded.'],
    [{ status: 'collected', firstFinder: false }, 'Halloween song collected!'],
    [{ status: 'pending', creatorDelaySeconds: 30 }, 'Other listeners have a head start during your song\'s first 30 seconds. Your claim will be considered automatically.'],
    [{ status: 'pending', creatorDelaySeconds: null }, 'Your find is being checked. Check your account for the result.'],
    [{ status: 'cooldown' }, 'Your hunt cooldown is still running.'],
    [{ status: 'already-collected' }, 'You have already collected this song.'],
    [{ status: 'no-halloween-playing' }, 'That was not a Halloween recording. Try again after the cooldown.'],
    [{ status: 'link-required' }, 'Link Twitch and Discord to your account to join the Halloween hunt.'],
    [{ status: 'airing-full' }, 'All ten spots for this airing are taken. Try again when the Halloween version next plays.'],
    [{ status: 'rules-required' }, 'Open My Account on the website and confirm your age and hunt eligibility before collecting.'],
    [{ status: 'event-inactive' }, 'The Halloween hunt is not active.'],
    [{ status: 'staff-ineligible' }, 'This account is not eligible for the hunt.'],
    [{ status: 'expired' }, 'That attempt expired before it could be confirmed. Press the pumpkin again to make a new attempt.'],
    [{ status: 'preview', preview: true }, 'Private preview: the two-minute timer is running. No song or prize was awarded.'],
    [{ status: 'preview', preview: false }, null],
    [{ status: 'won' }, null],
    [{ status: 'toString' }, null],
    [{ status: 'collected', active: 'yes' }, null],
    [{ status: 'collected', retryAt: 'soon' }, null],
  ];
  for (const [over, want] of cases) assert.equal(Hunt.claimMessage(a(over)), want, JSON.stringify(over));
  assert.equal(Hunt.claimMessage(null), null);
  assert.equal(Hunt.TEXT.failure, 'Could not check your find. Try again; the same attempt will be checked safely.');
});

test('the rules button shows during the event for seasonal listeners, in live radio or on a playing Halloween track', () => {
  const { ctx } = loadPageScript('season/halloween-glue.js', { window: { addEventListener() {} } });
  const on = { gateActive: true, includesSeasonal: true, mode: 'segment', playing: true, file: 'halloween/Spooky/A - B.mp3' };
  const cases = [
    ['Halloween track playing', {}, true],
    ['folder in capitals', { file: 'HALLOWEEN/x.mp3' }, true],
    ['paused', { playing: false }, false],
    ['another folder', { file: 'Neon Drift/halloween/x.mp3' }, false],
    ['a folder that only starts with the word', { file: 'halloweenish/x.mp3' }, false],
    ['no track', { file: null }, false],
    ['live radio', { mode: 'live', file: null, playing: false }, true],
    ['gate closed', { gateActive: false, mode: 'live' }, false],
    ['seasonal tracks excluded', { includesSeasonal: false, mode: 'live' }, false],
  ];
  for (const [name, over, want] of cases) assert.equal(ctx.huntRulesShown({ ...on, ...over }), want, name);
});
