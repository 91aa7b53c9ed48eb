import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ReminderDelivery, SHOWN_CARD_REFRESH_MS, deliveryOperations } from '../../.test-build/reminder/reminderDelivery.mjs';
import { PetReminders, holdsWellnessInvitation } from '../../.test-build/pet/reminders.mjs';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

// The reminders below fall due at nine that morning.
const MORNING = Date.parse('2026-01-02T09:00:00Z');

const reminder = (n, generation = 1) => ({
  id: `r${n}`,
  content: `Reminder ${n}`,
  triggerAt: '2026-01-02T09:00:00Z',
  scheduleGeneration: generation,
  acknowledgedScheduleGeneration: null,
});

const group = (extra = {}) => ({
  accountId: 'acct',
  accountEpoch: 3,
  reminders: [reminder(1), reminder(2, 4)],
  autoDismissAtMs: null,
  withPet: false,
  petArtwork: null,
  tutorial: false,
  tutorialId: null,
  ...extra,
});

function card(answers = {}) {
  // A refresh answers what the load answered unless a test says otherwise.
  const fake = fakeNative({
    answers: { refresh_reminder_delivery_presentation: answers.get_reminder_delivery_presentation, ...answers },
  });
  const timers = manualTimers(MORNING);
  let ids = 0;
  const drawn = [];
  const delivery = new ReminderDelivery(nativeFrom(fake.host), {
    timers,
    newId: () => `op-${++ids}`,
    reducedMotion: () => true,
    onChange: (presentation) => drawn.push(presentation?.reminders.length ?? 0),
    log: () => undefined,
  });
  return { fake, timers, delivery, drawn };
}

test('the card listens before it reads, and follows the native presentation', async () => {
  const { fake, timers, delivery, drawn } = card({ get_reminder_delivery_presentation: group() });
  await delivery.start();
  assert.deepEqual(fake.calls.slice(0, 3), [
    'listen reminder://delivery-changed',
    'listen assistant-tutorial://state',
    'invoke get_reminder_delivery_presentation',
  ]);
  assert.equal(delivery.presentation.reminders.length, 2);
  // The shown card's refresh and the event bring the same card again: it is drawn once.
  await timers.advance(SHOWN_CARD_REFRESH_MS);
  assert.equal(fake.calls.at(-1), 'invoke refresh_reminder_delivery_presentation');
  fake.fire('reminder://delivery-changed', group());
  assert.deepEqual(drawn, [2]);
  fake.fire('reminder://delivery-changed', null);
  assert.equal(delivery.presentation, null);
  assert.deepEqual(drawn, [2, 0]);
});

test('the card waits for its event: nothing is asked while no card shows, a shown card is looked at again slowly', async () => {
  // The native side's deliveries: what its commands answer and its event announces.
  let shown = null;
  const { fake, timers, delivery, drawn } = card({
    get_reminder_delivery_presentation: () => shown,
    refresh_reminder_delivery_presentation: () => shown,
  });
  const announce = (next) => {
    shown = next;
    fake.fire('reminder://delivery-changed', next);
  };
  await delivery.start();
  const refreshes = () => fake.invokes.filter(({ cmd }) => cmd === 'refresh_reminder_delivery_presentation').length;
  await timers.advance(60_000);
  assert.equal(refreshes(), 0, 'no card, no asking');
  assert.equal(timers.pendingCount(), 0, 'no timer wakes the page');

  // A reminder falls due: the event alone brings the card, at once.
  announce(group());
  assert.deepEqual(drawn, [2]);
  // What the native side does not announce around a shown card (the pet free to peek
  // in, the focused screen) is looked at again at the slow pace, never faster.
  await timers.advance(SHOWN_CARD_REFRESH_MS - 1);
  assert.equal(refreshes(), 0);
  await timers.advance(1);
  assert.equal(refreshes(), 1);
  announce(group({ reminders: [reminder(1)] }));
  assert.equal(timers.pendingCount(), 1, 'a changed card keeps the one loop');
  await timers.advance(SHOWN_CARD_REFRESH_MS);
  assert.equal(refreshes(), 2);

  // The card is answered elsewhere: the event takes it away and the asking stops.
  announce(null);
  assert.deepEqual(drawn, [2, 1, 0]);
  await timers.advance(60_000);
  assert.equal(refreshes(), 2);
  assert.equal(timers.pendingCount(), 0);
  delivery.stop();
});

