import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { SettingsFeed } from '../../.test-build/common/settings.mjs';
import { mountReport, ACTION_SPACING_MS } from '../../.test-build/report/reportPage.mjs';
import { dataUrlBase64, openableLink, suggestedFileName } from '../../.test-build/report/links.mjs';
import { frameDocument, FRAME_RELAY_SCRIPT } from '../../.test-build/report/frameRelay.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { deferred, fakeNative } from '../../test_support/fakeNative.mjs';

const REPORT = {
  title: 'Weekly summary',
  fileName: 'summary.html',
  html: '<!doctype html><h1>Hi ✓</h1><a href="https://example.org/">x</a>',
  sourcePath: null,
  accountId: 'acct-1',
};

const settle = () => new Promise((resolve) => setImmediate(resolve));

// The report window with a fake bridge, a fake frame window and a hand-driven clock
// and user activation.
async function openReport({ answers = {}, failing = [], locale = 'en' } = {}) {
  const fake = fakeNative({
    answers: { take_report_payload: REPORT, save_assistant_download: '/home/u/summary.html', ...answers },
    failing,
  });
  const doc = new FakeDocument();
  const settings = new SettingsFeed();
  settings.fromQueryAnswer({ locale });
  const host = {
    active: false,
    clock: 10_000,
    titles: [],
    listener: null,
    userActive() {
      return this.active;
    },
    now() {
      return this.clock;
    },
    onMessage(listener) {
      this.listener = listener;
    },
    setTitle(title) {
      this.titles.push(title);
    },
  };
  const controller = await mountReport(
    { view: 'report', native: nativeFrom(fake.host), document: doc, root: doc.root, settings },
    host,
  );
  const frameWindow = { name: 'the report frame' };
  controller.frame.contentWindow = frameWindow;
  // A message from the frame as the relay posts it, during a click unless told.
  const fromFrame = async (data, { source = frameWindow, active = true } = {}) => {
    host.active = active;
    await controller.handleMessage({ source, data: { tag: 'pembly-report', ...data } });
    host.active = false;
  };
  const status = () => doc.root.find((e) => e.className === 'report-status').textContent;
  const commands = (name) => fake.invokes.filter((call) => call.cmd === name);
  return { fake, doc, host, controller, frameWindow, fromFrame, status, commands };
}

test('the report shows in a frame that may run scripts and nothing else, and titles the window', async () => {
  const { controller, host, doc, fake } = await openReport();
  const frame = controller.frame;
  assert.equal(frame.getAttribute('sandbox'), 'allow-scripts');
  assert.equal(frame.getAttribute('referrerpolicy'), 'no-referrer');
  assert.equal(frame.getAttribute('src'), null);
  const srcdoc = frame.getAttribute('srcdoc');
  assert.ok(srcdoc.startsWith('<!doctype html><script>'), 'the doctype stays first, the relay comes next');
  assert.ok(srcdoc.endsWith(REPORT.html.slice('<!doctype html>'.length)));
  assert.deepEqual(host.titles, ['Weekly summary']);
  assert.equal(doc.root.find('h1').textContent, 'Weekly summary');
  // The listener is in place before the payload is taken.
  assert.ok(fake.calls.indexOf('listen report://open') < fake.calls.indexOf('invoke take_report_payload'));
});

test('"report://open" takes the new report; no report or a malformed one keeps what is shown', async () => {
  const answers = [{ ...REPORT, title: 'Second' }, null, { title: 7, html: '<p>' }];
  const { fake, controller, host, status } = await openReport();
  for (const answer of answers) {
    fake.bridge.invoke = (cmd) => Promise.resolve(cmd === 'take_report_payload' ? answer : null);
    fake.fire('report://open', null);
    await settle();
  }
  assert.deepEqual(host.titles, ['Weekly summary', 'Second']);
  assert.ok(controller.frame.getAttribute('srcdoc').includes('Hi ✓'));
  assert.equal(status(), 'This report could not be read.');
});

test('a slow answer for an older report never replaces a newer one', async () => {
  const { fake, controller, host } = await openReport();
  const first = deferred();
  const second = deferred();
  const pending = [first, second];
  fake.bridge.invoke = () => pending.shift().promise;
  const older = controller.load();
  const newer = controller.load();
  second.resolve({ ...REPORT, title: 'Newer' });
  await newer;
  first.resolve({ ...REPORT, title: 'Older' });
  await older;
  assert.deepEqual(host.titles, ['Weekly summary', 'Newer']);
});

test('links open only from our frame, during a click, once per click, and only to web or mail addresses', async () => {
  const { fromFrame, commands, host, status } = await openReport();
  await fromFrame({ kind: 'link', href: 'https://example.org/a?b=1' });
  await fromFrame({ kind: 'link', href: 'https://example.org/forged-without-click' }, { active: false });
  await fromFrame({ kind: 'link', href: 'https://example.org/from-elsewhere' }, { source: { other: true } });
  await fromFrame({ kind: 'link', href: 'https://example.org/second-in-same-click' });
  host.clock += ACTION_SPACING_MS;
  await fromFrame({ kind: 'link', href: 'mailto:team@example.org' });
  assert.deepEqual(
    commands('open_external_url').map((call) => call.args.url),
    ['https://example.org/a?b=1', 'mailto:team@example.org'],
  );
  host.clock += ACTION_SPACING_MS;
  await fromFrame({ kind: 'link', href: 'javascript:alert(1)' });
  assert.equal(commands('open_external_url').length, 2);
  assert.equal(status(), 'This link cannot be opened from a report.');
});

