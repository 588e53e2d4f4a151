'use strict';
// The filter runtime against a fake engine: how the running queue and playback follow a change
// of filters, of account and of Custom Segment, step by step.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createRuntime, track, jwt } = require('./runtime-context.js');

// Segment "mix": alternating genres; segment "other": one more house track.
function catalogue() {
  const mix = ['a1', 'b1', 'a2', 'b2', 'a3', 'b3'].map((u) => track(u, u[0] === 'a' ? 'House' : 'Jazz', u === 'b2' ? { mood: 'Dark' } : {}));
  return [
    { id: 'mix', name: 'Mix', tracks: mix },
    { id: 'other', name: 'Other', tracks: [track('c1', 'House')] },
  ];
}

// The engine calls of these kinds, with the track or position for starts and seeks.
const kinds = (calls, wanted) => calls.filter((c) => wanted.includes(c[0]))
  .map((c) => (c[0] === 'audio_play' || c[0] === 'seek' ? c[0] + ' ' + c[1] : c[0]));
const plain = (v) => JSON.parse(JSON.stringify(v));

test('excluding the playing track\'s genre fades out and goes on with the next allowed track of the old order', async () => {
  const r = createRuntime({ segments: catalogue() });
  r.playing('mix', ['b1', 'a1', 'b2', 'a2', 'b3', 'a3'], 1, '_manualQueueEnd = 5;');
  await r.run('filterApp.saveGlobal(["house"])');
  assert.deepEqual(r.state().queue, ['b1', 'b2', 'b3'], 'kept in the old order, not reshuffled');
  assert.equal(r.state().current, 'b2');
  assert.equal(r.state().queueIndex, 1);
  assert.equal(r.state().end, 2, 'the hand-queued run ends at its last kept entry');
  assert.deepEqual(kinds(r.calls, ['invalidatePreload', 'fadeOut', 'stop', 'audio_play', 'fadeIn']),
    ['invalidatePreload', 'fadeOut', 'stop', 'audio_play b2', 'fadeIn']);
  assert.equal(r.state().isPlaying, true);
});

test('excluding only upcoming tracks keeps the current one playing and preloads the new next', async () => {
  const r = createRuntime({ segments: catalogue() });
  r.playing('mix', ['a1', 'b1', 'b2', 'a2'], 0);
  await r.run('filterApp.saveAdvanced({ mood: ["Dark"] }); filterApp.saveSession({ genreId: ["jazz"] })');
  assert.deepEqual(r.state().queue, ['a1', 'a2']);
  assert.equal(r.state().current, 'a1');
  assert.deepEqual(r.names('audio_play'), []);
  assert.deepEqual(r.names('stop'), []);
  assert.deepEqual(r.names('preload').pop(), ['preload', 'a2']);
  const btn = r.elements.get('btn-segment-filters');
  assert.equal(btn.title, 'Filter this segment (1 exclusions)');
  assert.equal(btn.classList.contains('has-filters'), true);
  assert.equal(btn.classList.contains('hidden'), false);
});

test('excluding everything stops playback and clears the now-playing everywhere; a host pauses the party', async () => {
  const r = createRuntime({ segments: catalogue() });
  r.ctx.partyHost = true;
  r.playing('mix', ['a1', 'b1'], 0);
  await r.run('filterApp.saveGlobal(["house", "jazz"])');
  const s = r.state();
  assert.deepEqual([s.queue, s.queueIndex, s.current, s.isPlaying, s.isPaused], [[], -1, null, false, false]);
  assert.equal(r.elements.get('np-title').textContent, 'No songs match these filters');
  assert.equal(r.elements.get('np-artist').textContent, 'Edit your filters to continue');
  assert.deepEqual(plain(r.names('overlay')), [['overlay', 'clear_now_playing']]);
  assert.deepEqual(plain(r.names('event')), [['event', 'smtc-track-update', { title: '', artist: '', genre: '', duration: 0 }]]);
  assert.deepEqual(plain(r.names('statsEnd')), [['statsEnd', 'stop', 'filters_changed']]);
  assert.equal(r.names('partyPause').length, 1);
  assert.deepEqual(r.names('audio_play'), []);
});

