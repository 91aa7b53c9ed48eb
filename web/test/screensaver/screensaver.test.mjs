import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { runPresentationCommand, readOverlayState } from '../../.test-build/screensaver/presentationCommands.mjs';
import { OverlayController } from '../../.test-build/screensaver/overlayController.mjs';
import { startWellnessBreak, returnAfterWellness, wellnessPhase, nextCursorGeneration, readReturnDue } from '../../.test-build/pet/presentations.mjs';
import { fakeNative, deferred } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

function state(overrides = {}) {
  return {
    description: 'Take three deep breaths.',
    eventId: 'stretch',
    isShowing: true,
    durationSeconds: 30,
    endsAtMs: 1,
    mode: 'wellness',
    petId: 'pet-1',
    title: 'A little pause?',
    generation: 4,
    videoPaths: ['/v/a.mp4'],
    screensaverPresentationStarted: false,
    screensaverPresented: false,
    screensaverPetRetired: false,
    wellnessPresentationReleased: false,
    wellnessPresentationStarted: false,
    wellnessPresented: false,
    ...overrides,
  };
}

const reconcileCases = [
  ['present_screensaver', { mode: 'preview', screensaverPresented: true }, 'already_started'],
  ['present_screensaver', { mode: 'preview' }, null],
  ['hide_screensaver', { mode: 'preview', isShowing: false }, 'already_hidden'],
  ['hide_screensaver', { mode: 'preview', isShowing: false, screensaverPetRetired: true }, null],
  ['present_wellness', { screensaverPetRetired: true, wellnessPresentationStarted: true }, 'already_started'],
  ['present_wellness', { wellnessPresentationStarted: true }, null],
  ['acknowledge_wellness_visible_frame', { screensaverPetRetired: true, wellnessPresented: true }, 'already_acknowledged'],
  ['hide_wellness', { isShowing: false, wellnessPresented: true, screensaverPetRetired: true }, 'already_hidden'],
  ['hide_wellness', { isShowing: false }, 'already_hidden'],
  ['hide_wellness', { isShowing: false, screensaverPetRetired: true }, null],
  ['hide_wellness', { generation: 5, isShowing: true }, 'stale_generation'],
];

test('a failed command is settled from the state that already shows its effect', async () => {
  const timers = manualTimers();
  for (const [command, overrides, expected] of reconcileCases) {
    const fake = fakeNative({ failing: [command], answers: { get_screensaver_state: state(overrides) } });
    const outcome = await runPresentationCommand(nativeFrom(fake.host), timers, command, 4).catch((error) => {
      assert.match(String(error), /did not reconcile generation 4: not_reconciled/);
      return null;
    });
    assert.equal(outcome, expected, `${command} ${JSON.stringify(overrides)}`);
  }
  assert.equal(readOverlayState({ ...state(), generation: -1 }), null);
  assert.equal(readOverlayState({ ...state(), videoPaths: [1] }), null);
});

test('a command that times out asks for the state and fails when it does not reconcile', async () => {
  const timers = manualTimers();
  const held = deferred();
  let answer = state({ screensaverPetRetired: true, wellnessPresentationStarted: true });
  const fake = fakeNative({
    answers: { present_wellness: () => held.promise, get_screensaver_state: () => answer },
  });
  const native = nativeFrom(fake.host);
  const first = runPresentationCommand(native, timers, 'present_wellness', 4);
  await timers.advance(2000);
  assert.equal(await first, 'already_started');

  answer = state();
  const second = runPresentationCommand(native, timers, 'present_wellness', 4);
  await timers.advance(2000);
  await assert.rejects(second, /Native presentation command present_wellness did not reconcile generation 4/);

  const slowQuery = fakeNative({ answers: { hide_wellness: () => held.promise, get_screensaver_state: () => held.promise } });
  const third = runPresentationCommand(nativeFrom(slowQuery.host), timers, 'hide_wellness', 4);
  await timers.advance(2750);
  await assert.rejects(third, /query_timed_out/);
});

