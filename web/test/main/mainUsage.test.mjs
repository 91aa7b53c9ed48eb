import assert from 'node:assert/strict';
import { test } from 'node:test';
import { FORWARDED_USAGE_EVENTS } from '../../.test-build/common/analytics.mjs';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { SESSION_STORE_KEY } from '../../.test-build/main/account/sessionOwner.mjs';
import { USAGE_STORE_KEY } from '../../.test-build/main/service/usageUpload.mjs';
import { runStartup } from '../../.test-build/startup.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { deferred, fakeNative } from '../../test_support/fakeNative.mjs';
import { fakeMainPage, memoryStore } from '../../test_support/mainPageFixture.mjs';

const HEARTBEAT = { read_app_heartbeat_samples: [], prepare_app_heartbeat_batches: [] };
const commandsOf = (fake, name) => fake.invokes.filter((call) => call.cmd === name);
const rememberedAccount = () =>
  memoryStore({ [SESSION_STORE_KEY]: JSON.stringify({ accountUid: 'u1', displayName: 'Mika', email: null }) });

test('a new identity reaches the native heartbeat before the page records carry it, and a drain follows', async () => {
  const heartbeatUser = deferred();
  const { fake, page, time } = fakeMainPage({
    answers: {
      ...HEARTBEAT,
      set_app_heartbeat_user_id: ({ userId }) => (userId === 'u1' ? heartbeatUser.promise : null),
      start_apple_oauth: { idToken: 'i', rawNonce: 'n', user: null },
    },
  });
  await page.start();
  await time.settle();
  // Signed out at start: the heartbeat learns there is nobody, then drains.
  assert.deepEqual(commandsOf(fake, 'set_app_heartbeat_user_id').map((call) => call.args), [{ userId: null }]);
  const drainsBefore = commandsOf(fake, 'read_app_heartbeat_samples').length;
  assert.ok(fake.calls.indexOf('invoke set_app_heartbeat_user_id') < fake.calls.indexOf('invoke read_app_heartbeat_samples'));

  const signingIn = page.actions.signIn('apple');
  for (let turn = 0; turn < 20 && commandsOf(fake, 'set_app_heartbeat_user_id').length < 2; turn += 1) await time.settle();
  assert.equal(page.state.session.accountUid, 'u1');
  // While the native side has not taken the new user, records stay with the old identity
  // and no drain runs for the new one.
  page.analytics.record('ask_message_sent', { length: 1 });
  assert.equal(commandsOf(fake, 'read_app_heartbeat_samples').length, drainsBefore);
  heartbeatUser.resolve(null);
  await signingIn;
  await time.settle();
  page.analytics.record('ask_message_sent', { length: 2 });
  assert.deepEqual(page.analytics.waiting.filter((kept) => kept.record.event === 'ask_message_sent').map((kept) => kept.userId), [null, 'u1']);
  assert.equal(commandsOf(fake, 'read_app_heartbeat_samples').length, drainsBefore + 1);
  page.updates.stop();
});

test('the Ask shortcut opens Ask for a signed-in account, and each time it comes up counts as an Ask start', async () => {
  for (const [store, presented, starts] of [
    [rememberedAccount(), true, 1],
    [rememberedAccount(), 7, 1],
    [rememberedAccount(), false, 0],
    [memoryStore(), true, 0],
  ]) {
    const { fake, page, time } = fakeMainPage({ store, answers: { ...HEARTBEAT, present_ask_window: presented } });
    await page.start();
    await time.settle();
    fake.fire('ask://shortcut-requested', { method: 'Click pet' });
    await time.settle();
    const signedIn = page.state.session.accountUid !== null;
    assert.equal(commandsOf(fake, 'present_ask_window').length, signedIn ? 1 : 0);
    assert.deepEqual(
      page.analytics.records.filter((record) => record.event === 'ask_opened'),
      Array(starts).fill({ event: 'ask_opened', properties: { method: 'Click pet' } }),
      `presented ${presented}, signed in ${signedIn}`,
    );
    page.updates.stop();
  }
});

test('quitting drains the heartbeat with the current bucket and sends the records waiting, kept first for the next run', async () => {
  const store = memoryStore();
  const sent = deferred();
  const batches = [];
  const { fake, page, time } = fakeMainPage({
    store,
    answers: HEARTBEAT,
    deliverUsage: async (batch) => (batches.push(batch), sent.promise),
  });
  await page.start();
  await time.settle();
  page.analytics.record('ask_message_sent', { length: 3 });
  fake.fire('app://quit-requested', null);
  await time.settle();
  assert.equal(commandsOf(fake, 'prepare_app_heartbeat_batches').at(-1).args.flushCurrent, true);
  assert.equal(batches.length, 1, 'sent at once, not after the usual wait');
  assert.ok(store.getItem(USAGE_STORE_KEY).includes('ask_message_sent'), 'kept while the send is under way');
  sent.resolve(204);
  await time.settle();
  assert.equal(store.getItem(USAGE_STORE_KEY), null);
  page.updates.stop();
});

test('the main page keeps every name the other windows send it, and only those', async () => {
  const fake = fakeNative();
  const { analytics } = await runStartup('main', nativeFrom(fake.host), new FakeDocument());
  const names = Object.values(FORWARDED_USAGE_EVENTS).flat();
  for (const event of names) fake.fire('superpower://analytics', { event, properties: {} });
  fake.fire('superpower://analytics', { event: 'made_up', properties: {} });
  assert.deepEqual(
    analytics.records.map((record) => record.event).filter((event) => names.includes(event)),
    names,
  );
  assert.ok(!analytics.records.some((record) => record.event === 'made_up'));
  // The Ask window's six names among them.
  assert.equal(FORWARDED_USAGE_EVENTS.ask.length, 6);
});
