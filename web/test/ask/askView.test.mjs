import assert from 'node:assert/strict';
import { test } from 'node:test';
import { STREAM_FRAME_MS, render } from '../../.test-build/ask/askView.mjs';
import { AssistantError } from '../../.test-build/ask/assistantClient.mjs';
import { DRAWN_PER_FRAME_CHARS, SHOWN_ANSWER_CHARS, TEXT_BLOCK_CHARS } from '../../.test-build/ask/answerText.mjs';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { SettingsFeed } from '../../.test-build/common/settings.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { deferred, fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

const SIGNED_IN = { known: true, accountUid: 'u1', displayName: 'Ada', email: null, idToken: 'tok' };

// An assistant service held by the test: each turn waits until the test writes its events.
function fakeService({ messages = [], failLoad = null } = {}) {
  const service = { loads: 0, cleared: 0, turns: [], locations: [], messages };
  service.client = {
    async conversation() {
      service.loads += 1;
      if (failLoad) throw failLoad;
      return service.messages;
    },
    async clearConversation() {
      service.cleared += 1;
    },
    sendTurn(text, timeZone, onEvent, stop) {
      const turn = { text, timeZone, onEvent, stop, ...deferred() };
      service.turns.push(turn);
      return turn.promise;
    },
    async answerLocation(turnId, reply) {
      service.locations.push({ turnId, reply });
    },
  };
  return service;
}

async function askPage({ answers = {}, failing = [], service = fakeService(), session = SIGNED_IN, settings = new SettingsFeed() } = {}) {
  const fake = fakeNative({
    answers: {
      get_ask_panel_mode: 'bar',
      get_ask_window_presentation_id: 0,
      mark_ask_message_sent: 'panel',
      set_ask_conversation_present: ({ present }) => (present ? 'panel' : 'bar'),
      complete_ask_close: true,
      ...answers,
    },
    failing,
  });
  const doc = new FakeDocument();
  const timers = manualTimers();
  const drafts = [];
  const page = render(
    { view: 'ask', native: nativeFrom(fake.host), document: doc, root: doc.root, settings },
    {
      timers,
      drafts: { save: (draft) => drafts.push(draft), load: () => '' },
      clientFor: (told) => (told.idToken ? service.client : null),
      timeZone: () => 'Asia/Tokyo',
    },
  );
  await timers.settle();
  if (session) fake.fire('session://state', session);
  await page;
  await timers.settle();
  const byClass = (name) => doc.root.find((element) => element.className.split(' ').includes(name));
  const all = (name) => [...doc.root.walk()].filter((element) => element.className.split(' ').includes(name));
  const hidden = (name) => byClass(name).getAttribute('hidden') !== null;
  const type = (text) => {
    byClass('ask-composer').value = text;
  };
  const key = (key, extra = {}) => byClass('ask-composer').dispatch('keydown', { key, shiftKey: false, preventDefault() {}, ...extra });
  const present = async (id) => {
    fake.fire('ask://presented', { presentationId: id, version: 1 });
    await timers.settle();
  };
  const count = (cmd) => fake.invokes.filter((call) => call.cmd === cmd).length;
  return { fake, doc, timers, service, drafts, byClass, all, hidden, type, key, present, count };
}

test('signed out, the panel says so and offers nothing to send', async () => {
  const page = await askPage({ session: { ...SIGNED_IN, accountUid: null, idToken: null } });
  assert.match(page.byClass('ask-notice').textContent, /Sign in from the main window/);
  assert.equal(page.hidden('ask-form'), true);
  assert.equal(page.service.loads, 0);
  // The page asked the main window for the session itself.
  assert.ok(page.fake.emitted.some((e) => e.target === 'main' && e.event === 'session://request' && e.payload.from === 'ask'));
});

test('signed in with the service out of reach, the panel says that and tries again on request', async () => {
  const service = fakeService({ failLoad: new AssistantError('unreachable', 'down') });
  const page = await askPage({ service });
  assert.match(page.byClass('ask-notice').textContent, /can’t be reached/);
  assert.doesNotMatch(page.byClass('ask-notice').textContent, /not connected|Sign in/);
  assert.equal(page.hidden('ask-form'), true);
  assert.equal(page.hidden('ask-retry'), false);
  service.client.conversation = async () => [];
  page.byClass('ask-retry').dispatch('click', { preventDefault() {} });
  await page.timers.settle();
  assert.equal(page.hidden('ask-form'), false);
  assert.equal(page.hidden('ask-retry'), true);
});

test('a signed-in session without a token the service takes asks to sign in again', async () => {
  const page = await askPage({ session: { ...SIGNED_IN, idToken: null } });
  assert.match(page.byClass('ask-notice').textContent, /Sign in again/);
  // The token comes in its own copy of the session; the copy for every window keeps it.
  page.fake.fire('session://state', SIGNED_IN);
  await page.timers.settle();
  page.fake.fire('session://state', { ...SIGNED_IN, idToken: null });
  await page.timers.settle();
  assert.equal(page.hidden('ask-form'), false);
  assert.equal(page.service.loads, 1);
  const refused = await askPage({ service: fakeService({ failLoad: new AssistantError('unauthorized', '401') }) });
  assert.match(refused.byClass('ask-notice').textContent, /Sign in again/);
});

