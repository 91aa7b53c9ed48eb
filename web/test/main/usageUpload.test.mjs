import assert from 'node:assert/strict';
import { test } from 'node:test';
import { MAX_KEPT_USAGE_RECORDS, PageAnalytics } from '../../.test-build/common/analytics.mjs';
import {
  USAGE_BATCH_SIZE,
  USAGE_RETRY_LONGEST_MS,
  USAGE_SEND_DELAY_MS,
  USAGE_SEND_TIMEOUT_MS,
  USAGE_SET_ASIDE_AFTER,
  USAGE_STORE_KEY,
  UsageUpload,
  serviceUsageSender,
} from '../../.test-build/main/service/usageUpload.mjs';
import { memoryStore } from '../../test_support/mainPageFixture.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';
import { startUsageService } from '../../test_support/usageService.mjs';
import { until } from '../../test_support/until.mjs';

const signedIn = (uid, idToken) => ({ known: true, accountUid: uid, displayName: null, email: null, idToken });

function uploader({ deliver, online = () => true, store = memoryStore(), logs = [], run = 'batch' } = {}) {
  const time = manualTimers(1_000_000);
  const analytics = new PageAnalytics(() => time.now());
  let ids = 0;
  const newId = () => `${run}-${(ids += 1)}`;
  const upload = new UsageUpload({ analytics, deliver, timers: time, online, store, log: (line) => logs.push(line), newId });
  return { time, analytics, upload, store, logs };
}

test('usage records reach the service a while after the first, one account per batch, with its token only', async (t) => {
  const service = await startUsageService();
  t.after(() => service.close());
  let session = signedIn('u1', 'tok-1');
  const send = serviceUsageSender(service.url);
  const { time, analytics, upload } = uploader({ deliver: (batch) => send(batch, session) });
  upload.start();
  analytics.record('desktop_runtime_environment', { os: 'linux' });
  analytics.identify('u1');
  analytics.record('ask_opened', { method: 'Click pet' });
  await time.advance(10_000);
  analytics.record('ask_message_sent', { length: 5 });
  await time.advance(USAGE_SEND_DELAY_MS - 10_001);
  assert.equal(service.requests.length, 0, 'the first record waits for company');
  await time.advance(1);
  await until(() => analytics.waiting.length === 0, 'the records to be sent');
  assert.deepEqual(
    service.requests.map((request) => [request.method, request.path, request.authorization, request.body.records.map((r) => r.event)]),
    [
      ['POST', '/api/analytics/events', null, ['desktop_runtime_environment']],
      ['POST', '/api/analytics/events', 'Bearer tok-1', ['ask_opened', 'ask_message_sent']],
    ],
  );
  assert.deepEqual(service.requests[1].body, {
    batchId: 'batch-2',
    records: [
      { event: 'ask_opened', properties: { method: 'Click pet' }, userId: 'u1', recordedAt: new Date(1_000_000).toISOString() },
      { event: 'ask_message_sent', properties: { length: 5 }, userId: 'u1', recordedAt: new Date(1_010_000).toISOString() },
    ],
    dropped: 0,
  });

  // A full batch goes at once; records of an account signed out since go without a token.
  session = signedIn('u2', 'tok-2');
  for (let i = 0; i < USAGE_BATCH_SIZE; i += 1) analytics.record('ask_link_opened', { i });
  await until(() => service.requests.length === 3, 'the full batch');
  assert.equal(service.requests[2].body.records.length, USAGE_BATCH_SIZE);
  assert.equal(service.requests[2].authorization, null);
  upload.stop();
});

test('a batch the service could not take stays and is tried again; one it refuses is let go', async () => {
  for (const [answer, kept] of [
    [503, true],
    [500, true],
    [429, true],
    [408, true],
    [null, true],
    ['throws', true],
    [400, false],
    [413, false],
    [200, false],
    [204, false],
  ]) {
    const attempts = [];
    const { time, analytics, upload, logs } = uploader({
      deliver: async () => {
        attempts.push(time.now());
        if (attempts.length > 1) return 204;
        if (answer === 'throws') throw new TypeError('Load failed');
        return answer;
      },
    });
    upload.start();
    analytics.record('ask_report_opened');
    await time.advance(USAGE_SEND_DELAY_MS);
    assert.equal(analytics.waiting.length, kept ? 1 : 0, `after ${answer}`);
    if (answer === 400) assert.ok(logs.some((line) => /refused 1 usage records/.test(line)));
    await time.advance(60 * 60_000);
    assert.equal(analytics.waiting.length, 0, `after ${answer}, later`);
    assert.equal(attempts.length, kept ? 2 : 1, `after ${answer}`);
    if (kept) assert.equal(attempts[1] - attempts[0], 30_000, 'the first retry comes 30 s on');
    upload.stop();
  }
});

