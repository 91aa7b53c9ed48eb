// The Ask window's state travels main page → pet page, and the pet's chat bubble follows it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { relayAskNativeState } from '../../.test-build/main/ask/askNativeState.mjs';
import { ChatBubble } from '../../.test-build/pet/chatBubble.mjs';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { SettingsFeed } from '../../.test-build/common/settings.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('the main page hands the Ask state to the pet at load, on request and on each change', async () => {
  const fake = fakeNative({ answers: { get_ask_native_state: { petReady: true, askVisible: false } } });
  await relayAskNativeState(nativeFrom(fake.host));
  fake.fire('ask://native-state-changed', { petReady: true, askVisible: true });
  fake.fire('ask://native-state-changed', { petReady: true, askVisible: 'yes' });
  fake.fire('ask://native-state-changed', { petReady: true, askVisible: true, extra: 1 });
  fake.fire('assistant-chat-bubble://visibility-request', null);
  await settle();
  assert.equal(fake.invokes.filter((call) => call.cmd === 'get_ask_native_state').length, 2);
  assert.deepEqual(
    fake.emitted.map((e) => [e.target, e.event, e.payload.askVisible]),
    [
      ['pet', 'assistant-chat-bubble://native-state', false],
      ['pet', 'assistant-chat-bubble://native-state', true],
      ['pet', 'assistant-chat-bubble://native-state', false],
    ],
  );
});

test('a reply shows the bubble only while Ask is away; its click asks every window for Ask', async () => {
  const fake = fakeNative();
  const doc = new FakeDocument();
  const bubble = new ChatBubble({
    native: nativeFrom(fake.host),
    document: doc,
    root: doc.root,
    settings: new SettingsFeed(),
    stage: () => ({ left: 10, top: 20, size: 292 }),
  });
  await bubble.start();
  assert.deepEqual(fake.emitted[0], { target: 'main', event: 'assistant-chat-bubble://visibility-request', payload: null });
  // Nothing is known of the pet yet: no bubble.
  fake.fire('assistant-chat-bubble://reply-arrived', {});
  assert.equal(bubble.visible, false);
  fake.fire('assistant-chat-bubble://native-state', { petReady: true, askVisible: true });
  fake.fire('assistant-chat-bubble://reply-arrived', {});
  assert.equal(bubble.visible, false);
  fake.fire('assistant-chat-bubble://native-state', { petReady: true, askVisible: false });
  fake.fire('assistant-chat-bubble://reply-arrived', {});
  assert.equal(bubble.visible, true);
  const button = doc.root.find('button');
  assert.equal(button.textContent, 'New reply');
  // Ask coming up some other way puts the bubble away.
  fake.fire('assistant-chat-bubble://native-state', { petReady: true, askVisible: true });
  assert.equal(bubble.visible, false);
  fake.fire('assistant-chat-bubble://native-state', { petReady: true, askVisible: false });
  fake.fire('assistant-chat-bubble://reply-arrived', {});
  doc.root.find('button').dispatch('click');
  await settle();
  assert.equal(bubble.visible, false);
  assert.deepEqual(fake.emitted.at(-1), { event: 'ask://shortcut-requested', payload: { method: 'new_reply_notification' } });
});
