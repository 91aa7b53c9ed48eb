import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { GeometryTransitions, geometryReleaseOf } from '../../.test-build/pet/geometryTransition.mjs';
import { CompositionChecker, compositionCheck, installCompositionChecks } from '../../.test-build/pet/compositionChecks.mjs';
import { PetClicks, onPetSingleClick } from '../../.test-build/pet/clicks.mjs';
import { DragGesture } from '../../.test-build/pet/drag.mjs';
import { MoveInPresentation } from '../../.test-build/pet/moveIn.mjs';
import { PlaybackPower, diagnosePlaybackFailure } from '../../.test-build/pet/playbackPower.mjs';
import { RendererReports } from '../../.test-build/pet/rendererReports.mjs';
import { VideoHandoffTracker, verifyVideoHandoff } from '../../.test-build/pet/videoHandoff.mjs';
import { fakeNative, deferred } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

// Answers that record when each command was asked, on the test's clock.
function timedNative(timers, answers) {
  const times = {};
  const wrapped = {};
  for (const [cmd, answer] of Object.entries(answers)) {
    wrapped[cmd] = (args) => {
      (times[cmd] ??= []).push(timers.now() - timers.start);
      return typeof answer === 'function' ? answer(args, times[cmd].length) : answer;
    };
  }
  const fake = fakeNative({ answers: wrapped });
  return { fake, native: nativeFrom(fake.host), times };
}

function clock() {
  const timers = manualTimers();
  timers.start = timers.now();
  return timers;
}

const unpainted = { supported: true, captureSucceeded: true, stageHasVisiblePixels: false };
const painted = { supported: true, captureSucceeded: true, stageHasVisiblePixels: true };

test('a geometry release polls the stage every 32 ms, finishes the transition, then polls the lease every 50 ms', async () => {
  const timers = clock();
  const { fake, native, times } = timedNative(timers, {
    get_pet_stage_surface_evidence: (_args, n) => (n < 4 ? unpainted : painted),
    finish_pet_geometry_transition: null,
    is_pet_snapshot_lease_active: (_args, n) => n < 3,
  });
  const info = [];
  const transitions = new GeometryTransitions({ native, timers, log: () => undefined, info: (m) => info.push(m) });
  await transitions.listen();
  const done = transitions.released({ generation: 12, traceId: 'geo-12' });
  await timers.advance(1000);
  assert.equal(await done, 'finished');
  assert.deepEqual(times.get_pet_stage_surface_evidence, [0, 32, 64, 96]);
  assert.deepEqual(times.finish_pet_geometry_transition, [96]);
  assert.deepEqual(times.is_pet_snapshot_lease_active, [96, 146, 196]);
  const finish = fake.invokes.find((call) => call.cmd === 'finish_pet_geometry_transition');
  assert.deepEqual(finish.args, { snapshotGeneration: 12, traceId: 'geo-12' });
  assert.deepEqual(fake.invokes.at(-1).args, { owner: 'geometry', generation: 12 });
  assert.match(info[0], /geometry transition 12 finished/);

  // The same through the native event.
  fake.fire('pet-window://geometry-snapshot-release', { generation: 13, traceId: 'geo-13' });
  await timers.advance(1000);
  assert.deepEqual(fake.invokes.filter((c) => c.cmd === 'finish_pet_geometry_transition').at(-1).args, {
    snapshotGeneration: 13,
    traceId: 'geo-13',
  });
});

