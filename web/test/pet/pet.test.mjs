import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fnv1a32Hex } from '../../.test-build/common/assetStateId.mjs';
import { RevisionBook, watchTargetFor } from '../../.test-build/main/pets/petAssets.mjs';
import { DRAG_ADMISSION_MISSING, DragGesture } from '../../.test-build/pet/drag.mjs';
import { bubbleTopOnScreen, stageBox } from '../../.test-build/pet/layout.mjs';
import { PetPresenter, activePetOf } from '../../.test-build/pet/petPresenter.mjs';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test('asset state ids are 8 lower-case hex digits of FNV-1a', () => {
  assert.equal(fnv1a32Hex(''), '811c9dc5');
  assert.equal(fnv1a32Hex('a'), 'e40c292c');
});

test('the pet page and the main window name the same display of the active pet', () => {
  const settings = {
    activePetId: 'p1',
    pets: [{ id: 'p1', serverId: 's1', species: 'cat', petVideoPath: null,
             generatedVideoPaths: ['/cache/p1/21-tr-stand-to-sit.webm', '/cache/p1/05-idle-sphinx-blink.webm'] }],
  };
  const session = { known: true, accountUid: 'u1' };
  const book = new RevisionBook();
  const watched = () => watchTargetFor(settings, session, book).assetStateId;
  const shown = (revision) => activePetOf(settings, () => revision).assetStateId;
  assert.match(shown(0), /^[0-9a-f]{8}$/);
  assert.equal(shown(0), watched());
  // The slots are the files' stems, so the folder or the extension of a file changes nothing.
  const moved = { ...settings, pets: [{ ...settings.pets[0], generatedVideoPaths: ['/b/05-idle-sphinx-blink.mp4', '/b/21-tr-stand-to-sit.mp4'] }] };
  assert.equal(activePetOf(moved).assetStateId, shown(0));
  // A new media revision is a new display.
  assert.notEqual(shown(3), shown(0));
});

test('the stage box follows the native layout rule', () => {
  assert.deepEqual(stageBox(1), { left: 116, top: 340, size: 292 });
  assert.deepEqual(stageBox(0.25), { left: 109.5, top: 88, size: 73 });
  assert.deepEqual(stageBox('big'), stageBox(1));
  assert.deepEqual(stageBox(9), stageBox(1.8));
});

test('a bubble that rises above the stage comes down to the work area where that begins lower', () => {
  const cases = [
    ['the work area begins above the window', 256, -40, 256],
    ['the work area begins inside the rise', 256, 300, 300],
    ['nothing known of the screen', 256, Number.NaN, 256],
  ];
  for (const [what, top, workAreaTop, expected] of cases) assert.equal(bubbleTopOnScreen(top, workAreaTop), expected, what);
});

test('the active pet is the local profile that activePetId names', () => {
  assert.equal(activePetOf(null), null);
  assert.equal(activePetOf({ activePetId: 'p2', pets: [{ id: 'p1' }] }), null);
  assert.equal(activePetOf({ activePetId: 'p1', pets: [{ id: 'p1' }] }).petId, 'p1');
});

