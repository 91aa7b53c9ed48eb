import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { MAX_MOVE_IN_REPAIRS, MOVE_IN_LIMIT_MS, MoveIn, PET_DISPLAY_RETRY_EVENT } from '../../.test-build/main/pets/moveIn.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

// A move-in with the active pet held by the test; switch_active_user_pet changes it as
// the native side would, and frames run only when the test draws one.
function moveInWith({ active = 'old-pet', answers = {} } = {}) {
  const time = manualTimers(1_700_000_000_000);
  const state = { active };
  const frames = [];
  const repaired = [];
  const fake = fakeNative({
    answers: {
      set_pet_move_in_target: true,
      switch_active_user_pet: ({ serverId }) => {
        state.active = serverId;
        return { accountUid: 'u1', settings: {}, userPetCache: { activePetId: serverId } };
      },
      ...answers,
    },
  });
  const moveIn = new MoveIn({
    native: nativeFrom(fake.host),
    timers: time,
    nextFrame: (callback) => frames.push(callback),
    activePetId: () => state.active,
    applySnapshot: () => undefined,
    repairAssets: async (petId) => void repaired.push(petId),
    log: () => undefined,
  });
  const drawFrame = () => frames.splice(0).forEach((callback) => callback());
  const sequence = () => fake.invokes.map(({ cmd, args }) => (args === undefined ? cmd : `${cmd} ${JSON.stringify(args)}`));
  return { time, fake, moveIn, state, drawFrame, sequence, repaired };
}

test('a move-in holds the pet, makes it active, lets go, and shows it on the next frame', async () => {
  const { moveIn, drawFrame, sequence, time, fake } = moveInWith();
  const target = await moveIn.begin('new-pet', true);
  assert.equal(target.requestId, 1_700_000_000_000_000, 'the clock in microseconds');
  await moveIn.complete();
  assert.deepEqual(sequence(), [
    'set_pet_move_in_target {"petId":"new-pet","requestId":1700000000000000}',
    'switch_active_user_pet {"serverId":"new-pet"}',
    'set_pet_move_in_target {"petId":null,"requestId":1700000000000000}',
  ]);
  drawFrame();
  assert.equal(fake.invokes.at(-1).cmd, 'show_pet');
  assert.equal(moveIn.current, null);
  assert.equal(time.pendingCount(), 0, 'the time limit is cleared');
  // The clock has not moved, yet the next hold must be newer than the last.
  const next = await moveIn.begin('other-pet', false);
  assert.equal(next.requestId, 1_700_000_000_000_001);
});

test('a move-in that need not change the active pet only lets go and shows', async () => {
  const { moveIn, drawFrame, fake } = moveInWith({ active: 'new-pet' });
  await moveIn.begin('new-pet', true);
  await moveIn.complete();
  drawFrame();
  assert.deepEqual(fake.invokes.map(({ cmd }) => cmd), ['set_pet_move_in_target', 'set_pet_move_in_target', 'show_pet']);
});

test('an abandoned move-in lets go and restores the previous pet only when it was replaced', async () => {
  const cases = [
    ['the new pet had become active', 'new-pet', ['set_pet_move_in_target', 'set_pet_move_in_target', 'switch_active_user_pet', 'show_pet']],
    ['the previous pet is still active', 'old-pet', ['set_pet_move_in_target', 'set_pet_move_in_target']],
  ];
  for (const [name, activeAtAbandon, expected] of cases) {
    const { moveIn, state, drawFrame, fake } = moveInWith();
    const { requestId } = await moveIn.begin('new-pet', true);
    state.active = activeAtAbandon;
    await moveIn.abandon();
    drawFrame();
    assert.deepEqual(fake.invokes.map(({ cmd }) => cmd), expected, name);
    assert.deepEqual(fake.invokes[1].args, { petId: null, requestId }, name);
    if (expected.includes('switch_active_user_pet')) assert.deepEqual(fake.invokes[2].args, { serverId: 'old-pet' }, name);
    assert.equal(moveIn.current, null, name);
  }
});

test('a move-in that does not complete in time is abandoned', async () => {
  const { moveIn, time, fake } = moveInWith();
  await moveIn.begin('new-pet', true);
  await time.advance(MOVE_IN_LIMIT_MS - 1);
  assert.notEqual(moveIn.current, null);
  await time.advance(1);
  assert.equal(moveIn.current, null);
  assert.deepEqual(fake.invokes.at(-1).args, { petId: null, requestId: 1_700_000_000_000_000 });
});

test('a failed download of the moving-in pet repairs it and asks the pet page to retry, then gives up', async () => {
  const { moveIn, fake, repaired } = moveInWith();
  const { requestId } = await moveIn.begin('new-pet', true);
  await moveIn.repair('someone-else');
  assert.deepEqual(repaired, []);
  for (let i = 0; i < MAX_MOVE_IN_REPAIRS; i += 1) await moveIn.repair('new-pet');
  assert.deepEqual(repaired, Array(MAX_MOVE_IN_REPAIRS).fill('new-pet'));
  const retries = fake.emitted.filter((sent) => sent.event === PET_DISPLAY_RETRY_EVENT);
  assert.equal(retries.length, MAX_MOVE_IN_REPAIRS);
  assert.deepEqual(retries[0], { target: 'pet', event: 'pet-display://retry-request', payload: { petId: 'new-pet', requestId } });
  await moveIn.repair('new-pet');
  assert.equal(moveIn.current, null, 'abandoned after the repairs ran out');
});

test('at load a hold left by an earlier run is let go, and later holds are newer than it', async () => {
  const leftover = { petId: 'ghost', requestId: 9_000_000_000_000_000 };
  const { moveIn, fake } = moveInWith({ answers: { get_pet_move_in_target: leftover } });
  await moveIn.releaseLeftover();
  assert.deepEqual(fake.invokes[1], { cmd: 'set_pet_move_in_target', args: { petId: null, requestId: leftover.requestId } });
  const { requestId } = await moveIn.begin('new-pet', false);
  assert.ok(requestId > leftover.requestId);

  const none = moveInWith({ answers: { get_pet_move_in_target: null } });
  await none.moveIn.releaseLeftover();
  assert.deepEqual(none.fake.invokes.map(({ cmd }) => cmd), ['get_pet_move_in_target']);
});