test('a stage that never paints is finished after 2 s, and a lease still held gives up after 3 s', async () => {
  const timers = clock();
  const { native, times } = timedNative(timers, {
    // A read that never answers costs its 250 ms, then the poll goes on.
    get_pet_stage_surface_evidence: (_args, n) => (n === 1 ? deferred().promise : unpainted),
    finish_pet_geometry_transition: null,
    is_pet_snapshot_lease_active: true,
  });
  const logged = [];
  const transitions = new GeometryTransitions({ native, timers, log: (m) => logged.push(m), info: () => undefined });
  const done = transitions.released({ generation: 3, traceId: 't' });
  await timers.advance(6000);
  assert.equal(await done, 'lease-held');
  const reads = times.get_pet_stage_surface_evidence;
  assert.equal(reads[1], 282, 'the hung read timed out after 250 ms, then the next poll came 32 ms later');
  assert.ok(reads.at(-1) < 2000);
  assert.ok(times.finish_pet_geometry_transition[0] >= 2000 && times.finish_pet_geometry_transition[0] < 2100);
  const leaseSpan = times.is_pet_snapshot_lease_active.at(-1) - times.is_pet_snapshot_lease_active[0];
  assert.ok(leaseSpan <= 3000 && leaseSpan >= 2950, `lease polled for ${leaseSpan} ms`);
  assert.match(logged[0], /did not show geometry 3 in time/);
  assert.match(logged[1], /lease 3 still held/);
});

test('malformed geometry releases are ignored', async (t) => {
  const cases = [
    ['generation 0', { generation: 0, traceId: 't' }],
    ['fractional generation', { generation: 1.5, traceId: 't' }],
    ['generation as text', { generation: '4', traceId: 't' }],
    ['negative generation', { generation: -2, traceId: 't' }],
    ['missing trace id', { generation: 4 }],
    ['empty trace id', { generation: 4, traceId: ' ' }],
    ['trace id not text', { generation: 4, traceId: 9 }],
    ['null payload', null],
  ];
  for (const [name, payload] of cases) {
    await t.test(name, async () => {
      const timers = clock();
      const fake = fakeNative();
      const transitions = new GeometryTransitions({ native: nativeFrom(fake.host), timers, log: () => undefined });
      assert.equal(geometryReleaseOf(payload), null);
      assert.equal(await transitions.released(payload), null);
      await timers.advance(5000);
      assert.deepEqual(fake.invokes, []);
    });
  }
});

test('composition checks: 750 ms per try, five tries a second apart, once per pet and menu state, six per page', async () => {
  const timers = clock();
  const { native, times } = timedNative(timers, { get_windows_pet_composition: () => deferred().promise });
  const logged = [];
  const checker = new CompositionChecker({ native, timers, log: (m) => logged.push(m) });
  const first = checker.check('pet-1', true);
  await timers.advance(20_000);
  assert.equal(await first, null);
  assert.deepEqual(times.get_windows_pet_composition, [0, 1750, 3500, 5250, 7000]);
  assert.match(logged[0], /skill menu open unavailable: pet window composition timed out/);

  const answering = timedNative(timers, { get_windows_pet_composition: { supported: false } });
  const page = new CompositionChecker({ native: answering.native, timers, log: () => undefined });
  assert.deepEqual(await page.check('pet-1', true), { supported: false });
  assert.equal(await page.check('pet-1', true), null, 'the same state is read once');
  for (const [pet, open] of [['pet-1', false], ['pet-2', true], ['pet-2', false], ['pet-3', true], ['pet-3', false]]) {
    assert.notEqual(await page.check(pet, open), null);
  }
  assert.equal(await page.check('pet-4', true), null, 'six reads per page at most');
  assert.equal(answering.times.get_windows_pet_composition.length, 6);

  // The exported entry point uses the page's installed checker.
  assert.equal(await compositionCheck('pet-9', true).then((r) => r === null || typeof r === 'object'), true);
  installCompositionChecks({ native: answering.native, timers, log: () => undefined });
  assert.deepEqual(await compositionCheck('pet-9', true), { supported: false });
});

