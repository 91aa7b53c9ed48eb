import assert from 'node:assert/strict';
import { test } from 'node:test';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { fakeMainPage } from '../../test_support/mainPageFixture.mjs';

// The main window draws again only the sections whose shown values changed: the others
// keep their very elements, and a change that shows nothing new touches no element.

const SETTINGS = {
  locale: 'en',
  petEnabled: true,
  activePetId: 'p1',
  petScale: 1,
  launchAtStartup: false,
  wellnessEnabled: true,
  wellnessFrequency: 'balanced',
  userPets: [{ serverId: 'p1', name: 'Mochi' }],
  onboardingEligible: false,
};
const PET_CACHE = {
  accountUid: null,
  settings: SETTINGS,
  userPetCache: {
    userPets: [{ serverId: 'p1', name: 'Mochi', species: 'cat', updatedAt: '2026-01-01', source: 'user', referenceImageUrls: [] }],
    userPetOverrides: {},
    activePetId: 'p1',
  },
};

const settle = async () => {
  for (let turn = 0; turn < 5; turn += 1) await new Promise((resolve) => setImmediate(resolve));
};

async function startedPage({ answers = {}, failing = [], settings = SETTINGS } = {}) {
  const { time, fake, doc, page } = fakeMainPage({
    answers: { clear_active_user_pet_cache: PET_CACHE, ...answers },
    failing,
    settings,
  });
  await page.start();
  await settle();
  page.updates.stop();
  const sectionNames = () => doc.root.children[0].children.map((e) => e.getAttribute('data-section') ?? e.tagName.toLowerCase());
  const section = (name) =>
    doc.root.children[0].children.find((e) => (e.getAttribute('data-section') ?? e.tagName.toLowerCase()) === name);
  const find = (attribute, value) => doc.root.find((e) => e.getAttribute(attribute) === value);
  // Each section's element and its children, to tell which were drawn again.
  const snapshot = () =>
    new Map(sectionNames().map((name) => [name, { box: section(name), children: [...section(name).children], text: section(name).textContent }]));
  const redrawn = (before) =>
    sectionNames().filter((name) => {
      const then = before.get(name);
      const now = section(name);
      return (
        !then ||
        then.box !== now ||
        then.text !== now.textContent ||
        then.children.length !== now.children.length ||
        then.children.some((child, i) => child !== now.children[i])
      );
    });
  return { time, fake, doc, page, section, sectionNames, find, snapshot, redrawn };
}

test('a change draws again only the section that shows it', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const cases = [
    ['the system state', ({ fake }) => fake.fire('wellness://system-state-changed', 'locked'), ['header']],
    ['the pet hidden', ({ fake }) => fake.fire('settings://changed', { settings: { ...SETTINGS, petEnabled: false } }), ['pet']],
    ['breaks turned off', ({ fake }) => fake.fire('settings://changed', { settings: { ...SETTINGS, wellnessEnabled: false } }), ['settings']],
    ['the reminders opened', ({ fake }) => fake.fire('reminder://open-manager'), ['reminders']],
    [
      'an update ready',
      ({ page }) => {
        page.state.update = { kind: 'ready', version: '2.0.0' };
        page.draw();
      },
      ['updates'],
    ],
    ['a skill opened', ({ find }) => find('data-action', 'skill-details').dispatch('click'), ['skills']],
    ['a pet profile opened', ({ find }) => find('data-action', 'open-profile').dispatch('click'), ['pets']],
    // The language is on every section.
    ['the language', ({ fake }) => fake.fire('settings://changed', { settings: { ...SETTINGS, locale: 'ja' } }), null],
  ];
  for (const [name, change, expected] of cases) {
    const context = await startedPage();
    const before = context.snapshot();
    change(context);
    await settle();
    const all = context.sectionNames();
    assert.deepEqual(context.redrawn(before), expected ?? all, name);
    // The sections stay where they were, in their order.
    assert.deepEqual(all, [...before.keys()], name);
  }
});

test('a change that shows nothing new touches no element', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const { page, fake, doc, find } = await startedPage({ answers: { 'plugin:updater|check': () => Promise.reject('offline') } });
  const quiet = [
    ['a redraw', () => page.draw()],
    ['the same settings again', () => fake.fire('settings://changed', { settings: { ...SETTINGS } })],
    ['the same system state again', () => page.showSystemState(null)],
    ['another account pets snapshot with the same pets', () => page.takeSnapshot(PET_CACHE)],
  ];
  for (const [name, change] of quiet) {
    const before = doc.mutations;
    change();
    await settle();
    assert.equal(doc.mutations, before, name);
  }

  // A failed update check touches the updates section alone, and a second one with the
  // same failure shows the same thing as the first.
  const pet = find('data-section', 'pet');
  const petChildren = [...pet.children];
  await page.updates.checkNow();
  assert.equal(
    find('data-state', 'update').textContent,
    'Could not check for updates. The service could not be reached. Check your internet connection.',
  );
  const afterFirst = doc.mutations;
  const updates = find('data-section', 'updates');
  await page.updates.checkNow();
  assert.equal(find('data-section', 'updates'), updates, 'the section keeps its element');
  assert.deepEqual(pet.children, petChildren);
  // "Checking" and then the failure, two draws of one section: a small part of what one
  // draw of the whole page takes.
  const forCheck = doc.mutations - afterFirst;
  fake.fire('settings://changed', { settings: { ...SETTINGS, locale: 'ja' } });
  const forWholePage = doc.mutations - afterFirst - forCheck;
  assert.ok(forCheck * 5 < forWholePage, `${forCheck} changes for a failed check, ${forWholePage} for the whole page`);
});

