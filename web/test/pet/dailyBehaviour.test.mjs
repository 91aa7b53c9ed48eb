import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DailyBehaviour } from '../../.test-build/pet/dailyBehaviour.mjs';
import { PetReminders } from '../../.test-build/pet/reminders.mjs';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

test('the daily mark follows the pet, its busy spells and the view going away', async () => {
  const fake = fakeNative();
  const reminders = new PetReminders(nativeFrom(fake.host), { timers: manualTimers(), log: () => {} });
  const daily = new DailyBehaviour(reminders);
  const sent = () => fake.invokes.filter((call) => call.cmd === 'set_reminder_daily_pet').map(({ args }) => `${args.petId}:${args.daily}`);

  await daily.setPet('p1', true);
  assert.deepEqual(sent(), ['p1:true'], 'at load');
  await daily.setBusy('wellness', true);
  await daily.setBusy('skill', true);
  await daily.setBusy('wellness', false);
  assert.deepEqual(sent(), ['p1:true', 'p1:false'], 'overlapping busy spells send one change');
  await daily.setBusy('skill', false);
  await daily.setBusy('skill', false);
  assert.deepEqual(sent().slice(2), ['p1:true'], 'a repeated release sends nothing more');
  await daily.setPet('p2', true);
  assert.deepEqual(sent().slice(3), ['p1:false', 'p2:true'], 'the previous pet is withdrawn first');
  await daily.setPet('p2', false);
  assert.deepEqual(sent().slice(5), ['p2:false'], 'a disabled pet is not daily');
  await daily.setPet('p2', true);
  await daily.setBusy('menu', true);
  await daily.setBusy('menu', false);
  await daily.stop();
  assert.deepEqual(sent().slice(6), ['p2:true', 'p2:false', 'p2:true', 'p2:false'], 'the view going away withdraws the mark');
  await daily.setBusy('lesson', false);
  assert.equal(sent().length, 10, 'nothing is sent after the view went away');
});

test('marks made while the reminders still start go out in order once they are there', async () => {
  const fake = fakeNative();
  let ready;
  const starting = new Promise((resolve) => (ready = resolve));
  const daily = new DailyBehaviour(starting);
  const first = daily.setPet('p1', true);
  const second = daily.setBusy('lesson', true);
  assert.equal(fake.invokes.length, 0);
  ready(new PetReminders(nativeFrom(fake.host), { timers: manualTimers(), log: () => {} }));
  await Promise.all([first, second]);
  assert.deepEqual(
    fake.invokes.map(({ args }) => `${args.petId}:${args.daily}`),
    ['p1:true', 'p1:false'],
  );
});