test('the stored conversation is shown and reported present once the session is known', async () => {
  const service = fakeService({ messages: [{ role: 'user', text: 'Hi', links: [], files: [], reports: [] }, { role: 'assistant', text: 'Hello!', links: [], files: [], reports: [] }] });
  const page = await askPage({ service });
  assert.deepEqual(page.all('ask-text').map((node) => node.textContent), ['Hi', 'Hello!']);
  assert.deepEqual(page.fake.invokes.filter((c) => c.cmd === 'set_ask_conversation_present').map((c) => c.args), [{ present: true }]);
  const empty = await askPage();
  assert.deepEqual(empty.fake.invokes.filter((c) => c.cmd === 'set_ask_conversation_present').map((c) => c.args), [{ present: false }]);
});

test('out of reach or without a token, the window still hears of the conversation, and again once the service shows one', async () => {
  const reported = (page) => page.fake.invokes.filter((c) => c.cmd === 'set_ask_conversation_present').map((c) => c.args.present);
  const service = fakeService({ failLoad: new AssistantError('unreachable', 'down') });
  const page = await askPage({ service });
  assert.deepEqual(reported(page), [false]);
  // Failing again tells nothing new.
  page.byClass('ask-retry').dispatch('click', { preventDefault() {} });
  await page.timers.settle();
  assert.deepEqual(reported(page), [false]);
  service.client.conversation = async () => [{ role: 'user', text: 'Hi', links: [], files: [], reports: [] }];
  page.byClass('ask-retry').dispatch('click', { preventDefault() {} });
  await page.timers.settle();
  assert.deepEqual(reported(page), [false, true]);

  const refused = await askPage({ service: fakeService({ failLoad: new AssistantError('unauthorized', '401') }) });
  assert.deepEqual(reported(refused), [false]);
  const tokenless = await askPage({ session: { ...SIGNED_IN, idToken: null } });
  assert.deepEqual(reported(tokenless), [false]);
});

test('Enter sends from the bar: the panel opens and the answer streams in', async () => {
  const page = await askPage();
  await page.present(1);
  assert.match(page.byClass('ask-shell').className, /ask-bar/);
  page.type('first line');
  page.key('Enter', { shiftKey: true });
  assert.equal(page.service.turns.length, 0, 'Shift+Enter is a new line');
  page.type('What is the weather?');
  page.key('Enter');
  await page.timers.settle();
  assert.equal(page.byClass('ask-composer').value, '');
  assert.equal(page.count('mark_ask_message_sent'), 1);
  assert.match(page.byClass('ask-shell').className, /ask-panel/);
  const turn = page.service.turns[0];
  assert.deepEqual([turn.text, turn.timeZone], ['What is the weather?', 'Asia/Tokyo']);
  assert.match(page.all('ask-text').at(-1).textContent, /Thinking/);

  turn.onEvent({ kind: 'delta', text: 'Sunny' });
  await page.timers.settle();
  assert.equal(page.all('ask-text').at(-1).textContent, 'Sunny');
  // While an answer streams no second message goes out.
  page.type('and tomorrow?');
  page.key('Enter');
  assert.equal(page.service.turns.length, 1);
  turn.onEvent({ kind: 'delta', text: ' all day.' });
  turn.onEvent({ kind: 'done', turnId: 't1' });
  turn.resolve();
  await page.timers.settle();
  assert.equal(page.all('ask-text').at(-1).textContent, 'Sunny all day.');

  page.key('Enter');
  await page.timers.settle();
  assert.equal(page.service.turns.length, 2);
  // Only the first message from the bar asks for the panel; the conversation started once.
  assert.equal(page.count('mark_ask_message_sent'), 1);
  assert.deepEqual(page.fake.invokes.filter((c) => c.cmd === 'set_ask_conversation_present').map((c) => c.args.present), [false, true]);
  const usage = page.fake.emitted.filter((e) => e.event === 'superpower://analytics');
  assert.ok(usage.every((e) => e.target === 'main'));
  assert.deepEqual(usage.map((e) => e.payload.event), ['ask_message_sent', 'ask_message_sent']);
});

test('an answer that fails says so under it, in the assistant’s words when it gave some', async () => {
  const page = await askPage();
  await page.present(1);
  for (const [error, said] of [
    [new AssistantError('unreachable', 'cut'), /No answer came through/],
    [new AssistantError('refused', 'You reached today’s limit.'), /today’s limit/],
    [new AssistantError('timedOut', 'silent for 120000 ms'), /stopped coming/],
    [new AssistantError('tooLarge', 'an event passed its limit'), /too long to show/],
  ]) {
    page.type('question');
    page.key('Enter');
    await page.timers.settle();
    page.service.turns.at(-1).reject(error);
    await page.timers.settle();
    assert.match(page.all('ask-answer-failed').at(-1).textContent, said);
  }
  assert.equal(page.hidden('ask-form'), false);
});