test('the welcome comes and goes in its place under the title', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const { fake, sectionNames, section, page } = await startedPage({
    settings: { ...SETTINGS, onboardingEligible: true },
    answers: {
      clear_active_user_pet_cache: { ...PET_CACHE, settings: { ...SETTINGS, onboardingEligible: true } },
      complete_onboarding: { accountUid: null, settings: { ...SETTINGS, onboardingEligible: false }, userPetCache: null },
    },
  });
  assert.deepEqual(sectionNames().slice(0, 2), ['header', 'welcome']);
  assert.deepEqual(sectionNames().slice(-4), ['updates', 'skills', 'tutorials', 'adoption']);
  const welcome = section('welcome');
  welcome.find((e) => e.getAttribute('data-action') === 'welcome-next').dispatch('click');
  assert.equal(section('welcome'), welcome, 'a step keeps the element');
  assert.equal(welcome.getAttribute('data-step'), page.onboarding.current);
  assert.equal(page.onboarding.step, 1);
  const skills = section('skills');
  await page.onboarding.finish();
  await settle();
  assert.equal(sectionNames().includes('welcome'), false);
  assert.equal(section('skills'), skills);
  assert.equal(fake.invokes.filter((c) => c.cmd === 'complete_onboarding').length, 1);
});

test('a control the user changed goes back to the real state even when the same failure repeats', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const { find } = await startedPage({ failing: ['set_launch_at_startup'] });
  for (let attempt = 1; attempt <= 2; attempt += 1) {
    const box = find('data-action', 'launch-at-login');
    box.checked = true;
    box.dispatch('change');
    await settle();
    assert.equal(find('data-action', 'launch-at-login').checked, false, `attempt ${attempt}`);
    assert.equal(find('data-problem', 'settings').textContent, 'Something went wrong. Try again.', `attempt ${attempt}`);
  }
});

test('focus stays: on the same control elsewhere, on its new self in a section drawn again', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const { fake, doc, find, page } = await startedPage();
  // Focus in another section survives a change: the very element keeps it.
  const slider = find('data-action', 'pet-scale');
  slider.focus();
  fake.fire('settings://changed', { settings: { ...SETTINGS, wellnessEnabled: false } });
  assert.equal(doc.activeElement, slider);
  assert.equal(find('data-action', 'pet-scale'), slider);

  // A section drawn again gives the focus, and the caret, to the same control anew.
  find('data-action', 'open-profile').dispatch('click');
  const breed = find('data-field', 'breed');
  breed.value = 'Tabby';
  breed.dispatch('input');
  breed.focus();
  breed.setSelectionRange(2, 4);
  page.showSystemState('locked');
  assert.equal(find('data-field', 'breed'), breed, 'typing is not drawn over by another section');
  const meals = find('data-field', 'mealTimes');
  meals.value = 'soon';
  meals.dispatch('input');
  find('data-action', 'save-profile').dispatch('click');
  await settle();
  assert.ok(find('data-state', 'profile-note'), 'the note is shown');
  const redrawn = find('data-field', 'breed');
  assert.notEqual(redrawn, breed);
  assert.equal(doc.activeElement, redrawn);
  assert.equal(redrawn.value, 'Tabby');
  assert.deepEqual([redrawn.selectionStart, redrawn.selectionEnd], [2, 4]);
});

test('a section whose drawing failed half-way is drawn whole at the next update', async () => {
  const { PageSections } = await import('../../.test-build/main/pageSections.mjs');
  const doc = new FakeDocument();
  const sections = new PageSections(doc, doc.root, 'main', ['a']);
  let fail = true;
  const spec = {
    tag: 'section',
    attributes: { 'data-section': 'a' },
    view: { text: 'same' },
    draw: (el, box) => {
      box.appendChild(el('p', {}, 'first'));
      if (fail) throw new Error('drawing failed');
      box.appendChild(el('p', {}, 'second'));
    },
  };
  assert.throws(() => sections.update({}, { a: spec }), /drawing failed/);
  fail = false;
  sections.update({}, { a: spec });
  assert.equal(sections.element('a').textContent, 'firstsecond');
});

test('the language menu holds the language in use until it is wanted, then every language in order', async () => {
  const options = (menu) => menu.children.map((option) => [option.getAttribute('value'), option.textContent]);
  const all = [['en', 'English'], ['ja', '日本語'], ['ko', '한국어']];
  // The keyboard reaches the menu through the focus, the pointer presses it first.
  for (const [locale, wanted] of [['en', 'focus'], ['ja', 'mousedown'], ['ko', 'focus']]) {
    const settings = { ...SETTINGS, locale };
    const { find, doc } = await startedPage({ settings, answers: { clear_active_user_pet_cache: { ...PET_CACHE, settings } } });
    const menu = find('data-action', 'locale');
    assert.deepEqual(options(menu), all.filter(([tag]) => tag === locale), locale);
    // No other language's own name is in the page before then.
    for (const [tag, name] of all) if (tag !== locale) assert.equal(doc.root.textContent.includes(name), false, name);
    menu.dispatch(wanted);
    menu.dispatch('focus');
    assert.deepEqual(options(menu), all, locale);
    assert.equal(menu.value, locale);
    assert.deepEqual(menu.children.filter((option) => option.getAttribute('selected') !== null).map((o) => o.getAttribute('value')), [locale]);
  }
});