test('a catalogue update re-filters only when the queue holds a track that may no longer play', async () => {
  const r = createRuntime({ segments: catalogue() });
  await r.run('filterApp.saveGlobal(["jazz"])');
  r.playing('mix', ['a1', 'a2', 'a3'], 0);
  const ticket = r.run('_playSelection');
  const update = async (segments) => {
    r.ctx.catalog = { segments };
    r.ctx.dispatchEvent(new r.ctx.Event('rararod-catalog-updated'));
    await new Promise((resolve) => setTimeout(resolve, 20));
  };
  await update(catalogue());
  assert.equal(r.run('_playSelection'), ticket, 'nothing to re-filter: no selection taken');
  assert.deepEqual(kinds(r.calls, ['invalidatePreload', 'stop', 'fadeOut']), []);
  assert.equal(r.run('currentSegment === catalog.segments[0]'), true, 'the fresh segment object is current');

  // The service re-tags a2 as Jazz: it leaves the queue, a1 plays on.
  const retagged = catalogue();
  retagged[0].tracks.find((t) => t.uuid === 'a2').genre = 'Jazz';
  await update(retagged);
  assert.deepEqual(r.state().queue, ['a1', 'a3']);
  assert.equal(r.state().current, 'a1');
  assert.deepEqual(kinds(r.calls, ['stop', 'audio_play']), []);
});

test('a change during a crossfade stops both sounds and restarts the current track at its position', async () => {
  const r = createRuntime({ segments: catalogue() });
  // The pointer already holds the incoming b1 while a1 is still heard.
  r.playing('mix', ['a1', 'b1', 'a2'], 0, 'queueIndex = 1; _pendingTitleTrack = queue[1]; engine.isCrossfading = true; engine._pos = 182.5;');
  await r.run('filterApp.saveGlobal(["jazz"])');
  assert.deepEqual(r.state().queue, ['a1', 'a2']);
  assert.equal(r.state().current, 'a1');
  assert.deepEqual(kinds(r.calls, ['stop', 'audio_play', 'seek', 'fadeIn']), ['stop', 'audio_play a1', 'seek 182.5', 'fadeIn']);
  assert.equal(r.run('_pendingTitleTrack'), null);

  // The heard track itself excluded: the incoming one plays from its start.
  const r2 = createRuntime({ segments: catalogue() });
  r2.playing('mix', ['a1', 'b1', 'a2'], 0, 'queueIndex = 1; _pendingTitleTrack = queue[1]; engine.isCrossfading = true; engine._pos = 182.5;');
  await r2.run('filterApp.saveGlobal(["house"])');
  assert.deepEqual(kinds(r2.calls, ['stop', 'audio_play', 'seek']), ['stop', 'audio_play b1']);
});

test('a change while paused leaves the player paused on the chosen track', async () => {
  const r = createRuntime({ segments: catalogue() });
  r.playing('mix', ['a1', 'b1', 'a2'], 0, 'isPlaying = false; isPaused = true;');
  await r.run('filterApp.saveGlobal(["house"])');
  const s = r.state();
  assert.deepEqual([s.current, s.isPlaying, s.isPaused], ['b1', false, true]);
  assert.deepEqual(kinds(r.calls, ['audio_play', 'pause', 'fadeIn']), ['audio_play b1', 'pause']);
  assert.deepEqual(r.names('playState').pop(), ['playState', false]);
});