// Counts the characters the page writes as text, over all the elements it makes.
function countWrites(doc) {
  const tally = { chars: 0, articles: 0 };
  const createElement = doc.createElement.bind(doc);
  const text = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(createElement('p')), 'textContent');
  doc.createElement = (tag) => {
    const made = createElement(tag);
    if (tag === 'article') tally.articles += 1;
    Object.defineProperty(made, 'textContent', {
      get: () => text.get.call(made),
      set: (value) => {
        tally.chars += String(value ?? '').length;
        text.set.call(made, value);
      },
    });
    return made;
  };
  return tally;
}

test('a streaming answer draws at most once a frame, adding the text that came to the message as drawn', async () => {
  const page = await askPage();
  await page.present(1);
  page.type('Tell me a long story');
  page.key('Enter');
  await page.timers.settle();
  const writes = countWrites(page.doc);
  const turn = page.service.turns[0];
  const pieces = Array.from({ length: 500 }, (_, i) => `${i} `);
  for (const piece of pieces) turn.onEvent({ kind: 'delta', text: piece });
  await page.timers.settle();
  // The first piece shows at once; the rest wait for the frame's end together.
  assert.equal(page.all('ask-text').at(-1).textContent, '0 ');
  await page.timers.advance(STREAM_FRAME_MS);
  assert.equal(page.all('ask-text').at(-1).textContent, pieces.join(''));
  // A quiet frame later, the next piece shows at once again.
  await page.timers.advance(STREAM_FRAME_MS);
  turn.onEvent({ kind: 'delta', text: 'end.' });
  assert.match(page.all('ask-text').at(-1).textContent, /end\.$/);
  // The message was never drawn anew: only its text grew.
  assert.equal(writes.articles, 0);
  turn.onEvent({ kind: 'link', link: { url: 'https://example.org/', title: 'More' } });
  assert.equal(writes.articles, 0);
  assert.equal(page.byClass('ask-link').textContent, 'More');
});

test('a long answer shows its beginning in bounded blocks, says the rest is too long, and saves whole', async () => {
  const settings = new SettingsFeed();
  const page = await askPage({
    settings,
    answers: { begin_assistant_answer_save: 1, commit_assistant_answer_save: '/home/ada/answer.txt' },
  });
  await page.present(1);
  page.type('Write a lot');
  page.key('Enter');
  await page.timers.settle();
  const writes = countWrites(page.doc);
  const turn = page.service.turns[0];
  // 1,000 pieces of 1 KB with a line end now and then, each in a frame of its own.
  const piece = `${'é'.repeat(700)}\n${'x'.repeat(323)}`;
  for (let i = 0; i < 1000; i += 1) {
    turn.onEvent({ kind: 'delta', text: piece });
    await page.timers.advance(STREAM_FRAME_MS);
  }
  const whole = piece.repeat(1000);
  const text = page.all('ask-text').at(-1);
  assert.equal(text.textContent, whole.slice(0, SHOWN_ANSWER_CHARS));
  assert.ok(text.children.every((block) => block.textContent.length <= TEXT_BLOCK_CHARS));
  // Each frame wrote the last block at most, never the whole text, and nothing once the
  // shown part was drawn.
  assert.ok(writes.chars < 8 * SHOWN_ANSWER_CHARS, `${writes.chars} characters written`);
  assert.match(page.byClass('ask-too-long').textContent, /too long to show/);
  assert.equal(page.all('ask-too-long').length, 1);

  page.byClass('ask-save-answer').dispatch('click', { preventDefault() {} });
  await page.timers.settle();
  assert.equal(page.fake.invokes.find((c) => c.cmd === 'begin_assistant_answer_save').args.name, 'answer.txt');
  const pieces = page.fake.invokes.filter((c) => c.cmd === 'append_assistant_answer_save').map((c) => c.args.text);
  assert.equal(pieces.join(''), whole);
  assert.equal(page.byClass('ask-note').textContent, 'Saved to /home/ada/answer.txt');

  settings.fromChangeEvent({ accountUid: null, settings: { locale: 'ja' }, userPetCache: null });
  // Drawn anew in the new words, a frame's part at a time.
  await page.timers.advance((SHOWN_ANSWER_CHARS / DRAWN_PER_FRAME_CHARS) * STREAM_FRAME_MS);
  assert.equal(page.byClass('ask-save-answer').textContent, '回答全体を保存');
  assert.equal(page.all('ask-text').at(-1).textContent, whole.slice(0, SHOWN_ANSWER_CHARS));
});