test('an answer is one operation per reminder, kept the same across retries', async () => {
  let attempts = 0;
  const { fake, timers, delivery } = card({
    get_reminder_delivery_presentation: group(),
    commit_reminder_delivery_action: () => {
      attempts += 1;
      return attempts < 4 ? Promise.reject('disk full') : null;
    },
  });
  await delivery.start();
  const answered = delivery.answer('snooze');
  await timers.advance(250 + 1000 + 5000);
  assert.equal(await answered, true);
  const commits = fake.invokes.filter((call) => call.cmd === 'commit_reminder_delivery_action');
  assert.equal(commits.length, 4);
  assert.deepEqual(commits[0], commits[3], 'a retry repeats the same operation ids');
  assert.deepEqual(commits[0].args.operations, [
    {
      kind: 'snooze',
      operationId: 'op-1',
      reminderId: 'r1',
      actor: { kind: 'user', actorRef: null },
      baseScheduleGeneration: 1,
      triggerAt: '2026-01-02T09:05:00.000Z',
    },
    {
      kind: 'snooze',
      operationId: 'op-2',
      reminderId: 'r2',
      actor: { kind: 'user', actorRef: null },
      baseScheduleGeneration: 4,
      triggerAt: '2026-01-02T09:05:00.000Z',
    },
  ]);
  assert.equal(commits[0].args.deferWindowRefresh, true);
  assert.deepEqual(fake.emitted, [
    { target: 'main', event: 'reminder://action-recorded', payload: { action: 'snooze', memberCount: 2, tutorial: false } },
    { target: 'main', event: 'reminder://sync-requested', payload: undefined },
    // The answer is also one of the program's usage records, kept by the main page.
    {
      target: 'main',
      event: 'superpower://analytics',
      payload: { event: 'reminder_answered', properties: { action: 'snooze', memberCount: 2, tutorial: false } },
    },
  ]);
  assert.equal(fake.calls.at(-1), 'invoke refresh_reminder_delivery_presentation');
});

test('a stale group or a replaced card ends the answer without retrying', async () => {
  const stale = card({
    get_reminder_delivery_presentation: group(),
    commit_reminder_delivery_action: () => Promise.reject('reminder delivery group is stale'),
  });
  await stale.delivery.start();
  assert.equal(await stale.delivery.answer('ok'), false);
  assert.equal(stale.fake.emitted.length, 0);

  const replaced = card({
    get_reminder_delivery_presentation: group(),
    commit_reminder_delivery_action: () => Promise.reject('busy'),
  });
  await replaced.delivery.start();
  const answered = replaced.delivery.answer('ok');
  replaced.fake.fire('reminder://delivery-changed', group({ reminders: [reminder(3)] }));
  await replaced.timers.advance(250);
  assert.equal(await answered, false);
});

test('the deadline dismisses a group, never the tutorial practice', async () => {
  const deadline = Date.parse('2026-01-02T09:10:00Z');
  const { fake, timers, delivery } = card({ get_reminder_delivery_presentation: group({ autoDismissAtMs: deadline }) });
  await delivery.start();
  await timers.advance(9 * 60_000);
  assert.equal(fake.invokes.some((call) => call.cmd === 'commit_reminder_delivery_action'), false);
  await timers.advance(60_000);
  const commit = fake.invokes.find((call) => call.cmd === 'commit_reminder_delivery_action');
  assert.equal(commit.args.operations[0].kind, 'acknowledge');
  assert.equal(fake.emitted[0].payload.action, 'auto_dismiss');

  const practice = card({
    get_reminder_delivery_presentation: group({ tutorial: true, tutorialId: 't-1', autoDismissAtMs: deadline }),
  });
  await practice.delivery.start();
  await practice.timers.advance(20 * 60_000);
  assert.equal(practice.fake.invokes.some((call) => call.cmd.startsWith('commit')), false);
});

