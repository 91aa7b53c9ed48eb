import assert from 'node:assert/strict';
import { test } from 'node:test';
// A browser's WebSocket client on every Node (Node 18 has none).
import { WebSocket } from 'ws';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { startDeviceRelay } from '../../.test-build/main/relay/relay.mjs';
import { deferred, fakeNative } from '../../test_support/fakeNative.mjs';
import { fakeMainPage, memoryStore } from '../../test_support/mainPageFixture.mjs';
import { startWsServer } from '../../test_support/wsServer.mjs';

const checksOf = (fake) => fake.invokes.filter((call) => call.cmd === 'plugin:updater|check').length;
const realTimers = { setTimeout: (f, ms) => setTimeout(f, ms), clearTimeout: (t) => clearTimeout(t), now: () => Date.now() };
const push = (id, event, payload) => ({ type: 'event.push', id, timestamp: '2026-01-01T00:00:00Z', event, payload });

// A main page whose last update check succeeded a moment ago: by its cadence, none is
// due for a day. `random` places the announcement's check within its 1 to 30 s.
async function mainPageAfterCheck({ random = () => 1, check = null } = {}) {
  const page = fakeMainPage({ random, answers: { 'plugin:updater|check': check, install_cached_update: null } });
  await page.page.start();
  await page.time.settle();
  return page;
}

test('a release announced on the device relay starts one update check a random 1 to 30 s later', async (t) => {
  const { fake, page, time } = await mainPageAfterCheck();
  assert.equal(checksOf(fake), 1);
  const server = await startWsServer();
  const relay = await startDeviceRelay({
    native: nativeFrom(fakeNative().host),
    url: server.url,
    storageBucket: '',
    identity: async () => ({ uid: 'u1', idToken: 'tok' }),
    signedIn: () => true,
    onTokenRevoked: () => {},
    store: memoryStore(),
    timers: realTimers,
    random: () => 0,
    uuid: () => 'id',
    openSocket: (url) => new WebSocket(url),
    appVersion: '1.0.0',
    online: true,
    log: () => undefined,
    onPush: (event) => page.servicePushed(event),
  });
  t.after(async () => {
    relay.stop();
    page.updates.stop();
    await server.close();
  });
  const connection = await server.nextConnection();
  connection.send({ type: 'cloud.hello_ack', id: 's1', timestamp: '2026-01-01T00:00:00Z' });
  // Another pushed event starts nothing; two announcements share one check.
  connection.send(push('p1', 'assistant.notification', { text: 'hi' }));
  connection.send(push('p2', 'app.release', { version: '1.1.0' }));
  connection.send(push('p3', 'app.release', { version: '1.1.0' }));
  for (const id of ['p1', 'p2', 'p3']) assert.equal((await connection.next('client.received')).originId, id);
  await time.advance(29_999);
  assert.equal(checksOf(fake), 1, 'not before its moment (random 1: 30 s)');
  await time.advance(1);
  assert.equal(checksOf(fake), 2);
  await time.advance(10 * 60_000);
  assert.equal(checksOf(fake), 2);
  // The wait is drawn anew for each announcement: at least a second.
  const early = await mainPageAfterCheck({ random: () => 0 });
  early.page.servicePushed('app.release');
  await early.time.advance(999);
  assert.equal(checksOf(early.fake), 1);
  await early.time.advance(1);
  assert.equal(checksOf(early.fake), 2);
  early.page.updates.stop();
});

test('an announcement leaves a check that runs, or an update that is ready, alone', async () => {
  // A check is under way when the announcement's moment comes.
  const hung = deferred();
  let calls = 0;
  const running = await mainPageAfterCheck({ random: () => 0.5, check: () => ((calls += 1) === 1 ? null : hung.promise) });
  running.page.updates.checkNow();
  await running.time.advance(1);
  assert.equal(checksOf(running.fake), 2);
  running.page.servicePushed('app.release');
  await running.time.advance(20_000);
  assert.equal(checksOf(running.fake), 2, 'the running check answers the announcement');
  hung.resolve(null);
  running.page.updates.stop();

  // An update is ready: nothing is armed and nothing checks.
  const ready = await mainPageAfterCheck({ check: { rid: 3, version: '2.0.0' } });
  assert.equal(ready.page.state.update.kind, 'ready');
  ready.page.servicePushed('app.release');
  await ready.time.advance(60_000);
  assert.equal(checksOf(ready.fake), 1);
  ready.page.updates.stop();
});

test('a flood of announcements starts at most one check in hours, and none while a failed check waits to be tried again', async () => {
  // One announcement every 200 ms for an hour, to a page whose checks succeed or fail.
  for (const [outcome, check, most] of [
    ['succeed', null, 2],
    // The start-up's check and the announcement's one, then the tries after 1, 5, 15
    // and 30 minutes of the failure delays.
    ['fail', () => Promise.reject(new Error('offline')), 6],
  ]) {
    const { fake, page, time } = await mainPageAfterCheck({ random: () => 0.5, check });
    for (let at = 0; at < 60 * 60_000; at += 200) {
      page.servicePushed('app.release');
      await time.advance(200);
    }
    assert.ok(checksOf(fake) <= most, `checks that ${outcome}: ${checksOf(fake)}, at most ${most}`);
    assert.ok(checksOf(fake) >= 2, `checks that ${outcome}: the first announcement is taken up`);
    // Hours later, the next announcement is taken up again.
    const before = checksOf(fake);
    await time.advance(3 * 60 * 60_000);
    const quiet = checksOf(fake);
    page.servicePushed('app.release');
    await time.advance(30_000);
    assert.equal(checksOf(fake), quiet + (outcome === 'succeed' ? 1 : 0), `checks that ${outcome}, hours later`);
    assert.ok(quiet >= before);
    page.updates.stop();
  }
});

test('an announcement during the delay after a failed check starts none; the delayed try looks for the release', async () => {
  let fail = true;
  const { fake, page, time } = await mainPageAfterCheck({
    random: () => 0,
    check: () => (fail ? Promise.reject(new Error('offline')) : null),
  });
  assert.equal(page.state.update.kind, 'check-failed');
  assert.equal(checksOf(fake), 1);
  page.servicePushed('app.release');
  await time.advance(59_000);
  assert.equal(checksOf(fake), 1, 'the failure delay holds');
  fail = false;
  await time.advance(2_000);
  assert.equal(checksOf(fake), 2, 'the try after the delay');
  assert.equal(page.state.update.kind, 'up-to-date');
  // Past the delay, an announcement is taken up.
  page.servicePushed('app.release');
  await time.advance(1_000);
  assert.equal(checksOf(fake), 3);
  page.updates.stop();
});