test('turn after turn, a frame of streamed text touches only that text, and New chat leaves nothing of the turns behind', async () => {
  const page = await askPage({
    answers: { get_assistant_location: { status: 'denied' } },
  });
  await page.present(1);
  for (let round = 0; round < 10; round += 1) {
    page.type(`question ${round}`);
    page.key('Enter');
    await page.timers.settle();
    const turn = page.service.turns.at(-1);
    turn.onEvent({ kind: 'delta', text: 'Here is ' });
    turn.onEvent({ kind: 'location_request', turnId: `t${round}` });
    await page.timers.advance(STREAM_FRAME_MS);
    const before = page.doc.mutations;
    turn.onEvent({ kind: 'delta', text: 'more.' });
    await page.timers.advance(STREAM_FRAME_MS);
    // The answer's last block took the new text; the controls, the other messages and the
    // location question were left as they were.
    assert.equal(page.doc.mutations - before, 1, `round ${round}`);
    for (const event of [
      { kind: 'link', link: { url: 'https://example.org/', title: 'More' } },
      { kind: 'file', file: { name: 'notes.txt', dataBase64: 'aGk=' } },
      { kind: 'report', report: { title: 'Week', fileName: 'week', html: '<p>hi</p>', sourcePath: '' } },
      { kind: 'done', turnId: `t${round}` },
    ]) {
      turn.onEvent(event);
    }
    turn.resolve();
    await page.timers.settle();
  }
  assert.equal(page.all('ask-message').length, 20);
  page.byClass('ask-new-chat').dispatch('click', {});
  await page.timers.settle();
  assert.equal(page.all('ask-message').length, 0);
  assert.equal(page.byClass('ask-messages').children.length, 0);
  assert.equal(page.hidden('ask-location'), true);
  // No frame, deadline or recheck of the turns is left waiting.
  assert.equal(page.timers.pendingCount(), 0);
});

test('one unbroken word of megabytes draws no more than its shown part', async () => {
  const page = await askPage();
  await page.present(1);
  page.type('One word');
  page.key('Enter');
  await page.timers.settle();
  const writes = countWrites(page.doc);
  page.service.turns[0].onEvent({ kind: 'delta', text: 'w'.repeat(10 * 1024 * 1024) });
  await page.timers.settle();
  // Laid out at once, even the shown part would hold every window: a frame draws a part.
  const shownLength = () => page.all('ask-text').at(-1).textContent.length;
  let frames = 1;
  assert.equal(shownLength(), DRAWN_PER_FRAME_CHARS);
  while (shownLength() < SHOWN_ANSWER_CHARS && frames < 100) {
    const before = shownLength();
    await page.timers.advance(STREAM_FRAME_MS);
    assert.ok(shownLength() - before <= DRAWN_PER_FRAME_CHARS, `frame ${frames} drew ${shownLength() - before}`);
    frames += 1;
  }
  assert.equal(shownLength(), SHOWN_ANSWER_CHARS);
  assert.equal(frames, SHOWN_ANSWER_CHARS / DRAWN_PER_FRAME_CHARS);
  assert.ok(writes.chars < 2 * SHOWN_ANSWER_CHARS);
  assert.equal(page.all('ask-too-long').length, 1);
});

test('Stop ends an answer that never ends and the panel takes the next message', async () => {
  const service = fakeService({ messages: [{ role: 'user', text: 'Earlier', links: [], files: [], reports: [] }] });
  const page = await askPage({ service });
  await page.present(1);
  assert.equal(page.hidden('ask-stop'), true);
  page.type('Count forever');
  page.key('Enter');
  await page.timers.settle();
  const endless = page.service.turns[0];
  endless.onEvent({ kind: 'delta', text: '1 2 3' });
  await page.timers.settle();
  // While it arrives: Stop in Send's place, and no new chat.
  assert.equal(page.hidden('ask-stop'), false);
  assert.equal(page.hidden('ask-send'), true);
  assert.equal(page.hidden('ask-new-chat'), true);

  page.byClass('ask-stop').dispatch('click', { preventDefault() {} });
  await page.timers.settle();
  assert.equal(endless.stop.aborted, true, 'the request is let go');
  assert.equal(page.all('ask-text').at(-1).textContent, '1 2 3');
  assert.match(page.all('ask-answer-failed').at(-1).textContent, /You stopped this answer/);
  assert.equal(page.hidden('ask-stop'), true);
  assert.equal(page.hidden('ask-send'), false);
  assert.equal(page.hidden('ask-new-chat'), false);
  // The stopped turn says nothing more, even if its client goes on.
  endless.onEvent({ kind: 'delta', text: ' 4 5' });
  endless.resolve();
  await page.timers.settle();
  assert.equal(page.all('ask-text').at(-1).textContent, '1 2 3');

  page.type('Something else');
  page.key('Enter');
  await page.timers.settle();
  assert.equal(page.service.turns.length, 2);
  assert.equal(page.hidden('ask-stop'), false);
});

