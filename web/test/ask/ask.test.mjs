import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  AskSession,
  DOWNLOAD_FAILED,
  FrameSender,
  presentationIdOf,
  resizedFrame,
  SAVE_PIECE_CHARS,
  piecesOf,
  saveDownload,
  saveTextInPieces,
} from '../../.test-build/ask/askSession.mjs';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { deferred, fakeNative } from '../../test_support/fakeNative.mjs';

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('presentation payloads must be exactly an id and version 1', () => {
  const cases = [
    [{ presentationId: 3, version: 1 }, 3],
    [{ version: 1, presentationId: 3 }, 3],
    [{ presentationId: 0, version: 1 }, null],
    [{ presentationId: 3, version: 2 }, null],
    [{ presentationId: 1.5, version: 1 }, null],
    [{ presentationId: '3', version: 1 }, null],
    [{ presentationId: 3, version: 1, extra: true }, null],
    [{ presentationId: 3 }, null],
    [null, null],
    [[3, 1], null],
  ];
  for (const [payload, expected] of cases) assert.equal(presentationIdOf(payload), expected, JSON.stringify(payload));
});

test('resizing keeps the opposite edge and the minimum size', () => {
  const start = { x: 100, y: 100, width: 500, height: 700, min_width: 390, min_height: 609 };
  const cases = [
    ['east', 40, 0, { x: 100, y: 100, width: 540, height: 700 }],
    ['west', 40, 0, { x: 140, y: 100, width: 460, height: 700 }],
    // Past the minimum the width stops and the east edge stays where it was.
    ['west', 300, 0, { x: 210, y: 100, width: 390, height: 700 }],
    ['north', 0, -50, { x: 100, y: 50, width: 500, height: 750 }],
    ['south', 0, -500, { x: 100, y: 100, width: 500, height: 609 }],
    ['south-east', 10, 20, { x: 100, y: 100, width: 510, height: 720 }],
    ['north-west', 10, 20, { x: 110, y: 120, width: 490, height: 680 }],
  ];
  for (const [edge, dx, dy, expected] of cases) {
    assert.deepEqual(resizedFrame(start, edge, dx, dy), expected, `${edge} ${dx},${dy}`);
  }
});

test('one frame is in flight at a time and later moves are merged', async () => {
  const gate = deferred();
  let calls = 0;
  const fake = fakeNative({ answers: { set_ask_window_frame: () => (++calls === 1 ? gate.promise : null) } });
  const sender = new FrameSender(nativeFrom(fake.host));
  void sender.send({ x: 1, y: 1, width: 400, height: 400 });
  void sender.send({ x: 2, y: 2, width: 410, height: 400 });
  void sender.send({ x: 3, y: 3, width: 420, height: 400 });
  await settle();
  assert.equal(fake.invokes.length, 1);
  gate.resolve(null);
  await settle();
  await settle();
  assert.deepEqual(
    fake.invokes.map((call) => call.args.width),
    [400, 420],
  );
});

function session(answers = {}, options = {}) {
  const fake = fakeNative({ answers: { get_ask_panel_mode: 'bar', get_ask_window_presentation_id: 0, ...answers }, ...options });
  const seen = [];
  const drafts = [];
  const ask = new AskSession(
    nativeFrom(fake.host),
    {
      presented: (id, mode, resumed) => seen.push(`presented ${id} ${mode}${resumed ? ' resumed' : ''}`),
      focusComposer: () => seen.push('focus'),
      closing: () => seen.push('closing'),
      closed: () => seen.push('closed'),
      closeFailed: () => seen.push('failed'),
    },
    { save: (draft) => drafts.push(draft), load: () => '' },
    () => options.account ?? 'u1',
  );
  ask.draftSource(() => 'half a question');
  return { fake, ask, seen, drafts };
}

test('a presentation starts on the event and only its own close request closes it', async () => {
  const { fake, ask, seen, drafts } = session({ complete_ask_close: true, get_ask_panel_mode: 'panel' });
  await ask.start();
  fake.fire('ask://presented', { presentationId: 2, version: 1 });
  await settle();
  assert.deepEqual(seen, ['presented 2 panel']);

  fake.fire('ask://composer-focus-requested', { presentationId: 1, version: 1 });
  fake.fire('ask://close-requested', { presentationId: 1, version: 1 });
  fake.fire('ask://close-requested', { presentationId: 2, version: 2 });
  await settle();
  assert.deepEqual(seen, ['presented 2 panel']);
  assert.equal(fake.invokes.filter((call) => call.cmd === 'complete_ask_close').length, 0);

  fake.fire('ask://composer-focus-requested', { presentationId: 2, version: 1 });
  fake.fire('ask://close-requested', { presentationId: 2, version: 1 });
  await settle();
  assert.deepEqual(seen, ['presented 2 panel', 'focus', 'closing', 'closed']);
  // The draft is kept before the window goes.
  assert.deepEqual(drafts, ['half a question']);
  assert.deepEqual(fake.invokes.find((call) => call.cmd === 'complete_ask_close').args, { presentationId: 2 });
});

test('a page loaded during a presentation takes it as its own', async () => {
  const { ask, seen } = session({ get_ask_window_presentation_id: 4 });
  await ask.start();
  assert.deepEqual(seen, ['presented 4 bar']);
  assert.equal(ask.presentationId, 4);
});

test('a refused close keeps the panel open with a message', async () => {
  const { fake, ask, seen } = session({}, { failing: ['complete_ask_close'] });
  await ask.start();
  fake.fire('ask://presented', { presentationId: 1, version: 1 });
  await settle();
  assert.equal(await ask.close(), false);
  assert.deepEqual(seen, ['presented 1 bar', 'closing', 'failed']);
});

