import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { NO_REMINDER_ACCOUNT, ReminderTutorial, tutorialHandoffOf } from '../../.test-build/main/tutorials/reminderTutorial.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

const ID = '4a1c7e2b-2f7d-4e61-9d55-1f7b3a9c0e11';

// A tutorial whose start fails `failures` times (with `refusal`) before it answers the id,
// in a window whose reminder account was activated with `accountState`.
async function tutorialFailing(failures, { refusal = 'Assistant Tutorial already active', accountState = {} } = {}) {
  let calls = 0;
  const fake = fakeNative({
    answers: {
      begin_reminder_tutorial: () => {
        calls += 1;
        return calls > failures ? ID : Promise.reject(refusal);
      },
    },
  });
  const time = manualTimers(0);
  const tutorial = new ReminderTutorial({ native: nativeFrom(fake.host), timers: time, onChange: () => {} });
  await tutorial.listen();
  tutorial.takeAccountState(accountState);
  const tries = [];
  const seen = () => fake.invokes.filter((call) => call.cmd === 'begin_reminder_tutorial').length;
  return { fake, time, tutorial, tries, seen };
}

test('the start is tried again after 250 ms, 1 s, then every 5 s until it succeeds', async () => {
  const { time, tutorial, seen } = await tutorialFailing(5);
  tutorial.begin();
  await time.advance(0);
  const expected = [
    [249, 1],
    [1, 2],
    [999, 2],
    [1, 3],
    [4999, 3],
    [1, 4],
    [5000, 5],
    [5000, 6],
  ];
  for (const [ms, tries] of expected) {
    await time.advance(ms);
    assert.equal(seen(), tries, `after ${time.now()} ms`);
  }
  assert.equal(tutorial.phase, 'practising');
  assert.equal(tutorial.tutorialId, ID);
  await time.advance(60_000);
  assert.equal(seen(), 6, 'no more tries once it went through');
});

test('only the practice of this tutorial completes it', async () => {
  const { fake, time, tutorial } = await tutorialFailing(0);
  fake.fire('reminder://tutorial-practice-completed', ID);
  assert.equal(tutorial.phase, 'idle', 'nothing was begun yet');
  tutorial.begin();
  await time.advance(0);
  for (const other of ['7c9e6679-7425-40de-944b-e07fc1f90ae7', null, { tutorialId: ID }]) {
    fake.fire('reminder://tutorial-practice-completed', other);
    assert.equal(tutorial.phase, 'practising', JSON.stringify(other));
  }
  fake.fire('reminder://tutorial-practice-completed', ID);
  assert.equal(tutorial.phase, 'done');
});

test('a cancelled start stops trying and ignores a late answer', async () => {
  const { time, tutorial, seen } = await tutorialFailing(1);
  tutorial.begin();
  await time.advance(0);
  tutorial.cancel();
  await time.advance(30_000);
  assert.equal(seen(), 1);
  assert.equal(tutorial.phase, 'idle');
  // Beginning twice runs one start, not two loops.
  tutorial.begin();
  tutorial.begin();
  await time.advance(0);
  assert.equal(seen(), 2);
});

test('without a reminder account the practice is not tried, and the refusal for want of one is not tried again', async () => {
  // No account activated (null deactivates; a failed activation answers nothing): no try,
  // since each would show the pet before being refused.
  for (const accountState of [null, undefined]) {
    const { time, tutorial, seen } = await tutorialFailing(0);
    tutorial.takeAccountState(accountState);
    assert.equal(tutorial.accountActive, false);
    tutorial.begin();
    await time.advance(60_000);
    assert.equal(seen(), 0, String(accountState));
    assert.equal(tutorial.phase, 'idle');
  }
  // An account the native side does not hold after all: one try, then the practice is no
  // longer offered.
  const { time, tutorial, seen } = await tutorialFailing(Infinity, { refusal: NO_REMINDER_ACCOUNT });
  tutorial.begin();
  await time.advance(60_000);
  assert.equal(seen(), 1);
  assert.deepEqual([tutorial.phase, tutorial.lastError, tutorial.accountActive], ['idle', null, false]);
});

test("the refusal the page waits for is the native side's own text", async () => {
  // The page tells this refusal from the others by its text alone: were the two to part,
  // a start without an account would be tried again and again.
  const source = await readFile(new URL('../../../src/reminders/tutorial.cpp', import.meta.url), 'utf8');
  const refusals = [...source.matchAll(/active_account\) return base::fail\("([^"]*)"\)/g)].map((match) => match[1]);
  assert.deepEqual(refusals, [NO_REMINDER_ACCOUNT]);
});

test('hiding the pet stops a start still being tried, which would show it again', async () => {
  const { time, tutorial, seen } = await tutorialFailing(Infinity);
  tutorial.begin();
  await time.advance(300);
  assert.equal(seen(), 2);
  tutorial.petHidden();
  await time.advance(60_000);
  assert.equal(seen(), 2);
  assert.equal(tutorial.phase, 'idle');
  // A practice already under way is not the start's to stop.
  const started = await tutorialFailing(0);
  started.tutorial.begin();
  await started.time.advance(0);
  started.tutorial.petHidden();
  assert.equal(started.tutorial.phase, 'practising');
});

test('the tutorial hand-off of the reminder account state is read strictly', () => {
  const cases = [
    [{ tutorialHandoff: { runId: 'r', opened: true } }, { runId: 'r', opened: true }],
    [{ tutorialHandoff: null }, null],
    [{ tutorialHandoff: { runId: '', opened: false } }, null],
    [{ tutorialHandoff: { runId: 'r', opened: 'yes' } }, null],
    [null, null],
  ];
  for (const [state, expected] of cases) assert.deepEqual(tutorialHandoffOf(state), expected, JSON.stringify(state));
});