test('a turn sent while the panel still loads the conversation stays in sight, and Stop says so', async () => {
  const service = fakeService();
  const page = await askPage({ service });
  // Presented again, the panel looks at the service; it is slow to answer.
  const slow = deferred();
  service.client.conversation = () => slow.promise;
  await page.present(1);
  page.type('Hold on');
  page.key('Enter');
  await page.timers.settle();
  page.service.turns[0].onEvent({ kind: 'delta', text: 'Here is what I found.' });
  await page.timers.settle();
  slow.resolve([]);
  await page.timers.settle();
  assert.deepEqual(page.all('ask-text').map((text) => text.textContent), ['Hold on', 'Here is what I found.']);
  page.byClass('ask-stop').dispatch('click', { preventDefault() {} });
  await page.timers.settle();
  assert.match(page.all('ask-answer-failed').at(-1).textContent, /You stopped this answer/);
  assert.equal(page.hidden('ask-send'), false);
});

test('why an answer ended is said in the language of the settings, and follows a change', async () => {
  const settings = new SettingsFeed();
  settings.fromQueryAnswer({ locale: 'ja' });
  const page = await askPage({ settings });
  await page.present(1);
  const said = () => page.all('ask-answer-failed').map((node) => node.textContent);
  for (const reason of ['tooLarge', 'timedOut']) {
    page.type('question');
    page.key('Enter');
    await page.timers.settle();
    page.service.turns.at(-1).reject(new AssistantError(reason, 'internal words'));
    await page.timers.settle();
  }
  assert.deepEqual(said(), ['回答が長すぎて表示できないため、停止しました。', '回答が途中で止まりました。もう一度お試しください。']);
  settings.fromChangeEvent({ accountUid: null, settings: { locale: 'ko' }, userPetCache: null });
  assert.deepEqual(said(), ['답변이 너무 길어서 표시할 수 없어 중지했어요.', '답변이 도중에 멈췄어요. 다시 시도해 주세요.']);
  assert.equal(page.byClass('ask-speaker').textContent, '나');
});

test('a location request asks the user once per turn and sends the coarse answer', async () => {
  const page = await askPage({
    answers: {
      get_assistant_location: { status: 'available', source: 'system', latitude: 35.68951, longitude: 139.69171, accuracyMeters: 20, capturedAt: '2026-12-15T10:00:00Z' },
    },
  });
  await page.present(1);
  page.type('Where can I eat?');
  page.key('Enter');
  await page.timers.settle();
  const turn = page.service.turns[0];
  turn.onEvent({ kind: 'location_request', turnId: 't7' });
  await page.timers.settle();
  assert.match(page.byClass('ask-location').textContent, /approximate location/);
  page.byClass('ask-location-share').dispatch('click', { preventDefault() {} });
  await page.timers.settle();
  assert.deepEqual(page.service.locations, [
    {
      turnId: 't7',
      reply: { status: 'available', source: 'system', latitude: 35.69, longitude: 139.69, accuracyMeters: 1500, capturedAt: '2026-12-15T10:00:00Z', timeZone: 'Asia/Tokyo' },
    },
  ]);
  assert.match(page.byClass('ask-location').textContent, /Location shared/);
  // The same turn asking again is not asked of the user again.
  turn.onEvent({ kind: 'location_request', turnId: 't7' });
  await page.timers.settle();
  assert.equal(page.byClass('ask-location-share'), undefined);
  assert.equal(page.count('get_assistant_location'), 1);
  // A refusal sends the refusal without reading the location.
  turn.onEvent({ kind: 'location_request', turnId: 't8' });
  await page.timers.settle();
  page.byClass('ask-location-decline').dispatch('click', { preventDefault() {} });
  await page.timers.settle();
  assert.deepEqual(page.service.locations[1], { turnId: 't8', reply: { status: 'denied', timeZone: 'Asia/Tokyo' } });
  assert.equal(page.count('get_assistant_location'), 1);
  assert.equal(page.byClass('ask-location').textContent, 'Location not shared, as you chose.');
});

test('Stop also ends the location question of its answer, so nothing is shared for it', async () => {
  const page = await askPage();
  await page.present(1);
  page.type('Where can I eat?');
  page.key('Enter');
  await page.timers.settle();
  page.service.turns[0].onEvent({ kind: 'location_request', turnId: 't8' });
  await page.timers.settle();
  assert.equal(page.hidden('ask-location'), false);
  page.byClass('ask-stop').dispatch('click', { preventDefault() {} });
  await page.timers.settle();
  assert.equal(page.hidden('ask-location'), true);
  assert.equal(page.count('get_assistant_location'), 0);
  assert.deepEqual(page.service.locations, []);
});

test('a location that could not be shared says why', async () => {
  const cases = [
    [{ status: 'denied' }, 'Location not shared: this computer does not allow access to its location.'],
    [{ status: 'unavailable' }, 'Location not shared: this computer could not tell where it is.'],
    [{ status: 'available', latitude: 200 }, 'Location not shared: this computer could not tell where it is.'],
  ];
  for (const [reading, said] of cases) {
    const page = await askPage({ answers: { get_assistant_location: reading } });
    await page.present(1);
    page.type('Weather here?');
    page.key('Enter');
    await page.timers.settle();
    page.service.turns[0].onEvent({ kind: 'location_request', turnId: 't1' });
    await page.timers.settle();
    page.byClass('ask-location-share').dispatch('click', { preventDefault() {} });
    await page.timers.settle();
    assert.equal(page.byClass('ask-location').textContent, said, JSON.stringify(reading));
  }
});

