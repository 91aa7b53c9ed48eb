import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import {
  PRELAYOUT_LEASE_MS,
  PRELAYOUT_NOT_PAINTED,
  SkillMenuLayout,
  SkillMenuView,
} from '../../.test-build/pet/skillMenu.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { deferred, fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

const FRAME_MS = 16;
const MENU_COMMANDS = new Set([
  'prepare_windows_pet_skill_menu_layout',
  'confirm_windows_pet_skill_menu_layout',
  'cancel_windows_pet_skill_menu_layout',
  'set_pet_skill_menu_open',
  'finish_pet_skill_menu_resize_transition',
]);
const SHORT = {
  prepare_windows_pet_skill_menu_layout: 'prepare',
  confirm_windows_pet_skill_menu_layout: 'confirm',
  cancel_windows_pet_skill_menu_layout: 'cancel',
  set_pet_skill_menu_open: 'open',
  finish_pet_skill_menu_resize_transition: 'finish',
};

function setup(answers = {}, extra = {}) {
  const timers = manualTimers();
  const fake = fakeNative({ answers: { capture_pet_window_surface_bounds: { x: 0 }, ...answers } });
  const applied = [];
  const logs = [];
  const layout = new SkillMenuLayout({
    native: nativeFrom(fake.host),
    timers,
    nextFrame: () => new Promise((resolve) => timers.setTimeout(resolve, FRAME_MS)),
    imagesPainted: () => Promise.resolve(),
    onApplied: (open) => applied.push(open),
    log: (line) => logs.push(line),
    ...extra,
  });
  const steps = () => fake.invokes.filter(({ cmd }) => MENU_COMMANDS.has(cmd)).map(({ cmd }) => SHORT[cmd]);
  return { timers, fake, layout, applied, logs, steps };
}

// Answers the confirmations from a list, then false.
function confirmations(...values) {
  return () => (values.length ? values.shift() : false);
}

const LAYOUT_CASES = [
  {
    name: 'no prelayout offered: the window switches at once',
    answers: { prepare_windows_pet_skill_menu_layout: false },
    steps: ['prepare', 'open'],
    outcome: 'applied',
  },
  {
    name: 'a prelayout confirmed before and after painting',
    answers: { prepare_windows_pet_skill_menu_layout: true, confirm_windows_pet_skill_menu_layout: confirmations(true, true) },
    steps: ['prepare', 'confirm', 'confirm', 'open'],
    outcome: 'applied',
  },
  {
    name: 'a prelayout confirmed only on a later frame',
    answers: { prepare_windows_pet_skill_menu_layout: true, confirm_windows_pet_skill_menu_layout: confirmations(false, false, true, true) },
    steps: ['prepare', 'confirm', 'confirm', 'confirm', 'confirm', 'open'],
    outcome: 'applied',
  },
  {
    name: 'a lost confirmation after painting is cancelled and tried once more',
    answers: { prepare_windows_pet_skill_menu_layout: true, confirm_windows_pet_skill_menu_layout: confirmations(true, false, true, true) },
    steps: ['prepare', 'confirm', 'confirm', 'cancel', 'prepare', 'confirm', 'confirm', 'open'],
    outcome: 'applied',
  },
  {
    name: 'two attempts that never confirm fail the switch',
    answers: { prepare_windows_pet_skill_menu_layout: true, confirm_windows_pet_skill_menu_layout: false },
    error: PRELAYOUT_NOT_PAINTED,
    opened: false,
  },
  {
    name: 'a failed switch after a held prelayout cancels it, ignoring the cancel error',
    answers: {
      prepare_windows_pet_skill_menu_layout: true,
      confirm_windows_pet_skill_menu_layout: true,
      set_pet_skill_menu_open: () => Promise.reject('pet display recovery is in progress'),
      cancel_windows_pet_skill_menu_layout: () => Promise.reject('cancel refused'),
    },
    steps: ['prepare', 'confirm', 'confirm', 'open', 'cancel'],
    error: 'pet display recovery is in progress',
  },
  {
    name: 'a failed switch without a prelayout cancels nothing',
    answers: { prepare_windows_pet_skill_menu_layout: false, set_pet_skill_menu_open: () => Promise.reject('pet window not found') },
    steps: ['prepare', 'open'],
    error: 'pet window not found',
  },
];

