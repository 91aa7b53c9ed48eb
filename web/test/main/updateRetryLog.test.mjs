import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { UpdateCadence } from '../../.test-build/main/service/updateCadence.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { memoryStore } from '../../test_support/mainPageFixture.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

test('offline, each update retry logs one line of text without a stack, and asks the updater once', async (t) => {
  const warnings = t.mock.method(console, 'warn', () => {});
  const time = manualTimers(1_000_000);
  const fake = fakeNative({ answers: { 'plugin:updater|check': () => Promise.reject(new Error('Could not resolve host: updates.test')) } });
  const updates = new UpdateCadence({
    native: nativeFrom(fake.host),
    timers: time,
    random: () => 0,
    store: memoryStore(),
    online: () => true,
    appVersion: async () => '1.0.0',
    onPhase: () => {},
  });
  await updates.start();
  await time.advance(25 * 60_000);
  updates.stop();
  const checks = fake.invokes.filter((call) => call.cmd === 'plugin:updater|check');
  // At 0, then on the first 30-second tick after 1, 5 and 15 minutes.
  assert.equal(checks.length, 4);
  assert.equal(fake.invokes.length, checks.length, 'nothing else is asked per retry');
  const lines = warnings.mock.calls.map((call) => call.arguments);
  assert.equal(lines.length, 4);
  for (const line of lines) {
    assert.deepEqual(line, ['[updates] update check failed: Could not resolve host: updates.test']);
  }
});