test('files, links and reports of an answer go through the program', async () => {
  const service = fakeService({
    messages: [
      {
        role: 'assistant',
        text: 'Here you go',
        links: [{ url: 'https://example.org/source', title: 'Source' }],
        files: [{ name: 'notes.txt', dataBase64: 'aGk=' }],
        reports: [{ title: 'Week', fileName: 'week.HTM', html: '<p>w</p>', sourcePath: '/reports/week.htm' }],
      },
    ],
  });
  let saved = null;
  const page = await askPage({ service, answers: { save_assistant_download: () => saved } });
  page.byClass('ask-link').dispatch('click', { preventDefault() {} });
  page.byClass('ask-report').dispatch('click', { preventDefault() {} });
  await page.timers.settle();
  assert.deepEqual(page.fake.invokes.find((c) => c.cmd === 'open_external_url').args, { url: 'https://example.org/source' });
  assert.deepEqual(page.fake.invokes.find((c) => c.cmd === 'open_report_window').args, {
    payload: { title: 'Week', fileName: 'week.html', html: '<p>w</p>', sourcePath: '/reports/week.htm', accountId: 'u1' },
  });
  // A cancelled save dialog is no failure; a saved file says where it went.
  page.byClass('ask-download').dispatch('click', { preventDefault() {} });
  await page.timers.settle();
  assert.equal(page.byClass('ask-note').textContent, '');
  saved = '/home/u/notes.txt';
  page.byClass('ask-download').dispatch('click', { preventDefault() {} });
  await page.timers.settle();
  assert.equal(page.byClass('ask-note').textContent, 'Saved to /home/u/notes.txt');
  assert.deepEqual(page.fake.invokes.find((c) => c.cmd === 'save_assistant_download').args, { name: 'notes.txt', dataBase64: 'aGk=' });

  const failing = await askPage({ service, failing: ['save_assistant_download', 'open_report_window'] });
  failing.byClass('ask-download').dispatch('click', { preventDefault() {} });
  await failing.timers.settle();
  assert.equal(failing.byClass('ask-note').textContent, 'Unable to download this file. Please try again.');
  failing.byClass('ask-report').dispatch('click', { preventDefault() {} });
  await failing.timers.settle();
  assert.match(failing.byClass('ask-note').textContent, /Unable to open this report/);
});

test('a new chat clears the conversation at the service and reports it gone', async () => {
  const service = fakeService({ messages: [{ role: 'user', text: 'Hi', links: [], files: [], reports: [] }] });
  const page = await askPage({ service });
  assert.equal(page.hidden('ask-new-chat'), false);
  page.byClass('ask-new-chat').dispatch('click', { preventDefault() {} });
  await page.timers.settle();
  assert.equal(service.cleared, 1);
  assert.equal(page.all('ask-message').length, 0);
  assert.deepEqual(page.fake.invokes.filter((c) => c.cmd === 'set_ask_conversation_present').map((c) => c.args.present), [true, false]);
});

test('a network change looks at the service again after 300 ms, once for a burst', async () => {
  const page = await askPage();
  const before = page.service.loads;
  page.fake.fire('desktop-network-changed', null);
  await page.timers.advance(200);
  page.fake.fire('desktop-network-changed', null);
  await page.timers.advance(299);
  assert.equal(page.service.loads, before);
  await page.timers.advance(1);
  assert.equal(page.service.loads, before + 1);
});

test('expanding flips the control only after the window did it', async () => {
  const page = await askPage({ failing: ['set_ask_window_expanded'] });
  page.byClass('ask-expand').dispatch('click', { preventDefault() {} });
  await page.timers.settle();
  assert.equal(page.byClass('ask-expand').textContent, 'Expand');
  const working = await askPage();
  working.byClass('ask-expand').dispatch('click', { preventDefault() {} });
  await working.timers.settle();
  assert.equal(working.byClass('ask-expand').textContent, 'Restore');
  assert.deepEqual(working.fake.invokes.find((c) => c.cmd === 'set_ask_window_expanded').args, { expanded: true });
});

test('a reply that arrives after the panel closed is announced to the pet', async () => {
  const page = await askPage();
  await page.present(1);
  page.type('Remind me later');
  page.key('Enter');
  await page.timers.settle();
  page.byClass('ask-close').dispatch('click', { preventDefault() {} });
  await page.timers.settle();
  assert.deepEqual(page.fake.invokes.find((c) => c.cmd === 'complete_ask_close').args, { presentationId: 1 });
  page.service.turns[0].onEvent({ kind: 'done', turnId: 't1' });
  page.service.turns[0].resolve();
  await page.timers.settle();
  assert.deepEqual(
    page.fake.emitted.filter((e) => e.event === 'assistant-chat-bubble://reply-arrived'),
    [{ target: 'pet', event: 'assistant-chat-bubble://reply-arrived', payload: { accountUid: 'u1' } }],
  );
  // Back on screen, the same account's panel shows what it had without loading again.
  const loads = page.service.loads;
  await page.present(2);
  assert.equal(page.service.loads, loads);
  assert.equal(page.doc.activeElement, page.byClass('ask-composer'));
});

