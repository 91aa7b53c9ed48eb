import assert from 'node:assert/strict';
import { test } from 'node:test';
// A browser's WebSocket client on every Node (Node 18 has none).
import { WebSocket } from 'ws';
import {
  DeviceRelay,
  MAX_RUNNING_CALLS,
  MAX_WAITING_CALLS,
  SEEN_WRITE_MS,
  SeenFrames,
  grantedRootsFrom,
  runCapability,
  runWithTimeout,
} from '../../.test-build/main/relay/deviceRelay.mjs';
import { deferred } from '../../test_support/fakeNative.mjs';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { startWsServer } from '../../test_support/wsServer.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';
import { until } from '../../test_support/until.mjs';
import { startDeviceRelay } from '../../.test-build/main/relay/relay.mjs';

function memoryStore(initial = {}) {
  const items = new Map(Object.entries(initial));
  const writes = [];
  return {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => {
      writes.push(key);
      items.set(key, value);
    },
    items,
    writes,
  };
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
      device_fs_find: () => Promise.reject({ code: 'weird', detail: 7 }),
      device_fs_grep: () => Promise.reject(new RangeError('out of range')),
      device_fs_mkdir: () => Promise.reject(null),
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
  // Whatever else the native side rejects with, its own words come back, never "[object Object]".
  const cases = [
    ['fs.list', { path: 'x' }, 'x'],
    ['fs.find', { path: 'x', pattern: '*' }, '{"code":"weird","detail":7}'],
    ['fs.grep', { path: 'x', pattern: 'a' }, 'out of range'],
    ['fs.mkdir', { path: 'x' }, 'null'],
  ];
  for (const [capability, args, message] of cases) {
    assert.deepEqual((await runCapability(ctx, capability, args)).error, { code: 'internal', message }, capability);
  }
});

test('capabilities named after what every object has are unknown, and a failure on the way is a result', async () => {
  const { fake, context: ctx } = context();
  for (const name of ['constructor', 'toString', '__proto__', 'hasOwnProperty', 'valueOf', '__defineGetter__']) {
    assert.deepEqual(await runCapability(ctx, name, {}), {
      success: false,
      error: { code: 'unsupported', message: `${name} not implemented on device yet` },
    });
  }
  assert.deepEqual(fake.invokes, []);
  const broken = context({}, {});
  broken.context.deviceInfo = async () => {
    throw new Error('no description');
  };
  assert.deepEqual(await runCapability(broken.context, 'device.info', {}), {
    success: false,
    error: { code: 'internal', message: 'no description' },
  });
  assert.deepEqual(await runWithTimeout(Promise.reject(new Error('lost')), 1000, realTimers), {
    success: false,
    error: { code: 'internal', message: 'lost' },
  });
});

