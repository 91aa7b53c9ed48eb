import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { SurfaceProbeRunner, collectSurfaces, probeKey } from '../../.test-build/pet/surfaceProbe.mjs';
import { readMoveInTarget, readPlaybackPowerEvent, readGeometrySnapshotRelease } from '../../.test-build/pet/windowEvents.mjs';
import { waitForStagePaint, waitForLeaseRelease } from '../../.test-build/pet/surfaceEvidence.mjs';
import { ClickClassifier, readPlaybackPolicyDiagnostic } from '../../.test-build/pet/pointerInput.mjs';
import { startPetWindowBoundary } from '../../.test-build/pet/petWindowBoundary.mjs';
import { fakeNative, deferred } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

function probe(overrides = {}) {
  return {
    pet_id: 'pet-1',
    asset_state_id: '0123abcd',
    generation: 4,
    observed_at_ms: 1,
    viewport: [408, 632],
    dpr: 1,
    surfaces: [{ kind: 'pet', rect: [116, 340, 408, 632], ancestor_coverage: 1 }],
    ...overrides,
  };
}

function probeCalls(fake) {
  return fake.invokes.filter(({ cmd }) => cmd === 'probe_pet_surface_geometry');
}

test('a probe run waits 300 ms, retries each second on false and stops after five attempts', async () => {
  const timers = manualTimers();
  const fake = fakeNative({ answers: { probe_pet_surface_geometry: false } });
  const runner = new SurfaceProbeRunner(nativeFrom(fake.host), () => probe(), timers);
  runner.start();
  await timers.advance(299);
  assert.equal(probeCalls(fake).length, 0);
  await timers.advance(1);
  assert.equal(probeCalls(fake).length, 1);
  assert.deepEqual(probeCalls(fake)[0].args, { probe: probe() });
  await timers.advance(10_000);
  assert.equal(probeCalls(fake).length, 5, 'at most five attempts per run');
});

test('an accepted probe ends the run and is never sent again; twelve distinct probes per page', async () => {
  const timers = manualTimers();
  const fake = fakeNative({ answers: { probe_pet_surface_geometry: true } });
  let generation = 1;
  const runner = new SurfaceProbeRunner(nativeFrom(fake.host), () => probe({ generation }), timers);
  runner.start();
  await timers.advance(5000);
  assert.equal(probeCalls(fake).length, 1);
  runner.start();
  await timers.advance(5000);
  assert.equal(probeCalls(fake).length, 1, 'the same probe is not sent twice in the page life');
  for (generation = 2; generation <= 20; generation += 1) {
    runner.start();
    await timers.advance(400);
  }
  assert.equal(probeCalls(fake).length, 12);
  assert.equal(runner.distinctProbesSent, 12);
});

test('a run ends silently on a refusal, on a changed layout and when stopped; nothing to probe retries', async () => {
  const timers = manualTimers();
  const refusing = fakeNative({ failing: ['probe_pet_surface_geometry'] });
  const logged = [];
  const refused = new SurfaceProbeRunner(nativeFrom(refusing.host), () => probe(), timers, (m) => logged.push(m));
  refused.start();
  await timers.advance(10_000);
  assert.equal(probeCalls(refusing).length, 1);
  assert.match(logged[0], /surface probe refused/);

  const fake = fakeNative({ answers: { probe_pet_surface_geometry: false } });
  let x = 116;
  const moving = new SurfaceProbeRunner(nativeFrom(fake.host), () => probe({ surfaces: [{ kind: 'pet', rect: [x, 340, 408, 632], ancestor_coverage: 1 }] }), timers);
  moving.start();
  await timers.advance(300);
  x = 120;
  await timers.advance(10_000);
  assert.equal(probeCalls(fake).length, 1, 'a later probe with another key ends the run');

  let ready = false;
  const waiting = fakeNative({ answers: { probe_pet_surface_geometry: true } });
  const runner = new SurfaceProbeRunner(nativeFrom(waiting.host), () => (ready ? probe() : null), timers);
  runner.start();
  await timers.advance(2300);
  ready = true;
  await timers.advance(1000);
  assert.equal(probeCalls(waiting).length, 1, 'the renderer became ready within the run');
  runner.start();
  runner.stop();
  await timers.advance(10_000);
  assert.equal(timers.pendingCount(), 0);
});