test('clicks: single clicks reach subscribers, a double-click asks the main page for Ask, a drag release is no click', async () => {
  const timers = clock();
  const fake = fakeNative({ answers: { get_double_click_interval_ms: 300 } });
  const clicks = new PetClicks({ native: nativeFrom(fake.host), timers, log: () => undefined });
  let singles = 0;
  const unsubscribe = onPetSingleClick(() => singles++);
  const failing = onPetSingleClick(() => {
    throw new Error('listener broke');
  });

  await clicks.click();
  await timers.advance(300);
  assert.equal(singles, 1);

  await clicks.click();
  await timers.advance(100);
  await clicks.click();
  await timers.advance(1000);
  assert.equal(singles, 1);
  assert.deepEqual(fake.emitted, [{ target: 'main', event: 'ask://shortcut-requested', payload: { method: 'Click pet' } }]);

  clicks.pressed();
  clicks.dragReleased();
  await clicks.click();
  await timers.advance(1000);
  assert.equal(singles, 1, 'the click ending a drag is ignored');
  clicks.pressed();
  await clicks.click();
  await timers.advance(1000);
  assert.equal(singles, 2, 'the next press clicks again');

  await clicks.click();
  clicks.setSuspended(true);
  await timers.advance(1000);
  await clicks.click();
  await timers.advance(1000);
  assert.equal(singles, 2, 'sleep drops a waiting click and takes no new ones');
  clicks.setSuspended(false);
  unsubscribe();
  failing();
  await clicks.click();
  await timers.advance(1000);
  assert.equal(singles, 2, 'unsubscribed');
});

test('a press released while its drag was being admitted gives the admission back', async () => {
  const admission = deferred();
  const fake = fakeNative({ answers: { begin_pet_window_drag: () => admission.promise } });
  const gesture = new DragGesture(nativeFrom(fake.host));
  gesture.down({ button: 0, screenX: 0, screenY: 0 });
  const moving = gesture.move({ button: 0, screenX: 20, screenY: 0 });
  assert.equal(gesture.up(), true, 'the release ends a drag, not a click');
  admission.resolve(11);
  await moving;
  assert.deepEqual(fake.invokes.at(-1), { cmd: 'cancel_pet_window_drag', args: { admissionId: 11 } });
  gesture.down({ button: 0, screenX: 0, screenY: 0 });
  assert.equal(gesture.up(), false, 'a press without movement is a click');
});

test('move-in: targets are shown, a matching retry reads the target again, others are ignored', async () => {
  let stored = { petId: 'pet-2', requestId: 4 };
  const fake = fakeNative({ answers: { get_pet_move_in_target: () => stored } });
  const shown = [];
  const moveIn = new MoveInPresentation({ native: nativeFrom(fake.host), present: (t) => shown.push(t), log: () => undefined });
  await moveIn.listenForRetries();
  moveIn.shown({ petId: 'pet-2', requestId: 4 });
  moveIn.shown({ petId: 'pet-2', requestId: 4 });
  assert.deepEqual(shown, [{ petId: 'pet-2', requestId: 4 }]);

  for (const other of [{ petId: 'pet-2', requestId: 3 }, { petId: 'pet-1', requestId: 4 }, { petId: 'pet-2' }, 'pet-2']) {
    await moveIn.retryRequested(other);
  }
  assert.equal(fake.invokes.length, 0, 'only the shown move-in is retried');

  fake.fire('pet-display://retry-request', { petId: 'pet-2', requestId: 4 });
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(fake.invokes.map((c) => c.cmd), ['get_pet_move_in_target']);
  assert.equal(shown.length, 2, 'a retry shows the move-in again');
  stored = null;
  await moveIn.retryRequested({ petId: 'pet-2', requestId: 4 });
  assert.equal(shown.at(-1), null, 'the move-in ended meanwhile');
  assert.equal(moveIn.current, null);
});