test('two quick changes: only the newer one acts', async () => {
  // Alone, the first would go on with b1; the newer one also excludes b1's mood, so b2 plays.
  const r = createRuntime({ segments: catalogue() });
  r.playing('mix', ['a1', 'b1', 'b2', 'a2'], 0);
  await r.run('Promise.all([filterApp.saveGlobal(["house"]), filterApp.saveAdvanced({ mood: ["Chill"] })])');
  assert.deepEqual(r.names('audio_play'), [['audio_play', 'b2']]);
  assert.equal(r.state().current, 'b2');

  // The newer one leaves nothing: no track starts at all.
  const r2 = createRuntime({ segments: catalogue() });
  r2.playing('mix', ['a1', 'b1', 'a2', 'b2'], 0);
  await r2.run('Promise.all([filterApp.saveGlobal(["house"]), filterApp.saveSession({ genreId: ["jazz"] })])');
  assert.deepEqual(r2.names('audio_play'), []);
  assert.equal(r2.names('statsEnd').length, 1);
  assert.equal(r2.elements.get('np-title').textContent, 'No songs match these filters');

  // Relaxing the filters afterwards stands the player, paused, on a track of the segment.
  await r2.run('filterApp.saveSession({})');
  const s = r2.state();
  assert.deepEqual([s.isPlaying, s.isPaused, s.queue.length], [false, true, 3]);
  assert.ok(['b1', 'b2', 'b3'].includes(s.current));
});

test('a track queued from a user playlist survives a global exclusion; the same track queued from a segment goes', async () => {
  const r = createRuntime({ segments: catalogue(), storage: { vlq_playlist_names: JSON.stringify(['Mine']) } });
  r.playing('mix', ['b1', 'a2'], 0);
  r.run(`queuePlaylist('Mine', [musicLibrary.canonical({ uuid: 'a1' })], {});
         insertManualRun([musicLibrary.canonical({ uuid: 'a1' })]);`);
  assert.deepEqual(r.state().queue, ['b1', 'a1', 'a1', 'a2']);
  await r.run('filterApp.saveGlobal(["house"])');
  assert.deepEqual(r.state().queue, ['b1', 'a1'], 'the playlist occurrence stays, the segment one goes');
  assert.equal(r.run('filterReason(queue[1])'), '');
  assert.equal(r.run('filterReason(musicLibrary.canonical({ uuid: "a1" }))'), 'Excluded by Global Genre Filter');
  assert.equal(r.run('filterReason(musicLibrary.canonical({ uuid: "a1" }), playlistSegmentFor("Mine", []))'), '');
  assert.equal(r.run('filterReason(musicLibrary.canonical({ uuid: "a1" }), playlistSegmentFor("Mine", [], { curated: true }))'),
    'Excluded by Global Genre Filter', 'curated lists are not exempt');
});

test('another account signing in stops playback and brings that account\'s filters and segments', async () => {
  const other = 'google:7';
  const r = createRuntime({
    segments: catalogue(),
    storage: {
      ['vlq_filters_v2:' + other]: JSON.stringify({ version: 2, genres: ['jazz'], advanced: {} }),
      ['vlq_custom_segments_v1:' + other]: JSON.stringify({ version: 1, segments: [{ id: 'x', name: 'Theirs', color: 'pink', includeFilters: {} }] }),
    },
  });
  r.run('filterApp.saveGlobal(["house"])');
  r.playing('mix', ['b1', 'b2'], 0);
  r.run('personalFilters.setSession({ mood: ["Dark"] })');
  r.auth.token = jwt({ provider: 'google', providerId: 7 });
  r.ctx.dispatchEvent(new r.ctx.Event('rararod-auth-change'));
  await new Promise((resolve) => setTimeout(resolve, 20));
  const s = r.state();
  assert.deepEqual([s.segment, s.current, s.queue, s.isPlaying], [null, null, [], false]);
  assert.equal(r.names('stop').length, 1);
  assert.deepEqual(r.run('JSON.stringify(filterApp.getGlobal())'), '["jazz"]');
  assert.deepEqual(JSON.parse(r.run('JSON.stringify(filterApp.getPresets().map((p) => p.name))')), ['Theirs']);
  assert.equal(r.run('filterApp.account()'), 'google:7');

  // Without token claims the stored user record names the account, else "signed-out".
  r.auth.token = null;
  r.auth.user = { provider: 'discord', providerId: '9' };
  assert.equal(r.run('filterAccount()'), 'discord:9');
  r.auth.user = null;
  assert.equal(r.run('filterAccount()'), 'signed-out');
});

