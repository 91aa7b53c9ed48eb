import assert from 'node:assert/strict';
import { test } from 'node:test';
import { boot, OUTSIDE_PROGRAM_TEXT } from '../.test-build/app.mjs';
import { MAX_KEPT_USAGE_RECORDS } from '../.test-build/common/analytics.mjs';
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

test('the Ask and tutorial windows render their own pages', async () => {
  for (const [search, view] of [
    ['?ask', 'ask'],
    ['?assistant-tutorial', 'assistant-tutorial'],
  ]) {
    const { doc, outcome } = await bootPage(search, { answers: { get_ask_panel_mode: 'bar' } });
    assert.equal(outcome, 'rendered', view);
    assert.equal(doc.documentElement.getAttribute('data-view'), view);
  }
  // Until the main window tells the session, the panel waits and offers nothing to send.
  const { root } = await bootPage('?ask', {});
  assert.match(root.textContent, /Getting ready/);
  assert.equal(root.find((element) => element.tagName === 'FORM').getAttribute('hidden'), '');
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

test('main announces it is up once it has drawn, and shows the session state it hears', async () => {
  const doc = new FakeDocument();
  const { fake } = await bootPage('', {}, { doc });
  assert.deepEqual(fake.emitted.filter(({ event }) => event.startsWith('page://')), [
    { event: 'page://system-state-shown', payload: { view: 'main', state: null } },
  ]);
  assert.equal(fake.invokes.some(({ cmd }) => cmd === 'get_wellness_system_state'), false);
  fake.fire('wellness://system-state-changed', 'locked');
  assert.equal(doc.root.row('System'), 'locked');
});

test('failing start-up commands leave the page rendered with absent data', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const { fake, doc, outcome, root } = await bootPage('', {
    failing: [
      'get_settings',
      'get_desktop_runtime_environment',
      'get_recent_desktop_crash_summary',
    ],
    failListen: true,
  });
  assert.equal(outcome, 'rendered');
  assert.equal(doc.documentElement.getAttribute('lang'), 'en');
  assert.deepEqual(fake.emitted.at(-1), {
    event: 'page://system-state-shown',
    payload: { view: 'main', state: null },
  });
});

test('a session state word the page does not know is not shown', async () => {
  const { fake, root } = await bootPage('', {});
  fake.fire('wellness://system-state-changed', 'dozing');
  assert.equal(root.row('System'), undefined);
  fake.fire('wellness://system-state-changed', 'sleeping');
  assert.equal(root.row('System'), 'sleeping');
});

test('the page language follows later settings changes', async () => {
  const { fake, doc } = await bootPage('?screensaver', {
    answers: { get_settings: { locale: 'en', petEnabled: true } },
  });
  fake.fire('settings://changed', { accountUid: 'u1', settings: { locale: 'ja', petEnabled: false } });
  assert.equal(doc.documentElement.getAttribute('lang'), 'ja');
});

test('a view whose code fails to load leaves the root empty', async (t) => {
  t.mock.method(console, 'error', () => {});
  const loadView = () => Promise.reject(new Error('offline'));
  const { outcome, root } = await bootPage('?ask', {}, { loadView });
  assert.equal(outcome, 'view-failed');
  assert.equal(root.textContent, '');
  assert.equal(root.children.length, 0);
});

test('the view gets the usage records the start-up began, and a long run keeps only the latest', async () => {
  let context = null;
  const loadView = async () => ({ render: (given) => void (context = given) });
  const { fake } = await bootPage('', { answers: { get_desktop_runtime_environment: { os: 'linux' } } }, { loadView });
  const events = () => context.analytics.records.map((record) => record.event);
  assert.ok(events().includes('desktop_runtime_environment'));

  fake.fire('superpower://analytics', { event: 'superpower_tutorial_completed', properties: {} });
  assert.equal(events().filter((event) => event === 'superpower_tutorial_completed').length, 1);
  for (let i = 0; i < MAX_KEPT_USAGE_RECORDS + 20; i += 1) {
    fake.fire('superpower://analytics', { event: 'ask_message_sent', properties: { i } });
  }
  assert.equal(context.analytics.records.length, MAX_KEPT_USAGE_RECORDS);
  assert.deepEqual(context.analytics.records.at(-1), { event: 'ask_message_sent', properties: { i: MAX_KEPT_USAGE_RECORDS + 19 } });
  assert.ok(!events().includes('superpower_tutorial_completed'), 'the oldest records made room');
  assert.equal(context.analytics.dropped, 22);
});