test('mail, calendar and reminders arguments are checked by their own rules before device_pim', async () => {
  const { fake, context: ctx } = context({ answers: { device_pim: { ok: true } } });
  const cases = [
    ['mail.send', { to: ['ada@example.org'], subject: 'Hi', body: 'Hello', extra: 1 }, { to: ['ada@example.org'], subject: 'Hi', body: 'Hello' }],
    ['mail.send', { to: [], subject: 'Hi', body: 'Hello' }, 'to: expected at least one non-empty text'],
    ['mail.send', { to: 'ada@example.org' }, 'to: expected a list of texts; subject: required; body: required'],
    ['mail.messages.get', {}, 'id: required'],
    ['mail.messages.list', { limit: 501 }, 'limit: must be between 1 and 500'],
    ['mail.messages.list', null, { unreadOnly: false, limit: 50 }],
    ['mail.messages.mark', { ids: ['m1'] }, 'read: read or flagged required'],
    ['mail.messages.mark', { ids: ['m1'], read: true }, { ids: ['m1'], read: true }],
    ['calendar.events.create', { title: 'Lunch', start: '2026-01-02T12:00:00Z', end: '2026-01-02T13:00:00+01:00' }, { title: 'Lunch', start: '2026-01-02T12:00:00Z', end: '2026-01-02T13:00:00+01:00', allDay: false }],
    ['calendar.events.create', { title: 'Lunch', start: '2026-01-02T12:00:00Z', end: '2026-01-02T11:00:00Z' }, 'end: must not be before start'],
    ['calendar.events.create', { title: '', start: 'tomorrow', end: '2026-13-45' }, 'title: must not be empty; start: expected a date and time (ISO 8601); end: expected a date and time (ISO 8601)'],
    ['calendar.events.export', { id: 'e1' }, { id: 'e1' }],
    ['reminders.create', { title: 'Call Ada', due: '2026-12-20T09:00:00+09:00', priority: 5 }, { title: 'Call Ada', due: '2026-12-20T09:00:00+09:00', priority: 5 }],
    ['reminders.create', { title: 'Call Ada', priority: 10 }, 'priority: must be between 0 and 9'],
    ['reminders.complete', { id: 'r1' }, { id: 'r1', completed: true }],
  ];
  for (const [capability, args, expected] of cases) {
    const before = fake.invokes.length;
    const outcome = await runCapability(ctx, capability, args);
    const label = `${capability} ${JSON.stringify(args)}`;
    if (typeof expected === 'string') {
      assert.deepEqual(outcome.error, { code: 'invalid_args', message: expected }, label);
      assert.equal(fake.invokes.length, before, `${label} never reaches the native side`);
    } else {
      assert.deepEqual(fake.invokes.at(-1), { cmd: 'device_pim', args: { args: { action: capability, params: expected } } }, label);
    }
  }
  assert.deepEqual((await runCapability(ctx, 'mail.teleport', {})).error, { code: 'unsupported', message: 'mail.teleport not implemented on device yet' });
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

test('seen frames are remembered for ten minutes, and across a reload', async () => {
  const store = memoryStore();
  const timers = manualTimers();
  const seen = new SeenFrames(store, timers);
  assert.equal(seen.check('a', 1000), false);
  assert.equal(seen.check('a', 2000), true);
  assert.equal(seen.check('a', 1000 + 10 * 60 * 1000), false);
  // A burst of frames is one write; a page loaded later knows them.
  for (let i = 0; i < 2500; i += 1) seen.check(`f${i}`, 700_000 + i);
  assert.deepEqual(store.writes, []);
  await timers.advance(SEEN_WRITE_MS);
  assert.deepEqual(store.writes, ['deviceSocket.seenIds']);
  assert.equal(JSON.parse(store.items.get('deviceSocket.seenIds')).length, 2000, 'no more than 2000 are kept');
  const reloaded = new SeenFrames(store, timers);
  assert.equal(reloaded.check('f2499', 800_000), true);
  assert.equal(reloaded.check('f0', 800_000), false, 'the oldest made room');
  const unreadable = new SeenFrames(memoryStore({ 'deviceSocket.seenIds': '{"a"' }), timers);
  assert.equal(unreadable.check('a', 1), false);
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

test('the relay answers every request however odd its frame, and refuses ids it could confuse', async (t) => {
  const server = await startWsServer();
  const slow = deferred();
  const { context: ctx, fake } = context(
    {
      answers: {
        device_fs_stat: { name: 'a.txt' },
        device_fs_list: () => Promise.reject({ code: 'mystery', message: 'the folder moved' }),
        device_fs_read: () => slow.promise,
      },
    },
    { identity: { uid: 'u', idToken: 'tok' } },
  );
  const logged = [];
  const relay = new DeviceRelay({
    ...ctx, url: server.url, openSocket: (url) => new WebSocket(url), store: memoryStore(), timers: realTimers,
    uuid: () => 'x', random: () => 0, deviceId: 'd_test', platform: 'linux', appVersion: '1.2.3', log: (line) => logged.push(line),
  });
  t.after(async () => {
    relay.stop();
    await server.close();
  });
  relay.start();
  const connection = await server.nextConnection();
  await connection.next('device.heartbeat');
  const ask = (fields) => connection.send({ type: 'invocation.request', timestamp: '2026-01-01T00:00:00Z', args: { path: 'a.txt' }, ...fields });
  const resultOf = async (invocationId) => {
    for (;;) {
      const result = await connection.next('invocation.result');
      if (result.invocationId === invocationId) return result.data;
    }
  };

  for (const name of ['constructor', 'toString', '__proto__']) {
    ask({ id: `r-${name}`, invocationId: `i-${name}`, capabilityId: name });
    assert.equal((await resultOf(`i-${name}`)).error.code, 'unsupported', name);
  }
  // Two different calls whose ids are records: neither runs, each hears why.
  ask({ id: { n: 1 }, invocationId: 'i-obj-1', capabilityId: 'fs.stat' });
  ask({ id: { n: 2 }, invocationId: 'i-obj-2', capabilityId: 'fs.stat' });
  for (const invocationId of ['i-obj-1', 'i-obj-2']) {
    assert.deepEqual((await resultOf(invocationId)).error, { code: 'invalid_args', message: 'the request frame id must be text or a number' });
  }
  // A number is a fine id.
  ask({ id: 7, invocationId: 8, capabilityId: 'fs.stat' });
  assert.deepEqual(await resultOf('8'), { success: true, data: { name: 'a.txt' } });
  ask({ id: 'r-list', invocationId: 'i-list', capabilityId: 'fs.list' });
  assert.deepEqual((await resultOf('i-list')).error, { code: 'internal', message: 'the folder moved' });
  // A time limit past what a timer holds is cut to the relay's longest: the call is waited for.
  ask({ id: 'r-long', invocationId: 'i-long', capabilityId: 'fs.read', timeoutMs: 2 ** 31 });
  ask({ id: 'r-after', invocationId: 'i-after', capabilityId: 'fs.stat' });
  await resultOf('i-after');
  slow.resolve({ content: 'late but whole' });
  assert.deepEqual(await resultOf('i-long'), { success: true, data: { content: 'late but whole' } });
  assert.equal(fake.invokes.filter((call) => call.cmd === 'device_fs_stat').length, 2);
  assert.ok(logged.some((line) => line.includes('frame id is not text or a number')));
});

// A relay on a socket the test plays the service on, with time driven by hand.
async function relayOnFakeSocket({ answers = {}, store = memoryStore() } = {}) {
  const timers = manualTimers();
  const fake = fakeNative({ answers });
  const sent = [];
  const socket = {
    readyState: 1, send: (text) => sent.push(JSON.parse(text)), close() {}, onopen: null, onmessage: null, onclose: null, onerror: null,
  };
  const relay = new DeviceRelay({
    native: nativeFrom(fake.host), grantedRoots: () => ['Documents'], deviceInfo: async () => ({}),
    identity: async () => ({ uid: 'u', idToken: 'tok' }), storageBucket: '', url: 'wss://relay.test/ws', openSocket: () => socket,
    store, timers, uuid: () => 'x', random: () => 0, deviceId: 'd', platform: 'linux', appVersion: '1', log: () => undefined,
  });
  relay.start();
  await timers.settle();
  socket.onopen({});
  const deliver = (frame) => socket.onmessage({ data: JSON.stringify(frame) });
  const results = () => sent.filter((frame) => frame.type === 'invocation.result');
  return { relay, fake, timers, store, deliver, results, sent };
}

test('a flood of requests runs a few tool calls at a time, queues some, refuses the rest and writes the seen list once', async () => {
  const held = [];
  const { relay, fake, timers, store, deliver, results } = await relayOnFakeSocket({
    answers: {
      device_fs_stat: () => {
        const call = deferred();
        held.push(call);
        return call.promise;
      },
    },
  });
  const flood = 200;
  for (let i = 0; i < flood; i += 1) {
    deliver({ type: 'invocation.request', id: `r${i}`, invocationId: `i${i}`, capabilityId: 'fs.stat', args: { path: 'a' }, timeoutMs: 60_000 });
  }
  await timers.settle();
  assert.equal(fake.invokes.length, MAX_RUNNING_CALLS);
  const refused = results();
  assert.equal(refused.length, flood - MAX_RUNNING_CALLS - MAX_WAITING_CALLS);
  assert.ok(refused.every((frame) => frame.data.error.code === 'internal' && /busy/.test(frame.data.error.message)));
  assert.deepEqual(store.writes, []);
  await timers.advance(SEEN_WRITE_MS);
  assert.deepEqual(store.writes, ['deviceSocket.seenIds']);

  // Each call that ends lets one waiting call start.
  held.shift().resolve({ name: 'a' });
  await timers.settle();
  assert.equal(fake.invokes.length, MAX_RUNNING_CALLS + 1);
  // Calls that waited past their time are answered "timeout" and never start.
  await timers.advance(60_000);
  const timedOut = results().filter((frame) => frame.data.error?.code === 'timeout');
  assert.equal(timedOut.length, MAX_RUNNING_CALLS + MAX_WAITING_CALLS - 1);
  while (held.length > 0) held.shift().resolve({ name: 'late' });
  await timers.settle();
  assert.equal(fake.invokes.length, MAX_RUNNING_CALLS + 1);

  // Acknowledged results leave the pending set; a new connection starts it empty.
  assert.equal(relay.pending.size, MAX_RUNNING_CALLS + MAX_WAITING_CALLS + refused.length);
  deliver({ type: 'cloud.result_ack', id: 'a1', invocationId: 'i0' });
  assert.equal(relay.pending.has('i0'), false);
  relay.accountChanged('someone else');
  assert.equal(relay.pending.size, 0);
  relay.stop();
});

// The relay as the main page starts it, against a local service: the page's account,
// the machine's sleep and the service's view of the token decide when it connects.
async function startedRelay(t, { identity, appVersion = null, answers = {}, online = true } = {}) {
  const server = await startWsServer();
  const fake = fakeNative({ answers });
  const revoked = [];
  const asked = [];
  let uuid = 0;
  const relay = await startDeviceRelay({
    native: nativeFrom(fake.host),
    url: server.url,
    storageBucket: 'files-bucket',
    identity: async (fresh) => {
      asked.push(fresh);
      return identity(fresh);
    },
    onTokenRevoked: () => revoked.push(true),
    store: memoryStore({ 'deviceSocket.deviceId': 'd_0123' }),
    timers: realTimers,
    random: () => 0,
    uuid: () => `id-${(uuid += 1)}`,
    openSocket: (url) => new WebSocket(url),
    appVersion,
    online,
    log: () => undefined,
  });
  t.after(async () => {
    relay.stop();
    await server.close();
  });
  return { server, fake, relay, revoked, asked };
}

const request = (id, capabilityId, args) => ({
  type: 'invocation.request', id, timestamp: '2026-01-01T00:00:00Z', invocationId: `inv-${id}`, capabilityId, args,
});

test('the relay follows the account: a switch reconnects with the new identity', async (t) => {
  let account = { uid: 'u1', idToken: 'tok-1' };
  const { server, relay } = await startedRelay(t, { identity: () => account });
  const first = await server.nextConnection();
  assert.equal((await first.next('client.authenticate')).token, 'tok-1');
  relay.accountChanged('u1');
  account = { uid: 'u2', idToken: 'tok-2' };
  relay.accountChanged('u2');
  const second = await server.nextConnection();
  assert.equal((await second.next('client.authenticate')).token, 'tok-2');
  assert.equal(first.closeReason, 'account changed');
  assert.equal(server.connections.length, 2, 'the same account does not reconnect');
});

test('a restored sign-in without a token connects as soon as the user signs in again', async (t) => {
  let account = null;
  const { server, relay, asked } = await startedRelay(t, { identity: () => account });
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.equal(server.connections.length, 0);
  assert.equal(relay.state, 'reconnecting');
  account = { uid: 'u1', idToken: 'tok-new' };
  relay.accountChanged('u1');
  assert.equal((await (await server.nextConnection()).next('client.authenticate')).token, 'tok-new');
  assert.deepEqual(asked, [false, false]);
});

test('signed out, the relay waits for a sign-in without waking the page; signed in, it asks for a token every 5 s', async () => {
  const timers = manualTimers();
  let uid = null;
  let token = null;
  const asked = [];
  const opened = [];
  const fake = fakeNative();
  const relay = await startDeviceRelay({
    native: nativeFrom(fake.host), url: 'wss://relay.test/ws', storageBucket: '', onTokenRevoked: () => undefined,
    identity: async () => {
      asked.push(timers.now());
      return uid !== null && token !== null ? { uid, idToken: token } : null;
    },
    signedIn: () => uid !== null,
    store: null, timers, random: () => 0, uuid: () => 'x', appVersion: '1.0.0', online: true, log: () => undefined,
    openSocket: (url) => {
      opened.push(url);
      return { readyState: 0, send() {}, close() {}, onopen: null, onmessage: null, onclose: null, onerror: null };
    },
  });
  await timers.advance(60_000);
  assert.equal(asked.length, 1);
  assert.equal(timers.pendingCount(), 0, 'no timer wakes a signed-out page');
  assert.equal(relay.state, 'idle');

  uid = 'u1';
  relay.accountChanged('u1');
  await timers.advance(0);
  assert.equal(asked.length, 2);
  assert.equal(relay.state, 'reconnecting', 'signed in, but no token yet');
  await timers.advance(5_000);
  assert.equal(asked.length, 3);
  token = 'tok';
  await timers.advance(5_000);
  assert.deepEqual(opened, ['wss://relay.test/ws']);
  relay.stop();
});

test('sleep closes the connection, nothing runs while asleep, and waking reconnects', async (t) => {
  const { server, fake, relay } = await startedRelay(t, {
    identity: () => ({ uid: 'u1', idToken: 'tok' }),
    answers: { device_fs_stat: { name: 'a.txt' } },
  });
  const awake = await server.nextConnection();
  await awake.next('device.hello');
  fake.fire('wellness://system-state-changed', 'sleeping');
  assert.equal(relay.state, 'closed');
  assert.equal(relay.suspended, true);
  await until(() => awake.closed);
  awake.send(request('late', 'fs.stat', { path: 'a.txt' }));
  fake.fire('wellness://system-state-changed', 'locked');
  const woken = await server.nextConnection();
  await woken.next('device.hello');
  woken.send(request('r1', 'fs.stat', { path: 'a.txt' }));
  assert.deepEqual((await woken.next('invocation.result')).data, { success: true, data: { name: 'a.txt' } });
  assert.deepEqual(fake.invokes.filter((call) => call.cmd === 'device_fs_stat').length, 1);
  // Offline and asleep are separate reasons: waking while offline stays closed.
  relay.suspend('offline', true);
  fake.fire('wellness://system-state-changed', 'sleeping');
  fake.fire('wellness://system-state-changed', 'active');
  assert.equal(relay.state, 'closed');
});

test('an expired token is renewed for the next connection; a revoked one signs the user out', async (t) => {
  const { server, revoked, asked } = await startedRelay(t, {
    identity: (fresh) => ({ uid: 'u1', idToken: fresh ? 'renewed' : 'old' }),
  });
  const first = await server.nextConnection();
  assert.equal((await first.next('client.authenticate')).token, 'old');
  first.send({ type: 'cloud.auth_error', id: 'e1', code: 'token-expired' });
  const second = await server.nextConnection();
  assert.equal((await second.next('client.authenticate')).token, 'renewed');
  assert.equal(first.closeReason, 'Authentication ended');
  assert.deepEqual(asked, [false, true]);
  assert.deepEqual(revoked, []);
  second.send({ type: 'cloud.auth_error', id: 'e2', code: 'token-revoked' });
  await until(() => second.closed);
  assert.deepEqual(revoked, [true]);
  assert.equal(second.closeCode, 1000);
});

test('device.info describes this device and uploads carry the bucket, account and token', async (t) => {
  const { server, fake } = await startedRelay(t, {
    identity: () => ({ uid: 'u1', idToken: 'tok' }),
    answers: { device_fs_upload: (args) => ({ objectPath: `users/${args.uid}/agent-inbox/a.txt` }) },
  });
  const connection = await server.nextConnection();
  assert.equal((await connection.next('device.hello')).appVersion, '0.0.0-dev');
  connection.send(request('info', 'device.info', {}));
  assert.deepEqual((await connection.next('invocation.result')).data, {
    success: true,
    data: { deviceId: 'd_0123', platform: 'linux', appVersion: '0.0.0-dev', grantedRoots: ['Desktop', 'Documents', 'Downloads'] },
  });
  connection.send(request('up', 'fs.upload', { path: 'Documents/a.txt' }));
  assert.deepEqual((await connection.next('invocation.result')).data.data, { objectPath: 'users/u1/agent-inbox/a.txt' });
  const upload = fake.invokes.find((call) => call.cmd === 'device_fs_upload');
  assert.deepEqual(
    { bucket: upload.args.bucket, uid: upload.args.uid, idToken: upload.args.idToken },
    { bucket: 'files-bucket', uid: 'u1', idToken: 'tok' },
  );
});

test('the relay does not start without a secure socket and waits while offline', async (t) => {
  const fake = fakeNative();
  const base = {
    native: nativeFrom(fake.host), storageBucket: '', identity: async () => null, onTokenRevoked: () => undefined,
    store: null, timers: realTimers, random: () => 0, uuid: () => 'x', openSocket: () => assert.fail('no socket'),
    appVersion: '1.0.0', online: true, log: () => undefined,
  };
  assert.equal(await startDeviceRelay({ ...base, url: '' }), null);
  assert.equal(await startDeviceRelay({ ...base, url: 'ws://example.com/ws' }), null);
  const offline = await startDeviceRelay({ ...base, url: 'wss://example.com/ws', online: false });
  t.after(() => offline.stop());
  assert.equal(offline.state, 'closed');
});