test('the presenter reports a target, then the drawn frame, its hit area and input readiness', async () => {
  const fake = fakeNative({ answers: { set_pet_renderer_ready: 'applied' } });
  let paint;
  const staged = [];
  const presenter = new PetPresenter(nativeFrom(fake.host), (draw) => { paint = draw; }, (box, pet) => staged.push([box, pet?.petId]));
  await presenter.inputMounted();
  const drawing = presenter.settingsChanged({ activePetId: 'p1', pets: [{ id: 'p1' }], petScale: 1 });
  await settle();
  const reports = () => fake.invokes.filter((call) => call.cmd === 'set_pet_renderer_ready').map((call) => call.args);
  assert.deepEqual(reports().map((r) => r.stage), ['target', 'decoded'], 'nothing painted yet');
  let presentedCount = 0;
  presenter.onPresented = () => presentedCount++;
  assert.equal(presenter.presented(), null, 'the probes wait for a frame on screen');
  paint();
  await drawing;
  assert.deepEqual(presenter.presented(), { petId: 'p1', assetStateId: reports()[0].assetStateId, generation: 1 });
  assert.equal(presentedCount, 1);
  assert.deepEqual(reports().map((r) => [r.stage, r.generation]), [['target', 1], ['decoded', 1], ['presented', 1]]);
  assert.equal(reports()[0].assetStateId, reports()[2].assetStateId);
  assert.deepEqual(fake.invokes[0], { cmd: 'set_pet_input_ready', args: { ready: true } });
  const hints = fake.invokes.find((call) => call.cmd === 'set_pet_hint_input_regions');
  assert.deepEqual(hints.args, { regions: [{ x: 116, y: 340, width: 292, height: 292 }] });
  assert.deepEqual(staged, [[{ left: 116, top: 340, size: 292 }, 'p1']]);

  // Unchanged settings draw nothing new; a pet switch keeps the old frame until the new one shows.
  await presenter.settingsChanged({ activePetId: 'p1', pets: [{ id: 'p1' }], petScale: 1 });
  assert.equal(reports().length, 3);
  const switching = presenter.settingsChanged({ activePetId: 'p2', pets: [{ id: 'p2' }], petScale: 1 });
  await settle();
  assert.equal(reports()[3].preservePresentedFrame, true);
  assert.equal(presenter.presented(), null, 'a switch is not on screen until its frame is');
  paint();
  await switching;
  assert.equal(reports()[5].generation, 2);
});

test('a press becomes a native drag only after the pointer moved, and a cancel gives it back', async () => {
  const fake = fakeNative({ answers: { begin_pet_window_drag: 7 } });
  const gesture = new DragGesture(nativeFrom(fake.host));
  gesture.down({ button: 0, screenX: 100, screenY: 100 });
  await gesture.move({ button: 0, screenX: 102, screenY: 101 });
  assert.equal(fake.invokes.length, 0, 'a small wobble is still a click');
  await gesture.move({ button: 0, screenX: 110, screenY: 100 });
  await gesture.move({ button: 0, screenX: 130, screenY: 100 });
  assert.deepEqual(fake.invokes.map((call) => call.cmd), ['begin_pet_window_drag']);
  assert.deepEqual(fake.invokes[0].args, { pressedAt: { x: 100, y: 100 } }, 'the drag is anchored where the press was');
  await gesture.cancel();
  assert.deepEqual(fake.invokes[1], { cmd: 'cancel_pet_window_drag', args: { admissionId: 7 } });

  gesture.down({ button: 2, screenX: 0, screenY: 0 });
  await gesture.move({ button: 2, screenX: 50, screenY: 50 });
  assert.equal(fake.invokes.length, 2, 'only the primary button drags');
});

test('a drag start without a positive admission id fails and leaves the press a non-drag', async () => {
  for (const answer of [0, -3, 1.5, null, '7']) {
    const fake = fakeNative({ answers: { begin_pet_window_drag: answer } });
    const gesture = new DragGesture(nativeFrom(fake.host));
    gesture.down({ button: 0, screenX: 0, screenY: 0 });
    await assert.rejects(gesture.move({ button: 0, screenX: 30, screenY: 0 }), { message: DRAG_ADMISSION_MISSING }, String(answer));
    await gesture.move({ button: 0, screenX: 60, screenY: 0 });
    await gesture.cancel();
    assert.deepEqual(fake.invokes.map((call) => call.cmd), ['begin_pet_window_drag'], 'no second ask, nothing to cancel');
    assert.equal(gesture.up(), false);
  }
});

const shownState = {
  displayRecoveryActive: false, hasAvailablePet: true, monitorCount: 1, petEnabled: true, moveInSuppressed: false,
  rendererDecoded: true, rendererHasPresentedFrame: true, rendererPresentationStage: 'presented', rendererReady: true,
  shouldShow: true, wellnessGate: 'allow', windowExists: true, windowDwmCloaked: false, windowReachable: true,
  windowLogicallyVisible: true,
};

