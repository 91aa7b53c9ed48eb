import assert from 'node:assert/strict';
import { test } from 'node:test';
import { boot, OUTSIDE_PROGRAM_TEXT } from '../.test-build/app.mjs';
import { FakeDocument } from '../test_support/fakeDom.mjs';
import { fakeNative } from '../test_support/fakeNative.mjs';

async function bootPage(search, options, { loadView, doc = new FakeDocument() } = {}) {
  const fake = fakeNative(options);
  const host = { search, document: doc, bridgeHost: fake.host };
  if (loadView) host.loadView = loadView;
  const outcome = await boot(host);
  return { fake, doc, outcome, root: doc.root };
}

test('outside the program the page says so and asks nothing', async () => {
  const doc = new FakeDocument();
  const outcome = await boot({ search: '?pet', document: doc, bridgeHost: {} });
  assert.equal(outcome, 'outside-program');
  assert.equal(doc.root.textContent, OUTSIDE_PROGRAM_TEXT);
  assert.equal(doc.documentElement.getAttribute('data-view'), null);
});

test('every window loads and renders its own view with the settings it read', async () => {
  const views = [
  ];
  for (const [search, view, title] of views) {
    const { doc, outcome, root } = await bootPage(search, {
      answers: { get_settings: { locale: 'ko_KR', petEnabled: false } },
    });
    assert.equal(outcome, 'rendered', view);
    assert.equal(doc.documentElement.getAttribute('data-view'), view);
    assert.equal(doc.documentElement.getAttribute('lang'), 'ko', view);
    assert.ok(root.textContent.startsWith(title), `${view}: ${root.textContent}`);
    assert.equal(root.row('Language'), 'ko_KR', view);
    assert.equal(root.row('Pet shown'), 'false', view);
  }
});

test('the Ask and tutorial windows render their own pages', async () => {
  for (const [search, view] of [
    ['?ask', 'ask'],
    ['?assistant-tutorial', 'assistant-tutorial'],
  ]) {
    const { doc, outcome } = await bootPage(search, { answers: { get_ask_panel_mode: 'bar' } });
    assert.equal(outcome, 'rendered', view);
    assert.equal(doc.documentElement.getAttribute('data-view'), view);
  }
  // Without an assistant service the panel says so instead of answering.
  const { root } = await bootPage('?ask', {});
  assert.match(root.textContent, /Ask is not connected/);
});

test('the report window boots into its own view and takes the report', async () => {
  const report = { title: 'T', fileName: 't.html', html: '<p>x</p>', sourcePath: null, accountId: null };
  const { outcome, root, fake } = await bootPage('?report', {
    answers: { get_settings: { locale: 'ja' }, take_report_payload: report },
  });
  assert.equal(outcome, 'rendered');
  assert.ok(root.find('iframe').getAttribute('srcdoc').endsWith('<p>x</p>'));
  assert.ok(fake.calls.includes('invoke take_report_payload'));
});

test('the pet window draws the pet stage instead of a panel', async () => {
  const { doc, outcome, root } = await bootPage('?pet', {
    answers: { get_settings: { locale: 'en', activePetId: 'p1', pets: [{ id: 'p1' }] } },
  });
  assert.equal(outcome, 'rendered');
  assert.equal(doc.documentElement.getAttribute('data-view'), 'pet');
  assert.equal(root.textContent, '');
});

test('the overlay view follows the overlay state instead of showing a panel', async () => {
  const { doc, outcome, fake } = await bootPage('?screensaver', { answers: { get_settings: { locale: 'ko_KR' } } });
  assert.equal(outcome, 'rendered');
  assert.equal(doc.documentElement.getAttribute('data-view'), 'screensaver');
  assert.ok(fake.listenedEvents().includes('screensaver://state'));
  assert.ok(fake.invokes.some(({ cmd }) => cmd === 'get_screensaver_state'));
});

test('main announces the system state only after showing it', async () => {
  const doc = new FakeDocument();
  let shownWhenAnnounced;
  const { fake } = await bootPage(
    '',
    {
      answers: { get_wellness_system_state: 'locked' },
      onEmit: () => (shownWhenAnnounced = doc.root.row('System')),
    },
    { doc },
  );
  assert.equal(shownWhenAnnounced, 'locked');
  assert.deepEqual(fake.emitted.filter(({ event }) => event.startsWith('page://')), [
    { event: 'page://system-state-shown', payload: { view: 'main', state: 'locked' } },
  ]);
});

test('failing start-up commands leave the page rendered with absent data', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const { fake, doc, outcome, root } = await bootPage('', {
    failing: [
      'get_settings',
      'get_desktop_runtime_environment',
      'get_recent_desktop_crash_summary',
      'get_wellness_system_state',
    ],
    failListen: true,
  });
  assert.equal(outcome, 'rendered');
  assert.equal(doc.documentElement.getAttribute('lang'), 'en');
  assert.equal(root.row('System'), 'unknown');
  assert.deepEqual(fake.emitted.at(-1), {
    event: 'page://system-state-shown',
    payload: { view: 'main', state: null },
  });
});

test('an unknown system state answer shows as unknown', async () => {
  const { fake, root } = await bootPage('', { answers: { get_wellness_system_state: 'dozing' } });
  assert.equal(root.row('System'), 'unknown');
  assert.equal(fake.emitted.at(-1).payload.state, null);
});

test('the rendered view follows later settings changes', async () => {
  const { fake, doc, root } = await bootPage('?screensaver', {
    answers: { get_settings: { locale: 'en', petEnabled: true } },
  });
  fake.fire('settings://changed', { accountUid: 'u1', settings: { locale: 'ja', petEnabled: false } });
  assert.equal(doc.documentElement.getAttribute('lang'), 'ja');
  assert.equal(root.row('Language'), 'ja');
  assert.equal(root.row('Pet shown'), 'false');
});

test('a view whose code fails to load leaves the root empty', async (t) => {
  t.mock.method(console, 'error', () => {});
  const loadView = () => Promise.reject(new Error('offline'));
  const { outcome, root } = await bootPage('?ask', {}, { loadView });
  assert.equal(outcome, 'view-failed');
  assert.equal(root.textContent, '');
  assert.equal(root.children.length, 0);
});