test('the page speaks the language of the settings and follows a change', async () => {
  const settings = new SettingsFeed();
  settings.fromQueryAnswer({ locale: 'ja' });
  const page = await askPage({ settings, session: { ...SIGNED_IN, accountUid: null, idToken: null } });
  assert.equal(page.byClass('ask-close').textContent, '閉じる');
  assert.match(page.byClass('ask-notice').textContent, /サインイン/);
  settings.fromChangeEvent({ accountUid: null, settings: { locale: 'ko' }, userPetCache: null });
  assert.equal(page.byClass('ask-close').textContent, '닫기');
});

test('dragging a resize handle reads the frame once and sends frames that keep the far edge', async () => {
  const page = await askPage({
    answers: { get_ask_window_frame: { x: 100, y: 50, width: 440, height: 699, min_width: 390, min_height: 609 } },
  });
  const handles = [...page.doc.root.walk()].filter((element) => element.getAttribute('data-edge') !== null);
  assert.deepEqual(handles.map((h) => h.getAttribute('data-edge')).sort(), [
    'east', 'north', 'north-east', 'north-west', 'south', 'south-east', 'south-west', 'west',
  ]);
  const west = handles.find((h) => h.getAttribute('data-edge') === 'west');
  west.dispatch('pointerdown', { button: 2, screenX: 100, screenY: 300, pointerId: 1 });
  await page.timers.settle();
  assert.equal(page.count('get_ask_window_frame'), 0, 'only the primary button resizes');
  west.dispatch('pointerdown', { button: 0, screenX: 100, screenY: 300, pointerId: 1 });
  await page.timers.settle();
  west.dispatch('pointermove', { screenX: 300, screenY: 300 });
  await page.timers.settle();
  west.dispatch('pointerup', {});
  west.dispatch('pointermove', { screenX: 0, screenY: 300 });
  await page.timers.settle();
  assert.equal(page.count('get_ask_window_frame'), 1);
  // Dragged past the minimum: the width stops at 390 and the east edge stays at 540.
  assert.deepEqual(page.fake.invokes.filter((c) => c.cmd === 'set_ask_window_frame').map((c) => c.args), [
    { x: 150, y: 50, width: 390, height: 699 },
  ]);
});

// The main window's gate for the signed-in account, with its active pet.
const GATE = {
  version: 1,
  accountUid: 'u1',
  available: true,
  pet: {
    petId: 'pet-1',
    name: 'Mochi',
    poses: [
      { kind: 'pose_image', slot: 'front', version: 3 },
      { kind: 'pose_image', slot: 'sitting', version: 2 },
      { kind: 'pose_image', slot: 'not-cached', version: 1 },
    ],
  },
};
const CACHED = {
  petId: 'pet-1',
  generatedImagePaths: ['/data/pets/pet-1/generated-images/front.png', '/data/pets/pet-1/generated-images/sitting.png', '/data/pets/pet-1/generated-images/old.png'],
  generatedVideoPaths: [],
};
const readinessOf = (statuses) => ({ requirements }) =>
  requirements.map((r) => ({ ...r, localVersion: r.version, revision: 1, status: statuses[r.slot] ?? 'missing' }));

async function gatedPage({ gate = GATE, answers = {}, ...rest } = {}) {
  const page = await askPage({ answers: { get_pet_cached_skill_assets: CACHED, ...answers }, ...rest });
  page.fake.fire('ask://gate-snapshot', gate);
  await page.timers.settle();
  const picture = () => page.byClass('ask-pet');
  const shownPicture = () => (picture().getAttribute('hidden') === null ? picture().getAttribute('src') : null);
  return { ...page, picture, shownPicture };
}

test('the panel asks the main window for its gate and shows the pet picture the cache holds ready', async () => {
  const page = await gatedPage({ answers: { get_pet_asset_readiness: readinessOf({ front: 'ready', sitting: 'ready' }) } });
  assert.ok(page.fake.emitted.some((e) => e.target === 'main' && e.event === 'ask://gate-request' && e.payload.from === 'ask'));
  // Nothing is looked up while the panel is away.
  assert.equal(page.count('get_pet_cached_skill_assets'), 0);
  assert.equal(page.shownPicture(), null);
  await page.present(1);
  assert.deepEqual(page.fake.invokes.find((c) => c.cmd === 'get_pet_cached_skill_assets').args, { petId: 'pet-1' });
  // Only the cached files' listed versions are asked about; a file of an unlisted slot is not shown.
  assert.deepEqual(page.fake.invokes.find((c) => c.cmd === 'get_pet_asset_readiness').args, {
    petId: 'pet-1',
    requirements: [
      { kind: 'pose_image', slot: 'front', version: 3 },
      { kind: 'pose_image', slot: 'sitting', version: 2 },
    ],
  });
  assert.equal(page.shownPicture(), `asset://localhost/${encodeURIComponent('/data/pets/pet-1/generated-images/front.png')}`);
  assert.equal(page.picture().getAttribute('alt'), 'Mochi, your pet');
});

