import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../.test-build/common/native.mjs';
import { RevisionBook, RevisionFollower } from '../.test-build/common/petAssetRevisions.mjs';
import { AssetReconciler } from '../.test-build/pet/assetReconcile.mjs';
import { ReminderDelivery, SHOWN_CARD_REFRESH_MS } from '../.test-build/reminder/reminderDelivery.mjs';
import { fakeNative } from '../test_support/fakeNative.mjs';
import { manualTimers } from '../test_support/manualTimers.mjs';

// A hidden window stops waking the program for its background polls: the listeners stay,
// and the window asks at once when it shows again.

const count = (fake, command) => fake.invokes.filter(({ cmd }) => cmd === command).length;

const pollers = {
  'the revision poll': {
    command: 'get_pet_asset_cache_revisions',
    every: 5_000,
    async start(native, timers) {
      const poller = new RevisionFollower({ native, timers, book: new RevisionBook(), accountUid: () => null, onChange() {} });
      await poller.start();
      return poller;
    },
  },
  'the reconcile loop': {
    command: 'reconcile_pet_asset_paths',
    every: 5_000,
    async start(native, timers) {
      const cache = { userPets: [{ serverId: 's1' }], userPetOverrides: {}, activePetId: 's1' };
      const poller = new AssetReconciler({ native, timers, cache: () => cache, apply() {} });
      poller.accountLoaded('u1');
      await poller.idle();
      return poller;
    },
  },
  'the shown reminder card\'s refresh': {
    command: 'refresh_reminder_delivery_presentation',
    every: SHOWN_CARD_REFRESH_MS,
    answers: (() => {
      const card = { accountId: 'a', accountEpoch: 1, reminders: [], autoDismissAtMs: null, withPet: false, petArtwork: null, tutorial: false, tutorialId: null };
      return { get_reminder_delivery_presentation: card, refresh_reminder_delivery_presentation: card };
    })(),
    async start(native, timers) {
      const poller = new ReminderDelivery(native, { timers, newId: () => 'op', reducedMotion: () => true, log() {} });
      await poller.start();
      return poller;
    },
  },
};

for (const [name, { command, every, answers = {}, start }] of Object.entries(pollers)) {
  test(`${name} rests while its window is hidden and asks at once when it shows`, async () => {
    const fake = fakeNative({ answers: { get_pet_asset_cache_revisions: [], ...answers } });
    const timers = manualTimers();
    const poller = await start(nativeFrom(fake.host), timers);
    const asked = () => count(fake, command);
    const first = asked();
    await timers.advance(every);
    assert.equal(asked(), first + 1, 'polls while shown');

    poller.setVisible(false);
    poller.setVisible(false);
    await timers.advance(every * 20);
    assert.equal(asked(), first + 1, 'nothing while hidden');
    assert.equal(timers.pendingCount(), 0, 'no timer left to wake the page');

    poller.setVisible(true);
    poller.setVisible(true);
    await timers.advance(0);
    assert.equal(asked(), first + 2, 'asks once at once when shown');
    await timers.advance(every);
    assert.equal(asked(), first + 3, 'and polls on at its pace');
    assert.equal(timers.pendingCount(), 1, 'one loop, not two');
    poller.stop();
  });
}

test('the revision listener stays while the poll rests', async () => {
  const fake = fakeNative({ answers: { get_pet_asset_cache_revisions: [] } });
  const book = new RevisionBook();
  const follower = new RevisionFollower({
    native: nativeFrom(fake.host), timers: manualTimers(), book, accountUid: () => null, onChange() {},
  });
  await follower.start();
  follower.setVisible(false);
  fake.fire('pet-assets://cache-updated', { accountUid: null, petId: 'p1', kind: 'transition_video', revision: 3 });
  assert.equal(book.videoRevision('p1'), 3);
  follower.stop();
});
