import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { Onboarding } from '../../.test-build/main/tutorials/onboarding.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';

function onboardingWith({ eligible = true, failing = [] } = {}) {
  let settings = { onboardingEligible: eligible };
  const fake = fakeNative({
    failing,
    answers: { complete_onboarding: { accountUid: null, settings: { onboardingEligible: false }, userPetCache: null } },
  });
  const flow = new Onboarding({
    native: nativeFrom(fake.host),
    settings: () => settings,
    // As the page does: the snapshot becomes the settings, and the flow hears of it.
    applySnapshot: (snapshot) => {
      settings = snapshot.settings;
      flow.settingsChanged();
    },
    onChange: () => {},
  });
  return {
    fake,
    flow,
    setSettings: (next) => {
      settings = next;
      flow.settingsChanged();
    },
    completions: () => fake.invokes.filter((c) => c.cmd === 'complete_onboarding').length,
  };
}

test('the welcome runs while the settings allow it and ends with complete_onboarding', async () => {
  const { flow, completions, setSettings } = onboardingWith();
  assert.equal(flow.open, true);
  flow.back();
  assert.equal(flow.current, 'welcome');
  flow.next();
  flow.next();
  flow.next();
  assert.equal(flow.current, 'account');
  assert.equal(await flow.finish(), true);
  assert.equal(flow.open, false);
  assert.equal(await flow.finish(), false, 'finished once');
  assert.equal(completions(), 1);
  // The settings may offer it again later; it starts from its first page.
  setSettings({ onboardingEligible: true });
  assert.equal(flow.open, true);
  assert.equal(flow.current, 'welcome');

  assert.equal(onboardingWith({ eligible: false }).flow.open, false);
});

test('signing out with the welcome open completes it first; closed, it calls nothing', async () => {
  const open = onboardingWith();
  await open.flow.beforeSignOut();
  assert.equal(open.completions(), 1);
  const closed = onboardingWith({ eligible: false });
  await closed.flow.beforeSignOut();
  assert.equal(closed.completions(), 0);
});

test('a failed completion keeps the welcome open and says so', async () => {
  const { flow } = onboardingWith({ failing: ['complete_onboarding'] });
  assert.equal(await flow.finish(), false);
  assert.equal(flow.open, true);
  assert.equal(flow.problem, 'complete_onboarding refused');
});
