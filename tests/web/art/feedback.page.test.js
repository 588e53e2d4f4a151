'use strict';
// The report and feedback dialogs in headless Chromium, with the service's feedback endpoint
// routed (answers scripted, held back or refused).
const test = require('node:test');
const assert = require('node:assert/strict');
const { launch, openCard, makeStatic, waitFor, uuid, CATALOG } = require('./card-harness');

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { if (browser) await browser.close(); });

const toast = (page, text, what) => waitFor(page, (t) => document.getElementById('toast')?.textContent === t, text, what || `toast "${text}"`);
const sendState = (page, id) => page.evaluate((i) => {
  const b = document.getElementById(i);
  return { label: b.textContent, disabled: b.disabled };
}, id);
const isOpen = (page, id) => page.evaluate((i) => document.getElementById(i).classList.contains('open'), id);
const postsSoFar = async (svc, n, what) => {
  const deadline = Date.now() + 15000;
  while (svc.posts.length < n && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
  assert.equal(svc.posts.length, n, what);
};

test('general feedback: Send says what is missing, a sent report closes with thanks, reopening starts afresh', async (t) => {
  const svc = makeStatic();
  const page = await openCard(browser.context, svc);
  t.after(() => page.close());
  await page.click('#btn-feedback');
  assert.equal(await isOpen(page, 'feedback-modal'), true);
  assert.deepEqual(await page.$$eval('.fb-cat', (bs) => bs.map((b) => [b.dataset.cat, b.querySelector('.fb-cat-label').textContent, !!b.querySelector('svg')])),
    [['broken', "Something's broken", true], ['looks', 'Something looks wrong', true], ['idea', 'I have an idea', true], ['feedback', 'General feedback', true]]);
  assert.deepEqual(await sendState(page, 'fb-send'), { label: 'Pick a category', disabled: true });
  await page.fill('#fb-text', 'It froze');
  assert.deepEqual(await sendState(page, 'fb-send'), { label: 'Pick a category', disabled: true });
  await page.click('.fb-cat[data-cat="broken"]');
  assert.deepEqual(await page.$$eval('.fb-cat.on', (bs) => bs.map((b) => b.dataset.cat)), ['broken']);
  assert.deepEqual(await sendState(page, 'fb-send'), { label: 'Send Feedback', disabled: false });
  await page.fill('#fb-text', ' a ');
  assert.deepEqual(await sendState(page, 'fb-send'), { label: 'Add a description', disabled: true });
  assert.equal(await page.textContent('#fb-count'), '3/500');
  await page.fill('#fb-text', 'x'.repeat(600));
  assert.equal(await page.inputValue('#fb-text').then((v) => v.length), 500, 'the text area takes no more than 500');

  await page.fill('#fb-text', 'The queue jumped back');
  await page.click('.fb-cat[data-cat="idea"]');
  svc.hold('/auth/rararod/feedback');
  await page.click('#fb-send');
  await postsSoFar(svc, 1, 'one post');
  assert.deepEqual(await sendState(page, 'fb-send'), { label: 'Sending...', disabled: true });
  await page.type('#fb-text', '!');  // typing while sending leaves the button alone
  assert.deepEqual(await sendState(page, 'fb-send'), { label: 'Sending...', disabled: true });
  await svc.release('/auth/rararod/feedback');
  await toast(page, 'Thanks! Your feedback was sent');
  assert.equal(await isOpen(page, 'feedback-modal'), false);
  assert.deepEqual(svc.posts[0], {
    token: 'token', type: 'feedback', category: 'idea', message: '[I have an idea] The queue jumped back', file: null,
    context: { appVersion: null, segment: null, track: null, playing: false },
  });

  await page.click('#btn-feedback');
  assert.deepEqual(await sendState(page, 'fb-send'), { label: 'Pick a category', disabled: true });
  assert.equal(await page.inputValue('#fb-text'), '');
  assert.deepEqual(await page.$$eval('.fb-cat.on', (bs) => bs.length), 0);
});

test('failures keep the dialog and its text: the service\'s error, no error text, no answer', async (t) => {
  let answer = [400, { ok: false, error: 'Unknown category' }];
  const svc = makeStatic({ feedback: () => answer });
  const page = await openCard(browser.context, svc);
  t.after(() => page.close());
  await page.click('#btn-feedback');
  await page.click('.fb-cat[data-cat="looks"]');
  await page.fill('#fb-text', 'Text overlaps');
  const cases = [
    [[400, { ok: false, error: 'Unknown category' }], 'Unknown category'],
    [[500, {}], 'Could not send feedback'],
    [[200, { ok: false }], 'Could not send feedback'],
    [[0], 'Could not reach the server'],
  ];
  for (const [reply, text] of cases) {
    answer = reply;
    await page.evaluate(() => { document.getElementById('toast') && (document.getElementById('toast').textContent = ''); });
    await page.click('#fb-send');
    await toast(page, text);
    assert.equal(await isOpen(page, 'feedback-modal'), true, text);
    assert.equal(await page.inputValue('#fb-text'), 'Text overlaps');
    assert.deepEqual(await sendState(page, 'fb-send'), { label: 'Send Feedback', disabled: false }, text);
  }
  // Reports share the failure texts with their own fallback.
  answer = [500, {}];
  await page.evaluate((track) => openReportModal(track), CATALOG.segments[0].tracks[0]);
  await page.fill('#report-text', 'Clipping');
  await page.click('#report-send');
  await toast(page, 'Could not send report');
  assert.equal(await isOpen(page, 'report-modal'), true);
  assert.deepEqual(await sendState(page, 'report-send'), { label: 'Send Report', disabled: false });
});

test('reports: checks before sending, the live subline and message, a late answer leaves a newer opening alone', async (t) => {
  const svc = makeStatic();
  const page = await openCard(browser.context, svc);
  t.after(() => page.close());
  const [a, b] = CATALOG.segments[0].tracks;

  await page.evaluate((track) => openReportModal(track), { title: 'On Air', artist: 'DJ <b>Kay</b>', isLive: true });
  assert.equal(await page.textContent('#report-sub'), 'On Air - DJ <b>Kay</b> · Live Radio');
  await waitFor(page, () => document.activeElement && document.activeElement.id === 'report-text', null, 'focus on the text');
  await page.fill('#report-text', ' x ');
  await page.click('#report-send');
  await toast(page, 'Please add a short description');
  await page.evaluate(() => { window.__token = AUTH.getToken; AUTH.getToken = () => null; });
  await page.fill('#report-text', 'dropouts');
  await page.click('#report-send');
  await toast(page, 'Sign in to send a report');
  assert.equal(svc.posts.length, 0, 'nothing sent');
  await page.evaluate(() => { AUTH.getToken = window.__token; });
  await page.click('#report-send');
  await toast(page, 'Thanks! Your report was sent');
  assert.equal(await isOpen(page, 'report-modal'), false);
  assert.deepEqual([svc.posts[0].type, svc.posts[0].category, svc.posts[0].message, svc.posts[0].file],
    ['bug', 'track', '[Track] On Air - DJ <b>Kay</b> [Live Radio]: dropouts', null]);

  // A report on track A is on its way; the listener closes, reopens for track B and sends too.
  svc.hold('/auth/rararod/feedback');
  await page.evaluate((track) => openReportModal(track), a);
  await page.fill('#report-text', 'about A');
  await page.click('#report-send');
  await postsSoFar(svc, 2, 'the report on A');
  await page.click('#report-cancel');
  await page.evaluate((track) => openReportModal(track), b);
  assert.deepEqual(await sendState(page, 'report-send'), { label: 'Send Report', disabled: false });
  await page.fill('#report-text', 'about B, still typing');
  await svc.release('/auth/rararod/feedback');
  await toast(page, 'Thanks! Your report was sent');
  assert.equal(await isOpen(page, 'report-modal'), true, 'B stays open');
  assert.equal(await page.inputValue('#report-text'), 'about B, still typing');
  assert.equal(await page.textContent('#report-sub'), 'Song 2 - Artist 2');
  svc.hold('/auth/rararod/feedback');
  await page.click('#report-send');
  await postsSoFar(svc, 3, 'the report on B');
  assert.deepEqual(await sendState(page, 'report-send'), { label: 'Sending...', disabled: true });
  await svc.release('/auth/rararod/feedback');
  await waitFor(page, () => !document.getElementById('report-modal').classList.contains('open'), null, 'B closed by its answer');
  assert.deepEqual(svc.posts.slice(1).map((p) => [p.message, p.file]), [
    ['[Track] Song 1 - Artist 1 [Vuzaroz]: about A', a.file],
    ['[Track] Song 2 - Artist 2 [Vuzaroz]: about B, still typing', b.file],
  ]);
});

test('a catalogue change that hides the reported track closes its dialog; a live report stays', async (t) => {
  const svc = makeStatic();
  const page = await openCard(browser.context, svc);
  t.after(() => page.close());
  const [a] = CATALOG.segments[0].tracks;
  await page.evaluate((track) => openReportModal(track), a);
  page.__service.catalog = { ...CATALOG, segments: [{ ...CATALOG.segments[0], tracks: CATALOG.segments[0].tracks.slice(1) }] };
  await page.evaluate(() => refreshVisibility(false));
  assert.equal(await isOpen(page, 'report-modal'), false);

  await page.evaluate(() => openReportModal({ title: 'On Air', artist: '', isLive: true }));
  page.__service.catalog = CATALOG;
  await page.evaluate(() => refreshVisibility(false));
  assert.equal(await isOpen(page, 'report-modal'), true);
  assert.equal(await page.textContent('#report-sub'), 'On Air · Live Radio');
});

test('a description over 500 characters cannot be sent, and a service code is said in the page\'s words', async (t) => {
  let answer = [413, { error: 'body_too_large' }];
  const svc = makeStatic({ feedback: () => answer });
  const page = await openCard(browser.context, svc);
  t.after(() => page.close());
  const setText = (id, text) => page.evaluate(([i, v]) => {
    const el = document.getElementById(i);
    el.value = v;  // a script (or a paste past the field's limit) can put in more than typing
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, [id, text]);
  // Both dialogs: past the limit Send is held; at the limit it is offered again.
  await page.click('#btn-feedback');
  await page.click('.fb-cat[data-cat="idea"]');
  await page.evaluate((track) => openReportModal(track), CATALOG.segments[0].tracks[0]);
  const table = [
    // dialog, text field, counter, Send, its state past the limit, its state at the limit
    ['feedback-modal', 'fb-text', 'fb-count', 'fb-send', { label: 'Too long to send', disabled: true }, { label: 'Send Feedback', disabled: false }],
    ['report-modal', 'report-text', 'report-count', 'report-send', { label: 'Send Report', disabled: true }, { label: 'Send Report', disabled: false }],
  ];
  for (const [dialog, field, counter, send, over, atLimit] of table) {
    await page.evaluate((d) => {
      for (const id of ['feedback-modal', 'report-modal']) document.getElementById(id).classList.toggle('open', id === d);
    }, dialog);
    await setText(field, 'x'.repeat(102400));
    assert.equal(await page.textContent('#' + counter), '102400/500', dialog);
    assert.deepEqual(await sendState(page, send), over, dialog);
    await page.evaluate((id) => (id === 'fb-send' ? submitFeedback() : submitReport()), send);
    assert.equal(svc.posts.length, 0, `${dialog}: nothing sent past the limit`);
    await setText(field, 'y'.repeat(500));
    assert.deepEqual(await sendState(page, send), atLimit, dialog);
  }
  // The service's bare codes never reach the listener; its sentences do.
  const cases = [
    [[413, { error: 'body_too_large' }], 'Please keep it to 500 characters or fewer'],
    [[500, { error: 'internal' }], 'Could not send report'],
    [[401, { ok: false, error: 'invalid_token' }], 'Could not send report'],
    [[400, { ok: false, error: 'Invalid track' }], 'Invalid track'],
  ];
  for (const [reply, text] of cases) {
    answer = reply;
    await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
    await page.click('#report-send');
    await toast(page, text);
  }
});