for (const scenario of LAYOUT_CASES) {
  test(`skill menu layout: ${scenario.name}`, async () => {
    const { timers, layout, steps, applied } = setup(scenario.answers);
    const switching = layout.switchTo(true).then(
      (outcome) => ({ outcome }),
      (error) => ({ error: error instanceof Error ? error.message : String(error) }),
    );
    await timers.advance(5 * PRELAYOUT_LEASE_MS);
    const result = await switching;
    if (scenario.error) {
      assert.deepEqual(result, { error: scenario.error });
      assert.deepEqual(applied, []);
    } else {
      assert.deepEqual(result, { outcome: scenario.outcome });
      assert.deepEqual(applied, [true]);
    }
    if (scenario.steps) assert.deepEqual(steps(), scenario.steps);
    if (scenario.opened === false) {
      assert.equal(steps().filter((s) => s === 'open').length, 0, 'the window was never switched');
      assert.deepEqual(steps().filter((s) => s !== 'confirm'), ['prepare', 'cancel', 'prepare', 'cancel']);
    }
  });
}

test('the switch names its layout generation and trace id, and a snapshot is finished and its lease awaited', async () => {
  const leaseAnswers = [true, true, false];
  const { timers, fake, layout } = setup({
    prepare_windows_pet_skill_menu_layout: false,
    set_pet_skill_menu_open: 7,
    is_pet_snapshot_lease_active: () => leaseAnswers.shift(),
  });
  const switching = layout.switchTo(true);
  await timers.advance(1000);
  assert.equal(await switching, 'applied');
  const open = fake.invokes.find(({ cmd }) => cmd === 'set_pet_skill_menu_open').args;
  assert.equal(open.open, true);
  assert.equal(open.layoutGeneration, 1);
  assert.match(open.traceId, /^[A-Za-z0-9_-]{1,64}$/);
  const finish = fake.invokes.find(({ cmd }) => cmd === 'finish_pet_skill_menu_resize_transition').args;
  assert.deepEqual(finish, { open: true, snapshotGeneration: 7, traceId: open.traceId });
  const leases = fake.invokes.filter(({ cmd }) => cmd === 'is_pet_snapshot_lease_active');
  assert.equal(leases.length, 3);
  assert.deepEqual(leases[0].args, { owner: 'skill-menu', generation: 7 });
  const traces = fake.invokes.filter(({ cmd }) => cmd === 'capture_pet_window_surface_bounds');
  assert.equal(traces.length, 2, 'the surface is captured before and after the switch');
});

test('a newer switch cancels the prelayout of the older one, which stops', async () => {
  const { timers, fake, layout, applied } = setup({
    prepare_windows_pet_skill_menu_layout: ({ open }) => open,
    confirm_windows_pet_skill_menu_layout: false,
  });
  const opening = layout.switchTo(true);
  await timers.advance(3 * FRAME_MS);
  const closing = layout.switchTo(false);
  await timers.advance(PRELAYOUT_LEASE_MS);
  assert.equal(await opening, 'superseded');
  assert.equal(await closing, 'applied');
  const cancels = fake.invokes.filter(({ cmd }) => cmd === 'cancel_windows_pet_skill_menu_layout').map(({ args }) => args.layoutGeneration);
  assert.deepEqual(cancels, [1]);
  const opens = fake.invokes.filter(({ cmd }) => cmd === 'set_pet_skill_menu_open').map(({ args }) => [args.open, args.layoutGeneration]);
  assert.deepEqual(opens, [[false, 2]], 'only the newer switch reached the window');
  assert.deepEqual(applied, [false]);
});

test('a switch waits for a running video hand-over, and a newer one stops the wait', async () => {
  let running = true;
  const idle = deferred();
  const { timers, fake, layout } = setup(
    { prepare_windows_pet_skill_menu_layout: false },
    { handoff: { running: () => running, idle: () => idle.promise } },
  );
  const first = layout.switchTo(true);
  await timers.advance(100);
  assert.equal(fake.invokes.length, 0, 'nothing is asked while the hand-over runs');
  const second = layout.switchTo(false);
  await timers.advance(0);
  assert.equal(await first, 'superseded');
  running = false;
  idle.resolve();
  await timers.advance(0);
  assert.equal(await second, 'applied');
  assert.deepEqual(fake.invokes.filter(({ cmd }) => cmd === 'set_pet_skill_menu_open').map(({ args }) => args.open), [false]);
});

function menuView(layoutAnswers, entries = [{ id: 'wave', label: 'Wave', icon: 'W' }]) {
  const { timers, fake, layout } = setup(layoutAnswers);
  const document = new FakeDocument();
  const chosen = [];
  const logs = [];
  const view = new SkillMenuView({
    document,
    root: document.root,
    layout,
    entries: () => entries,
    heading: () => 'Skills',
    runningSkill: () => null,
    stopLabel: () => 'Stop',
    choose: (id) => chosen.push(id),
    stop: () => {},
    log: (line) => logs.push(line),
  });
  return { timers, fake, view, chosen, logs };
}

