import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import {
  LESSON_REPEAT_MS,
  SkillScreens,
  activePetOf,
  mainPresentationOf,
  skillMediaOf,
  skillVideoOf,
} from '../../.test-build/main/tutorials/skills.mjs';
import { randomUuid } from '../../.test-build/common/uuid.mjs';
import { deferred, fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

const DETAIL = { petId: 'pet-1', skillId: 'sit' };
const LEARNING = { petId: 'pet-1', skillId: 'beg', startOperationId: 'op-7' };

test('main window presentations: the id and at most one skill target', async (t) => {
  const cases = [
    ['no target', { presentationId: 3, skillDetailTarget: null, skillLearningTarget: null }, { presentationId: 3, target: null }],
    ['targets left out', { presentationId: 1 }, { presentationId: 1, target: null }],
    ['a detail target', { presentationId: 4, skillDetailTarget: DETAIL, skillLearningTarget: null }, { presentationId: 4, target: { kind: 'detail', ...DETAIL } }],
    ['a learning target', { presentationId: 5, skillDetailTarget: null, skillLearningTarget: LEARNING }, { presentationId: 5, target: { kind: 'learning', ...LEARNING } }],
    ['both targets', { presentationId: 6, skillDetailTarget: DETAIL, skillLearningTarget: LEARNING }, null],
    ['id zero', { presentationId: 0, skillDetailTarget: null, skillLearningTarget: null }, null],
    ['negative id', { presentationId: -2 }, null],
    ['fractional id', { presentationId: 1.5 }, null],
    ['id as text', { presentationId: '2' }, null],
    ['unknown skill', { presentationId: 2, skillDetailTarget: { petId: 'p', skillId: 'fly' } }, 'target'],
    ['learning without its operation', { presentationId: 2, skillLearningTarget: { petId: 'p', skillId: 'sit' } }, 'target'],
    ['target without pet', { presentationId: 2, skillDetailTarget: { petId: '', skillId: 'sit' } }, 'target'],
    ['not a record', 'presented', null],
    ['null', null, null],
  ];
  for (const [name, payload, expected] of cases) {
    await t.test(name, () => {
      const parsed = mainPresentationOf(payload);
      if (expected === null) assert.equal(typeof parsed, 'string');
      else if (expected === 'target') {
        // The id is still taken; only the unreadable target is dropped.
        assert.equal(parsed.presentationId, 2);
        assert.equal(parsed.target, null);
        assert.equal(typeof parsed.targetProblem, 'string');
      } else assert.deepEqual(parsed, expected);
    });
  }
});

test('the active pet is named by its service id and carries its media', () => {
  const settings = {
    activePetId: 'local-1',
    pets: [{ id: 'local-1', serverId: 'srv-1', name: 'Local', generatedImagePaths: ['/p/a.png'], generatedVideoPaths: [] }],
    userPets: [{ serverId: 'srv-1', name: 'Momo' }],
    userPetOverrides: { 'srv-1': { generatedImagePaths: ['/o/front.png'], generatedVideoPaths: ['/o/sit.webm'] } },
  };
  assert.deepEqual(activePetOf(settings), {
    petId: 'srv-1',
    name: 'Momo',
    pronoun: 'they',
    imagePaths: ['/o/front.png', '/p/a.png'],
    videoPaths: ['/o/sit.webm'],
  });
  assert.equal(activePetOf({ activePetId: '' }), null);
  assert.equal(activePetOf(null), null);
});

test('skill media is checked and each skill finds its own video', () => {
  const answer = { petId: 'p', generatedImagePaths: ['/x/front.png'], generatedVideoPaths: ['/x/beg.webm', '/x/sit-2.webm'] };
  const media = skillMediaOf(answer, 'p');
  assert.equal(skillVideoOf(media, 'sit'), '/x/sit-2.webm');
  assert.equal(skillVideoOf(media, 'high-five'), null);
  assert.equal(skillMediaOf(answer, 'other'), null, 'media of another pet');
  assert.equal(skillMediaOf({ ...answer, generatedVideoPaths: [3] }, 'p'), null);
});

function screensWith(answers = {}) {
  const fake = fakeNative({ answers });
  const time = manualTimers();
  let next = 0;
  const screens = new SkillScreens({
    native: nativeFrom(fake.host),
    timers: time,
    uuid: () => `corr-${++next}`,
    presentationId: () => 9,
    onChange: () => {},
  });
  return { fake, time, screens, cmds: () => fake.invokes.map((call) => call.cmd) };
}

const ANCHOR = { clientX: 40, clientY: 60, viewportWidth: 800, viewportHeight: 600 };
const PRESENTATION = { correlationId: 'corr-1', petId: 'pet-1', skillId: 'sit', showHint: true };

test('a lesson is presented with its anchor, confirmed by the pet page and handed over', async () => {
  const { fake, screens, cmds } = screensWith({
    get_pet_cached_skill_assets: { petId: 'pet-1', generatedImagePaths: [], generatedVideoPaths: [] },
    present_skill_tutorial: PRESENTATION,
    finish_skill_tutorial_handoff: true,
  });
  screens.openTarget({ kind: 'detail', ...DETAIL });
  await screens.startLesson(ANCHOR);
  const present = fake.invokes.find((call) => call.cmd === 'present_skill_tutorial');
  assert.deepEqual(present.args, {
    correlationId: 'corr-1',
    petId: 'pet-1',
    skillId: 'sit',
    showHint: true,
    anchor: { ...ANCHOR, mainPresentationId: 9 },
  });
  assert.equal(screens.lesson.status, 'presented');

  // A confirmation for another lesson or with a bad shape changes nothing.
  await screens.lessonShown({ correlationId: 'corr-0', petId: 'pet-1' });
  await screens.lessonShown({ correlationId: 'corr-1' });
  assert.ok(!cmds().includes('finish_skill_tutorial_handoff'));

  await screens.lessonShown({ correlationId: 'corr-1', petId: 'pet-1' });
  assert.deepEqual(fake.invokes.at(-1), {
    cmd: 'finish_skill_tutorial_handoff',
    args: { correlationId: 'corr-1', petId: 'pet-1' },
  });
  assert.equal(screens.lesson.status, 'handed-off');
  // The pet owns a lesson it took over: leaving the screen does not cancel it.
  screens.close();
  await Promise.resolve();
  assert.ok(!cmds().includes('cancel_pet_skill_tutorial_presentation'));
});

test('the lesson announcement is repeated to the pet page once it stays unconfirmed', async () => {
  const { fake, time, screens } = screensWith({ present_skill_tutorial: PRESENTATION });
  screens.open({ kind: 'learning', petId: 'pet-1', skillId: 'sit', startOperationId: 'op' });
  await screens.startLesson(ANCHOR);
  await time.advance(LESSON_REPEAT_MS - 1);
  assert.equal(fake.emitted.length, 0);
  await time.advance(1);
  assert.deepEqual(fake.emitted, [{ target: 'pet', event: 'skills://tutorial', payload: PRESENTATION }]);

  // A confirmed lesson is not announced again.
  const confirmed = screensWith({ present_skill_tutorial: PRESENTATION, finish_skill_tutorial_handoff: false });
  confirmed.screens.open({ kind: 'detail', ...DETAIL });
  await confirmed.screens.startLesson(ANCHOR);
  await confirmed.screens.lessonShown({ correlationId: 'corr-1', petId: 'pet-1' });
  await confirmed.time.advance(LESSON_REPEAT_MS * 2);
  assert.equal(confirmed.fake.emitted.length, 0);
  // Not handed over (the native side said no): the lesson stays on the pet, the window stays.
  assert.equal(confirmed.screens.lesson.status, 'presented');
});

test('a lesson that closed on the pet is no longer spoken of, whether or not it was handed over', async (t) => {
  for (const handedOff of [false, true]) {
    await t.test(handedOff ? 'after the hand-over' : 'before the hand-over', async () => {
      let changes = 0;
      const fake = fakeNative({ answers: { present_skill_tutorial: PRESENTATION, finish_skill_tutorial_handoff: true } });
      const screens = new SkillScreens({
        native: nativeFrom(fake.host),
        timers: manualTimers(),
        uuid: () => 'corr-1',
        presentationId: () => 9,
        onChange: () => changes++,
      });
      screens.open({ kind: 'detail', ...DETAIL });
      await screens.startLesson(ANCHOR);
      if (handedOff) await screens.lessonShown({ correlationId: 'corr-1', petId: 'pet-1' });
      const status = screens.lesson.status;
      for (const other of [{ correlationId: 'corr-0' }, 'corr-1', { correlationId: '' }, null]) screens.lessonClosed(other);
      assert.equal(screens.lesson.status, status, 'another lesson or a bad shape changes nothing');
      const before = changes;
      screens.lessonClosed({ correlationId: 'corr-1' });
      assert.equal(screens.lesson, null);
      assert.ok(changes > before, 'the screen is drawn again');
      assert.ok(screens.screen, 'the skill screen stays open');
      await Promise.resolve();
      assert.ok(!fake.invokes.some((call) => call.cmd === 'cancel_pet_skill_tutorial_presentation'));
    });
  }

  await t.test('a lesson still being presented waits for its answer', async () => {
    const held = deferred();
    const { screens } = screensWith({ present_skill_tutorial: () => held.promise });
    screens.open({ kind: 'detail', ...DETAIL });
    const started = screens.startLesson(ANCHOR);
    screens.lessonClosed({ correlationId: 'corr-1' });
    assert.equal(screens.lesson.status, 'presenting');
    held.resolve(PRESENTATION);
    await started;
    assert.equal(screens.lesson.status, 'presented');
  });
});

test('an abandoned lesson is cancelled on the pet, also when it was still being presented', async (t) => {
  await t.test('closing the screen after the presentation', async () => {
    const { fake, screens } = screensWith({ present_skill_tutorial: PRESENTATION });
    screens.open({ kind: 'detail', ...DETAIL });
    await screens.startLesson(ANCHOR);
    screens.close();
    await Promise.resolve();
    assert.deepEqual(fake.invokes.at(-1), {
      cmd: 'cancel_pet_skill_tutorial_presentation',
      args: { correlationId: 'corr-1' },
    });
  });

  await t.test('switching pets while the presentation is in flight', async () => {
    const held = deferred();
    const { fake, screens, cmds } = screensWith({ present_skill_tutorial: () => held.promise });
    screens.open({ kind: 'detail', ...DETAIL });
    const started = screens.startLesson(ANCHOR);
    screens.petChanged('pet-2');
    assert.ok(!cmds().includes('cancel_pet_skill_tutorial_presentation'), 'nothing to cancel before the answer');
    held.resolve(PRESENTATION);
    await started;
    assert.deepEqual(fake.invokes.at(-1), {
      cmd: 'cancel_pet_skill_tutorial_presentation',
      args: { correlationId: 'corr-1' },
    });
    assert.equal(screens.screen, null);
  });

  await t.test('starting another skill replaces the lesson', async () => {
    const { fake, screens } = screensWith({ present_skill_tutorial: (args) => ({ ...PRESENTATION, ...args }) });
    screens.open({ kind: 'detail', ...DETAIL });
    await screens.startLesson(ANCHOR);
    screens.open({ kind: 'detail', petId: 'pet-1', skillId: 'beg' });
    await screens.startLesson(ANCHOR);
    const order = fake.invokes.filter((c) => c.cmd !== 'get_pet_cached_skill_assets').map((c) => `${c.cmd} ${c.args.correlationId}`);
    assert.deepEqual(order, [
      'present_skill_tutorial corr-1',
      'cancel_pet_skill_tutorial_presentation corr-1',
      'present_skill_tutorial corr-2',
    ]);
  });
});

test('a failed presentation says why and cancels nothing', async () => {
  const fake = fakeNative({ failing: ['present_skill_tutorial'] });
  const screens = new SkillScreens({
    native: nativeFrom(fake.host),
    timers: manualTimers(),
    uuid: () => 'corr-1',
    presentationId: () => null,
    onChange: () => {},
  });
  screens.open({ kind: 'detail', ...DETAIL });
  await screens.startLesson(ANCHOR);
  assert.equal(screens.lesson.status, 'failed');
  assert.match(screens.lesson.error, /refused/);
  screens.close();
  await Promise.resolve();
  assert.ok(!fake.invokes.some((call) => call.cmd === 'cancel_pet_skill_tutorial_presentation'));
});

test('random ids are version 4 UUIDs, also where randomUUID is missing', () => {
  const pattern = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
  assert.match(randomUuid(), pattern);
  // As in a page that is not a secure context.
  Object.defineProperty(globalThis.crypto, 'randomUUID', { value: undefined, configurable: true });
  try {
    const ids = new Set(Array.from({ length: 50 }, () => randomUuid()));
    assert.equal(ids.size, 50);
    for (const id of ids) assert.match(id, pattern);
  } finally {
    delete globalThis.crypto.randomUUID;
  }
  assert.equal(typeof globalThis.crypto.randomUUID, 'function');
});
