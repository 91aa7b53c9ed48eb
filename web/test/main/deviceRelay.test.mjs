import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DeviceRelay, markSeen, grantedRootsFrom, runCapability, runWithTimeout } from '../../.test-build/main/deviceRelay.mjs';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { startWsServer } from '../../test_support/wsServer.mjs';

function memoryStore(initial = {}) {
  const items = new Map(Object.entries(initial));
  return { getItem: (key) => items.get(key) ?? null, setItem: (key, value) => items.set(key, value), items };
}

function context(options = {}, extra = {}) {
  const fake = fakeNative(options);
  return {
    fake,
    context: {
      native: nativeFrom(fake.host),
      grantedRoots: () => ['Documents'],
      deviceInfo: async () => ({ deviceId: 'd_x' }),
      identity: async () => extra.identity ?? null,
      storageBucket: extra.bucket ?? 'bucket',
    },
  };
}

const realTimers = { setTimeout: (f, ms) => setTimeout(f, ms), clearTimeout: (t) => clearTimeout(t), now: () => Date.now() };

test('capabilities reach their commands with checked arguments and defaults', async () => {
  const { fake, context: ctx } = context({ answers: { device_fs_list: { entries: [], truncated: false } } });
  assert.deepEqual(await runCapability(ctx, 'fs.list', { path: 'Documents', extra: 1 }), {
    success: true,
    data: { entries: [], truncated: false },
  });
  assert.deepEqual(fake.invokes.at(-1), {
    cmd: 'device_fs_list',
    args: { args: { path: 'Documents', recursive: false, showHidden: false, maxEntries: 2000 }, grantedRoots: ['Documents'] },
  });

  await runCapability(ctx, 'battery.get', { anything: 1 });
  await runCapability(ctx, 'location.get', { anything: 1 });
  assert.deepEqual(fake.invokes.slice(-2), [
    { cmd: 'device_battery_get', args: undefined },
    { cmd: 'device_location_get', args: undefined },
  ]);

  await runCapability(ctx, 'calendar.events.export', { id: 'e1' });
  assert.deepEqual(fake.invokes.at(-1), {
    cmd: 'device_pim',
    args: { args: { action: 'calendar.events.export', params: { id: 'e1' } } },
  });
});

test('the page refuses bad arguments itself', async () => {
  const { fake, context: ctx } = context();
  const before = fake.invokes.length;
  assert.deepEqual(await runCapability(ctx, 'fs.read', { path: 'a', maxBytes: 8 * 1024 * 1024 + 1 }), {
    success: false,
    error: { code: 'invalid_args', message: 'maxBytes: must be between 1 and 8388608' },
  });
  assert.deepEqual(await runCapability(ctx, 'fs.copy', { src: 'a\\..\\b', dst: '' }), {
    success: false,
    error: { code: 'invalid_args', message: "src: path must not contain '..'; dst: expected a non-empty path" },
  });
  assert.equal((await runCapability(ctx, 'location.geocode', { latitude: 1 })).error.message,
    'query: query or latitude+longitude required');
  assert.deepEqual(await runCapability(ctx, 'fs.teleport', {}), {
    success: false,
    error: { code: 'unsupported', message: 'fs.teleport not implemented on device yet' },
  });
  assert.equal(fake.invokes.length, before);
});

test('rejections keep known error objects and wrap everything else', async () => {
  const { context: ctx } = context({
    answers: {
      device_fs_stat: () => Promise.reject({ code: 'not_found', message: 'no such file or directory: x' }),
      device_fs_read: () => Promise.reject('invalid args `args` for command `device_fs_read`: missing field `path`'),
      device_fs_list: () => Promise.reject({ code: 'weird', message: 'x' }),
    },
  });
  assert.deepEqual((await runCapability(ctx, 'fs.stat', { path: 'x' })).error, {
    code: 'not_found',
    message: 'no such file or directory: x',
  });
  assert.deepEqual((await runCapability(ctx, 'fs.read', { path: 'x' })).error, {
    code: 'internal',
    message: 'invalid args `args` for command `device_fs_read`: missing field `path`',
  });
  assert.equal((await runCapability(ctx, 'fs.list', { path: 'x' })).error.code, 'internal');
});

