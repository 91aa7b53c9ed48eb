import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { PetPresenter } from '../../.test-build/pet/petPresenter.mjs';
import { RendererReports } from '../../.test-build/pet/rendererReports.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { fakeMainPage } from '../../test_support/mainPageFixture.mjs';

const NOT_STARTED = {
  displayRecoveryActive: false,
  hasAvailablePet: true,
  monitorCount: 1,
  petEnabled: true,
  moveInSuppressed: false,
  rendererDecoded: false,
  rendererHasPresentedFrame: false,
  rendererPresentationStage: 'none',
  rendererReady: false,
  shouldShow: true,
  wellnessGate: 'allow',
  windowExists: true,
  windowDwmCloaked: false,
  windowReachable: true,
  windowLogicallyVisible: false,
};
const SETTINGS = { locale: 'en', petEnabled: true, activePetId: 'p1', pets: [{ id: 'p1', species: 'cat' }] };
const commandsOf = (fake, name) => fake.invokes.filter((call) => call.cmd === name);

// The main page and the pet page side by side: what the pet page sends the main page
// arrives there as the page-to-page event it is. The pet's first frame takes
// `firstFrameMs` to come (a slow machine, a large video).
async function bothPages({ firstFrameMs, petTellsMain = true }) {
  const main = fakeMainPage({
    settings: SETTINGS,
    answers: {
      get_pet_display_state: NOT_STARTED,
      prepare_pet_bootstrap_recovery: { status: 'ready', ticket: 't-1' },
      recover_pet_bootstrap: true,
    },
  });
  const pet = fakeNative({ answers: { set_pet_renderer_ready: 'applied', set_pet_hint_input_regions: null } });
  const emitTo = pet.bridge.emitTo.bind(pet.bridge);
  pet.bridge.emitTo = (target, event, payload) => {
    if (target === 'main' && petTellsMain) main.fake.fire(event, payload);
    return emitTo(target, event, payload);
  };
  const presenter = new PetPresenter(
    nativeFrom(pet.host),
    (draw) => void main.time.setTimeout(draw, firstFrameMs),
    () => {},
    new RendererReports(nativeFrom(pet.host), { timers: main.time, log: () => {} }),
  );
  await main.page.start();
  main.page.updates.stop();
  void presenter.settingsChanged(SETTINGS);
  return { main, pet };
}

test('a slow first show of the pet page is waited for: no bootstrap recovery of a page still loading', async () => {
  const { main, pet } = await bothPages({ firstFrameMs: 35_000 });
  await main.time.advance(1);
  const attempts = pet.emitted.filter((sent) => sent.event === 'pet-display://attempt-started');
  assert.deepEqual(attempts.map((sent) => sent.target), ['main']);
  assert.equal(attempts[0].payload.assetStateId, commandsOf(main.fake, 'get_pet_display_state')[0].args.assetStateId);
  await main.time.advance(60_000);
  assert.equal(commandsOf(main.fake, 'prepare_pet_bootstrap_recovery').length, 0);
  assert.equal(commandsOf(main.fake, 'get_pet_display_state').length, 1, 'no second probe: the page said it is done');
  assert.ok(pet.emitted.some((sent) => sent.event === 'pet-display://displayed'));
  assert.deepEqual(main.page.watchdog.lastEnd, { outcome: 'displayed', reason: 'pet_page_reported' });
});

test('a pet page that never tells the main page looks like one that never started', async () => {
  // What the main page saw before the pet page sent its notices: the slow page is taken
  // for a dead one and recovered at 15 s.
  const { main } = await bothPages({ firstFrameMs: 35_000, petTellsMain: false });
  await main.time.advance(16_000);
  assert.equal(commandsOf(main.fake, 'prepare_pet_bootstrap_recovery').length, 1);
  // A first show that never completes: the attempt is given its 40 s, then the watch
  // looks once more and ends without recovering a page that is at work.
  const stuck = await bothPages({ firstFrameMs: 10 * 60_000 });
  await stuck.main.time.advance(39_000);
  assert.equal(commandsOf(stuck.main.fake, 'get_pet_display_state').length, 1);
  await stuck.main.time.advance(2_000);
  assert.equal(commandsOf(stuck.main.fake, 'get_pet_display_state').length, 2);
  assert.equal(stuck.main.page.watchdog.lastEnd.reason, 'renderer_not_ready');
  assert.equal(commandsOf(stuck.main.fake, 'prepare_pet_bootstrap_recovery').length, 0);
});