test('the practice is acknowledged through the tutorial commands', async () => {
  const { fake, delivery } = card({
    get_reminder_delivery_presentation: group({ reminders: [reminder(9)], tutorial: true, tutorialId: 't-1' }),
  });
  await delivery.start();
  assert.equal(await delivery.answer('ok'), true);
  const names = fake.invokes.map((call) => call.cmd);
  assert.deepEqual(names.slice(1, 3), ['acknowledge_reminder_tutorial', 'finish_assistant_tutorial_reminder_exit']);
  assert.deepEqual(fake.invokes[1].args, { tutorialId: 't-1', deferWindowRefresh: true });
});

test('heights go one at a time, the latest wins, within the window limit', async () => {
  let release;
  const { fake, timers, delivery } = card({
    resize_reminder_window: () => new Promise((resolve) => (release = resolve)),
  });
  delivery.reportHeight(120.2);
  delivery.reportHeight(200);
  delivery.reportHeight(900);
  delivery.reportHeight(0);
  release();
  await timers.advance(0);
  release();
  await timers.advance(0);
  const heights = fake.invokes.filter((call) => call.cmd === 'resize_reminder_window').map((call) => call.args.height);
  assert.deepEqual(heights, [121, 398]);
});

test('the pet presence follows the card, never for the practice', async () => {
  const { fake, delivery } = card({ get_reminder_delivery_presentation: group({ withPet: true }) });
  await delivery.start();
  delivery.petShown(true);
  delivery.petShown(true);
  fake.fire('reminder://delivery-changed', null);
  await new Promise((resolve) => setImmediate(resolve));
  const presence = fake.invokes.filter((call) => call.cmd === 'set_reminder_pet_presence').map((call) => call.args);
  assert.deepEqual(presence, [
    { accountId: 'acct', accountEpoch: 3, visible: true },
    { accountId: 'acct', accountEpoch: 3, visible: false },
  ]);
});

test('deliveryOperations acknowledges for Okay and the deadline', () => {
  const ops = deliveryOperations(group(), 'auto_dismiss', 0, () => 'x');
  assert.deepEqual(
    ops.map((op) => [op.kind, op.baseScheduleGeneration, 'triggerAt' in op]),
    [
      ['acknowledge', 1, false],
      ['acknowledge', 4, false],
    ],
  );
});

test('the pet page reads the timing first and holds wellness back for a near reminder', async () => {
  const fake = fakeNative({
    answers: { get_reminder_timing_state: { nextTriggerAt: '2026-01-02T09:00:59Z', deliveryVisible: false } },
  });
  const timers = manualTimers(MORNING);
  const completed = [];
  const pet = new PetReminders(nativeFrom(fake.host), { timers, onPracticeCompleted: (id) => completed.push(id), log: () => {} });
  await pet.start();
  assert.deepEqual(fake.calls.slice(0, 2), ['invoke get_reminder_timing_state', 'listen reminder://timing-changed']);
  assert.equal(pet.holdsWellnessInvitation(), true);
  fake.fire('reminder://timing-changed', { nextTriggerAt: '2026-01-02T09:01:00+00:00', deliveryVisible: false });
  assert.equal(pet.holdsWellnessInvitation(), false, 'exactly a minute ahead no longer holds');
  assert.equal(holdsWellnessInvitation({ nextTriggerAt: null, deliveryVisible: true }, 0), true);
  fake.fire('reminder://tutorial-practice-completed', 't-1');
  assert.deepEqual(completed, ['t-1']);
});

test('the daily pet mark moves with the pet and the prompt is retried until taken', async () => {
  let tries = 0;
  const fake = fakeNative({
    answers: { submit_reminder_tutorial_prompt: () => (++tries < 3 ? Promise.reject('busy') : null) },
  });
  const timers = manualTimers(MORNING);
  const pet = new PetReminders(nativeFrom(fake.host), { timers, log: () => {} });
  await pet.setDailyPet('p1', true);
  await pet.setDailyPet('p1', true);
  await pet.setDailyPet('p2', true);
  await pet.stop();
  assert.deepEqual(
    fake.invokes.filter((call) => call.cmd === 'set_reminder_daily_pet').map((call) => call.args),
    [
      { petId: 'p1', daily: true },
      { petId: 'p1', daily: false },
      { petId: 'p2', daily: true },
      { petId: 'p2', daily: false },
    ],
  );
  const submitted = pet.submitTutorialPrompt('t-1');
  await timers.advance(250 + 1000);
  await submitted;
  assert.equal(tries, 3);
});