test('which addresses a report may open', () => {
  const cases = [
    ['https://example.org/path#x', 'https://example.org/path#x'],
    ['  http://example.org ', 'http://example.org/'],
    ['mailto:a@example.org?subject=Hi', 'mailto:a@example.org?subject=Hi'],
    ['javascript:alert(1)', null],
    ['JAVASCRIPT:alert(1)', null],
    ['data:text/html,<script>1</script>', null],
    ['file:///etc/passwd', null],
    ['pembly://localhost/index.html', null],
    ['https://user:pw@example.org/', null],
    ['https://user@example.org/', null],
    ['relative/page.html', null],
    ['//example.org/x', null],
    [42, null],
  ];
  for (const [href, expected] of cases) assert.equal(openableLink(href), expected, String(href));
});

test('a failed open or save says so in short words of the user language, never the native text', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const cases = [
    ['en', 'open_external_url refused', 'Could not open the link.', 'Could not save the report.'],
    ['ja', 'Failed to open url https://example.org/: No application is registered as handling this file',
      'リンクを開けませんでした。ブラウザーを開けませんでした。', 'レポートを保存できませんでした。'],
    ['ko', 'Permission denied (os error 13)', '링크를 열지 못했어요.', '보고서를 저장하지 못했어요. 그 폴더에는 쓸 수 없어요.'],
  ];
  for (const [locale, refusal, link, save] of cases) {
    const { fromFrame, status, fake, doc } = await openReport({ locale });
    fake.bridge.invoke = (cmd) => (cmd === 'take_report_payload' ? Promise.resolve(null) : Promise.reject(refusal));
    await fromFrame({ kind: 'link', href: 'https://example.org/' });
    assert.equal(status(), link, locale);
    doc.root.find('button').dispatch('click');
    await settle();
    assert.equal(status(), save, locale);
  }
});

test('the save control saves the report under its file name; a cancel or failure is shown', async () => {
  const { doc, commands, status, fake } = await openReport();
  const button = doc.root.find('button');
  assert.equal(button.textContent, 'Save report');
  button.dispatch('click');
  await settle();
  const [call] = commands('save_assistant_download');
  assert.equal(call.args.name, 'summary.html');
  assert.equal(Buffer.from(call.args.dataBase64, 'base64').toString('utf8'), REPORT.html);
  assert.equal(status(), 'Saved to /home/u/summary.html');

  fake.bridge.invoke = () => Promise.resolve(null);
  button.dispatch('click');
  await settle();
  assert.equal(status(), '');

  fake.bridge.invoke = () => Promise.reject('disk full');
  button.dispatch('click');
  await settle();
  assert.equal(status(), 'Could not save the report. The disk is full.');
});

test('a download link of the report is saved with its contents and a clean name', async () => {
  const { fromFrame, commands, host, status } = await openReport();
  await fromFrame({ kind: 'download', href: 'data:text/csv,a%2Cb%0A1%2C2', name: '../../etc/data.csv' });
  host.clock += ACTION_SPACING_MS;
  await fromFrame({ kind: 'download', href: 'data:text/plain;base64,%%%', name: 'bad.txt' });
  const [call] = commands('save_assistant_download');
  assert.equal(call.args.name, 'data.csv');
  assert.equal(Buffer.from(call.args.dataBase64, 'base64').toString('utf8'), 'a,b\n1,2');
  assert.equal(commands('save_assistant_download').length, 1);
  assert.equal(status(), 'This file could not be read from the report.');
});

test('data: contents and suggested names', () => {
  const decode = (href) => {
    const base64 = dataUrlBase64(href);
    return base64 === null ? null : Buffer.from(base64, 'base64').toString('utf8');
  };
  assert.equal(decode('data:,plain%20text'), 'plain text');
  assert.equal(decode('data:text/plain;charset=utf-8,caf%C3%A9 ✓'), 'café ✓');
  assert.equal(decode('data:application/json;base64,eyJhIjoxfQ=='), '{"a":1}');
  assert.equal(decode('DATA:;BASE64,aGk='), 'hi');
  assert.equal(decode('data:;base64,a'), null);
  assert.equal(decode('data:no-comma'), null);
  assert.equal(decode('https://example.org/file.csv'), null);
  for (const [name, expected] of [
    ['report.html', 'report.html'],
    ['C:\\Users\\x\\r.pdf', 'r.pdf'],
    ['..', 'download'],
    ['a\u0000b\n.txt', 'ab.txt'],
    ['', 'download'],
    [null, 'download'],
  ]) {
    assert.equal(suggestedFileName(name), expected, String(name));
  }
});

test('the report window follows the language', async () => {
  const { doc } = await openReport({ locale: 'ja', answers: { take_report_payload: null } });
  assert.equal(doc.root.find('button').textContent, 'レポートを保存');
  assert.equal(doc.root.find('h1').textContent, '表示するレポートはまだありません。');
});

test('the relay goes first even without a doctype, and cannot end its own script element', () => {
  assert.ok(frameDocument('<p>x</p>').startsWith('<script>'));
  assert.ok(!FRAME_RELAY_SCRIPT.includes('</script'));
});
