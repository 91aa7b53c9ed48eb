import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import {
  GOT_IT_FAILED,
  STEPS,
  TutorialSession,
  mergeSnapshot,
  snapshotOf,
  stepCopy,
  typedLength,
} from '../../.test-build/assistantTutorial/tutorialSession.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';

const RUN = '0f8fad5b-d9cb-469f-a165-70867728950e';
const OTHER = '7c9e6679-7425-40de-944b-e07fc1f90ae7';
const target = {
  accountId: 'a',
  petId: 'p',
  petName: 'Momo',
  petPronoun: 'they',
  sittingImage: '/m/s.png',
  frontImage: '/m/f.png',
  lowerLeftImage: '/m/l.png',
  sittingVideo: '/m/s.webm',
  frontVideo: '/m/f.webm',
  lowerLeftVideo: '/m/l.webm',
};
const snap = (step, runId = RUN, runEpoch = 1) => ({ version: 1, runEpoch, runId, step, target });

test('the page knows all fifteen steps in their order', () => {
  assert.equal(STEPS.length, 15);
  assert.equal(STEPS[0], 'preparing');
  assert.equal(STEPS.at(-1), 'skipped');
});

test('snapshots that do not hold a run are ignored', () => {
  assert.deepEqual(snapshotOf(snap('summon')), snap('summon'));
  const broken = [
    { ...snap('summon'), version: 2 },
    { ...snap('summon'), step: 'dancing' },
    { ...snap('summon'), runEpoch: 0 },
    { ...snap('summon'), runId: 'not-a-uuid' },
    { ...snap('summon'), target: { ...target, petPronoun: 'it' } },
    { ...snap('summon'), target: { ...target, frontVideo: 3 } },
    null,
  ];
  for (const value of broken) assert.equal(snapshotOf(value), null, JSON.stringify(value));
});

test('merging never goes back a step and a new run needs a higher epoch', () => {
  const cases = [
    [null, snap('preparing'), 'preparing'],
    [snap('guide'), snap('thinking'), 'guide'],
    [snap('thinking'), snap('guide'), 'guide'],
    [snap('guide'), snap('summon', OTHER, 1), 'guide'],
    [snap('guide'), snap('summon', OTHER, 2), 'summon'],
  ];
  for (const [kept, incoming, step] of cases) assert.equal(mergeSnapshot(kept, incoming).step, step);
});

test('the typing effect shows one character per 30 ms, or 100 at a time with reduced motion', () => {
  assert.equal(typedLength('abcdef', 0, false), 0);
  assert.equal(typedLength('abcdef', 89, false), 2);
  assert.equal(typedLength('abcdef', 10_000, false), 6);
  assert.equal(typedLength('x'.repeat(250), 0, true), 100);
  assert.equal(typedLength('x'.repeat(250), 60, true), 250);
});

test('each step offers the control its action belongs to', () => {
  assert.equal(stepCopy('complete', 'Momo').control.action, 'got-it');
  assert.equal(stepCopy('guide', 'Momo').control.action, 'next');
  assert.equal(stepCopy('summon', 'Momo').control, null);
  assert.match(stepCopy('summon', 'Momo').body, /Momo/);
});

function tutorial(answers = {}, options = {}) {
  const fake = fakeNative({ answers: { get_assistant_tutorial: null, assistant_tutorial_action: true, ...answers }, ...options });
  const seen = [];
  const session = new TutorialSession(nativeFrom(fake.host), {
    changed: (snapshot) => seen.push(snapshot?.step ?? null),
    gotItFailed: (text) => seen.push(`failed ${text}`),
  });
  return { fake, session, seen };
}

test('the page listens before it reads the run, and follows the state event', async () => {
  const { fake, session, seen } = tutorial({ get_assistant_tutorial: snap('preparing') });
  await session.start();
  assert.deepEqual(fake.calls.slice(0, 2), ['listen assistant-tutorial://state', 'invoke get_assistant_tutorial']);
  fake.fire('assistant-tutorial://state', snap('summon'));
  fake.fire('assistant-tutorial://state', snap('preparing'));
  // The same step again (its event after a read of it) is drawn once.
  fake.fire('assistant-tutorial://state', snap('summon'));
  assert.deepEqual(seen, ['preparing', 'summon']);
});

test('actions carry the run and step the page shows; ready and got-it go once per run', async () => {
  const { fake, session } = tutorial({ get_assistant_tutorial: snap('preparing') });
  await session.start();
  assert.equal(await session.act('ready'), true);
  assert.equal(await session.act('ready'), false);
  assert.deepEqual(fake.invokes.at(-1), {
    cmd: 'assistant_tutorial_action',
    args: { runId: RUN, step: 'preparing', action: 'ready' },
  });
  fake.fire('assistant-tutorial://state', snap('complete'));
  assert.equal(await session.act('escape'), false);
  assert.equal(await session.act('got-it'), true);
  assert.equal(await session.act('got-it'), false);
  assert.equal(fake.invokes.filter((call) => call.args?.action === 'got-it').length, 1);
  // The run's start and completion reach the main page's usage records, once each.
  assert.deepEqual(
    fake.emitted.filter((e) => e.event === 'superpower://analytics').map((e) => [e.target, e.payload]),
    [
      ['main', { event: 'superpower_tutorial_started', properties: {} }],
      ['main', { event: 'superpower_tutorial_completed', properties: {} }],
    ],
  );
});

test('a failed got-it shows a retry message and may be sent again', async () => {
  const { fake, session, seen } = tutorial({ get_assistant_tutorial: snap('complete') }, { failing: ['assistant_tutorial_action'] });
  await session.start();
  assert.equal(await session.act('got-it'), false);
  assert.equal(seen.at(-1), `failed ${GOT_IT_FAILED}`);
  await session.act('got-it');
  assert.equal(fake.invokes.filter((call) => call.args?.action === 'got-it').length, 2);
});
