import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ReminderDelivery } from '../../.test-build/reminder/reminderDelivery.mjs';
import { CardTutorial } from '../../.test-build/reminder/reminderCardTutorial.mjs';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { fakeNative, deferred } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

const RUN = '6f1c2d3e-4b5a-4c6d-8e7f-901a2b3c4d5e';
const OTHER_RUN = '0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';

const target = {
  accountId: 'acct',
  petId: 'p1',
  petName: 'Miso',
  petPronoun: 'they',
  sittingImage: '/pets/sit.png',
  frontImage: '/pets/front.png',
  lowerLeftImage: '/pets/ll.png',
  sittingVideo: '/pets/sit.webm',
  frontVideo: '/pets/front.webm',
  lowerLeftVideo: '/pets/ll.webm',
};
const snapshot = (step, runId = RUN, runEpoch = 1) => ({ version: 1, runEpoch, runId, step, target });

const practice = {
  accountId: 'acct',
  accountEpoch: 2,
  reminders: [
    {
      id: 'r-practice',
      content: 'Take a quick stretch!',
      triggerAt: '2026-01-02T09:00:00Z',
      scheduleGeneration: 1,
      acknowledgedScheduleGeneration: null,
    },
  ],
  autoDismissAtMs: null,
  withPet: false,
  petArtwork: null,
  tutorial: true,
  tutorialId: RUN,
};

const flush = () => new Promise((resolve) => setImmediate(resolve));

// A card with the tutorial side wired in. `prepare` stands in for the video decoding
// and the font loading; `onLeave` for the exit animation.
function card({ answers = {}, prepare = async () => {}, onLeave, reducedMotion = false } = {}) {
  const fake = fakeNative({ answers });
  const timers = manualTimers();
  const native = nativeFrom(fake.host);
  const prepared = [];
  const tutorial = new CardTutorial(native, {
    prepare: (run) => {
      prepared.push(run.runId);
      return prepare(run);
    },
    log: () => undefined,
  });
  const delivery = new ReminderDelivery(native, {
    timers,
    tutorial,
    onLeave,
    reducedMotion: () => reducedMotion,
    log: () => undefined,
  });
  const actions = () =>
    fake.invokes.filter((call) => call.cmd === 'assistant_tutorial_action').map((call) => call.args);
  return { fake, timers, tutorial, delivery, prepared, actions };
}

test('at load the card listens, reads the delivery, then reads the run', async () => {
  const { fake, delivery } = card({ answers: { get_assistant_tutorial: snapshot('summon') } });
  await delivery.start();
  assert.deepEqual(fake.calls.slice(0, 4), [
    'listen reminder://delivery-changed',
    'listen assistant-tutorial://state',
    'invoke get_reminder_delivery_presentation',
    'invoke get_assistant_tutorial',
  ]);
  delivery.stop();
});

test('a run reaching "preparing" is reported ready once its video and fonts are in', async () => {
  const gate = deferred();
  const { fake, delivery, tutorial, prepared, actions } = card({ prepare: () => gate.promise });
  await delivery.start();
  fake.fire('assistant-tutorial://state', snapshot('preparing'));
  // A repeated event for the same run starts no second preparation.
  fake.fire('assistant-tutorial://state', snapshot('preparing'));
  await flush();
  assert.deepEqual(actions(), [], 'nothing is reported before the preparation ends');
  gate.resolve();
  await tutorial.settled();
  assert.deepEqual(prepared, [RUN]);
  assert.deepEqual(actions(), [{ runId: RUN, step: 'preparing', action: 'reminder-ready' }]);
  delivery.stop();
});

test('a preparation that fails reports nothing; a run already past "preparing" is not prepared', async () => {
  const failing = card({ prepare: () => Promise.reject(new Error('video failed')) });
  await failing.delivery.start();
  failing.fake.fire('assistant-tutorial://state', snapshot('preparing'));
  await failing.tutorial.settled();
  assert.deepEqual(failing.actions(), []);
  failing.delivery.stop();

  const late = card({ answers: { get_assistant_tutorial: snapshot('summon') } });
  await late.delivery.start();
  // An older "preparing" event arriving after the read does not move the run back.
  late.fake.fire('assistant-tutorial://state', snapshot('preparing'));
  await late.tutorial.settled();
  assert.deepEqual(late.prepared, []);
  assert.equal(late.tutorial.snapshot.step, 'summon');
  late.delivery.stop();
});

