import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  WellnessInvitations,
  activityVideos,
  stageMotion,
  storedFirstBreaks,
  INVITATION_EXPIRES_MS,
  STAGE_MOTION_MS,
  AWAY_CHECK_MS,
} from '../../.test-build/pet/wellnessInvitation.mjs';
import { wellnessTexts } from '../../.test-build/pet/texts.mjs';
import { WELLNESS_RESTORE_TIMEOUT_MS } from '../../.test-build/pet/presentations.mjs';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { deferred, fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

const overlay = (generation, extra = {}) => ({ mode: 'wellness', generation, isShowing: true, wellnessPresented: false, ...extra });

// The invitation flow on a fake bridge, with a bubble and stage that record what they show.
async function flow({ answers = {}, videos = ['/data/pets/p1/keyed-videos/stretch.webm'], storage = null } = {}) {
  const fake = fakeNative({ answers: { show_wellness: 7, ...answers } });
  const timers = manualTimers();
  const bubble = { shown: null, hidden: 0, show(texts, answer) { this.shown = { texts, answer }; }, hide() { this.shown = null; this.hidden += 1; } };
  const stageMarks = [];
  const stage = { setAttribute: (name, value) => stageMarks.push(value) };
  const events = [];
  const logs = [];
  const invitations = new WellnessInvitations({
    native: nativeFrom(fake.host),
    timers,
    bubble,
    stage: stageMotion(stage, timers),
    memory: storedFirstBreaks(storage),
    texts: () => wellnessTexts('en'),
    pet: () => ({ petId: 'p1', name: 'Pip' }),
    videos: async () => videos,
    onBusy: (busy) => events.push(busy ? 'busy' : 'free'),
    onDone: () => events.push('done'),
    log: (line) => logs.push(line),
  });
  await invitations.start();
  const commands = () => fake.invokes.map(({ cmd, args }) => (args && 'generation' in args ? `${cmd} ${args.generation}` : cmd));
  return { fake, timers, bubble, stageMarks, events, logs, invitations, commands };
}

test('an accepted invitation walks the pet off, opens the break and brings the pet back after it', async () => {
  const f = await flow();
  await f.invitations.invite();
  assert.equal(f.bubble.shown.texts.title, 'Pip wants to take a break with you', 'the first break introduces the pet');
  f.bubble.shown.answer.accept();
  await f.timers.advance(0);
  const show = f.fake.invokes.find((call) => call.cmd === 'show_wellness').args;
  // The break names its activity and says what to do, not what the first invitation asked.
  assert.deepEqual(show, {
    title: 'Stretch break',
    description: 'Stand up and stretch your arms and back with me.',
    eventId: 'stretch',
    petId: 'p1',
    videoPaths: ['/data/pets/p1/keyed-videos/stretch.webm'],
  });
  assert.ok(!f.commands().includes('release_wellness_presentation 7'), 'the break waits for the exit');
  await f.timers.advance(STAGE_MOTION_MS);
  assert.deepEqual(f.stageMarks, ['exit', 'away']);
  assert.equal(f.invitations.state, 'away');

  f.fake.fire('screensaver://state', overlay(7, { wellnessPresented: true }));
  f.fake.fire('screensaver://state', overlay(7, { isShowing: false, wellnessPresented: true }));
  await f.timers.advance(STAGE_MOTION_MS);
  assert.deepEqual(f.commands(), [
    'log_fusion_bubble_resolution',
    'show_wellness',
    'release_wellness_presentation 7',
    'prepare_pet_return_after_wellness 7',
    'restore_pet_after_wellness 7',
  ]);
  assert.deepEqual(f.fake.invokes[0].args, { resolution: 'join' });
  assert.deepEqual(f.stageMarks, ['exit', 'away', 'return', '']);
  assert.deepEqual(f.events, ['busy', 'free', 'done']);

  await f.invitations.invite();
  assert.equal(f.bubble.shown.texts.title, 'Time for some water?', 'later breaks use their activity\'s texts');
});

test('a break whose invitation went stale during the exit is withdrawn with hide_wellness', async () => {
  const f = await flow();
  await f.invitations.invite();
  f.bubble.shown.answer.accept();
  await f.timers.advance(STAGE_MOTION_MS / 2);
  f.invitations.withdraw();
  await f.timers.advance(STAGE_MOTION_MS * 2);
  const commands = f.commands();
  assert.ok(commands.includes('hide_wellness 7'));
  assert.ok(!commands.includes('release_wellness_presentation 7'));
  assert.deepEqual(f.stageMarks, ['exit', 'away', 'return', ''], 'the pet walks back');
  assert.deepEqual(f.events, ['busy', 'free', 'done']);
});

test('a restore that does not answer in time asks the overlay whether it is gone', async () => {
  const held = deferred();
  const f = await flow({
    answers: { restore_pet_after_wellness: () => held.promise, get_screensaver_state: overlay(7, { isShowing: false, wellnessPresented: false }) },
  });
  await f.invitations.invite();
  f.bubble.shown.answer.accept();
  await f.timers.advance(STAGE_MOTION_MS);
  f.fake.fire('screensaver://state', overlay(7, { isShowing: false, wellnessPresented: true }));
  await f.timers.advance(STAGE_MOTION_MS);
  assert.equal(f.invitations.state, 'returning');
  await f.timers.advance(WELLNESS_RESTORE_TIMEOUT_MS);
  assert.equal(f.commands().at(-1), 'get_screensaver_state');
  assert.equal(f.invitations.state, 'idle');
  assert.deepEqual(f.logs, [], 'the overlay confirmed the return');
});

test('each way an invitation ends is logged as the native log knows it', async () => {
  const cases = [
    { name: 'expired', end: (f) => f.timers.advance(INVITATION_EXPIRES_MS), logged: ['timeout'] },
    { name: 'dismissed', end: async (f) => f.bubble.shown.answer.dismiss(), logged: [] },
    { name: 'withdrawn', end: async (f) => f.invitations.withdraw(), logged: [] },
  ];
  for (const { name, end, logged } of cases) {
    const f = await flow();
    await f.invitations.invite();
    await end(f);
    await f.timers.advance(INVITATION_EXPIRES_MS);
    const resolutions = f.fake.invokes.filter((c) => c.cmd === 'log_fusion_bubble_resolution').map((c) => c.args.resolution);
    assert.deepEqual(resolutions, logged, name);
    // The main page keeps each answer as a usage record too.
    const answered = f.fake.emitted.filter((e) => e.event === 'superpower://analytics').map((e) => [e.target, e.payload.event, e.payload.properties.resolution]);
    assert.deepEqual(answered, logged.map((resolution) => ['main', 'wellness_invitation_answered', resolution]), name);
    assert.equal(f.bubble.shown, null, `${name}: the bubble is gone`);
    assert.deepEqual(f.events, ['done'], `${name}: the timer may count again, the pet was never busy`);
    assert.ok(!f.commands().includes('show_wellness'), name);
  }
});

test('a refused or unusable opening leaves the pet on its stage', async () => {
  for (const [label, answers] of [
    ['generation 0', { show_wellness: 0 }],
    ['refused', { show_wellness: () => Promise.reject('another fullscreen overlay is already showing') }],
  ]) {
    const f = await flow({ answers });
    await f.invitations.invite();
    f.bubble.shown.answer.accept();
    await f.timers.advance(STAGE_MOTION_MS * 2);
    assert.equal(f.invitations.state, 'idle', label);
    assert.ok(!f.commands().some((c) => c.startsWith('release_wellness_presentation')), label);
    assert.deepEqual(f.stageMarks, ['return', ''], `${label}: the pet never left`);
    assert.equal(f.logs.length, 1, label);
  }
  const none = await flow({ videos: [] });
  await none.invitations.invite();
  assert.equal(none.bubble.shown, null, 'nothing to play: no invitation');
  assert.deepEqual(none.events, ['done']);
});

test('a break closed before it was seen, or whose news was lost, still brings the pet back', async () => {
  const unseen = await flow();
  await unseen.invitations.invite();
  unseen.bubble.shown.answer.accept();
  await unseen.timers.advance(STAGE_MOTION_MS);
  unseen.fake.fire('screensaver://state', overlay(6, { isShowing: false }));
  assert.equal(unseen.invitations.state, 'away', 'another generation\'s news is not ours');
  unseen.fake.fire('screensaver://state', overlay(7, { isShowing: false }));
  await unseen.timers.advance(STAGE_MOTION_MS);
  assert.ok(!unseen.commands().some((c) => c.startsWith('prepare_pet_return')), 'the native side gave the pet back');
  assert.equal(unseen.invitations.state, 'idle');

  const lost = await flow({ answers: { get_screensaver_state: overlay(7, { isShowing: false, wellnessPresented: true }) } });
  await lost.invitations.invite();
  lost.bubble.shown.answer.accept();
  await lost.timers.advance(STAGE_MOTION_MS);
  await lost.timers.advance(AWAY_CHECK_MS + STAGE_MOTION_MS);
  assert.deepEqual(lost.commands().slice(-3), [
    'get_screensaver_state',
    'prepare_pet_return_after_wellness 7',
    'restore_pet_after_wellness 7',
  ]);
  assert.equal(lost.invitations.state, 'idle');
});

test('the first break is remembered per pet, and a broken store is survived', async () => {
  const store = new Map();
  const storage = { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) };
  const memory = storedFirstBreaks(storage);
  memory.remember('p1');
  assert.equal(storedFirstBreaks(storage).seen('p1'), true);
  assert.equal(storedFirstBreaks(storage).seen('p2'), false);
  store.set('pembly.wellness.firstBreaks', '{not json');
  assert.equal(storedFirstBreaks(storage).seen('p1'), false);
  const throwing = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('full'); } };
  const fallback = storedFirstBreaks(throwing);
  fallback.remember('p1');
  assert.equal(fallback.seen('p1'), true, 'kept for the page\'s life');
});

