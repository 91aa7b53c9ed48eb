import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import {
  LESSON_BUBBLE_MAX_MS,
  LESSON_WITHOUT_HINT_MS,
  SkillLessons,
  TUTORIAL_OWNER_UNAVAILABLE,
  readSkillLesson,
} from '../../.test-build/pet/skillLesson.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

const TEXTS = {
  title: (name) => `Lesson: ${name}`,
  hint: 'Watch me',
  learnMore: 'Learn more',
  close: 'Close',
};

function setup(answers = { acknowledge_pet_skill_tutorial_presentation: true, set_pet_skill_tutorial_open: true }) {
  const timers = manualTimers();
  const fake = fakeNative({ answers });
  const document = new FakeDocument();
  const busy = [];
  const logs = [];
  const host = {
    native: nativeFrom(fake.host),
    timers,
    document,
    root: document.root,
    texts: () => TEXTS,
    shownPetId: () => 'pet-1',
    skillName: (id) => id.toUpperCase(),
    nextPaint: () => Promise.resolve(),
    busy: { setBusy: (reason, on) => busy.push([reason, on]) },
    log: (line) => logs.push(line),
  };
  const lessons = new SkillLessons(host);
  const bubble = document.root.find((e) => e.className.includes('pet-skill-lesson'));
  const calls = (cmd) => fake.invokes.filter((call) => call.cmd === cmd).map(({ args }) => args);
  return { timers, fake, document, host, lessons, bubble, busy, logs, calls };
}

const lesson = (overrides = {}) => ({
  cancelledTimedAwayRequestId: null,
  correlationId: 'c0ffee-1',
  petId: 'pet-1',
  petWindowVisible: true,
  showHint: true,
  skillId: 'wave',
  tutorialVersion: '1.5.0',
  ...overrides,
});

test('lesson announcements are read strictly', () => {
  assert.deepEqual(readSkillLesson(lesson()), { correlationId: 'c0ffee-1', petId: 'pet-1', skillId: 'wave', showHint: true });
  for (const bad of [null, [], lesson({ correlationId: '' }), lesson({ correlationId: 'has space' }), lesson({ correlationId: 'x'.repeat(129) }), lesson({ petId: 7 }), lesson({ skillId: '' }), lesson({ showHint: 'yes' })]) {
    assert.equal(readSkillLesson(bad), null, JSON.stringify(bad));
  }
});

test('a lesson for the shown pet is shown, acknowledged once, and closed by the user', async () => {
  const { fake, lessons, bubble, busy, calls } = setup();
  assert.equal(await lessons.announced(lesson()), 'shown');
  assert.equal(bubble.getAttribute('data-open'), 'true');
  assert.match(bubble.textContent, /Lesson: WAVE/);
  assert.deepEqual(calls('acknowledge_pet_skill_tutorial_presentation'), [{ correlationId: 'c0ffee-1' }]);
  // The main page hears it is on screen and hands the desktop over.
  assert.deepEqual(fake.emitted, [
    { target: 'main', event: 'skills://lesson-shown', payload: { correlationId: 'c0ffee-1', petId: 'pet-1' } },
    { target: 'main', event: 'superpower://analytics', payload: { event: 'skill_lesson_shown', properties: { skillId: 'wave', showHint: true } } },
  ]);

  assert.equal(await lessons.announced(lesson()), 'repeat', 'the main page may announce it again');
  assert.equal(await lessons.announced(lesson({ petId: 'pet-2', correlationId: 'other' })), 'ignored');
  assert.equal(calls('acknowledge_pet_skill_tutorial_presentation').length, 1);
  assert.equal(lessons.current(), 'c0ffee-1');

  bubble.find((e) => e.getAttribute('data-action') === 'close').dispatch('click');
  await Promise.resolve();
  assert.deepEqual(calls('set_pet_skill_tutorial_open'), [{ correlationId: 'c0ffee-1', open: false }]);
  assert.equal(bubble.getAttribute('data-open'), 'false');
  assert.deepEqual(busy, [['lesson', true], ['lesson', false]]);
  assert.equal(await lessons.announced(lesson()), 'repeat', 'a closed lesson is not shown again');
});

