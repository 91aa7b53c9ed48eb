import assert from 'node:assert/strict';
import { test } from 'node:test';
import { installNativeBridge } from '../../.test-build/bridge/pageHalf.mjs';
import { installRelay } from '../../.test-build/bridge/relay.mjs';
import { installPaintProbe } from '../../.test-build/bridge/paintProbe.mjs';
import { bridgeWorld, FakeText } from '../../test_support/bridgeWorld.mjs';

// A page with both halves of the bridge over a native side that records each message
// text and answers it with `answer(message)`: a reply text, or a thrown error.
function bridgedPage(answer = () => 'null', { relayFirst = true } = {}) {
  const sent = [];
  const page = bridgeWorld({
    handler: async (text) => {
      sent.push(text);
      return answer(JSON.parse(text));
    },
  });
  if (relayFirst) installRelay(page);
  installNativeBridge(page);
  if (!relayFirst) installRelay(page);
  return { page, native: page.__native, sent };
}

test('a call carries its command and arguments as JSON and settles with the native answer', async () => {
  const cases = [
    { reply: '{"ok":{"b":2}}', resolves: { b: 2 } },
    { reply: '{"ok":null}', resolves: null },
    { reply: '{"err":"nope"}', rejects: (error) => error === 'nope' },
    { reply: '{"err":{"code":"denied"}}', rejects: (error) => error.code === 'denied' },
    { reply: '{}', rejects: (error) => error === 'no reply' },
    { reply: undefined, rejects: (error) => error === 'no reply' },
    { reply: 'not json', rejects: (error) => error instanceof SyntaxError },
    { fails: new Error('malformed message'), rejects: (error) => error.message === 'malformed message' },
  ];
  for (const { reply, fails, resolves, rejects } of cases) {
    const { native, sent } = bridgedPage(() => {
      if (fails) throw fails;
      return reply;
    });
    const call = native.invoke('get_thing', { a: 1 });
    if (rejects) await assert.rejects(call, rejects, String(reply ?? fails));
    else assert.deepEqual(await call, resolves);
    assert.deepEqual(sent, ['{"kind":"invoke","cmd":"get_thing","payload":{"a":1}}']);
  }

  const { native, sent } = bridgedPage(() => '{"ok":true}');
  await native.invoke('bare');
  const channel = new native.Channel(() => {});
  await native.invoke('with_channel', { onEvent: channel });
  await assert.rejects(native.invoke('too_big', { n: 1n }), (error) => typeof error === 'string');
  assert.deepEqual(sent, [
    '{"kind":"invoke","cmd":"bare","payload":{}}',
    `{"kind":"invoke","cmd":"with_channel","payload":{"onEvent":"__CHANNEL__:${channel.id}"}}`,
  ]);
});

test('calls answered out of order each settle with their own answer, whichever half started first', async () => {
  for (const relayFirst of [true, false]) {
    const pending = [];
    const sent = [];
    const page = bridgeWorld({
      handler: (text) => {
        sent.push(text);
        return new Promise((resolve) => pending.push(resolve));
      },
    });
    if (relayFirst) installRelay(page);
    installNativeBridge(page);
    if (!relayFirst) installRelay(page);
    const first = page.__native.invoke('one');
    const second = page.__native.invoke('two');
    assert.equal(sent.length, 2, `relay first: ${relayFirst}`);
    pending[1]('{"ok":2}');
    pending[0]('{"ok":1}');
    assert.deepEqual(await Promise.all([first, second]), [1, 2]);
  }
});

test('the relay takes only the first port offered, and without a relay a call fails at once', async () => {
  const { page, native } = bridgedPage(() => '{"ok":"native"}');
  const rogue = new FakeText();
  const taken = !page.document.dispatchEvent(
    new page.MouseEvent('__native:hello', { relatedTarget: rogue, cancelable: true }),
  );
  assert.equal(taken, false, 'a second offer is refused');
  assert.equal(await native.invoke('still'), 'native');

  const alone = bridgeWorld();
  installNativeBridge(alone);
  await assert.rejects(alone.__native.invoke('x'), { message: 'the native bridge is not available' });
  installRelay(alone);
  await assert.rejects(alone.__native.invoke('x'), { message: 'the native bridge is not available' },
    'a relay without a native handler stays out of the way');
});