test('a display attempt on screen reads the window\'s display state back, with 5 seconds to answer', async () => {
  const { verifyPetDisplay, DISPLAY_VERIFY_TIMEOUT_MS } = await import('../../.test-build/pet/displayVerification.mjs');
  const { manualTimers } = await import('../../test_support/manualTimers.mjs');
  const pet = { petId: 'p1', assetStateId: '0000abcd' };
  const cases = [
    [shownState, { outcome: 'visible_expected', reason: 'none' }],
    [{ ...shownState, windowLogicallyVisible: false }, { outcome: 'failed', reason: 'window_not_visible' }],
    [{ ...shownState, extra: 1 }, { outcome: 'unknown', reason: 'native_state_failed' }],
    [() => Promise.reject(new Error('no window')), { outcome: 'unknown', reason: 'native_state_failed' }],
  ];
  for (const [answer, verdict] of cases) {
    const fake = fakeNative({ answers: { get_pet_display_state: answer } });
    assert.deepEqual(await verifyPetDisplay(nativeFrom(fake.host), manualTimers(), pet), verdict);
    assert.deepEqual(fake.invokes, [{ cmd: 'get_pet_display_state', args: pet }]);
  }
  const timers = manualTimers();
  const silent = fakeNative({ answers: { get_pet_display_state: () => new Promise(() => {}) } });
  let verdict = null;
  void verifyPetDisplay(nativeFrom(silent.host), timers, pet).then((v) => (verdict = v));
  await timers.advance(DISPLAY_VERIFY_TIMEOUT_MS - 1);
  assert.equal(verdict, null, 'still waiting');
  await timers.advance(1);
  assert.deepEqual(verdict, { outcome: 'unknown', reason: 'native_state_failed' });
});

test('the presenter verifies only an applied, current attempt, and the renderer going away ends the shown frame', async () => {
  let presentedAnswer = 'applied';
  const fake = fakeNative({
    answers: { set_pet_renderer_ready: (args) => (args.stage === 'presented' ? presentedAnswer : 'applied') },
  });
  const verified = [];
  const logged = [];
  let paint;
  const presenter = new PetPresenter(
    nativeFrom(fake.host),
    (draw) => { paint = draw; },
    () => {},
    undefined,
    async (pet) => {
      verified.push(pet);
      return { outcome: 'failed', reason: 'window_not_visible' };
    },
    (line) => logged.push(line),
  );
  const reports = () => fake.invokes.filter((call) => call.cmd === 'set_pet_renderer_ready').map((call) => call.args);

  const first = presenter.settingsChanged({ activePetId: 'p1', pets: [{ id: 'p1' }] });
  await settle();
  paint();
  await first;
  await settle();
  assert.deepEqual(verified.map((p) => [p.petId, p.generation]), [['p1', 1]]);
  assert.match(logged[0], /^\[pet-window\] display of generation 1 not confirmed: failed \(window_not_visible\)$/);

  // A presented report the native side refuses is not verified.
  presentedAnswer = 'stale_generation';
  const second = presenter.settingsChanged({ activePetId: 'p2', pets: [{ id: 'p2' }] });
  await settle();
  paint();
  await second;
  await settle();
  assert.equal(verified.length, 1);

  // Going away while a new attempt waits for its frame: a target that keeps nothing, and
  // the waiting attempt never reports a frame.
  presentedAnswer = 'applied';
  const third = presenter.settingsChanged({ activePetId: 'p3', pets: [{ id: 'p3' }] });
  await settle();
  await presenter.rendererGone();
  paint();
  await third;
  await settle();
  const last = reports().at(-1);
  assert.deepEqual([last.petId, last.stage, last.ready, last.preservePresentedFrame, last.generation], ['p3', 'target', false, false, 4]);
  assert.equal(reports().filter((r) => r.petId === 'p3' && r.stage === 'presented').length, 0);
  assert.equal(presenter.presented(), null);
  assert.equal(verified.length, 1);
});

test('nothing on the page waits for a display check that does not answer', async () => {
  const fake = fakeNative({ answers: { set_pet_renderer_ready: 'applied' } });
  let checks = 0;
  const presenter = new PetPresenter(nativeFrom(fake.host), (draw) => draw(), () => {}, undefined, () => {
    checks += 1;
    return new Promise(() => {});
  });
  await presenter.settingsChanged({ activePetId: 'p1', pets: [{ id: 'p1' }] });
  assert.equal(checks, 1);
  assert.equal(presenter.presented().petId, 'p1');
});
