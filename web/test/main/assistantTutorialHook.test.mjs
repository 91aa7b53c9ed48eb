import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import {
  AssistantTutorialHook,
  PERMISSION_POLL_MS,
  tutorialTargetFor,
} from '../../.test-build/main/tutorials/assistantTutorialHook.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

const RUN = '0f8fad5b-d9cb-469f-a165-70867728950e';
const PET = {
  petId: 'srv-1',
  name: 'Momo',
  pronoun: 'she',
  imagePaths: ['/c/front.png', '/c/sitting.png', '/c/lower-left.png'],
  videoPaths: ['/c/front.webm'],
};
const target = tutorialTargetFor('acct', PET);
const snap = (step, accountId = 'acct') => ({ version: 1, runEpoch: 1, runId: RUN, step, target: { ...target, accountId } });

function hookWith(answers = {}) {
  const fake = fakeNative({ answers });
  const time = manualTimers(0);
  let completed = 0;
  const hook = new AssistantTutorialHook({
    native: nativeFrom(fake.host),
    timers: time,
    onCompleted: () => (completed += 1),
    onChange: () => {},
  });
  return { fake, time, hook, completed: () => completed, calls: (cmd) => fake.invokes.filter((c) => c.cmd === cmd) };
}

test('the target names each pose by its file and falls back to the first', () => {
  assert.deepEqual(target, {
    accountId: 'acct',
    petId: 'srv-1',
    petName: 'Momo',
    petPronoun: 'she',
    sittingImage: '/c/sitting.png',
    frontImage: '/c/front.png',
    lowerLeftImage: '/c/lower-left.png',
    sittingVideo: '/c/front.webm',
    frontVideo: '/c/front.webm',
    lowerLeftVideo: '/c/front.webm',
  });
});

test('the hook listens before it reads the run, and a completed run of this account goes back to the pets', async () => {
  const { fake, hook, completed } = hookWith({ get_assistant_tutorial: snap('guide') });
  hook.setContext({ accountId: 'acct', petId: 'srv-1', askAvailable: true });
  await hook.start();
  const order = fake.calls.filter((c) => c.includes('assistant-tutorial://state') || c.includes('get_assistant_tutorial'));
  assert.deepEqual(order, ['listen assistant-tutorial://state', 'invoke get_assistant_tutorial']);
  assert.equal(hook.snapshot.step, 'guide');

  fake.fire('assistant-tutorial://state', snap('next'));
  assert.equal(hook.snapshot.step, 'guide', 'an earlier step of the same run is ignored');
  fake.fire('assistant-tutorial://state', snap('completed'));
  fake.fire('assistant-tutorial://state', snap('completed'));
  assert.equal(completed(), 1, 'once per run');

  const other = hookWith();
  other.hook.setContext({ accountId: 'acct', petId: 'srv-1', askAvailable: true });
  await other.hook.start();
  other.fake.fire('assistant-tutorial://state', snap('completed', 'someone-else'));
  assert.equal(other.completed(), 0, 'another account’s run');
});

test('a running tutorial is interrupted when what it depends on changes', async (t) => {
  const base = { accountId: 'acct', petId: 'srv-1', askAvailable: true };
  const changes = [
    ['another account', { accountId: 'other' }],
    ['signed out', { accountId: null }],
    ['another pet', { petId: 'srv-2' }],
    ['Ask no longer available', { askAvailable: false }],
  ];
  for (const [name, change] of changes) {
    await t.test(name, async () => {
      const { hook, calls } = hookWith({ get_assistant_tutorial: snap('ask-input') });
      hook.setContext(base);
      await hook.start();
      hook.setContext({ ...base, ...change });
      await Promise.resolve();
      assert.deepEqual(calls('assistant_tutorial_action').map((c) => c.args), [
        { runId: RUN, step: 'ask-input', action: 'interrupted' },
      ]);
    });
  }
  await t.test('a finished run and an unchanged context are left alone', async () => {
    const { hook, fake, calls } = hookWith({ get_assistant_tutorial: snap('ask-input') });
    hook.setContext(base);
    await hook.start();
    hook.setContext({ ...base });
    fake.fire('assistant-tutorial://state', snap('skipped'));
    hook.setContext({ ...base, petId: 'srv-2' });
    await Promise.resolve();
    assert.equal(calls('assistant_tutorial_action').length, 0);
  });
  await t.test('tearing the hook down', async () => {
    const { hook, fake, calls } = hookWith({ get_assistant_tutorial: snap('summon') });
    hook.setContext(base);
    await hook.start();
    await hook.stop();
    assert.deepEqual(calls('assistant_tutorial_action').map((c) => c.args.action), ['interrupted']);
    fake.fire('assistant-tutorial://state', snap('answer'));
    assert.equal(hook.snapshot.step, 'summon', 'no listener is left');
  });
});