test('probe keys round rectangles to whole pixels', () => {
  const a = probe({ surfaces: [{ kind: 'pet', rect: [116.2, 340, 408, 632], ancestor_coverage: 1 }] });
  const b = probe({ surfaces: [{ kind: 'pet', rect: [115.8, 340, 408, 632], ancestor_coverage: 0.5 }] });
  assert.equal(probeKey(a), probeKey(b));
  assert.notEqual(probeKey(a), probeKey(probe({ generation: 5 })));
});

test('surfaces are collected stage first, hidden and empty ones left out, clipped by their ancestors', () => {
  const box = (left, top, right, bottom, parentElement = null) => ({
    parentElement,
    getBoundingClientRect: () => ({ left, top, right, bottom, width: right - left, height: bottom - top }),
  });
  const clipper = box(0, 0, 100, 100);
  const bubble = box(50, 50, 150, 150, clipper);
  const hiddenParent = box(0, 0, 10, 10);
  const styles = new Map([
    [clipper, { display: 'block', visibility: 'visible', opacity: '1', overflow: 'hidden' }],
    [hiddenParent, { display: 'none', visibility: 'visible', opacity: '1', overflow: 'visible' }],
  ]);
  const source = {
    elementsOf: (kind) =>
      ({
        pet: [box(10, 10, 60, 60)],
        skill_bubble: [bubble, box(5, 5, 5, 9)],
        wellness_bubble: [box(1, 1, 2, 2, hiddenParent)],
      })[kind] ?? [],
    style: (element) => styles.get(element) ?? { display: 'block', visibility: 'visible', opacity: '1', overflow: 'visible' },
  };
  assert.deepEqual(collectSurfaces(source), [
    { kind: 'pet', rect: [10, 10, 60, 60], ancestor_coverage: 1 },
    { kind: 'skill_bubble', rect: [50, 50, 150, 150], ancestor_coverage: 0.25 },
  ]);
});

test('native pet window payloads are taken only in their exact shape', () => {
  assert.deepEqual(readMoveInTarget({ petId: 'a', requestId: 5 }), { petId: 'a', requestId: 5 });
  assert.equal(readMoveInTarget(null), null);
  for (const bad of [{ petId: ' ', requestId: 5 }, { petId: 'a', requestId: 0 }, { petId: 'a' }, 'a']) {
    assert.equal(readMoveInTarget(bad), undefined);
  }
  assert.deepEqual(readPlaybackPowerEvent({ displayActive: true, signal: 'wake' }), { displayActive: true, signal: 'wake' });
  assert.equal(readPlaybackPowerEvent({ displayActive: false, signal: 'wake' }), null);
  assert.equal(readPlaybackPowerEvent({ displayActive: true, signal: 'sleep' }), null);
  assert.equal(readPlaybackPowerEvent({ displayActive: false, signal: 'nap' }), null);
  assert.deepEqual(readGeometrySnapshotRelease({ generation: 3, traceId: 't' }), { generation: 3, traceId: 't' });
  for (const bad of [{ generation: 0, traceId: 't' }, { generation: 1.5, traceId: 't' }, { generation: 3 }]) {
    assert.equal(readGeometrySnapshotRelease(bad), null);
  }
});

