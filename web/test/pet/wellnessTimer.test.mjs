import assert from 'node:assert/strict';
import { test } from 'node:test';
import { WellnessTimer, wellnessPreferencesOf, ACTIVE_MINUTES } from '../../.test-build/pet/wellnessTimer.mjs';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

const MINUTE = 60_000;

// A timer on a fake bridge; `activity` answers get_recent_input_activity.
async function started({ system = 'active', activity = () => ({ available: true, idleMs: 1000 }), heldBack = () => false, frequency = 'balanced' } = {}) {
  const fake = fakeNative({
    answers: { get_wellness_system_state: typeof system === 'function' ? system : () => system, get_recent_input_activity: () => activity() },
  });
  const timers = manualTimers();
  const due = [];
  const timer = new WellnessTimer({ native: nativeFrom(fake.host), timers, heldBack: () => heldBack(), onDue: () => due.push(timers.now()), log: () => {} });
  timer.setPreferences({ enabled: true, frequency });
  await timer.start();
  const asked = () => fake.invokes.filter((call) => call.cmd === 'get_recent_input_activity').length;
  return { fake, timers, timer, due, asked };
}

test('a minute counts only when the user touched the workstation within it', async () => {
  // Each row: what one 60-second check reads, and the count after it.
  const readings = [
    [{ available: true, idleMs: 1000 }, 1, 'recent input'],
    [{ available: true, idleMs: 90_000 }, 1, 'idle for the whole minute'],
    [{ available: false, idleMs: null }, 2, 'unavailable: the unlocked desk counts'],
    ['garbage', 3, 'a malformed answer is unavailable'],
    [{ available: true, idleMs: -5 }, 4, 'a negative idle time is malformed'],
    [{ available: true, idleMs: 6 * MINUTE }, 0, 'a long idle spell is a break taken'],
    [{ available: true, idleMs: 59_999 }, 1, 'just inside the minute'],
  ];
  let next = 0;
  const { timers, timer } = await started({ activity: () => readings[next][0] });
  for (; next < readings.length; next += 1) {
    const [, expected, label] = readings[next];
    await timers.advance(MINUTE);
    assert.equal(timer.minutes, expected, label);
  }
});

test('the break comes due after the frequency\'s active minutes, and waits while a reminder holds it back', async () => {
  let held = false;
  const { timers, due, asked } = await started({ frequency: 'more', heldBack: () => held });
  await timers.advance((ACTIVE_MINUTES.more - 1) * MINUTE);
  assert.deepEqual(due, []);
  held = true;
  await timers.advance(3 * MINUTE);
  assert.deepEqual(due, [], 'a near reminder keeps the invitation back');
  held = false;
  await timers.advance(MINUTE);
  assert.equal(due.length, 1);
  const checks = asked();
  await timers.advance(10 * MINUTE);
  assert.equal(asked(), checks, 'a due break stops the checks until the timer restarts');
});

test('a locked or sleeping workstation pauses the count, and "active" starts it over', async () => {
  const { fake, timers, timer, asked } = await started();
  await timers.advance(10 * MINUTE);
  assert.equal(timer.minutes, 10);
  for (const state of ['locked', 'sleeping']) {
    fake.fire('wellness://system-state-changed', state);
    const checks = asked();
    await timers.advance(30 * MINUTE);
    assert.equal(asked(), checks, `no input checks while ${state}`);
    assert.equal(timer.minutes, 10);
  }
  fake.fire('wellness://system-state-changed', 'active');
  assert.equal(timer.minutes, 0);
  await timers.advance(5 * MINUTE);
  fake.fire('wellness://system-state-changed', 'active');
  assert.equal(timer.minutes, 0, 'a repeated "active" restarts the timer too');
  fake.fire('wellness://system-state-changed', 'hibernating');
  await timers.advance(MINUTE);
  assert.equal(timer.minutes, 1, 'an unknown state is ignored');
});

test('the state at load yields to an event that arrived meanwhile', async () => {
  // The event comes in while the question is out; its answer is older.
  const fake = fakeNative({
    answers: {
      get_wellness_system_state: () => {
        fake.fire('wellness://system-state-changed', 'locked');
        return 'active';
      },
    },
  });
  const timer = new WellnessTimer({ native: nativeFrom(fake.host), timers: manualTimers(), heldBack: () => false, onDue: () => {}, log: () => {} });
  await timer.start();
  assert.equal(timer.systemState, 'locked');
  assert.deepEqual(fake.calls.slice(0, 2), ['listen wellness://system-state-changed', 'invoke get_wellness_system_state']);
});

test('turning breaks off stops the timer and on again counts from zero', async () => {
  const { timers, timer, asked } = await started();
  await timers.advance(20 * MINUTE);
  timer.setPreferences({ enabled: false, frequency: 'balanced' });
  const checks = asked();
  await timers.advance(30 * MINUTE);
  assert.equal(asked(), checks);
  timer.setPreferences({ enabled: true, frequency: 'less' });
  assert.equal(timer.minutes, 0);
  await timers.advance(MINUTE);
  assert.equal(timer.minutes, 1);
  assert.deepEqual(wellnessPreferencesOf({ wellnessEnabled: false, wellnessFrequency: 'more' }), { enabled: false, frequency: 'more' });
  assert.deepEqual(wellnessPreferencesOf({ wellnessFrequency: 'often' }), { enabled: true, frequency: 'balanced' });
  assert.equal(wellnessPreferencesOf(null).enabled, false, 'no settings yet, no breaks');
});
