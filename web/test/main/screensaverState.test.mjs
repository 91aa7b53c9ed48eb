import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ScreensaverStateFeed } from '../../.test-build/common/screensaverState.mjs';
import { fakeMainPage } from '../../test_support/mainPageFixture.mjs';

const state = (generation, isShowing, mode = 'wellness') => ({ generation, isShowing, mode, petId: 'p1', eventId: null });

test('the overlay state: the load query merged with the events that came meanwhile', () => {
  for (const [steps, expected] of [
    // An event of the query's generation is newer than the query's answer.
    [[['event', state(3, true)], ['answer', state(3, false)]], state(3, true)],
    [[['event', state(2, false)], ['answer', state(3, true)]], state(3, true)],
    [[['answer', state(1, false)]], state(1, false)],
    [[['answer', state(4, true)], ['event', state(4, false)]], state(4, false)],
    // Older generations, and shapes that are not a state, change nothing.
    [[['answer', state(5, true)], ['event', state(4, false)]], state(5, true)],
    [[['event', state(2, true)], ['event', { generation: 3 }], ['event', null], ['answer', 'nope']], state(2, true)],
  ]) {
    const seen = [];
    const feed = new ScreensaverStateFeed((next) => seen.push(next));
    for (const [kind, value] of steps) {
      if (kind === 'event') feed.fromEvent(value);
      else feed.fromQueryAnswer(value);
    }
    assert.deepEqual(feed.current, expected, JSON.stringify(steps));
    assert.deepEqual(seen.at(-1), expected);
  }
});

test('the main page follows the overlay, and a watch the break ended starts again when it closes', async () => {
  let gate = 'hide';
  const { page, fake, time } = fakeMainPage({
    settings: { locale: 'en', petEnabled: true, activePetId: 'p1', pets: [{ id: 'p1', species: 'dog' }] },
    answers: {
      get_screensaver_state: state(7, true),
      get_pet_display_state: () => ({
        displayRecoveryActive: false, hasAvailablePet: true, monitorCount: 1, petEnabled: true, moveInSuppressed: false,
        rendererDecoded: true, rendererHasPresentedFrame: true, rendererPresentationStage: 'presented', rendererReady: true,
        shouldShow: true, wellnessGate: gate, windowExists: true, windowDwmCloaked: false, windowReachable: true,
        windowLogicallyVisible: gate === 'allow',
      }),
    },
  });
  await page.start();
  page.updates.stop();
  assert.ok(fake.calls.indexOf('listen screensaver://state') < fake.calls.indexOf('invoke get_screensaver_state'));
  assert.deepEqual(page.screensaver.current, state(7, true));
  await time.advance(20_000);
  const probes = () => fake.invokes.filter((call) => call.cmd === 'get_pet_display_state').length;
  assert.deepEqual(page.watchdog.lastEnd, { outcome: 'blocked', reason: 'wellness_hidden' });
  const before = probes();
  // The break ends and the pet comes back: its return is watched.
  gate = 'allow';
  fake.fire('screensaver://state', state(7, false));
  await time.advance(1);
  assert.equal(probes(), before + 1);
  assert.deepEqual(page.watchdog.lastEnd, { outcome: 'visible_expected', reason: 'none' });
  assert.equal(fake.invokes.filter((call) => call.cmd === 'reassert_pet_window').length, 0);
  // A closing overlay after a watch that ended for another reason starts nothing.
  fake.fire('screensaver://state', state(8, true, 'screensaver'));
  fake.fire('screensaver://state', state(8, false, 'screensaver'));
  await time.advance(1);
  assert.equal(probes(), before + 1);
});
