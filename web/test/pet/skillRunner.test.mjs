import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import {
  ALREADY_RUNNING,
  AWAY_RETURN_GRACE_MS,
  SKILLS,
  SkillRunner,
  WATCH_INTERRUPTED_BY_ASK,
  WATCH_SAMPLE_MS,
  isAskPresented,
  skillClip,
  skillsFor,
} from '../../.test-build/pet/skillRunner.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

const REQUEST_ID = '6f9619ff-8b86-d011-b42d-00c04fc964ff';
const skill = (id) => SKILLS.find((s) => s.id === id);

function setup(answers = {}) {
  const timers = manualTimers();
  const fake = fakeNative({ answers });
  const busy = [];
  const returned = [];
  const runner = new SkillRunner({
    native: nativeFrom(fake.host),
    timers,
    busy: { setBusy: (reason, on) => busy.push([reason, on]) },
    returned: (s) => returned.push(s.id),
    newRequestId: () => REQUEST_ID,
    log: () => {},
  });
  const calls = (cmd) => fake.invokes.filter((call) => call.cmd === cmd).map(({ args }) => args);
  return { timers, fake, runner, busy, returned, calls };
}

function settle(promise) {
  return promise.then(
    (outcome) => ({ outcome }),
    (error) => ({ error: error instanceof Error ? error.message : String(error) }),
  );
}

const never = () => new Promise(() => {});
const AWAY_MS = skill('explore').awaySec * 1000;

const AWAY_CASES = [
  {
    name: 'the native return is announced: the pet is back',
    event: { requestId: REQUEST_ID, restored: true },
    result: { outcome: 'completed' },
    restores: 0,
    returned: true,
  },
  {
    name: 'the native return could not show the pet: the skill fails and asks once more',
    event: { requestId: REQUEST_ID, restored: false },
    result: { error: 'The pet window could not be prepared for the Return Phrase.' },
    restores: 1,
  },
  {
    name: 'no announcement: the page brings the pet back itself',
    event: { requestId: 'another-request', restored: true },
    result: { outcome: 'completed' },
    restores: 1,
    returned: true,
  },
  {
    name: 'the page restore that never answers times out',
    answers: { restore_pet_after_skill_away: never },
    result: { error: 'restore_pet_after_skill_away timed out' },
    restores: 1,
  },
  {
    name: 'the pet cannot be sent away',
    answers: { begin_pet_skill_away: () => Promise.reject('another timed-away Skill owns the pet window') },
    result: { error: 'another timed-away Skill owns the pet window' },
    restores: 0,
  },
];

for (const scenario of AWAY_CASES) {
  test(`away skill: ${scenario.name}`, async () => {
    const { timers, runner, busy, returned, calls } = setup(scenario.answers);
    const running = settle(runner.run(skill('explore'), 'pet-1'));
    await timers.advance(1000);
    if (scenario.event) runner.returnDue(scenario.event);
    await timers.advance(AWAY_MS + AWAY_RETURN_GRACE_MS + 5000);
    assert.deepEqual(await running, scenario.result);
    assert.deepEqual(calls('begin_pet_skill_away'), [{ requestId: REQUEST_ID, awayDurationSec: skill('explore').awaySec }]);
    assert.equal(calls('restore_pet_after_skill_away').length, scenario.restores);
    assert.deepEqual(returned, scenario.returned ? ['explore'] : []);
    assert.deepEqual(busy, [['away', true], ['away', false]]);
    assert.equal(runner.running(), null);
  });
}

test('stopping an away skill brings the pet back before the return is due', async () => {
  const { timers, runner, calls } = setup();
  const running = settle(runner.run(skill('explore'), 'pet-1'));
  await timers.advance(1000);
  runner.stop();
  await timers.advance(0);
  assert.deepEqual(await running, { outcome: 'stopped' });
  assert.deepEqual(calls('restore_pet_after_skill_away'), [{ requestId: REQUEST_ID }]);
});