function surface() {
  const ready = { prepare: deferred(), visible: deferred(), finished: deferred() };
  const lines = [];
  return {
    ready,
    lines,
    cleared: 0,
    left: 0,
    prepare() { return ready.prepare.promise; },
    frameVisible() { return ready.visible.promise; },
    finished() { return ready.finished.promise; },
    leaving() { this.left += 1; },
    clear() { this.cleared += 1; },
    log(line) { lines.push(line); },
  };
}

function outcomes(fake) {
  return fake.invokes.filter(({ cmd }) => cmd !== 'get_screensaver_state').map(({ cmd, args }) => `${cmd} ${args?.generation}`);
}

test('a released break is presented on its first frame, acknowledged when visible and hidden when it ends', async () => {
  const timers = manualTimers();
  const fake = fakeNative({
    answers: {
      get_screensaver_state: state(),
      present_wellness: 'accepted',
      acknowledge_wellness_visible_frame: 'accepted',
      hide_wellness: 'accepted',
    },
  });
  const view = surface();
  const controller = new OverlayController(nativeFrom(fake.host), timers, view);
  await controller.start();
  assert.deepEqual(fake.listenedEvents(), ['screensaver://state']);
  await timers.advance(0);
  assert.deepEqual(outcomes(fake), [], 'not released yet');

  fake.fire('screensaver://state', state({ wellnessPresentationReleased: true }));
  fake.fire('screensaver://state', state({ wellnessPresentationReleased: true }));
  view.ready.prepare.resolve();
  await timers.advance(0);
  assert.deepEqual(outcomes(fake), ['present_wellness 4']);
  view.ready.visible.resolve();
  await timers.advance(0);
  assert.deepEqual(outcomes(fake), ['present_wellness 4', 'acknowledge_wellness_visible_frame 4']);
  view.ready.finished.resolve();
  await timers.advance(0);
  assert.deepEqual(outcomes(fake), ['present_wellness 4', 'acknowledge_wellness_visible_frame 4', 'hide_wellness 4']);
  // The break's start and end are usage records of the main page.
  assert.deepEqual(
    fake.emitted.map((e) => [e.target, e.event, e.payload.event]),
    [
      ['main', 'superpower://analytics', 'wellness_break_started'],
      ['main', 'superpower://analytics', 'wellness_break_completed'],
    ],
  );

  // The seen break leaves while the pet comes back, and is cleared once the pet is back.
  fake.fire('screensaver://state', state({ isShowing: false, wellnessPresented: true, wellnessPresentationReleased: true }));
  assert.deepEqual([view.left, view.cleared], [1, 0]);
  fake.fire('screensaver://state', state({ isShowing: false, wellnessPresentationReleased: true }));
  assert.deepEqual([view.left, view.cleared], [1, 1]);
});

test('a break replaced before its frame shows is not acknowledged', async () => {
  const timers = manualTimers();
  const fake = fakeNative({ answers: { get_screensaver_state: null, present_wellness: 'accepted' } });
  const view = surface();
  const controller = new OverlayController(nativeFrom(fake.host), timers, view);
  await controller.start();
  controller.accept(state({ wellnessPresentationReleased: true }));
  view.ready.prepare.resolve();
  await timers.advance(0);
  controller.accept(state({ generation: 5 }));
  view.ready.visible.resolve();
  await timers.advance(0);
  assert.deepEqual(outcomes(fake), ['present_wellness 4']);
  assert.ok(view.lines.some((line) => line.includes('Wellness visible-frame acknowledgement is stale')));
  controller.accept(state({ generation: 3, wellnessPresentationReleased: true }));
  assert.equal(controller.current().generation, 5, 'an older generation is ignored');
});

test('the screensaver is presented, dismissed with two attempts at most, and cleared when it closes', async () => {
  const timers = manualTimers();
  let hides = 0;
  const fake = fakeNative({
    answers: {
      get_screensaver_state: state({ mode: 'preview', eventId: null, videoPaths: [], generation: 7 }),
      present_screensaver: 'accepted',
      hide_screensaver: () => (++hides === 1 ? Promise.reject('busy') : 'accepted'),
    },
  });
  const view = surface();
  const controller = new OverlayController(nativeFrom(fake.host), timers, view);
  await controller.start();
  view.ready.prepare.resolve();
  await timers.advance(0);
  assert.deepEqual(outcomes(fake), ['present_screensaver 7']);
  assert.deepEqual(fake.emitted.map((e) => [e.target, e.payload.event]), [['main', 'screensaver_presented']]);
  const dismissed = controller.dismiss();
  await timers.advance(1000);
  await dismissed;
  assert.deepEqual(outcomes(fake), ['present_screensaver 7', 'hide_screensaver 7', 'hide_screensaver 7']);
  fake.fire('screensaver://state', state({ mode: 'preview', generation: 7, isShowing: false }));
  assert.equal(view.cleared, 1);
});