test('a refused acknowledgement fails the lesson without handing back a window it does not hold', async () => {
  for (const answer of [false, () => Promise.reject('pet window not found')]) {
    const { fake, lessons, bubble, logs, calls } = setup({ acknowledge_pet_skill_tutorial_presentation: answer });
    assert.equal(await lessons.announced(lesson()), 'failed');
    assert.equal(bubble.getAttribute('data-open'), 'false');
    assert.equal(lessons.current(), null);
    assert.deepEqual(calls('set_pet_skill_tutorial_open'), []);
    assert.deepEqual(fake.emitted, [], 'the main page keeps the lesson');
    assert.match(logs[0], /^\[skills:tutorial\]/);
    if (answer === false) assert.ok(logs[0].endsWith(TUTORIAL_OWNER_UNAVAILABLE));
  }
});

test('a newer lesson closes the one on screen; lessons close themselves in time', async () => {
  const { timers, lessons, calls } = setup();
  await lessons.announced(lesson());
  await lessons.announced(lesson({ correlationId: 'c0ffee-2', skillId: 'watch' }));
  assert.deepEqual(calls('set_pet_skill_tutorial_open'), [{ correlationId: 'c0ffee-1', open: false }]);
  await timers.advance(LESSON_BUBBLE_MAX_MS);
  assert.deepEqual(calls('set_pet_skill_tutorial_open').map((c) => c.correlationId), ['c0ffee-1', 'c0ffee-2']);

  const quiet = setup();
  await quiet.lessons.announced(lesson({ showHint: false }));
  assert.equal(quiet.bubble.getAttribute('data-open'), 'false', 'no hint, no bubble');
  assert.equal(quiet.calls('acknowledge_pet_skill_tutorial_presentation').length, 1);
  await quiet.timers.advance(LESSON_WITHOUT_HINT_MS);
  assert.deepEqual(quiet.calls('set_pet_skill_tutorial_open'), [{ correlationId: 'c0ffee-1', open: false }]);
});

test('the lesson bubble opens the skill panel in the main window, then closes', async () => {
  const { lessons, bubble, calls } = setup({
    acknowledge_pet_skill_tutorial_presentation: true,
    open_skill_learning_panel: null,
  });
  await lessons.announced(lesson());
  bubble.find((e) => e.getAttribute('data-action') === 'learn').dispatch('click');
  for (let i = 0; i < 5; i += 1) await Promise.resolve();
  assert.deepEqual(calls('open_skill_learning_panel'), [{ petId: 'pet-1', skillId: 'wave' }]);
  assert.deepEqual(calls('set_pet_skill_tutorial_open'), [{ correlationId: 'c0ffee-1', open: false }]);
});

test('Escape in the lesson bubble closes it as its own button does, but not while an input method composes', async () => {
  const { lessons, bubble, calls } = setup();
  assert.equal(await lessons.announced(lesson()), 'shown');
  const learn = bubble.find((e) => e.getAttribute('data-action') === 'learn');
  bubble.dispatch('keydown', { key: 'Escape', isComposing: true, target: learn });
  await Promise.resolve();
  assert.equal(bubble.getAttribute('data-open'), 'true');
  let stopped = false;
  bubble.dispatch('keydown', { key: 'Escape', target: learn, stopPropagation: () => (stopped = true) });
  await Promise.resolve();
  assert.equal(bubble.getAttribute('data-open'), 'false');
  assert.deepEqual(calls('set_pet_skill_tutorial_open'), [{ correlationId: 'c0ffee-1', open: false }]);
  assert.equal(stopped, true, 'the key goes no further than the bubble');
});