test('the boundary follows the move-in target, pauses probes while asleep and probes again after a recovery', async () => {
  const timers = manualTimers();
  const fake = fakeNative({
    answers: { get_pet_move_in_target: { petId: 'pet-2', requestId: 9 }, probe_pet_surface_geometry: false },
  });
  const moveIns = [];
  const source = {
    elementsOf: (kind) =>
      kind === 'pet'
        ? [{ parentElement: null, getBoundingClientRect: () => ({ left: 0, top: 0, right: 10, bottom: 10, width: 10, height: 10 }) }]
        : [],
    style: () => ({ display: 'block', visibility: 'visible', opacity: '1', overflow: 'visible' }),
  };
  const boundary = await startPetWindowBoundary({
    native: nativeFrom(fake.host),
    identity: () => ({ petId: 'pet-1', assetStateId: '0123abcd', generation: 2 }),
    source,
    viewport: () => ({ width: 408, height: 632, dpr: 1 }),
    timers,
    onMoveIn: (target) => moveIns.push(target),
    log: () => undefined,
  });
  const order = fake.calls.filter((c) => c.includes('move-in') || c.includes('get_pet_move_in_target'));
  assert.deepEqual(order, ['listen pet-window://move-in-presentation', 'invoke get_pet_move_in_target']);
  assert.deepEqual(moveIns, [{ petId: 'pet-2', requestId: 9 }]);
  fake.fire('pet-window://move-in-presentation', null);
  fake.fire('pet-window://move-in-presentation', { petId: '', requestId: 1 });
  assert.deepEqual(moveIns.at(-1), null);
  assert.equal(moveIns.length, 2);

  await timers.advance(300);
  assert.equal(probeCalls(fake).length, 1);
  assert.equal(probeCalls(fake)[0].args.probe.observed_at_ms, timers.now());
  fake.fire('pet://playback-power-event', { displayActive: false, signal: 'sleep' });
  await timers.advance(10_000);
  assert.equal(probeCalls(fake).length, 1, 'no probes while the system sleeps');
  fake.fire('pet://playback-power-event', { displayActive: true, signal: 'wake' });
  await timers.advance(300);
  assert.equal(probeCalls(fake).length, 2);
  boundary.setVisible(false);
  fake.fire('pet-display://recovery-completed', null);
  await timers.advance(10_000);
  assert.equal(probeCalls(fake).length, 2, 'a hidden page does not probe');
  boundary.setVisible(true);
  await timers.advance(300);
  assert.equal(probeCalls(fake).length, 3);
  boundary.close();
});

test('surface waits go on at once where the desktop cannot sample, and give up in time', async () => {
  const timers = manualTimers();
  const unsupported = fakeNative({ answers: { get_pet_stage_surface_evidence: { supported: false } } });
  assert.equal(await waitForStagePaint(nativeFrom(unsupported.host), timers), true);

  const never = fakeNative({ answers: { get_pet_stage_surface_evidence: () => deferred().promise } });
  const waiting = waitForStagePaint(nativeFrom(never.host), timers);
  await timers.advance(2500);
  assert.equal(await waiting, false);
  assert.ok(never.invokes.length >= 2 && never.invokes.length <= 8, `polled ${never.invokes.length} times`);

  let polls = 0;
  const lease = fakeNative({ answers: { is_pet_snapshot_lease_active: () => ++polls < 3 } });
  const released = waitForLeaseRelease(nativeFrom(lease.host), timers, 'geometry', 7, 3000);
  await timers.advance(200);
  assert.equal(await released, true);
  assert.deepEqual(lease.invokes[0].args, { owner: 'geometry', generation: 7 });
  const held = fakeNative({ answers: { is_pet_snapshot_lease_active: true } });
  const stuck = waitForLeaseRelease(nativeFrom(held.host), timers, 'skill-menu', 1, 1000);
  await timers.advance(1100);
  assert.equal(await stuck, false);
});

test('a single click waits the double-click interval; a second click within it is a double-click', async () => {
  const timers = manualTimers();
  const fake = fakeNative({ answers: { get_double_click_interval_ms: 400 } });
  const seen = [];
  const clicks = new ClickClassifier(nativeFrom(fake.host), timers, () => seen.push('single'), () => seen.push('double'));
  await clicks.click();
  await timers.advance(399);
  assert.deepEqual(seen, []);
  await timers.advance(1);
  assert.deepEqual(seen, ['single']);
  await clicks.click();
  await timers.advance(100);
  await clicks.click();
  await timers.advance(1000);
  assert.deepEqual(seen, ['single', 'double']);

  const slow = fakeNative({ answers: { get_native_playback_policy_diagnostic: () => deferred().promise } });
  const reading = readPlaybackPolicyDiagnostic(nativeFrom(slow.host), timers);
  await timers.advance(2000);
  assert.equal(await reading, null);
});
