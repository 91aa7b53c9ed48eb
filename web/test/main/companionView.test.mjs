import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeMainPage } from '../../test_support/mainPageFixture.mjs';

// The main window with its skill, adoption, welcome and tutorial screens, driven through
// its controls and the native events it hears.

const SETTINGS = {
  locale: 'en',
  petEnabled: true,
  activePetId: 'srv-1',
  pets: [],
  userPets: [{ serverId: 'srv-1', name: 'Momo' }],
  onboardingEligible: false,
};

function mainPage({ answers = {}, settings = SETTINGS } = {}) {
  const { time, fake, doc, page } = fakeMainPage({
    answers,
    settings,
    googleConfig: { clientId: 'id', clientSecret: 'secret' },
    uuid: () => '3b241101-e2bb-4255-8caf-4136c566a962',
  });
  const find = (attribute, value) => doc.root.find((e) => e.getAttribute(attribute) === value);
  const cmds = () => fake.invokes.map((c) => c.cmd);
  return { time, fake, page, find, cmds };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('a skill target of a main window presentation opens its screen, and the lesson goes to the pet', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const { fake, page, find } = mainPage({
    answers: {
      get_main_window_presentation_id: 2,
      get_pet_cached_skill_assets: { petId: 'srv-1', generatedImagePaths: [], generatedVideoPaths: ['/c/high-five.webm'] },
      present_skill_tutorial: { correlationId: '3b241101-e2bb-4255-8caf-4136c566a962', petId: 'srv-1', skillId: 'high-five' },
      finish_skill_tutorial_handoff: true,
    },
  });
  await page.start();
  page.updates.stop();
  // The list shows every skill of the active pet.
  assert.equal(find('data-section', 'skills').children.filter((c) => c.tagName === 'UL')[0].children.length, 6);

  fake.fire('app://main-window-presented', {
    presentationId: 7,
    skillDetailTarget: null,
    skillLearningTarget: { petId: 'srv-1', skillId: 'high-five', startOperationId: 'op-1' },
  });
  await settle();
  const screen = find('data-skill-screen', 'learning');
  assert.ok(screen, 'the lesson screen is open');
  // The clip plays from a blob of the file, never from its asset address.
  const clip = find('class', 'skill-video');
  assert.equal(clip.getAttribute('data-path'), '/c/high-five.webm');
  assert.doesNotMatch(clip.getAttribute('src') ?? '', /^asset:/);
  assert.equal(clip.hasAttribute('loop'), false);

  find('data-action', 'start-lesson').dispatch('click', { clientX: 10, clientY: 20 });
  await settle();
  const present = fake.invokes.find((c) => c.cmd === 'present_skill_tutorial');
  assert.equal(present.args.skillId, 'high-five');
  assert.equal(present.args.anchor.mainPresentationId, 7);
  assert.equal(find('data-state', 'lesson').getAttribute('data-lesson'), 'presented');

  fake.fire('skills://lesson-shown', { correlationId: '3b241101-e2bb-4255-8caf-4136c566a962', petId: 'srv-1' });
  await settle();
  assert.deepEqual(fake.invokes.at(-1).args, { correlationId: '3b241101-e2bb-4255-8caf-4136c566a962', petId: 'srv-1' });
  assert.equal(find('data-state', 'lesson').getAttribute('data-lesson'), 'handed-off');
});

test('signing out with the welcome still open completes it before Ask is closed', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const { page, find, cmds } = mainPage({
    settings: { ...SETTINGS, onboardingEligible: true },
    answers: {
      start_google_oauth: { idToken: 'id', accessToken: 'at' },
      complete_onboarding: { accountUid: 'u1', settings: { ...SETTINGS, onboardingEligible: false }, userPetCache: null },
    },
  });
  await page.start();
  page.updates.stop();
  assert.equal(find('data-section', 'welcome').getAttribute('data-step'), 'welcome');
  await page.actions.signIn('google');
  await settle();
  await page.actions.signOut();
  const order = cmds().filter((c) => c === 'complete_onboarding' || c === 'request_ask_close');
  assert.deepEqual(order, ['complete_onboarding', 'request_ask_close']);
  assert.equal(find('data-section', 'welcome'), undefined);
});

test('the new screens follow the language and say when the service is out of reach', async () => {
  const { page, find } = mainPage({ settings: { ...SETTINGS, locale: 'ja' } });
  page.draw();
  assert.equal(find('data-section', 'skills').children[0].textContent, 'スキル');
  assert.ok(find('data-notice', 'adoption-offline').textContent.includes('Pembly Nook'));
  assert.equal(find('data-action', 'replay-tour').hasAttribute('disabled'), true, 'no tour without an account');
});

