import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { SettingsFeed } from '../../.test-build/common/settings.mjs';
import { mountReport } from '../../.test-build/report/reportPage.mjs';
import { SHARE_TIMEOUT_MS } from '../../.test-build/report/share.mjs';
import { ReportShareService } from '../../.test-build/main/reportShare.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

const REPORT = { title: 'Weekly', fileName: 'weekly', html: '<h1>Hi</h1>', sourcePath: null, accountId: 'u1' };
const REQUEST = { requestId: 'r-1', title: 'Weekly', fileName: 'weekly', html: '<h1>Hi</h1>', accountId: 'u1' };
const SIGNED_IN = { known: true, accountUid: 'u1', displayName: null, email: null, idToken: 'tok' };

async function standIn(answer) {
  const seen = [];
  const server = createServer(async (request, response) => {
    let body = '';
    for await (const chunk of request) body += chunk;
    seen.push({ method: request.method, url: request.url, auth: request.headers.authorization, body: JSON.parse(body || 'null') });
    const [status, reply] = answer;
    response.writeHead(status, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify(reply));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { base: `http://127.0.0.1:${server.address().port}`, seen, close: () => new Promise((r) => server.close(r)) };
}

function sharingMain(base, session = SIGNED_IN) {
  const fake = fakeNative();
  const service = new ReportShareService({
    native: nativeFrom(fake.host),
    serviceBaseUrl: base,
    fetcher: (url, init) => fetch(url, init),
    session: () => session,
  });
  return { fake, service, answers: () => fake.emitted.filter((e) => e.event === 'report://share-result') };
}

test('the main window shares a report of its account at the service and answers the report window', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const stand = await standIn([200, { url: 'https://share.example/r/abc' }]);
  try {
    const { fake, service, answers } = sharingMain(stand.base);
    await service.listen();
    assert.ok(fake.listenedEvents().includes('report://share-request'));
    await service.handle(REQUEST);
    assert.deepEqual(stand.seen, [
      { method: 'POST', url: '/api/reports/share', auth: 'Bearer tok', body: { title: 'Weekly', fileName: 'weekly', html: '<h1>Hi</h1>' } },
    ]);
    assert.deepEqual(answers(), [
      { target: 'report', event: 'report://share-result', payload: { requestId: 'r-1', url: 'https://share.example/r/abc' } },
    ]);

    // Another account's report, no account, or a request of the wrong shape reach no service.
    for (const [session, request, expected] of [
      [SIGNED_IN, { ...REQUEST, accountId: 'u2' }, 'this report belongs to another account'],
      [{ ...SIGNED_IN, accountUid: null, idToken: null }, REQUEST, 'sign in to share this report'],
    ]) {
      const other = sharingMain(stand.base, session);
      await other.service.handle(request);
      assert.equal(other.answers()[0].payload.error, expected);
    }
    const malformed = sharingMain(stand.base);
    await malformed.service.handle({ ...REQUEST, html: 7 });
    assert.equal(malformed.answers().length, 0);
    assert.equal(stand.seen.length, 1);
  } finally {
    await stand.close();
  }

  // A link that is not https is not passed on as the share link.
  const odd = await standIn([200, { url: 'javascript:alert(1)' }]);
  try {
    const { service, answers } = sharingMain(odd.base);
    await service.handle(REQUEST);
    assert.deepEqual(answers()[0].payload, { requestId: 'r-1', error: 'the service answered no share link' });
  } finally {
    await odd.close();
  }
  const offline = sharingMain('');
  await offline.service.handle(REQUEST);
  assert.match(offline.answers()[0].payload.error, /needs the service/);
});

async function openReport() {
  const fake = fakeNative({ answers: { take_report_payload: REPORT } });
  const doc = new FakeDocument();
  const settings = new SettingsFeed();
  settings.fromQueryAnswer({ locale: 'en' });
  const time = manualTimers(0);
  let next = 0;
  const host = {
    userActive: () => false,
    now: () => 0,
    onMessage() {},
    setTitle() {},
    timers: time,
    uuid: () => `req-${++next}`,
  };
  const controller = await mountReport({ view: 'report', native: nativeFrom(fake.host), document: doc, root: doc.root, settings }, host);
  const control = (action) => doc.root.find((e) => e.getAttribute('data-action') === action);
  const line = () => doc.root.find((e) => e.className === 'report-share').textContent;
  return { fake, time, controller, control, line };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('the report window asks the main window to share, shows the link and copies it', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const { fake, control, line } = await openReport();
  assert.equal(control('copy-share').hasAttribute('hidden'), true);
  control('share-report').dispatch('click');
  await settle();
  const request = fake.emitted.find((e) => e.event === 'report://share-request');
  assert.deepEqual(request, { target: 'main', event: 'report://share-request', payload: { ...REQUEST, requestId: 'req-1' } });
  assert.equal(control('share-report').hasAttribute('disabled'), true, 'one share at a time');

  fake.fire('report://share-result', { requestId: 'req-0', url: 'https://share.example/old' });
  fake.fire('report://share-result', { requestId: 'req-1', url: 'http://plain.example/x' });
  assert.equal(line(), '', 'a stale or non-https answer is not taken');
  fake.fire('report://share-result', { requestId: 'req-1', url: 'https://share.example/r/abc' });
  assert.equal(line(), 'Share link: https://share.example/r/abc');

  control('copy-share').dispatch('click');
  await settle();
  assert.deepEqual(fake.invokes.at(-1), { cmd: 'device_clipboard_write', args: { args: { text: 'https://share.example/r/abc' } } });
  assert.equal(line(), 'Share link: https://share.example/r/abc Copied.');
});

test('a share nobody answers fails after its time-out, and the details can be copied', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const { fake, time, control, line } = await openReport();
  control('share-report').dispatch('click');
  await settle();
  await time.advance(SHARE_TIMEOUT_MS - 1);
  assert.equal(line(), '');
  await time.advance(1);
  assert.equal(line(), 'Could not share: the main window did not answer');
  assert.equal(control('copy-share').textContent, 'Copy details');
  control('copy-share').dispatch('click');
  await settle();
  assert.deepEqual(fake.invokes.at(-1).args, { args: { text: 'the main window did not answer' } });
  // A late answer to the timed-out share is not taken.
  fake.fire('report://share-result', { requestId: 'req-1', url: 'https://share.example/late' });
  assert.match(line(), /^Could not share/);
});