test('a replay reads the run first and never starts one over a run in progress', async () => {
  let current = snap('thinking');
  const { hook, calls } = hookWith({
    get_assistant_tutorial: () => current,
    start_assistant_tutorial: () => ({ ...snap('preparing'), runId: '7c9e6679-7425-40de-944b-e07fc1f90ae7', runEpoch: 2 }),
    has_shown_assistant_tutorial: false,
  });
  hook.setContext({ accountId: 'acct', petId: 'srv-1', askAvailable: true });
  assert.equal(await hook.begin(PET), false);
  assert.equal(calls('start_assistant_tutorial').length, 0);

  current = snap('skipped');
  hook.snapshot = null;
  assert.equal(await hook.begin(PET), true);
  assert.deepEqual(calls('start_assistant_tutorial')[0].args, { target });
  assert.equal(hook.snapshot.step, 'preparing');
  assert.deepEqual(calls('mark_assistant_tutorial_shown').map((c) => c.args), [{ accountId: 'acct' }]);

  // Without Ask access there is nothing to teach.
  const locked = hookWith();
  locked.hook.setContext({ accountId: 'acct', petId: 'srv-1', askAvailable: false });
  assert.equal(await locked.hook.begin(PET), false);
  assert.equal(locked.calls('get_assistant_tutorial').length, 0);
});

test('whether the tutorial was offered is asked per account, and a failed ask does not push it', async () => {
  const { hook, calls } = hookWith({ has_shown_assistant_tutorial: (args) => args.accountId === 'seen' });
  hook.setContext({ accountId: 'new', petId: null, askAvailable: true });
  await Promise.resolve();
  await Promise.resolve();
  assert.equal(hook.shown, false);
  hook.setContext({ accountId: 'seen', petId: null, askAvailable: true });
  await Promise.resolve();
  await Promise.resolve();
  assert.equal(hook.shown, true);
  assert.deepEqual(calls('has_shown_assistant_tutorial').map((c) => c.args.accountId), ['new', 'seen']);

  const failing = fakeNative({ failing: ['has_shown_assistant_tutorial'] });
  const quiet = new AssistantTutorialHook({
    native: nativeFrom(failing.host),
    timers: manualTimers(),
    onCompleted() {},
    onChange() {},
  });
  quiet.setContext({ accountId: 'x', petId: null, askAvailable: true });
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(quiet.shown, true);
});

test('the shortcut permission is read every second while the prompt is open, and asked for on enable', async () => {
  let permitted = false;
  const { hook, time, calls } = hookWith({ get_ask_shortcut_permission: () => permitted });
  hook.openPermissionPrompt();
  await time.advance(0);
  await time.advance(PERMISSION_POLL_MS * 3);
  assert.deepEqual(calls('get_ask_shortcut_permission').map((c) => c.args.prompt), [false, false, false, false]);
  assert.equal(hook.shortcutPermitted, false);

  permitted = true;
  await hook.enableShortcut();
  assert.deepEqual(calls('get_ask_shortcut_permission').at(-1).args, { prompt: true });
  assert.equal(hook.shortcutPermitted, true);

  hook.closePermissionPrompt();
  const before = calls('get_ask_shortcut_permission').length;
  await time.advance(PERMISSION_POLL_MS * 5);
  assert.equal(calls('get_ask_shortcut_permission').length, before, 'no polling once closed');
  assert.equal(time.pendingCount(), 0);
});