test('playback power events suspend and resume once each; mismatched signals are ignored', async (t) => {
  const cases = [
    ['sleep suspends', [{ displayActive: false, signal: 'sleep' }], ['suspend']],
    ['ignored dark wake suspends', [{ displayActive: false, signal: 'dark-wake-ignored' }], ['suspend']],
    ['wake resumes after sleep', [{ displayActive: false, signal: 'sleep' }, { displayActive: true, signal: 'wake' }], ['suspend', 'resume']],
    ['repeated sleep suspends once', [{ displayActive: false, signal: 'sleep' }, { displayActive: false, signal: 'dark-wake-ignored' }], ['suspend']],
    ['wake while awake does nothing', [{ displayActive: true, signal: 'wake' }], []],
    ['wake with the display off is ignored', [{ displayActive: false, signal: 'sleep' }, { displayActive: false, signal: 'wake' }], ['suspend']],
    ['sleep with the display on is ignored', [{ displayActive: true, signal: 'sleep' }], []],
    ['unknown signal is ignored', [{ displayActive: false, signal: 'nap' }], []],
    ['missing flag is ignored', [{ signal: 'sleep' }], []],
  ];
  for (const [name, events, expected] of cases) {
    await t.test(name, async () => {
      const seen = [];
      const power = new PlaybackPower({ onSuspend: () => seen.push('suspend'), onResume: () => seen.push('resume'), log: () => undefined });
      const fake = fakeNative();
      await power.listen(nativeFrom(fake.host));
      for (const event of events) fake.fire('pet://playback-power-event', event);
      assert.deepEqual(seen, expected);
    });
  }
});

test('a video that does not start is logged with the playback policy, or its absence after 2 s', async () => {
  const timers = clock();
  const logged = [];
  const answering = fakeNative({ answers: { get_native_playback_policy_diagnostic: { autoplay: 'allowed' } } });
  await diagnosePlaybackFailure(nativeFrom(answering.host), 'video idle', timers, (m) => logged.push(m));
  assert.equal(logged[0], '[pet] video idle did not start playing; playback policy {"autoplay":"allowed"}');
  const hung = fakeNative({ answers: { get_native_playback_policy_diagnostic: () => deferred().promise } });
  const waiting = diagnosePlaybackFailure(nativeFrom(hung.host), 'video idle', timers, (m) => logged.push(m));
  await timers.advance(2000);
  assert.equal(await waiting, null);
  assert.equal(logged[1], '[pet] video idle did not start playing; playback policy unavailable');
});

test('renderer reports go one after another, each with 2 s to answer, and only "applied" counts', async () => {
  const timers = clock();
  const answers = [deferred(), deferred(), deferred()];
  let n = 0;
  const fake = fakeNative({ answers: { set_pet_renderer_ready: () => answers[n++].promise } });
  const logged = [];
  const reports = new RendererReports(nativeFrom(fake.host), { timers, log: (m) => logged.push(m) });
  const base = { petId: 'p', assetStateId: '0123abcd', generation: 5, preservePresentedFrame: false };
  const target = reports.send({ ...base, ready: false, stage: 'target' });
  const decoded = reports.send({ ...base, ready: false, stage: 'decoded' });
  const presented = reports.send({ ...base, ready: true, stage: 'presented' });
  await timers.advance(0);
  assert.equal(fake.invokes.length, 1, 'the second report waits for the first');
  answers[0].resolve('applied');
  assert.equal(await target, true);
  await timers.advance(2000);
  assert.equal(await decoded, false);
  assert.match(logged[0], /decoded report of generation 5 failed: pet renderer readiness report timed out/);
  await timers.advance(0);
  answers[2].resolve('stale_generation');
  assert.equal(await presented, false);
  assert.match(logged[1], /pet renderer readiness rejected: stale_generation/);
  assert.equal(fake.invokes.length, 3);

  assert.equal(reports.currentAttempt.recoveryCompleted, false);
  reports.recoveryCompleted();
  assert.deepEqual(reports.currentAttempt, { petId: 'p', assetStateId: '0123abcd', generation: 5, recoveryCompleted: true });
});