test('the menu lists the skills, closes when one is chosen, and hides again when opening fails', async () => {
  const { timers, fake, view, chosen } = menuView({ prepare_windows_pet_skill_menu_layout: false });
  const opening = view.open();
  await timers.advance(100);
  await opening;
  assert.equal(view.element.getAttribute('data-open'), 'true');
  const item = view.element.find((e) => e.getAttribute('data-skill') === 'wave');
  item.dispatch('click');
  await timers.advance(100);
  assert.deepEqual(chosen, ['wave']);
  assert.equal(view.isOpen, false);
  assert.deepEqual(fake.invokes.filter(({ cmd }) => cmd === 'set_pet_skill_menu_open').map(({ args }) => args.open), [true, false]);

  const failing = menuView({ prepare_windows_pet_skill_menu_layout: false, set_pet_skill_menu_open: () => Promise.reject('pet window not found') });
  const failed = failing.view.open();
  await failing.timers.advance(100);
  await failed;
  assert.equal(failing.view.isOpen, false);
  assert.equal(failing.view.element.getAttribute('data-open'), 'false');
  assert.match(failing.logs[0], /^\[pet-window\] skill menu open failed: pet window not found/);
});

test('the menu moves with the keyboard as a desktop menu, and reads each item as its skill', async () => {
  const entries = [
    { id: 'wave', label: 'Wave', icon: '☺' },
    { id: 'magic', label: 'Magic wand', icon: '✦' },
    { id: 'snack', label: 'Snack time', icon: '♥' },
  ];
  const { timers, view, chosen } = menuView({ prepare_windows_pet_skill_menu_layout: false }, entries);
  const document = view.element.ownerDocument;
  const opening = view.open();
  await timers.advance(100);
  await opening;
  const focused = () => document.activeElement.getAttribute('data-skill');
  const press = (key) => {
    let prevented = false;
    view.element.dispatch('keydown', { key, target: document.activeElement, preventDefault: () => (prevented = true) });
    return prevented;
  };
  assert.equal(focused(), 'wave', 'the menu opens on its first item');
  const moves = [
    ['ArrowDown', 'magic'],
    ['ArrowDown', 'snack'],
    ['ArrowDown', 'wave'],
    ['ArrowUp', 'snack'],
    ['Home', 'wave'],
    ['End', 'snack'],
    ['ArrowUp', 'magic'],
  ];
  for (const [key, expected] of moves) {
    assert.equal(press(key), true, key);
    assert.equal(focused(), expected, `after ${key}`);
    // One Tab stop: the focused item.
    const stops = view.element.children.filter((e) => e.getAttribute('tabindex') === '0');
    assert.deepEqual(stops.map((e) => e.getAttribute('data-skill')), [expected]);
  }
  assert.equal(press('a'), false, 'other keys are left alone');
  // The name is the skill: the symbol is hidden from a screen reader, the heading names
  // the menu and is no item.
  const item = view.element.find((e) => e.getAttribute('data-skill') === 'magic');
  assert.equal(item.getAttribute('role'), 'menuitem');
  assert.deepEqual(item.children.filter((e) => e.getAttribute('aria-hidden') !== 'true').map((e) => e.textContent), ['Magic wand']);
  assert.equal(view.element.getAttribute('aria-label'), 'Skills');
  assert.equal(view.element.find((e) => e.getAttribute('class') === 'pet-skill-menu-heading').getAttribute('aria-hidden'), 'true');

  assert.equal(press('Enter'), true);
  await timers.advance(100);
  assert.deepEqual(chosen, ['magic']);
  assert.equal(view.isOpen, false);
});

test('while a skill runs, the keyboard reaches only Stop', async () => {
  const { timers, layout } = setup({ prepare_windows_pet_skill_menu_layout: false });
  const document = new FakeDocument();
  let stopped = 0;
  const view = new SkillMenuView({
    document,
    root: document.root,
    layout,
    entries: () => [{ id: 'wave', label: 'Wave', icon: '☺' }, { id: 'snack', label: 'Snack time', icon: '♥' }],
    heading: () => 'Skills',
    runningSkill: () => 'wave',
    stopLabel: () => 'Stop',
    choose: () => assert.fail('a running skill leaves the others off'),
    stop: () => (stopped += 1),
  });
  const opening = view.open();
  await timers.advance(100);
  await opening;
  const stop = view.element.find((e) => (e.getAttribute('class') ?? '').includes('pet-skill-menu-stop'));
  assert.equal(document.activeElement, stop);
  for (const key of ['ArrowDown', 'ArrowUp', 'Home', 'End']) {
    view.element.dispatch('keydown', { key, preventDefault() {} });
    assert.equal(document.activeElement, stop, key);
  }
  view.element.dispatch('keydown', { key: ' ', preventDefault() {} });
  assert.equal(stopped, 1);
});