test('snapshots of another run replace the kept one only with a higher epoch', () => {
  const { tutorial } = card();
  tutorial.keep(snapshot('guide', RUN, 5));
  tutorial.keep(snapshot('summon', OTHER_RUN, 4));
  assert.equal(tutorial.snapshot.runId, RUN);
  tutorial.keep(snapshot('summon', OTHER_RUN, 6));
  assert.equal(tutorial.snapshot.runId, OTHER_RUN);
  tutorial.keep({ version: 1, runEpoch: 9, runId: 'not-a-uuid', step: 'summon', target });
  assert.equal(tutorial.snapshot.runId, OTHER_RUN, 'a malformed snapshot is ignored');
});

test('an exit that ends finishes the practice; one that overruns interrupts the run', async () => {
  const ended = card({
    answers: { get_reminder_delivery_presentation: practice },
    onLeave: () => Promise.resolve(),
  });
  await ended.delivery.start();
  assert.equal(await ended.delivery.answer('ok'), true);
  assert.deepEqual(
    ended.fake.invokes.map((call) => call.cmd).slice(-3),
    ['acknowledge_reminder_tutorial', 'finish_assistant_tutorial_reminder_exit', 'refresh_reminder_delivery_presentation'],
  );
  assert.deepEqual(ended.fake.invokes.at(-2).args, { tutorialId: RUN });
  assert.deepEqual(ended.actions(), []);
  ended.delivery.stop();

  const stuck = card({
    answers: { get_reminder_delivery_presentation: practice, get_assistant_tutorial: snapshot('guide') },
    onLeave: () => new Promise(() => {}),
  });
  await stuck.delivery.start();
  const answered = stuck.delivery.answer('ok');
  await stuck.timers.advance(1999);
  assert.deepEqual(stuck.actions(), [], 'the exit still has time');
  await stuck.timers.advance(1);
  assert.equal(await answered, true);
  const names = stuck.fake.invokes.map((call) => call.cmd);
  assert.equal(names.includes('finish_assistant_tutorial_reminder_exit'), false);
  // The run is read afresh so the action claims its current step.
  const afterExit = names.slice(names.indexOf('acknowledge_reminder_tutorial') + 1);
  assert.deepEqual(afterExit.slice(0, 3), ['get_assistant_tutorial', 'assistant_tutorial_action', 'refresh_reminder_delivery_presentation']);
  assert.deepEqual(stuck.actions(), [{ runId: RUN, step: 'guide', action: 'interrupted' }]);
  stuck.delivery.stop();
});

test('a failed exit interrupts at once; with reduced motion the exit counts as ended', async () => {
  const failed = card({
    answers: { get_reminder_delivery_presentation: practice, get_assistant_tutorial: snapshot('next') },
    onLeave: () => Promise.reject(new Error('animation broke')),
  });
  await failed.delivery.start();
  assert.equal(await failed.delivery.answer('ok'), true);
  assert.deepEqual(failed.actions(), [{ runId: RUN, step: 'next', action: 'interrupted' }]);
  failed.delivery.stop();

  const reduced = card({
    answers: { get_reminder_delivery_presentation: practice },
    onLeave: () => new Promise(() => {}),
    reducedMotion: true,
  });
  await reduced.delivery.start();
  assert.equal(await reduced.delivery.answer('ok'), true);
  assert.ok(reduced.fake.invokes.some((call) => call.cmd === 'finish_assistant_tutorial_reminder_exit'));
  reduced.delivery.stop();
});

test('Escape ends the run of a tutorial delivery, and nothing else', async (t) => {
  const cases = [
    { name: 'the delivery of the current run', shown: practice, run: snapshot('guide'), sent: true },
    { name: 'a run that has already ended', shown: practice, run: null, sent: false },
    { name: 'a delivery of another run', shown: practice, run: snapshot('guide', OTHER_RUN, 2), sent: false },
    { name: 'a regular group', shown: { ...practice, tutorial: false, tutorialId: null }, run: snapshot('guide'), sent: false },
  ];
  for (const { name, shown, run, sent } of cases) {
    await t.test(name, async () => {
      const { delivery, actions } = card({
        answers: { get_reminder_delivery_presentation: shown, get_assistant_tutorial: run },
      });
      await delivery.start();
      await delivery.escape();
      assert.deepEqual(actions(), sent ? [{ runId: RUN, step: 'guide', action: 'escape' }] : []);
      delivery.stop();
    });
  }
});

test('"Remind in 5 mins" does nothing to a tutorial delivery', async () => {
  const { fake, delivery } = card({ answers: { get_reminder_delivery_presentation: practice } });
  await delivery.start();
  assert.equal(await delivery.answer('snooze'), false);
  assert.equal(fake.invokes.some((call) => call.cmd === 'acknowledge_reminder_tutorial'), false);
  delivery.stop();
});