test('retries pause longer each time, at most 15 minutes, and an unanswered send times out', async (t) => {
  const attempts = [];
  const { time, analytics, upload } = uploader({ deliver: async () => (attempts.push(time.now()), 503) });
  upload.start();
  analytics.record('ask_file_downloaded');
  await time.advance(4 * 60 * 60_000);
  const pauses = attempts.slice(1).map((at, index) => at - attempts[index]);
  assert.deepEqual(pauses.slice(0, 6), [30_000, 60_000, 120_000, 240_000, 480_000, USAGE_RETRY_LONGEST_MS]);
  assert.ok(pauses.every((pause) => pause <= USAGE_RETRY_LONGEST_MS));
  // New records meanwhile do not bring the next try forward.
  const before = attempts.length;
  analytics.record('ask_file_downloaded');
  await time.advance(USAGE_SEND_DELAY_MS);
  assert.equal(attempts.length, before);
  upload.stop();

  // A service that never answers, then drops the connection, then takes the records.
  const service = await startUsageService(['hang', 'drop']);
  t.after(() => service.close());
  const send = serviceUsageSender(service.url);
  let settled = 0;
  const slow = uploader({ deliver: (batch) => send(batch, signedIn('u1', 't')).finally(() => (settled += 1)) });
  slow.upload.start();
  slow.analytics.record('ask_location_answered', { status: 'denied' });
  await slow.time.advance(USAGE_SEND_DELAY_MS);
  await until(() => service.requests.length === 1, 'the first send');
  await slow.time.advance(30_000);
  assert.equal(slow.analytics.waiting.length, 1, 'an unanswered send counts as failed');
  await slow.time.advance(30_000);
  // The unanswered send never settles; the dropped one fails.
  await until(() => settled === 1, 'the dropped connection to fail the second send');
  await slow.time.advance(60_000);
  await until(() => slow.analytics.waiting.length === 0, 'the third send');
  assert.equal(service.requests.length, 3);
  slow.upload.stop();
});

test('offline, the records waiting stay bounded, and the service learns how many made room', async () => {
  let online = false;
  const batches = [];
  const { time, analytics, upload } = uploader({ deliver: async (batch) => (batches.push(batch), 204), online: () => online });
  upload.start();
  for (let i = 0; i < MAX_KEPT_USAGE_RECORDS + 100; i += 1) analytics.record('ask_link_opened', { i });
  await time.advance(60 * 60_000);
  assert.equal(batches.length, 0);
  assert.equal(analytics.waiting.length, MAX_KEPT_USAGE_RECORDS);
  assert.equal(analytics.dropped, 100);
  online = true;
  await upload.flush();
  assert.equal(batches.length, MAX_KEPT_USAGE_RECORDS / USAGE_BATCH_SIZE);
  assert.equal(batches[0].records[0].properties.i, 100, 'the oldest made room');
  assert.deepEqual(batches.map((batch) => batch.dropped), [100, ...Array(batches.length - 1).fill(0)]);
  assert.equal(analytics.dropped, 0);
  upload.stop();
});

test('offline, the sender arms nothing after its first look, and coming online sends at once', async () => {
  let online = false;
  const batches = [];
  const { time, analytics, upload } = uploader({ deliver: async (batch) => (batches.push(batch), 204), online: () => online });
  const armed = [];
  const arm = time.setTimeout;
  time.setTimeout = (callback, ms) => (armed.push(ms), arm(callback, ms));
  upload.start();
  analytics.record('ask_opened', { method: 'Click pet' });
  await time.advance(60 * 60_000);
  assert.deepEqual(armed, [USAGE_SEND_DELAY_MS]);
  online = true;
  await upload.flush();
  assert.equal(batches.length, 1);
  upload.stop();
});

test('what a quit could not send is kept for the next run, which sends it first', async () => {
  const store = memoryStore();
  const first = uploader({ deliver: async () => null, store });
  first.upload.start();
  first.analytics.identify('u1');
  first.analytics.record('ask_message_sent', { length: 1 });
  first.analytics.record('ask_message_sent', { length: 2 });
  await first.upload.quitting();
  assert.ok(store.getItem(USAGE_STORE_KEY).includes('"length":2'));

  const batches = [];
  const next = uploader({ deliver: async (batch) => (batches.push(batch), 204), store });
  next.analytics.record('desktop_runtime_environment', { os: 'linux' });
  next.upload.start();
  await next.upload.flush();
  assert.deepEqual(
    batches.map((batch) => [batch.userId, batch.records.map((record) => record.properties)]),
    [
      ['u1', [{ length: 1 }, { length: 2 }]],
      [null, [{ os: 'linux' }]],
    ],
  );
  assert.equal(store.getItem(USAGE_STORE_KEY), null);

  // A quit whose send lands leaves nothing behind; an unreadable leftover is ignored.
  next.analytics.record('ask_message_sent');
  await next.upload.quitting();
  assert.equal(store.getItem(USAGE_STORE_KEY), null);
  for (const leftover of ['{not json', '[]', '{"records": [{"event": 7}, null], "dropped": -3}']) {
    store.setItem(USAGE_STORE_KEY, leftover);
    const later = uploader({ deliver: async () => 204, store });
    later.upload.start();
    assert.equal(later.analytics.waiting.length, 0);
    assert.equal(later.analytics.dropped, 0);
    assert.equal(store.getItem(USAGE_STORE_KEY), null);
    later.upload.stop();
  }
});