test('a watch is interrupted by an exact Ask presentation only', async () => {
  const ignored = [
    null,
    { presentationId: 3 },
    { presentationId: 0, version: 1 },
    { presentationId: 1.5, version: 1 },
    { presentationId: '3', version: 1 },
    { presentationId: 3, version: 2 },
    { presentationId: 3, version: 1, extra: true },
  ];
  for (const payload of ignored) assert.equal(isAskPresented(payload), false, JSON.stringify(payload));
  const { timers, runner, calls, busy } = setup({ get_global_primary_mouse_pressed: false });
  const running = settle(runner.run(skill('watch'), 'pet-1'));
  await timers.advance(WATCH_SAMPLE_MS * 3);
  for (const payload of ignored) runner.askPresented(payload);
  await timers.advance(WATCH_SAMPLE_MS);
  assert.equal(runner.running(), 'watch', 'invalid payloads leave the watch running');
  runner.askPresented({ presentationId: 3, version: 1 });
  assert.deepEqual(await running, { error: WATCH_INTERRUPTED_BY_ASK });
  assert.deepEqual(busy, [['pointer-watch', true], ['pointer-watch', false]]);
  const samples = calls('get_global_primary_mouse_pressed').length;
  assert.ok(samples >= 3, `the pointer was sampled (${samples})`);
  await timers.advance(10_000);
  assert.equal(calls('get_global_primary_mouse_pressed').length, samples, 'sampling stops with the watch');
});

test('a watch ends when the primary button goes down, or when its time runs out', async () => {
  const presses = [false, false, true];
  const pressed = setup({ get_global_primary_mouse_pressed: () => presses.shift() ?? false });
  const running = settle(pressed.runner.run(skill('watch'), 'pet-1'));
  await pressed.timers.advance(WATCH_SAMPLE_MS * 3);
  assert.deepEqual(await running, { outcome: 'completed' });

  const idle = setup({ get_global_primary_mouse_pressed: () => Promise.reject('no pointer') });
  const timed = settle(idle.runner.run(skill('watch'), 'pet-1'));
  await idle.timers.advance(skill('watch').durationMs - 1);
  assert.equal(idle.runner.running(), 'watch', 'a failed sample counts as not pressed');
  await idle.timers.advance(1);
  assert.deepEqual(await timed, { outcome: 'completed' });
});

test('a cursor skill sets its cursor and restores it with a newer generation; a stale answer ends it', async () => {
  const { timers, runner, calls } = setup({ set_pet_skill_cursor: true });
  const running = settle(runner.run(skill('magic'), 'pet-1'));
  await timers.advance(500);
  runner.petClicked();
  assert.deepEqual(await running, { outcome: 'completed' });
  const cursors = calls('set_pet_skill_cursor');
  assert.deepEqual(cursors.map((c) => c.kind), ['wand', null]);
  assert.ok(cursors[0].generation >= timers.now() * 1000 - 500_000, 'the generation follows the clock in microseconds');
  assert.ok(cursors[1].generation > cursors[0].generation);

  const stale = setup({ set_pet_skill_cursor: false });
  const staleRun = settle(stale.runner.run(skill('snack'), 'pet-1'));
  await stale.timers.advance(0);
  assert.deepEqual(await staleRun, { outcome: 'stopped' });
  assert.deepEqual(stale.calls('set_pet_skill_cursor').map((c) => c.kind), ['snack'], 'a stale cursor is not restored over the newer one');
});

test('one skill at a time; a performing skill plays its cached clip', async () => {
  const played = [];
  const timers = manualTimers();
  const fake = fakeNative({
    answers: {
      get_pet_cached_skill_assets: ({ petId }) => ({
        petId,
        generatedImagePaths: [],
        generatedVideoPaths: ['/pets/p/idle.webm', '/pets/p/12-wave-front.webm'],
      }),
    },
  });
  const runner = new SkillRunner({
    native: nativeFrom(fake.host),
    timers,
    perform: (s, clip) => {
      played.push([s.id, clip]);
      return new Promise((resolve) => timers.setTimeout(resolve, 1000));
    },
  });
  const running = settle(runner.run(skill('wave'), 'pet-1'));
  await assert.rejects(runner.run(skill('watch'), 'pet-1'), new RegExp(ALREADY_RUNNING));
  await timers.advance(1000);
  assert.deepEqual(await running, { outcome: 'completed' });
  assert.deepEqual(played, [['wave', '/pets/p/12-wave-front.webm']]);
  assert.deepEqual(fake.invokes.find(({ cmd }) => cmd === 'get_pet_cached_skill_assets').args, { petId: 'pet-1' });
});

test('skill clips match the skill as a word of the file name; dogs also know the snack', () => {
  const assets = (paths) => ({ generatedImagePaths: [], generatedVideoPaths: paths });
  assert.equal(skillClip(assets(['/a/waves.webm', '/a/skill-wave.webm']), 'wave'), '/a/skill-wave.webm');
  assert.equal(skillClip(assets(['/a/microwave.webm']), 'wave'), null);
  assert.equal(skillClip(null, 'wave'), null);
  assert.ok(skillsFor('Dog').some((s) => s.id === 'snack'));
  assert.ok(!skillsFor('cat').some((s) => s.id === 'snack'));
  assert.ok(!skillsFor(null).some((s) => s.id === 'snack'));
});
