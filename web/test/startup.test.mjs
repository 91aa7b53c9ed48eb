import assert from 'node:assert/strict';
import { test } from 'node:test';
import { runStartup } from '../.test-build/startup.mjs';
import { nativeFrom } from '../.test-build/common/native.mjs';
import { FakeDocument } from '../test_support/fakeDom.mjs';
import { deferred, fakeNative } from '../test_support/fakeNative.mjs';

const SETTINGS = { cmd: 'get_settings', args: undefined };
const RUNTIME = { cmd: 'get_desktop_runtime_environment', args: undefined };
const CRASHES = { cmd: 'get_recent_desktop_crash_summary', args: { buildChannel: 'prod' } };

const byCommand = (a, b) => a.cmd.localeCompare(b.cmd);

async function start(view, options) {
  const fake = fakeNative(options);
  const doc = new FakeDocument();
  const result = await runStartup(view, nativeFrom(fake.host), doc);
  return { fake, doc, result };
}

test('each view makes its own start-up calls, each once', async () => {
  const expectations = [
    ['main', [SETTINGS, RUNTIME, CRASHES], ['settings://changed', 'superpower://analytics']],
    ['report', [SETTINGS, RUNTIME, CRASHES], ['settings://changed']],
    ['ask', [SETTINGS, CRASHES], ['settings://changed']],
    ['pet', [SETTINGS], ['settings://changed']],
    ['screensaver', [SETTINGS], ['settings://changed']],
    ['reminder', [SETTINGS], ['settings://changed']],
    ['assistant-tutorial', [SETTINGS], ['settings://changed']],
  ];
  for (const [view, invokes, events] of expectations) {
    const { fake } = await start(view);
    assert.deepEqual([...fake.invokes].sort(byCommand), [...invokes].sort(byCommand), view);
    assert.deepEqual(fake.listenedEvents(), events, view);
  }
});

test('the settings listener is in place before the settings are asked for', async () => {
  const { fake } = await start('pet');
  const listenAt = fake.calls.indexOf('listen settings://changed');
  const askAt = fake.calls.indexOf('invoke get_settings');
  assert.ok(listenAt >= 0 && listenAt < askAt, fake.calls.join(', '));
});

test('the page language follows get_settings and then every change', async () => {
  const { fake, doc, result } = await start('ask', {
    answers: { get_settings: { locale: 'ja_JP', petEnabled: true } },
  });
  const html = doc.documentElement;
  assert.equal(html.getAttribute('lang'), 'ja');
  assert.equal(html.getAttribute('data-locale'), 'ja');
  assert.equal(result.settings.current.petEnabled, true);

  fake.fire('settings://changed', { accountUid: null, settings: { locale: 'ko', petEnabled: false } });
  assert.equal(html.getAttribute('lang'), 'ko');
  assert.equal(result.settings.current.petEnabled, false);

  fake.fire('settings://changed', { accountUid: null, settings: { locale: 'es' } });
  assert.equal(html.getAttribute('data-locale'), 'en');
});

test('a change that arrives while get_settings is in flight is not undone by its answer', async () => {
  const answer = deferred();
  const fake = fakeNative({ answers: { get_settings: () => answer.promise } });
  const doc = new FakeDocument();
  const starting = runStartup('main', nativeFrom(fake.host), doc);
  await new Promise((done) => setImmediate(done));
  assert.ok(fake.calls.includes('invoke get_settings'));
  fake.fire('settings://changed', { accountUid: null, settings: { locale: 'ko' } });
  answer.resolve({ locale: 'ja' });
  const { settings } = await starting;
  assert.equal(doc.documentElement.getAttribute('lang'), 'ko');
  assert.equal(settings.current.locale, 'ko');
});

test('failed start-up commands count as absent data', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const { doc, result } = await start('main', {
    failing: ['get_settings', 'get_desktop_runtime_environment', 'get_recent_desktop_crash_summary'],
    failListen: true,
  });
  assert.equal(result.settings.current, null);
  assert.equal(result.runtimeEnvironment, null);
  assert.equal(result.crashSummary, null);
  assert.deepEqual(result.analytics.records, []);
  assert.equal(doc.documentElement.getAttribute('lang'), 'en');
  assert.equal(doc.documentElement.getAttribute('data-locale'), 'en');
});

test('start-up answers and native usage records reach the page analytics', async () => {
  const environment = { os: 'linux', arch: 'x86_64' };
  const summary = { crashes: 0 };
  const { fake, result } = await start('main', {
    answers: {
      get_desktop_runtime_environment: environment,
      get_recent_desktop_crash_summary: summary,
    },
  });
  assert.deepEqual(result.runtimeEnvironment, environment);
  assert.deepEqual(result.crashSummary, summary);

  // Records other windows send are kept only under known names and in a known shape.
  fake.fire('superpower://analytics', { event: 'superpower_tutorial_completed', properties: {} });
  fake.fire('superpower://analytics', { event: 'made_up', properties: {} });
  fake.fire('superpower://analytics', { event: 'ask_opened', properties: [] });
  fake.fire('superpower://analytics', { properties: { lost: true } });
  fake.fire('superpower://analytics', 'superpower_tutorial_completed');
  assert.deepEqual(
    result.analytics.records.map((record) => record.event).sort(),
    ['desktop_crash_summary', 'desktop_runtime_environment', 'superpower_tutorial_completed'],
  );
});