test('a picture the cache does not hold ready at its version is not shown', async () => {
  const cases = [
    { statuses: { front: 'stale', sitting: 'ready' }, shown: 'sitting.png' },
    { statuses: { front: 'busy', sitting: 'missing' }, shown: null },
    { statuses: { front: 'ready' }, mismatch: true, shown: null },
  ];
  for (const { statuses, mismatch, shown } of cases) {
    const answer = mismatch ? () => [{ kind: 'pose_image', slot: 'other', version: 3, localVersion: 3, revision: 1, status: 'ready' }] : readinessOf(statuses);
    const page = await gatedPage({ answers: { get_pet_asset_readiness: answer } });
    await page.present(1);
    const src = page.shownPicture();
    assert.equal(src === null ? null : decodeURIComponent(src).split('/').pop(), shown, JSON.stringify(statuses));
  }
});

test('the readiness question gives up after 5 seconds and the panel shows no picture', async () => {
  const held = deferred();
  const page = await gatedPage({ answers: { get_pet_asset_readiness: () => held.promise } });
  await page.present(1);
  assert.equal(page.shownPicture(), null);
  await page.timers.advance(5_000);
  await page.timers.settle();
  assert.equal(page.shownPicture(), null);
  // A later answer of the abandoned question changes nothing.
  held.resolve(readinessOf({ front: 'ready' })({ requirements: [GATE.pet.poses[0]] }));
  await page.timers.settle();
  assert.equal(page.shownPicture(), null);
});

test("a local pet's own pictures need no readiness question", async () => {
  const local = { ...GATE, pet: { petId: 'local-1', name: 'Kuro', poses: [] } };
  const page = await gatedPage({
    gate: local,
    answers: { get_pet_cached_skill_assets: { petId: 'local-1', generatedImagePaths: ['/photos/kuro-sitting.png'], generatedVideoPaths: [] } },
  });
  await page.present(1);
  assert.equal(page.count('get_pet_asset_readiness'), 0);
  assert.equal(page.shownPicture(), `asset://localhost/${encodeURIComponent('/photos/kuro-sitting.png')}`);
});

test('the gate follows the account: another pet is looked up at once, another account shows none, a closed gate offers nothing', async () => {
  const page = await gatedPage({ answers: { get_pet_asset_readiness: readinessOf({ front: 'ready' }) } });
  await page.present(1);
  assert.equal(page.count('get_pet_cached_skill_assets'), 1);
  // The same gate again asks nothing.
  page.fake.fire('ask://gate-snapshot', { ...GATE });
  await page.timers.settle();
  assert.equal(page.count('get_pet_cached_skill_assets'), 1);
  page.fake.invokes.length = 0;
  page.fake.fire('ask://gate-snapshot', { ...GATE, pet: { ...GATE.pet, petId: 'pet-2' } });
  await page.timers.settle();
  assert.deepEqual(page.fake.invokes.find((c) => c.cmd === 'get_pet_cached_skill_assets').args, { petId: 'pet-2' });
  // A gate of another account does not put its pet beside this account's panel.
  page.fake.fire('ask://gate-snapshot', { ...GATE, accountUid: 'u2' });
  await page.timers.settle();
  assert.equal(page.shownPicture(), null);
  page.fake.fire('ask://gate-snapshot', { ...GATE, available: false });
  await page.timers.settle();
  assert.match(page.byClass('ask-notice').textContent, /isn’t available/);
  assert.equal(page.hidden('ask-form'), true);
  // A gate of the wrong shape is ignored.
  page.fake.fire('ask://gate-snapshot', { ...GATE, version: 2, available: true });
  await page.timers.settle();
  assert.equal(page.hidden('ask-form'), true);
});

test('Escape closes the panel from anywhere in it, but not while an input method composes', async () => {
  const closes = (page) => page.fake.invokes.filter((c) => c.cmd === 'complete_ask_close').map((c) => c.args.presentationId);
  for (const from of ['ask-composer', 'ask-new-chat', 'ask-expand', 'ask-conversation']) {
    const page = await askPage();
    await page.present(1);
    page.byClass(from).focus();
    page.doc.dispatch('keydown', { key: 'Escape', isComposing: true, target: page.byClass(from) });
    await page.timers.settle();
    assert.deepEqual(closes(page), [], `${from}: the input method's Escape`);
    page.doc.dispatch('keydown', { key: 'Escape', isComposing: false, target: page.byClass(from) });
    await page.timers.settle();
    assert.deepEqual(closes(page), [1], from);
  }
});