test('a video hand-over is verified by polling its evidence every 32 ms for 2 s at most', async () => {
  const timers = clock();
  const { native, times, fake } = timedNative(timers, {
    get_pet_video_handoff_surface_evidence: (_args, n) => ({ generationActive: n < 3 }),
  });
  const verifying = verifyVideoHandoff(native, 8, timers, () => undefined);
  await timers.advance(500);
  assert.equal(await verifying, true);
  assert.deepEqual(times.get_pet_video_handoff_surface_evidence, [0, 32, 64]);
  assert.deepEqual(fake.invokes[0].args, { generation: 8 });

  const stuck = timedNative(timers, { get_pet_video_handoff_surface_evidence: { generationActive: true } });
  const logged = [];
  const failing = verifyVideoHandoff(stuck.native, 9, timers, (m) => logged.push(m));
  await timers.advance(3000);
  assert.equal(await failing, false);
  assert.ok(stuck.times.get_pet_video_handoff_surface_evidence.length <= 63);
  assert.match(logged[0], /video hand-over 9 not verified/);
});

test('a skill-menu switch waits until no hand-over is being verified', async () => {
  const tracker = new VideoHandoffTracker();
  assert.equal(tracker.running(), false);
  await tracker.idle();
  const first = deferred();
  const second = deferred();
  tracker.track(first.promise);
  tracker.track(second.promise);
  let idle = false;
  void tracker.idle().then(() => (idle = true));
  first.resolve(true);
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(idle, false, 'one hand-over is still being verified');
  assert.equal(tracker.running(), true);
  second.resolve(false);
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(idle, true);
  assert.equal(tracker.running(), false);
});

test('the pet page wiring: drag, clicks, entrance, sleep, geometry, recovery and video hand-over reach their handlers', async () => {
  const { wirePetBoundary } = await import('../../.test-build/pet/boundaryWiring.mjs');
  const { FakeDocument } = await import('../../test_support/fakeDom.mjs');
  const timers = clock();
  const fake = fakeNative({
    answers: {
      begin_pet_window_drag: 21,
      get_double_click_interval_ms: 250,
      get_pet_stage_surface_evidence: { supported: false },
      is_pet_snapshot_lease_active: false,
      get_pet_video_handoff_surface_evidence: { generationActive: false },
      set_pet_renderer_ready: 'applied',
    },
  });
  const native = nativeFrom(fake.host);
  const stage = new FakeDocument().createElement('div');
  stage.className = 'pet-stage';
  const presenter = { reports: new RendererReports(native, { timers, log: () => undefined }) };
  const logged = [];
  const wiring = await wirePetBoundary({ native, stage, presenter, timers, log: (m) => logged.push(m) });
  const paused = [];
  wiring.attachVideo({ setSuspended: (value) => paused.push(value) });

  // A drag, then its release: the click that follows is no click.
  stage.dispatch('pointerdown', { button: 0, screenX: 0, screenY: 0 });
  stage.dispatch('pointermove', { button: 0, screenX: 30, screenY: 0 });
  await timers.advance(0);
  stage.dispatch('pointerup');
  stage.dispatch('click');
  await timers.advance(1000);
  let singles = 0;
  const stop = onPetSingleClick(() => singles++);
  stage.dispatch('pointerdown', { button: 0, screenX: 0, screenY: 0 });
  stage.dispatch('pointerup');
  stage.dispatch('click');
  await timers.advance(0);
  stage.dispatch('click');
  await timers.advance(1000);
  stop();
  assert.equal(singles, 0);
  assert.deepEqual(fake.emitted.filter((e) => e.event === 'ask://shortcut-requested'), [
    { target: 'main', event: 'ask://shortcut-requested', payload: { method: 'Click pet' } },
  ]);

  wiring.moveIn.shown({ petId: 'p', requestId: 2 });
  assert.equal(stage.className, 'pet-stage pet-moving-in');
  await timers.advance(900);
  assert.equal(stage.className, 'pet-stage', 'the entrance plays once');
  wiring.moveIn.shown({ petId: 'p', requestId: 3 });
  wiring.moveIn.shown(null);
  assert.equal(stage.className, 'pet-stage', 'null ends the entrance');

  fake.fire('pet://playback-power-event', { displayActive: false, signal: 'sleep' });
  fake.fire('pet://playback-power-event', { displayActive: true, signal: 'wake' });
  assert.deepEqual(paused, [true, false]);

  fake.fire('pet-window://geometry-snapshot-release', { generation: 4, traceId: 'g4' });
  await timers.advance(100);
  assert.ok(fake.invokes.some((c) => c.cmd === 'finish_pet_geometry_transition' && c.args.snapshotGeneration === 4));

  await presenter.reports.send({ petId: 'p', assetStateId: '0123abcd', generation: 9, ready: false, stage: 'target', preservePresentedFrame: false });
  fake.fire('pet-display://recovery-completed', null);
  assert.equal(presenter.reports.currentAttempt.recoveryCompleted, true);

  wiring.videoEvents.swapped(6);
  await timers.advance(100);
  assert.deepEqual(fake.invokes.filter((c) => c.cmd === 'get_pet_video_handoff_surface_evidence').map((c) => c.args), [{ generation: 6 }]);
  assert.deepEqual(logged, []);

  // A cached keyed video that would not play goes to the main page to be fetched again;
  // the user's own video has no copy to fetch.
  wiring.videoEvents.failed({ petId: 'p', path: '/d/keyed-videos/01-idle.webm', slot: '01-idle' });
  wiring.videoEvents.failed({ petId: 'p', path: '/home/me/own.webm', slot: null });
  await timers.advance(0);
  assert.deepEqual(fake.emitted.filter((e) => e.event === 'pet-assets://video-broken'), [
    { target: 'main', event: 'pet-assets://video-broken', payload: { petId: 'p', slot: '01-idle' } },
  ]);
  wiring.close();
});