test('a completed tutorial run of the signed-in account reloads the pets, and teardown interrupts a run', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const run = (step) => ({
    version: 1,
    runEpoch: 1,
    runId: '0f8fad5b-d9cb-469f-a165-70867728950e',
    step,
    target: {
      accountId: 'u1', petId: 'srv-1', petName: 'Momo', petPronoun: 'they',
      sittingImage: '', frontImage: '', lowerLeftImage: '', sittingVideo: '', frontVideo: '', lowerLeftVideo: '',
    },
  });
  const { fake, page, cmds } = mainPage({
    answers: { start_google_oauth: { idToken: 'id', accessToken: 'at' }, get_assistant_tutorial: run('guide') },
  });
  await page.start();
  page.updates.stop();
  await page.actions.signIn('google');
  await settle();
  const loads = () => cmds().filter((c) => c === 'get_user_pet_cache').length;
  const before = loads();
  fake.fire('assistant-tutorial://state', run('completed'));
  await settle();
  assert.equal(loads(), before + 1);

  fake.fire('assistant-tutorial://state', { ...run('summon'), runId: '7c9e6679-7425-40de-944b-e07fc1f90ae7', runEpoch: 2 });
  await page.teardown();
  assert.deepEqual(fake.invokes.at(-1), {
    cmd: 'assistant_tutorial_action',
    args: { runId: '7c9e6679-7425-40de-944b-e07fc1f90ae7', step: 'summon', action: 'interrupted' },
  });
});

test('the welcome ends on a page that can sign in, and a failure to close it is said in the user words', async (t) => {
  t.mock.method(console, 'warn', () => {});
  for (const [locale, failed] of [['en', 'Something went wrong. Try again.'], ['ja', '問題が起きました。もう一度お試しください。'], ['ko', '문제가 발생했어요. 다시 시도해 주세요.']]) {
    const { fake, doc, page } = fakeMainPage({
      settings: { ...SETTINGS, locale, onboardingEligible: true },
      serviceBaseUrl: 'https://service.test',
      googleConfig: { clientId: 'id', clientSecret: 'secret' },
      failing: ['complete_onboarding'],
      answers: { start_google_oauth: { idToken: 'g' } },
    });
    const find = (attribute, value) => doc.root.find((e) => e.getAttribute(attribute) === value);
    await page.start();
    page.updates.stop();
    find('data-action', 'welcome-next').dispatch('click');
    find('data-action', 'welcome-next').dispatch('click');
    assert.equal(find('data-section', 'welcome').getAttribute('data-step'), 'account');
    const offered = ['google', 'apple', 'facebook'].filter((p) => find('data-action', `welcome-sign-in-${p}`));
    assert.deepEqual(offered, ['google', 'apple', 'facebook'], locale);

    find('data-action', 'welcome-sign-in-google').dispatch('click');
    await settle();
    await settle();
    assert.equal(fake.invokes.filter((c) => c.cmd === 'start_google_oauth').length, 1);
    assert.equal(page.state.session.accountUid, 'u1');
    assert.equal(find('data-action', 'welcome-sign-in-google'), undefined, `${locale}: signed in, nothing more to offer`);

    find('data-action', 'welcome-done').dispatch('click');
    await settle();
    assert.equal(find('data-problem', 'welcome').textContent, failed, 'never the native text');
  }
});

test('a sign-in started from the welcome shows there the address to copy and its way out', async (t) => {
  t.mock.method(console, 'warn', () => {});
  let answer;
  const { fake, doc, page } = fakeMainPage({
    settings: { ...SETTINGS, onboardingEligible: true },
    serviceBaseUrl: 'https://service.test',
    answers: {
      start_apple_oauth: () => new Promise((resolve) => (answer = resolve)),
      cancel_other_oauth_polls: () => answer(null),
    },
  });
  const find = (attribute, value) => doc.root.find((e) => e.getAttribute(attribute) === value);
  await page.start();
  page.updates.stop();
  find('data-action', 'welcome-next').dispatch('click');
  find('data-action', 'welcome-next').dispatch('click');
  find('data-action', 'welcome-sign-in-apple').dispatch('click');
  await settle();
  assert.equal(find('data-state', 'welcome-sign-in').textContent, 'Finish signing in in your browser…');
  fake.fire('account://sign-in-address', { url: 'https://service.test/api/auth/apple/start?loopback_port=1' });
  assert.equal(find('data-state', 'welcome-sign-in').textContent, 'No browser could be opened. Copy this address into a browser to finish signing in:');
  find('data-action', 'welcome-cancel-sign-in').dispatch('click');
  await settle();
  await settle();
  assert.equal(find('data-action', 'welcome-cancel-sign-in'), undefined);
  assert.equal(find('data-action', 'welcome-sign-in-apple').getAttribute('disabled'), null);
  assert.equal(find('data-section', 'welcome').getAttribute('data-step'), 'account', 'the welcome stays where it was');
});