test('the pet page opens a break, releases it after the exit and withdraws a stale one', async () => {
  const fake = fakeNative({ answers: { show_wellness: 9 } });
  const native = nativeFrom(fake.host);
  const invitation = { title: 't', description: 'd', eventId: 'stretch', petId: 'p', videoPaths: ['/a.mp4'] };
  assert.equal(await startWellnessBreak(native, manualTimers(), invitation, async () => {}, () => true), 9);
  assert.equal(await startWellnessBreak(native, manualTimers(), invitation, async () => {}, () => false), null);
  assert.deepEqual(fake.invokes.map(({ cmd }) => cmd), [
    'show_wellness', 'release_wellness_presentation', 'show_wellness', 'hide_wellness',
  ]);
  const broken = nativeFrom(fakeNative({ answers: { show_wellness: 0 } }).host);
  await assert.rejects(startWellnessBreak(broken, manualTimers(), invitation, async () => {}, () => true),
    /show_wellness returned an invalid overlay generation/);
});

test('the pet page gives its withdrawal 2 seconds and then settles it from the overlay state', async () => {
  const timers = manualTimers();
  let overlay = state({ generation: 9, isShowing: false });
  const fake = fakeNative({
    answers: { show_wellness: 9, hide_wellness: () => new Promise(() => {}), get_screensaver_state: () => overlay },
  });
  const native = nativeFrom(fake.host);
  const invitation = { title: 't', description: 'd', eventId: 'stretch', petId: 'p', videoPaths: [] };
  const withdrawn = startWellnessBreak(native, timers, invitation, async () => {}, () => false);
  await timers.advance(1999);
  assert.ok(!fake.invokes.some(({ cmd }) => cmd === 'get_screensaver_state'), 'the command has its 2 seconds');
  await timers.advance(1);
  assert.equal(await withdrawn, null, 'a hidden overlay confirms the withdrawal');

  overlay = state({ generation: 9, isShowing: true, screensaverPetRetired: true });
  const unsettled = startWellnessBreak(native, timers, invitation, async () => {}, () => false);
  await timers.advance(2000);
  await assert.rejects(unsettled, /^Error: Native presentation command hide_wellness did not reconcile generation 9: not_reconciled$/);
});

test('the pet comes back below the overlay and a slow restore is settled from the state', async () => {
  const timers = manualTimers();
  const held = deferred();
  const fake = fakeNative({
    answers: { restore_pet_after_wellness: () => held.promise, get_screensaver_state: state({ isShowing: false }) },
  });
  const back = returnAfterWellness(nativeFrom(fake.host), timers, 4, async () => {});
  await timers.advance(3000);
  assert.equal(await back, true);
  assert.deepEqual(fake.invokes.map(({ cmd }) => cmd), [
    'prepare_pet_return_after_wellness', 'restore_pet_after_wellness', 'get_screensaver_state',
  ]);
});

test('the small readers of the pet page', () => {
  assert.equal(wellnessPhase(state()), 'showing');
  assert.equal(wellnessPhase(state({ wellnessPresented: true })), 'presented');
  assert.equal(wellnessPhase(state({ isShowing: false, wellnessPresented: true })), 'leaving');
  assert.equal(wellnessPhase(state({ mode: 'preview' })), 'none');
  assert.equal(nextCursorGeneration(5, 0.001), 6);
  assert.equal(nextCursorGeneration(5, 1000), 1_000_000);
  assert.equal(readReturnDue({ requestId: 'a', restored: true }, 'a'), true);
  assert.equal(readReturnDue({ requestId: 'b', restored: true }, 'a'), null);
  assert.throws(() => readReturnDue({ requestId: 'a', restored: false }, 'a'), /could not be prepared for the Return Phrase/);
});