test('a page listens once per event name, hears every delivery, and stops when its last listener goes', async () => {
  const { native, sent } = bridgedPage();
  const heard = [];
  const first = await native.listen('pet://moved', (event) => heard.push(['first', event]));
  const second = await native.listen('pet://moved', () => {
    throw new Error('a failing listener');
  });
  const third = await native.listen('pet://moved', (event) => heard.push(['third', event.payload]));
  const quiet = console.error;
  console.error = () => {};
  try {
    native.__event('pet://moved', { x: 1 });
    native.__event('pet://other', {});
  } finally {
    console.error = quiet;
  }
  assert.deepEqual(heard, [
    ['first', { event: 'pet://moved', payload: { x: 1 } }],
    ['third', { x: 1 }],
  ]);
  first();
  second();
  first();
  assert.deepEqual(sent, ['{"kind":"listen","event":"pet://moved"}']);
  third();
  await Promise.resolve();
  assert.deepEqual(sent, ['{"kind":"listen","event":"pet://moved"}', '{"kind":"unlisten","event":"pet://moved"}']);
});

test('emissions and channel messages travel as the native side expects them', async () => {
  const { native, sent } = bridgedPage();
  assert.equal(await native.emit('a://all', { n: 1 }), undefined);
  assert.equal(await native.emitTo('pet', 'a://one'), undefined);
  assert.deepEqual(sent, [
    '{"kind":"emit","event":"a://all","payload":{"n":1}}',
    '{"kind":"emit","target":"pet","event":"a://one"}',
  ]);

  const messages = [];
  const channel = new native.Channel((message) => messages.push(message));
  native.__channel(channel.id, { progress: 1 });
  native.__channel(channel.id + 1, { progress: 2 });
  assert.deepEqual(messages, [{ progress: 1 }]);
  assert.doesNotThrow(() => new native.Channel('not a function').toJSON());
});

test('the bridge is the top page\'s alone and cannot be replaced', () => {
  const { page, native } = bridgedPage();
  assert.ok(Object.isFrozen(native));
  installNativeBridge(page);
  assert.equal(page.__native, native, 'a second install leaves the first');
  assert.throws(() => {
    'use strict';
    page.__native = {};
  });
  assert.deepEqual(Object.keys(native).sort(), ['Channel', 'emit', 'emitTo', 'invoke', 'listen']);

  const frame = bridgeWorld({ handler: async () => 'null' });
  frame.top = {};
  installRelay(frame);
  installNativeBridge(frame);
  assert.equal(frame.__native, undefined, 'a frame inside the page gets no bridge');
});

test('the paint probe tells the shell once, when the mark is on the page\'s timeline', () => {
  const painted = [];
  const marks = [];
  const listeners = new Map();
  let observed = null;
  const page = {
    performance: { getEntriesByName: (name, type) => marks.filter((mark) => mark === `${type}:${name}`) },
    addEventListener: (type, listener) => listeners.set(type, listener),
    removeEventListener: (type) => listeners.delete(type),
    PerformanceObserver: class {
      constructor(callback) {
        observed = callback;
      }
      observe() {}
      disconnect() {
        observed = null;
      }
    },
    webkit: { messageHandlers: { painted: { postMessage: (text) => painted.push(text) } } },
  };
  page.top = page;
  installPaintProbe(page);
  listeners.get('view-painted')();
  assert.deepEqual(painted, [], 'an event without the mark says nothing');
  marks.push('mark:view-painted');
  observed();
  assert.deepEqual(painted, ['']);
  assert.equal(listeners.size, 0);
  assert.equal(observed, null, 'the observer is let go');
});
