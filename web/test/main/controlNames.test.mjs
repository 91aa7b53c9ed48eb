import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fakeMainPage } from '../../test_support/mainPageFixture.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { companionSections, PAGE_ORDER } from '../../.test-build/main/companionView.mjs';
import { PageSections } from '../../.test-build/main/pageSections.mjs';

// The main window as the keyboard and a screen reader meet it: what Tab reaches in what
// order, and what each control is called.

const CONTROL_TAGS = new Set(['BUTTON', 'INPUT', 'SELECT', 'TEXTAREA']);

function isControl(element) {
  if (CONTROL_TAGS.has(element.tagName)) return element.getAttribute('type') !== 'hidden';
  if (element.tagName === 'A') return element.hasAttribute('href');
  return element.hasAttribute('tabindex') && element.getAttribute('tabindex') !== '-1';
}

function hidden(element) {
  return element.getAttribute('aria-hidden') === 'true' || element.hasAttribute('hidden');
}

// Text a screen reader reads from a subtree: what is hidden from it and the `skip`
// subtree left out.
function readText(element, skip = null) {
  if (element === skip || hidden(element)) return '';
  return element.ownText + element.children.map((child) => readText(child, skip)).join('');
}

function byId(doc, id) {
  return doc.documentElement.find((e) => e.getAttribute('id') === id);
}

// The accessible name as the browser computes it for these controls: aria-labelledby,
// aria-label, the enclosing label (less the control itself), then the button's own text.
export function accessibleName(doc, element) {
  const labelledBy = element.getAttribute('aria-labelledby');
  if (labelledBy) return labelledBy.split(/\s+/).map((id) => (byId(doc, id) ? readText(byId(doc, id)) : '')).join(' ').trim();
  const label = element.getAttribute('aria-label');
  if (label && label.trim()) return label.trim();
  for (let node = element.parentElement; node; node = node.parentElement) {
    if (node.tagName === 'LABEL') return readText(node, element).trim();
  }
  if (element.tagName === 'BUTTON' || element.tagName === 'A') return readText(element).trim();
  return (element.getAttribute('title') ?? '').trim();
}

// The attributes that say which item (skill, pet, file, companion) a control acts on.
const ITEM_ATTRIBUTES = ['data-skill', 'data-pet', 'data-path', 'data-companion', 'data-profile', 'data-files'];

// What a control does, and to which item: the welcome's copy of an account control
// counts as that control (it signs in or cancels the same sign-in).
function purpose(element) {
  const action = (element.getAttribute('data-action') ?? element.getAttribute('data-field') ?? '').replace(/^welcome-/, '');
  const items = [];
  for (let node = element; node; node = node.parentElement) {
    for (const name of ITEM_ATTRIBUTES) if (node.hasAttribute(name)) items.push(`${name}=${node.getAttribute(name)}`);
  }
  return [action, ...items].join(' ');
}

function controlsOf(doc) {
  return [...doc.root.walk()].filter(isControl);
}

// Every control has a name, and no two that do different things share one.
function assertNamed(doc, state) {
  const seen = new Map();
  for (const control of controlsOf(doc)) {
    const name = accessibleName(doc, control);
    const what = `${control.tagName.toLowerCase()}[${purpose(control)}]`;
    assert.notEqual(name, '', `${state}: ${what} has no name`);
    const before = seen.get(name.toLowerCase());
    if (before !== undefined) assert.equal(purpose(control), before, `${state}: "${name}" names two different controls`);
    seen.set(name.toLowerCase(), purpose(control));
  }
}