test('Custom Segments: a refused start keeps the earlier session exclusions; a start plays its matches', async () => {
  const r = createRuntime({ segments: catalogue() });
  r.playing('mix', ['a1', 'b1'], 0);
  r.run('personalFilters.setSession({ genreId: ["jazz"] })');
  const none = await r.run('filterApp.saveCustom(null, "Nothing", { mood: ["Epic"] }, false, filterAccount(), "cyan")');
  assert.equal(none.name, 'Nothing');
  assert.deepEqual(r.names('toast').pop(), ['toast', 'Custom Segment saved.']);
  assert.equal(await r.run(`filterPlaySaved(${JSON.stringify(none.id)})`), false);
  assert.deepEqual(JSON.parse(r.run('JSON.stringify(personalFilters.session().genreId)')), ['jazz'], 'restored');

  await r.run('filterApp.saveGlobal(["jazz"])');
  const house = await r.run('filterApp.saveCustom(null, "", { genreId: ["House"] }, true, filterAccount())');
  assert.equal(house.name, 'Custom Segment');
  const s = r.state();
  assert.equal(s.segment, 'custom-' + house.id);
  assert.deepEqual(s.queue.slice().sort(), ['a1', 'a2', 'a3', 'c1']);
  assert.equal(r.run('currentSegment.isCustom && currentSegment.presetId === ' + JSON.stringify(house.id)), true);
  assert.equal(r.elements.get('btn-edit-custom').classList.contains('hidden'), false);
  assert.equal(r.run('filterApp.hasFilters()'), true);

  await assert.rejects(r.run('filterApp.saveCustom(null, "x", {}, false, "someone:else")'),
    { message: 'Your account changed. Reopen the Custom Segment builder.' });
  r.run(`filterApp.deleteCustom(${JSON.stringify(house.id)})`);
  assert.deepEqual(r.names('toast').pop(), ['toast', 'Segment deleted. Current playback continues.']);
  assert.equal(r.elements.get('btn-edit-custom').classList.contains('hidden'), true);
  assert.equal(await r.run(`filterPlaySaved(${JSON.stringify(house.id)})`), false);
  assert.deepEqual(r.names('toast').pop(), ['toast', 'This saved segment no longer exists.']);
});

test('filterApp lists the catalogue\'s genres and languages, and the matches of a form', () => {
  const segs = catalogue();
  segs[1].tracks.push(track('d1', 'Ambient', { vocals: 'Instrumental', language: 'Finnish' }), track('e1', 'jazz ', { language: 'pt-br' }));
  const r = createRuntime({ segments: segs });
  const plain = (code) => JSON.parse(r.run(`JSON.stringify(${code})`));
  assert.deepEqual(plain('filterApp.genres()'), [['ambient', 'Ambient'], ['house', 'House'], ['jazz', 'jazz']]);
  assert.deepEqual(plain('filterApp.languages()'), [['english', 'English'], ['pt-br', 'Pt-Br']]);
  assert.equal(r.run('filterApp.sourceText()'), 'Song tags update with your library.');
  assert.deepEqual(plain('filterApp.customMatches({ mood: ["dark"] }).map((t) => t.uuid)'), ['b2']);
  r.run('filterApp.saveGlobal(["jazz", "polka"])');
  assert.deepEqual(plain('filterApp.customMatches({ mood: ["Dark"] }).map((t) => t.uuid)'), [], 'global exclusions apply');
  assert.deepEqual(plain('filterApp.getGlobal()'), ['jazz', 'polka'], 'a genre no song carries today stays saved');
  r.run('currentSegment = catalog.segments[0]');
  assert.deepEqual(plain('filterApp.sessionMatches({ mood: ["Dark"] }).map((t) => t.uuid)'), ['a1', 'a2', 'a3']);
  assert.deepEqual(plain('filterApp.sessionMatches({ mood: ["Chill"] }).map((t) => t.uuid)'), []);
});