test('uploads carry the account only when one is signed in', async () => {
  const signedOut = context();
  assert.deepEqual((await runCapability(signedOut.context, 'fs.upload', { path: 'a' })).error, {
    code: 'unsupported',
    message: 'fs.upload needs a signed-in Firebase user and a storage bucket',
  });
  const signedIn = context({}, { identity: { uid: 'u1', idToken: 't' } });
  await runCapability(signedIn.context, 'fs.upload', { path: 'a' });
  assert.deepEqual(signedIn.fake.invokes.at(-1).args, {
    args: { path: 'a', folder: 'agent-inbox', maxBytes: 50 * 1024 * 1024 },
    grantedRoots: ['Documents'],
    bucket: 'bucket',
    uid: 'u1',
    idToken: 't',
  });
});

test('a slow command answers the time-out and its late answer is dropped', async () => {
  const outcome = await runWithTimeout(new Promise(() => {}), 30, realTimers);
  assert.deepEqual(outcome, { success: false, error: { code: 'timeout', message: 'invocation exceeded 30ms' } });
});

test('seen frames are remembered for ten minutes', () => {
  const store = memoryStore();
  assert.equal(markSeen(store, 'a', 1000), false);
  assert.equal(markSeen(store, 'a', 2000), true);
  assert.equal(markSeen(store, 'a', 1000 + 10 * 60 * 1000), false);
  assert.deepEqual(grantedRootsFrom(memoryStore({ 'deviceSocket.grantedRoots': '[1]' })), ['Desktop', 'Documents', 'Downloads']);
  assert.deepEqual(grantedRootsFrom(memoryStore({ 'deviceSocket.grantedRoots': '["Music"]' })), ['Music']);
});

test('the relay speaks the protocol with a live service', async (t) => {
  const server = await startWsServer();
  const { context: ctx, fake } = context({ answers: { device_fs_stat: { name: 'a.txt' } } }, { identity: { uid: 'u', idToken: 'tok' } });
  let uuid = 0;
  const relay = new DeviceRelay({
    ...ctx,
    url: server.url,
    openSocket: (url) => new WebSocket(url),
    store: memoryStore(),
    timers: realTimers,
    uuid: () => `id-${(uuid += 1)}`,
    random: () => 0,
    deviceId: 'd_test',
    platform: 'linux',
    appVersion: '1.2.3',
    log: () => undefined,
  });
  t.after(async () => {
    relay.stop();
    await server.close();
  });
  relay.start();
  const connection = await server.nextConnection();
  assert.deepEqual(await connection.next('client.authenticate'), { type: 'client.authenticate', token: 'tok' });
  const hello = await connection.next('device.hello');
  assert.equal(hello.protocol, 'canonical-v1');
  assert.deepEqual(hello.grantedRoots, ['Documents']);
  assert.equal((await connection.next('device.heartbeat')).deviceId, 'd_test');

  connection.send({ type: 'cloud.hello_ack', id: 's1', timestamp: new Date().toISOString() });
  const request = {
    type: 'invocation.request', id: 'req-1', timestamp: '2026-01-01T00:00:00Z',
    invocationId: 'inv-1', capabilityId: 'fs.stat', args: { path: 'a.txt' },
  };
  connection.send(request);
  assert.equal((await connection.next('client.received')).originId, 'req-1');
  assert.equal((await connection.next('invocation.ack')).invocationId, 'inv-1');
  const result = await connection.next('invocation.result');
  assert.equal(relay.state, 'online');
  assert.deepEqual(result.data, { success: true, data: { name: 'a.txt' } });
  assert.ok(relay.pending.has('inv-1'));
  connection.send({ type: 'cloud.result_ack', id: 's2', invocationId: 'inv-1' });

  // The same frame again: a receipt, and nothing runs.
  connection.send(request);
  await connection.next('client.received');
  connection.send({ type: 'cloud.test', id: 'probe' });
  assert.deepEqual((await connection.next('client.test')).inReplyTo, 'probe');
  assert.equal(fake.invokes.filter((call) => call.cmd === 'device_fs_stat').length, 1);
  assert.equal(relay.pending.has('inv-1'), false);

  // An ended login closes the connection; the relay comes back by itself.
  connection.send({ type: 'cloud.auth_error', id: 's3', code: 'token-expired' });
  const again = await server.nextConnection();
  assert.equal(connection.closeCode, 1000);
  assert.equal(connection.closeReason, 'Authentication ended');
  assert.equal((await again.next('client.authenticate')).token, 'tok');
});
