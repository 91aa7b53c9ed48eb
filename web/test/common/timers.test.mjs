import assert from 'node:assert/strict';
import { test } from 'node:test';
import { onSharedTick, PendingTimeout, SHARED_TICK_MS, sleep, TimeoutError, withTimeout } from '../../.test-build/common/timers.mjs';
import { deferred } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

test('a wait that runs out rejects with the message given, and one that settles first leaves no timer', async () => {
  const timers = manualTimers();
  const late = withTimeout(new Promise(() => {}), 500, timers, 'get_thing timed out');
  const outcome = late.catch((error) => error);
  await timers.advance(499);
  assert.equal(timers.pendingCount(), 1);
  await timers.advance(1);
  const error = await outcome;
  assert.ok(error instanceof TimeoutError);
  assert.equal(error.message, 'get_thing timed out');

  const answered = deferred();
  const inTime = withTimeout(answered.promise, 500, timers, 'never said');
  answered.resolve('answer');
  assert.equal(await inTime, 'answer');
  assert.equal(timers.pendingCount(), 0);

  const refused = deferred();
  const refusal = withTimeout(refused.promise, 500, timers, 'never said');
  refused.reject('refused by the native side');
  await assert.rejects(refusal, (reason) => reason === 'refused by the native side');
  assert.equal(timers.pendingCount(), 0);
});

test('sleep resolves once its time has passed on the clock it is given', async () => {
  const timers = manualTimers(0);
  let woke = false;
  void sleep(250, timers).then(() => (woke = true));
  await timers.advance(249);
  assert.equal(woke, false);
  await timers.advance(1);
  assert.equal(woke, true);
});

test('a pending timeout is armed once however often it is started, and dropped by stop', async () => {
  const timers = manualTimers();
  const check = new PendingTimeout(timers);
  const runs = [];
  check.start(100, () => runs.push('first'));
  check.start(50, () => runs.push('second'));
  assert.equal(timers.pendingCount(), 1);
  assert.equal(check.pending, true);
  await timers.advance(100);
  assert.deepEqual(runs, ['first']);
  assert.equal(check.pending, false, 'it has run');
  check.start(100, () => runs.push('third'));
  check.stop();
  check.stop();
  await timers.advance(1_000);
  assert.deepEqual(runs, ['first']);
  assert.equal(timers.pendingCount(), 0);
});

test('minute-long checks started at different moments wake on one shared tick', async () => {
  const timers = manualTimers(1_700_000_012_345);
  const shared = onSharedTick(timers);
  const fired = [];
  const every = (name, ms) => {
    const run = () => {
      fired.push([name, timers.now()]);
      shared.setTimeout(run, ms);
    };
    shared.setTimeout(run, ms);
  };
  every('wellness', SHARED_TICK_MS);
  await timers.advance(17_000);
  every('revisions', SHARED_TICK_MS);
  await timers.advance(5 * SHARED_TICK_MS + 30_000);
  const instants = new Set(fired.map(([, at]) => at));
  assert.equal(fired.length, 10, 'each check still runs once a minute');
  assert.equal(instants.size, 5, 'the two checks fire together');
  for (const at of instants) assert.equal(at % SHARED_TICK_MS, 0);
  // A shorter wait keeps its own time.
  const short = [];
  shared.setTimeout(() => short.push(timers.now()), 1_000);
  const asked = timers.now();
  await timers.advance(1_000);
  assert.deepEqual(short, [asked + 1_000]);
});