test('the activity\'s videos are those named for it, else the pet\'s own', () => {
  const cached = ['/c/keyed-videos/01-idle.webm', '/c/keyed-videos/stretch.webm', '/c/keyed-videos/drink-water-2.webm'];
  assert.deepEqual(activityVideos(cached, 'stretch', '/own.mp4'), ['/c/keyed-videos/stretch.webm']);
  assert.deepEqual(activityVideos(cached, 'co-breathe', '/own.mp4'), ['/own.mp4']);
  assert.deepEqual(activityVideos([], 'co-breathe', null), []);
});

test('on the pet page the due break shows a localised bubble the window takes clicks on', async () => {
  const { mountPetWellness } = await import('../../.test-build/pet/wellnessInvitation.mjs');
  const { PetPresenter } = await import('../../.test-build/pet/petPresenter.mjs');
  const { PetReminders } = await import('../../.test-build/pet/reminders.mjs');
  const { SettingsFeed } = await import('../../.test-build/common/settings.mjs');
  const { FakeDocument } = await import('../../test_support/fakeDom.mjs');
  const video = '/d/pets/p1/keyed-videos/stretch.webm';
  const fake = fakeNative({
    answers: {
      set_pet_renderer_ready: 'applied',
      get_wellness_system_state: 'active',
      get_recent_input_activity: { available: true, idleMs: 0 },
      get_pet_cached_skill_assets: { petId: 'p1', generatedImagePaths: [], generatedVideoPaths: [video] },
      show_wellness: 3,
    },
  });
  const native = nativeFrom(fake.host);
  const timers = manualTimers();
  const document = new FakeDocument();
  const settings = new SettingsFeed();
  const record = (extra = {}) => ({
    activePetId: 'p1', petEnabled: true, locale: 'ja', wellnessEnabled: true, wellnessFrequency: 'more',
    pets: [{ id: 'p1', name: 'Pip', generatedVideoPaths: [video] }], ...extra,
  });
  settings.fromQueryAnswer(record());
  const presenter = new PetPresenter(native, (draw) => draw(), () => {});
  await presenter.settingsChanged(settings.current);
  const stage = document.createElement('div');
  const reminders = new PetReminders(native, { timers, log: () => {} });
  const { DailyBehaviour } = await import('../../.test-build/pet/dailyBehaviour.mjs');
  // Handed the reminders while they still start, as the page does.
  const mark = new DailyBehaviour(Promise.resolve(reminders));
  await mountPetWellness({ native, document, root: document.root, settings, stage, presenter, reminders, daily: mark, timers });
  const daily = () => fake.invokes.filter((c) => c.cmd === 'set_reminder_daily_pet').map(({ args }) => `${args.petId}:${args.daily}`);
  const bubble = () => document.root.find((e) => e.className === 'pet-wellness-bubble');
  const hints = () => fake.invokes.filter((c) => c.cmd === 'set_pet_hint_input_regions').at(-1).args.regions;
  assert.deepEqual(daily(), ['p1:true']);

  await timers.advance(30 * 60_000);
  assert.ok(bubble(), 'thirty active minutes at "more" bring the invitation');
  assert.match(bubble().textContent, /Pipが一緒に休憩したがっています/);
  assert.equal(hints().length, 2, 'the bubble takes clicks besides the stage');
  bubble().find((e) => e.getAttribute('data-action') === 'wellness-accept').dispatch('click');
  await timers.advance(STAGE_MOTION_MS);
  assert.equal(bubble(), undefined);
  assert.equal(hints().length, 1);
  assert.equal(fake.invokes.find((c) => c.cmd === 'show_wellness').args.eventId, 'stretch');
  assert.deepEqual(daily(), ['p1:true', 'p1:false'], 'a break is not the pet\'s daily behaviour');
  assert.ok(fake.invokes.some((c) => c.cmd === 'release_wellness_presentation'));

  fake.fire('screensaver://state', overlay(3, { isShowing: false }));
  await timers.advance(STAGE_MOTION_MS);
  assert.deepEqual(daily(), ['p1:true', 'p1:false', 'p1:true']);
  await timers.advance(30 * 60_000);
  assert.ok(bubble(), 'the next break is counted after the return');
  settings.fromChangeEvent({ settings: record({ wellnessEnabled: false }) });
  assert.equal(bubble(), undefined, 'turning breaks off takes the open invitation away');
});