test('a send the service does not answer is aborted at its time-out, and the batch goes again under the same id', async (t) => {
  const service = await startUsageService(['hang', 'hang', 204]);
  t.after(() => service.close());
  const send = serviceUsageSender(service.url);
  const signals = [];
  const { time, analytics, upload } = uploader({
    deliver: (batch, signal) => (signals.push(signal), send(batch, signedIn('u1', 't'), signal)),
  });
  upload.start();
  analytics.record('ask_link_opened', { i: 1 });
  await time.advance(USAGE_SEND_DELAY_MS);
  await until(() => service.requests.length === 1, 'the first send');
  // Records made while the batch waits for its retry do not join it.
  analytics.record('ask_link_opened', { i: 2 });
  assert.equal(signals[0].aborted, false);
  await time.advance(USAGE_SEND_TIMEOUT_MS);
  assert.equal(signals[0].aborted, true, 'the request ends with its time-out');
  await until(() => service.open() === 0, 'the held connection to close');
  await time.advance(30_000);
  await until(() => service.requests.length === 2, 'the retry');
  await time.advance(USAGE_SEND_TIMEOUT_MS + 60_000);
  await until(() => analytics.waiting.length === 0, 'every record to be taken');
  assert.deepEqual(
    service.requests.map((request) => [request.body.batchId, request.body.records.map((record) => record.properties.i)]),
    [
      ['batch-1', [1]],
      ['batch-1', [1]],
      ['batch-1', [1]],
      ['batch-2', [2]],
    ],
  );
  assert.ok(signals.every((signal) => signal.aborted), 'an answered request is let go too');
  upload.stop();
});

test('a batch that keeps failing is set aside behind the later records, and comes round again', async () => {
  const sends = [];
  // The service chokes on the first batch only.
  const { time, analytics, upload, logs } = uploader({
    deliver: async (batch) => (sends.push(batch.id), batch.id === 'batch-1' ? 503 : 204),
  });
  upload.start();
  for (let i = 0; i < USAGE_BATCH_SIZE; i += 1) analytics.record('ask_link_opened', { i });
  await time.settle();
  for (let i = 0; i < USAGE_BATCH_SIZE + 10; i += 1) analytics.record('ask_link_opened', { i: USAGE_BATCH_SIZE + i });
  await time.advance(4 * 60 * 60_000);
  assert.deepEqual(sends.slice(0, USAGE_SET_ASIDE_AFTER + 2), [...Array(USAGE_SET_ASIDE_AFTER).fill('batch-1'), 'batch-2', 'batch-3']);
  assert.ok(logs.some((line) => /failed 3 sends; the records after them go first/.test(line)));
  assert.deepEqual(
    analytics.waiting.map((kept) => kept.record.properties.i),
    Array.from({ length: USAGE_BATCH_SIZE }, (_, i) => i),
    'only the batch the service chokes on still waits',
  );
  assert.ok(sends.length > USAGE_SET_ASIDE_AFTER + 3 && sends.slice(USAGE_SET_ASIDE_AFTER + 2).every((id) => id === 'batch-1'));
  // Records made later still go, ahead of it.
  const before = sends.length;
  analytics.record('ask_report_opened');
  await time.advance(2 * 60 * 60_000);
  assert.equal(sends.filter((id) => id === 'batch-4').length, 1);
  assert.equal(analytics.waiting.length, USAGE_BATCH_SIZE);
  assert.ok(sends.length > before + 1);
  upload.stop();
});

test('a batch a quit kept goes again under its id in the next run', async () => {
  const store = memoryStore();
  const first = uploader({ deliver: async () => null, store });
  first.upload.start();
  first.analytics.record('ask_message_sent', { length: 1 });
  await first.time.advance(USAGE_SEND_DELAY_MS);
  first.analytics.record('ask_message_sent', { length: 2 });
  await first.upload.quitting();

  const sends = [];
  const next = uploader({ deliver: async (batch) => (sends.push(batch), 204), store, run: 'next' });
  next.upload.start();
  await next.upload.flush();
  assert.deepEqual(
    sends.map((batch) => [batch.id, batch.records.map((record) => record.properties.length)]),
    [
      ['batch-1', [1]],
      ['next-1', [2]],
    ],
    'the batch sent before keeps its id; the record never sent gets a new one',
  );
  next.upload.stop();
});