test('leaving shared playback as a listener stops, leaves the segment and restores the personal filters', async () => {
  const r = createRuntime({ segments: catalogue() });
  await r.run('filterApp.saveGlobal(["house"])');
  const mine = await r.run('filterApp.saveCustom(null, "Mine", {}, false)');
  r.playing('mix', ['a1', 'b1'], 0);
  r.ctx.partyListener = true;
  r.ctx.dispatchEvent(new r.ctx.Event('rararod-party-mode'));
  assert.equal(r.run('filterReason(queue[0])'), '', 'a listener follows the host: no personal filters');
  assert.equal(r.elements.get('btn-segment-filters').classList.contains('hidden'), true);
  const ticket = r.run('_playSelection');
  await r.run('filterApp.saveGlobal(["house", "jazz"])');
  assert.equal(r.run('_playSelection'), ticket, 'a change while listening leaves the shared playback alone');
  assert.deepEqual(r.state().queue, ['a1', 'b1']);
  await r.run('filterApp.saveGlobal(["house"])');
  assert.equal(await r.run(`filterPlaySaved(${JSON.stringify(mine.id)})`), false);
  assert.deepEqual(r.names('toast').pop(), ['toast', 'Leave shared playback to play your Custom Segment.']);

  r.ctx.partyListener = false;
  r.ctx.dispatchEvent(new r.ctx.Event('rararod-party-mode'));
  await new Promise((resolve) => setTimeout(resolve, 20));
  const s = r.state();
  assert.deepEqual([s.segment, s.current, s.isPlaying], [null, null, false]);
  assert.deepEqual(r.names('showView').pop(), ['showView', 'browse']);
  assert.deepEqual(r.names('toast').pop(), ['toast', 'Personal filters restored. Choose a segment to continue.']);
  assert.equal(r.run('filterReason(musicLibrary.canonical({ uuid: "a1" }))'), 'Excluded by Global Genre Filter');
});

test('a song listed in two segments (one file, an id in each) is one Custom Segment match, queued once', async () => {
  const segs = catalogue();
  // b2 also sits in the other segment under its own id, as the service lists a shared song.
  const copy = Object.assign({}, segs[0].tracks.find((t) => t.uuid === 'b2'), { uuid: 'b2-copy' });
  segs[1].tracks.push(copy);
  const r = createRuntime({ segments: segs });
  const plain = (code) => JSON.parse(r.run(`JSON.stringify(${code})`));
  assert.deepEqual(plain('filterApp.customMatches({ mood: ["dark"] }).map((t) => t.uuid)'), ['b2']);
  assert.deepEqual(plain('filterApp.customMatches({ genreId: ["jazz"] }).map((t) => t.uuid)'), ['b1', 'b2', 'b3']);
  // Trashed in its first place, the song still matches once through its other listing.
  r.ctx.localStorage.setItem('vlq_trash', JSON.stringify([{ uuid: 'b2', file: 'x' }]));
  assert.deepEqual(plain('filterApp.customMatches({ mood: ["dark"] }).map((t) => t.uuid)'), ['b2-copy']);
  r.ctx.localStorage.setItem('vlq_trash', '[]');
  const saved = await r.run('filterApp.saveCustom(null, "Jazz", { genreId: ["jazz"] }, true, filterAccount())');
  assert.equal(r.state().segment, 'custom-' + saved.id);
  assert.deepEqual(r.state().queue.slice().sort(), ['b1', 'b2', 'b3']);
});