test('a false close answer leaves the panel open', async () => {
  const { fake, ask, seen } = session({ complete_ask_close: false });
  await ask.start();
  fake.fire('ask://presented', { presentationId: 1, version: 1 });
  await settle();
  assert.equal(await ask.close(), false);
  assert.deepEqual(seen, ['presented 1 bar', 'closing']);
});

test('the panel the same account closed comes back as it was; a first presentation starts anew', async () => {
  const { fake, ask, seen } = session({ complete_ask_close: true });
  await ask.start();
  fake.fire('ask://presented', { presentationId: 1, version: 1 });
  await settle();
  assert.equal(ask.shown, true);
  assert.equal(await ask.close(), true);
  assert.equal(ask.shown, false);
  fake.fire('ask://presented', { presentationId: 2, version: 1 });
  await settle();
  assert.deepEqual(seen, ['presented 1 bar', 'closing', 'closed', 'presented 2 bar resumed']);
  assert.equal(ask.shown, true);
});

test('downloads: a path is saved, null is a cancel, an error is a message', async () => {
  const cases = [
    [{ answers: { save_assistant_download: '/home/u/a.txt' } }, { kind: 'saved', path: '/home/u/a.txt' }],
    [{ answers: { save_assistant_download: null } }, { kind: 'cancelled' }],
    [{ failing: ['save_assistant_download'] }, { kind: 'failed', message: DOWNLOAD_FAILED }],
  ];
  for (const [options, expected] of cases) {
    const fake = fakeNative(options);
    assert.deepEqual(await saveDownload(nativeFrom(fake.host), 'a.txt', 'aGk='), expected);
    assert.deepEqual(fake.invokes[0], { cmd: 'save_assistant_download', args: { name: 'a.txt', dataBase64: 'aGk=' } });
  }
});

test('pieces of a text never pass their limit nor cut a character, and join into the text', () => {
  const pair = '\u{1F600}';
  const cases = [
    [['abcdefg'], 3, ['abc', 'def', 'g']],
    [['ab', 'cd', 'e'], 3, ['abc', 'de']],
    // A pair that would straddle the cut goes to the next piece.
    [[`ab${pair}cd`], 3, ['ab', `${pair}c`, 'd']],
    [['a', `b${pair}`], 3, ['ab', pair]],
    [[pair + pair], 2, [pair, pair]],
    [['', 'ab', ''], 5, ['ab']],
    [[], 5, []],
  ];
  for (const [parts, limit, expected] of cases) {
    assert.deepEqual([...piecesOf(parts, limit)], expected, JSON.stringify(parts));
  }
});

test('a text of any length is saved in bounded pieces the native side commits whole', async () => {
  // Past three pieces, with a character whose halves stand at a cut and a lone half.
  const whole = `${'a'.repeat(SAVE_PIECE_CHARS - 1)}\u{1F600}${'é'.repeat(SAVE_PIECE_CHARS)}\uD800${'z'.repeat(99)}`;
  const fake = fakeNative({ answers: { begin_assistant_answer_save: 7, commit_assistant_answer_save: '/home/u/answer.txt' } });
  const outcome = await saveTextInPieces(nativeFrom(fake.host), 'answer.txt', [whole]);
  assert.deepEqual(outcome, { kind: 'saved', path: '/home/u/answer.txt' });
  assert.deepEqual(fake.invokes[0], { cmd: 'begin_assistant_answer_save', args: { name: 'answer.txt' } });
  const appends = fake.invokes.filter((call) => call.cmd === 'append_assistant_answer_save');
  assert.equal(appends.length, 3);
  assert.ok(appends.every((call) => call.args.save === 7 && call.args.text.length <= SAVE_PIECE_CHARS));
  // Every piece travels as JSON the native side reads; the lone half becomes U+FFFD.
  assert.ok(appends.every((call) => !/\\ud[89a-f]/i.test(JSON.stringify(call.args.text))));
  assert.equal(appends.map((call) => call.args.text).join(''), whole.replace('\uD800', '\uFFFD'));
  assert.deepEqual(fake.invokes.at(-1), { cmd: 'commit_assistant_answer_save', args: { save: 7 } });

  // A cancelled dialog sends nothing; a piece refused gives the save up.
  const cancelled = fakeNative({ answers: { begin_assistant_answer_save: null } });
  assert.deepEqual(await saveTextInPieces(nativeFrom(cancelled.host), 'answer.txt', [whole]), { kind: 'cancelled' });
  assert.equal(cancelled.invokes.length, 1);
  const refused = fakeNative({ answers: { begin_assistant_answer_save: 3 }, failing: ['append_assistant_answer_save'] });
  assert.deepEqual(await saveTextInPieces(nativeFrom(refused.host), 'answer.txt', [whole]), {
    kind: 'failed',
    message: DOWNLOAD_FAILED,
  });
  assert.deepEqual(
    refused.invokes.map((call) => call.cmd),
    ['begin_assistant_answer_save', 'append_assistant_answer_save', 'abandon_assistant_answer_save'],
  );
  assert.deepEqual(refused.invokes.at(-1).args, { save: 3 });
});

test('the first message from the bar asks for the panel once', async () => {
  const { fake, ask } = session({ mark_ask_message_sent: 'panel' });
  await ask.messageSent();
  await ask.messageSent();
  assert.equal(ask.mode, 'panel');
  assert.equal(fake.invokes.filter((call) => call.cmd === 'mark_ask_message_sent').length, 1);
});