test('the pet page wiring goes on without the events it cannot follow', async () => {
  const { wirePetBoundary } = await import('../../.test-build/pet/boundaryWiring.mjs');
  const { FakeDocument } = await import('../../test_support/fakeDom.mjs');
  const fake = fakeNative({ failListen: true });
  const native = nativeFrom(fake.host);
  const logged = [];
  const wiring = await wirePetBoundary({
    native,
    stage: new FakeDocument().createElement('div'),
    presenter: { reports: new RendererReports(native) },
    timers: clock(),
    log: (m) => logged.push(m),
  });
  assert.equal(logged.length, 4);
  assert.ok(logged.every((m) => m.startsWith('[pet-window] failed to follow')));
  wiring.close();
});

test('the pet video tells each swap and failure, and pauses while suspended', async () => {
  const { mountPetVideo } = await import('../../.test-build/pet/video.mjs');
  const { SettingsFeed } = await import('../../.test-build/common/settings.mjs');
  const { FakeDocument } = await import('../../test_support/fakeDom.mjs');
  const { fakeAccountFeed, fakePetStage } = await import('../../test_support/fakeMedia.mjs');
  const account = fakeAccountFeed();
  const doc = new FakeDocument();
  const swaps = [];
  const failures = [];
  const media = { open: async (url) => `blob:${url.length}`, close: () => undefined };
  const video = mountPetVideo({
    document: doc,
    stage: fakePetStage(doc),
    settings: new SettingsFeed(),
    media,
    account: account.feed,
    events: { swapped: (generation) => swaps.push(generation), failed: (source) => failures.push(source.slot) },
  });
  const keyed = (slot) => ({ activePetId: 'p1', userPetOverrides: { p1: { generatedVideoPaths: [`/d/keyed-videos/${slot}.webm`] } } });
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  const played = [];
  const element = () => {
    const found = [...doc.root.walk()].filter((node) => node.tagName === 'VIDEO').at(-1);
    if (found && !found.pause) {
      found.pause = () => played.push('pause');
      found.play = () => played.push('play');
    }
    return found;
  };
  account.show(keyed('01-idle'));
  await settle();
  element();
  account.show(keyed('02-walk'));
  await settle();
  assert.equal(swaps.length, 2);
  assert.ok(swaps[1] > swaps[0] && swaps[0] > 0, 'each swap has its own positive generation');

  element();
  video.setSuspended(true);
  video.setSuspended(true);
  video.setSuspended(false);
  assert.deepEqual(played, ['pause', 'play']);
  await video.failed();
  assert.deepEqual(failures, ['02-walk']);
  video.unmount();
});