// A control shown off with a reason beside it is described by that reason.
function assertReasonsTied(doc, state) {
  for (const reason of doc.root.walk()) {
    const action = reason.getAttribute('data-reason');
    if (action === null) continue;
    const control = doc.root.find((e) => e.getAttribute('data-action') === action);
    assert.ok(control, `${state}: the reason for ${action} stands without its control`);
    const described = (control.getAttribute('aria-describedby') ?? '').split(/\s+/);
    assert.ok(reason.getAttribute('id') && described.includes(reason.getAttribute('id')), `${state}: ${action} is not described by its reason`);
  }
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

const TWO_PETS = [
  { id: 'p1', name: 'Momo', serverId: 'srv-1' },
  { id: 'p2', name: 'Kiki', serverId: 'srv-2' },
];

async function pageIn(locale, { welcome = false, signIn = false, service = '' } = {}) {
  const settings = {
    locale,
    petEnabled: true,
    activePetId: 'p1',
    pets: TWO_PETS,
    userPets: TWO_PETS.map(({ serverId, name }) => ({ serverId, name })),
    petScale: 1,
    wellnessEnabled: false,
    onboardingEligible: welcome,
  };
  const { fake, doc, page } = fakeMainPage({
    settings,
    serviceBaseUrl: service,
    googleConfig: { clientId: 'id', clientSecret: 'secret' },
    answers: { start_google_oauth: { idToken: 'g' }, activate_reminder_account: {} },
  });
  await page.start();
  page.updates.stop();
  if (signIn) {
    await page.session.signIn('google');
    fake.fire('settings://changed', {
      accountUid: 'u1',
      settings,
      userPetCache: { userPets: settings.userPets, userPetOverrides: {}, activePetId: 'srv-1' },
    });
    await settle();
  }
  return { doc, page };
}

test('the welcome is met first: its controls lead the Tab order, as it leads the window', async () => {
  const { doc } = await pageIn('en', { welcome: true });
  const sections = doc.root.children[0].children.map((section) => section.getAttribute('data-section') ?? section.tagName.toLowerCase());
  assert.deepEqual(sections.slice(0, 2), ['header', 'welcome']);
  const stops = controlsOf(doc).map((control) => control.getAttribute('data-action'));
  assert.deepEqual(stops.slice(0, 2), ['welcome-next', 'welcome-skip']);
  // No control jumps the order it stands in.
  assert.deepEqual(controlsOf(doc).filter((control) => control.hasAttribute('tabindex')), []);
  assert.equal(PAGE_ORDER.indexOf('welcome'), 1);
});

test('every control on the main page has a name of its own, in each language and state', async () => {
  for (const locale of ['en', 'ja', 'ko']) {
    for (const [state, options] of [
      ['first start, no service', { welcome: true }],
      ['signed in', { signIn: true, service: 'https://service.test' }],
    ]) {
      const { doc } = await pageIn(locale, options);
      const label = `${locale}, ${state}`;
      assertNamed(doc, label);
      assertReasonsTied(doc, label);
      // Each of the six skills has its details button, each saying whose.
      const details = controlsOf(doc).filter((control) => control.getAttribute('data-action') === 'skill-details');
      assert.equal(details.length, 6, label);
    }
  }
});

test('a control that is off says why through its description', async () => {
  const { doc } = await pageIn('en', { welcome: false });
  const ask = doc.root.find((e) => e.getAttribute('data-action') === 'open-ask');
  assert.equal(ask.hasAttribute('disabled'), true);
  assert.equal(readText(byId(doc, ask.getAttribute('aria-describedby'))), 'Sign in to use Ask.');
  // Without a service the sign-in buttons are off, and the notice at the top says why.
  const signIn = doc.root.find((e) => e.getAttribute('data-action') === 'sign-in-apple');
  assert.equal(signIn.hasAttribute('disabled'), true);
  assert.match(readText(byId(doc, signIn.getAttribute('aria-describedby'))), /not reachable/);
  assertReasonsTied(doc, 'signed out');
});

// The companion screens in the states the page reaches only through the service: the
// adoption list of several companions, a certificate and the shortcut's prompt at once.
function drawnCompanions(locale, adoption, extra = {}) {
  const doc = new FakeDocument();
  const sections = new PageSections(doc, doc.root, 'main', PAGE_ORDER);
  const model = {
    locale,
    activePet: { petId: 'srv-1', name: 'Momo' },
    signedIn: false,
    askAvailable: false,
    skills: { screen: null, media: null, lesson: null },
    adoption: { list: { kind: 'ready', companions: [] }, chosen: null, previews: new Map(), adopting: false, problem: null, ...adoption },
    onboarding: { open: false },
    assistantTutorial: { running: false, shown: true, problem: null, permissionPromptOpen: true, shortcutPermitted: false },
    reminderTutorial: { phase: 'idle', lastError: null, accountActive: false },
    welcomeSignIn: null,
    ...extra,
  };
  sections.update({ class: 'home' }, companionSections(model));
  return doc;
}

test('the companion screens name each companion’s controls and tie each reason to its control', () => {
  const companion = (id, name) => ({ id, name, species: 'fox', description: '', previewUrls: ['https://cdn.test/a.webm'], portraitUrl: null });
  for (const locale of ['en', 'ja', 'ko']) {
    const list = drawnCompanions(locale, { list: { kind: 'ready', companions: [companion('fox-1', 'Fennel'), companion('cat-2', 'Miso')] } });
    assertNamed(list, `${locale} companion list`);
    const certificate = drawnCompanions(locale, { list: { kind: 'ready', companions: [companion('fox-1', 'Fennel')] }, chosen: companion('fox-1', 'Fennel') }, { signedIn: false });
    assertNamed(certificate, `${locale} certificate`);
    assertReasonsTied(certificate, `${locale} certificate`);
    assert.ok(certificate.root.find((e) => e.getAttribute('data-reason') === 'adopt-companion'));
  }
});

test('Escape inside a panel of the main window takes its way out: the certificate, a skill, the shortcut prompt', () => {
  const companion = { id: 'fox-1', name: 'Fennel', species: 'fox', description: '', previewUrls: [], portraitUrl: null };
  const closed = [];
  const cases = [
    ['[data-certificate]', drawnCompanions('en', { list: { kind: 'ready', companions: [companion] }, chosen: companion, closeCertificate: () => closed.push('certificate') })],
    [
      '[data-skill-screen]',
      drawnCompanions('en', {}, { skills: { screen: { kind: 'detail', skillId: 'sit', petId: 'srv-1' }, media: null, lesson: null, close: () => closed.push('skill') } }),
    ],
    [
      '[data-state=shortcut]',
      drawnCompanions('en', {}, {
        signedIn: true,
        assistantTutorial: { running: false, shown: true, problem: null, permissionPromptOpen: true, shortcutPermitted: false, closePermissionPrompt: () => closed.push('shortcut') },
      }),
    ],
  ];
  for (const [where, doc] of cases) {
    const [attribute, value] = where.slice(1, -1).split('=');
    const panel = doc.root.find((e) => e.hasAttribute(attribute) && (value === undefined || e.getAttribute(attribute) === value));
    assert.ok(panel, where);
    panel.dispatch('keydown', { key: 'Enter' });
    panel.dispatch('keydown', { key: 'Escape', isComposing: true });
    panel.dispatch('keydown', { key: 'Escape' });
  }
  assert.deepEqual(closed, ['certificate', 'skill', 'shortcut']);
});
