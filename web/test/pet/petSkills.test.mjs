import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { startPetSkills } from '../../.test-build/pet/petSkills.mjs';
import { PetPresenter } from '../../.test-build/pet/petPresenter.mjs';
import { SettingsFeed } from '../../.test-build/common/settings.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

const DOG = { id: 'local-dog', serverId: 'srv-dog', species: 'dog', name: 'Rex' };
const CAT = { id: 'local-cat', species: 'cat', name: 'Mia' };

async function mount(settingsRecord = { activePetId: DOG.id, pets: [DOG, CAT], locale: 'en' }, workArea = undefined) {
  const timers = manualTimers();
  const blurListeners = [];
  const blur = () => blurListeners.forEach((listener) => listener());
  const fake = fakeNative({
    answers: {
      prepare_windows_pet_skill_menu_layout: false,
      acknowledge_pet_skill_tutorial_presentation: true,
      set_pet_skill_tutorial_open: true,
      set_pet_skill_cursor: true,
    },
  });
  const document = new FakeDocument();
  const stage = document.root.appendChild(document.createElement('div'));
  const settings = new SettingsFeed();
  settings.fromQueryAnswer(settingsRecord);
  const busy = [];
  const clickListeners = new Set();
  const click = () => clickListeners.forEach((listener) => listener());
  const presenter = new PetPresenter(nativeFrom(fake.host), (draw) => draw(), () => {});
  await presenter.settingsChanged(settings.current);
  const skills = await startPetSkills({
    native: nativeFrom(fake.host),
    hints: presenter,
    document,
    root: document.root,
    stage,
    settings,
    timers,
    busy: { setBusy: (reason, on) => busy.push(`${reason}:${on}`) },
    nextFrame: () => Promise.resolve(),
    onSingleClick: (listener) => {
      clickListeners.add(listener);
      return () => clickListeners.delete(listener);
    },
    focusEvents: { addEventListener: (type, listener) => type === 'blur' && blurListeners.push(listener) },
    ...(workArea ? { workArea } : {}),
  });
  const calls = (cmd) => fake.invokes.filter((call) => call.cmd === cmd).map(({ args }) => args);
  return { timers, fake, document, stage, settings, skills, busy, calls, click, blur };
}

test('a right click on the pet opens its skill menu, and a chosen away skill ends with the pet back', async () => {
  const { timers, fake, stage, skills, busy, calls, document } = await mount();
  stage.dispatch('contextmenu', { preventDefault() {} });
  await timers.advance(50);
  assert.deepEqual(calls('set_pet_skill_menu_open').map((a) => a.open), [true]);
  const offered = [...skills.menu.element.walk()].map((e) => e.getAttribute('data-skill')).filter(Boolean);
  assert.deepEqual(offered, ['wave', 'magic', 'snack', 'watch', 'explore'], 'a dog also knows the snack');

  skills.menu.element.find((e) => e.getAttribute('data-skill') === 'explore').dispatch('click');
  await timers.advance(50);
  assert.deepEqual(calls('set_pet_skill_menu_open').map((a) => a.open), [true, false]);
  const [away] = calls('begin_pet_skill_away');
  assert.match(away.requestId, /^[0-9a-f-]{36}$/);
  assert.equal(stage.getAttribute('data-skill'), 'explore');

  fake.fire('skills://timed-away-return-due', { requestId: away.requestId, restored: true });
  await timers.advance(0);
  assert.equal(skills.runner.running(), null);
  assert.equal(stage.getAttribute('data-skill'), null);
  const phrase = document.root.find((e) => e.className === 'pet-skill-phrase');
  assert.equal(phrase.getAttribute('data-open'), 'true');
  assert.equal(phrase.textContent, "I'm back!");
  assert.deepEqual(busy, ['menu:true', 'menu:false', 'away:true', 'away:false']);
});

test('a lesson writes its skill by name, as the main window does, in the user language', async () => {
  const cases = [
    ['en', 'sit', "Let's learn: Sit"],
    ['en', 'high-five', "Let's learn: High five"],
    ['ja', 'sit', 'スキルを覚えましょう: おすわり'],
    ['ko', 'walk-off-screen', '스킬 배우기: 산책 다녀오기'],
    ['en', 'wave', "Let's learn: Wave"],
    // A skill no catalogue names yet: its id as a title, never the bare id.
    ['en', 'roll-over', "Let's learn: Roll over"],
  ];
  for (const [locale, skillId, title] of cases) {
    const { timers, fake, skills } = await mount({ activePetId: DOG.id, pets: [DOG, CAT], locale });
    fake.fire('skills://tutorial', { correlationId: `lesson-${skillId}`, petId: DOG.id, skillId, showHint: true });
    await timers.advance(0);
    const shown = skills.lessons.bubble.find((e) => e.className === 'pet-skill-bubble-title');
    assert.equal(shown?.textContent, title, `${locale} ${skillId}`);
  }
});

test('a lesson may name the pet by its service id; a change of pet ends its lesson and skill', async () => {
  const { timers, fake, settings, skills, calls } = await mount();
  skills.lessons.bubble.getBoundingClientRect = () => ({ left: 116, top: 252, width: 292, height: 120 });
  fake.fire('skills://tutorial', { correlationId: 'lesson-1', petId: 'srv-dog', skillId: 'wave', showHint: true });
  await timers.advance(0);
  assert.equal(skills.lessons.current(), 'lesson-1');
  assert.match(skills.lessons.bubble.textContent, /Let's learn: Wave/);
  const stageHint = { x: 116, y: 340, width: 292, height: 292 };
  assert.deepEqual(calls('set_pet_hint_input_regions').at(-1), {
    regions: [stageHint, { x: 116, y: 252, width: 292, height: 120 }],
  }, 'the window takes clicks on the lesson bubble');
  fake.fire('skills://tutorial', { correlationId: 'lesson-2', petId: 'local-cat', skillId: 'wave', showHint: true });
  await timers.advance(0);
  assert.equal(skills.lessons.current(), 'lesson-1', 'a lesson for a pet not shown is ignored');

  void skills.runner.run({ id: 'watch', kind: 'watch', durationMs: 30_000 }, 'srv-dog').catch(() => {});
  await timers.advance(0);
  settings.fromChangeEvent({ settings: { activePetId: CAT.id, pets: [DOG, CAT] } });
  await timers.advance(0);
  assert.equal(skills.runner.running(), null);
  assert.equal(skills.lessons.current(), null);
  assert.deepEqual(calls('set_pet_skill_tutorial_open'), [{ correlationId: 'lesson-1', open: false }]);
  assert.equal(skills.shownPet().petId, CAT.id);
  assert.deepEqual(calls('set_pet_hint_input_regions').at(-1), { regions: [stageHint] }, 'and no longer once it closed');

  skills.unmount();
  assert.deepEqual(fake.listenedEvents(), [
    'ask://presented',
    'skills://timed-away-return-due',
    'skills://tutorial',
  ]);
});

test('the open menu closes on a press beside it or on Escape, not on a press inside it', async () => {
  const { timers, document, stage, skills, calls } = await mount();
  const press = (type, event) => {
    for (const listener of document.listeners.get(type) ?? []) listener(event);
  };
  const menuItem = () => skills.menu.element.find((e) => e.getAttribute('data-skill') === 'wave');
  // The stand-in elements know nothing of containment: give the menu's subtree its own.
  skills.menu.element.contains = (node) => [...skills.menu.element.walk()].includes(node);
  stage.contains = (node) => node === stage;

  stage.dispatch('contextmenu', { preventDefault() {} });
  await timers.advance(50);
  press('pointerdown', { target: menuItem() });
  press('pointerdown', { target: stage });
  press('keydown', { key: 'a' });
  assert.equal(skills.menu.isOpen, true);
  press('pointerdown', { target: document.body });
  await timers.advance(50);
  assert.equal(skills.menu.isOpen, false);

  stage.dispatch('contextmenu', { preventDefault() {} });
  await timers.advance(50);
  press('keydown', { key: 'Escape' });
  await timers.advance(50);
  assert.equal(skills.menu.isOpen, false);
  assert.deepEqual(calls('set_pet_skill_menu_open').map((a) => a.open), [true, false, true, false]);
});

test('the open menu is among the regions the window takes and shows, until it closes', async () => {
  const { timers, stage, skills, calls } = await mount();
  const menuBox = { left: 116, top: 200, width: 160, height: 130 };
  skills.menu.element.getBoundingClientRect = () => menuBox;
  const lastRegions = () => calls('set_pet_hint_input_regions').at(-1)?.regions ?? [];
  const hasMenu = () => lastRegions().some((r) => r.x === 116 && r.y === 200 && r.width === 160 && r.height === 130);

  stage.dispatch('contextmenu', { preventDefault() {} });
  await timers.advance(50);
  assert.equal(hasMenu(), true, JSON.stringify(lastRegions()));
  stage.dispatch('contextmenu', { preventDefault() {} });
  await timers.advance(50);
  assert.equal(skills.menu.isOpen, false);
  assert.equal(hasMenu(), false, JSON.stringify(lastRegions()));
});

test('the open menu comes down over the pet as far as the work area begins below the window top, and goes back closed', async () => {
  // The stage stands at 340; the menu, 200 high, would reach up to 132 above it.
  const cases = [
    { what: 'the whole menu on the work area', top: -500, style: 'top:340px' },
    { what: 'the work area begins 150 below the window top', top: 150, style: 'top:358px' },
    { what: 'never past the page bottom', top: 600, style: 'top:632px' },
    { what: 'nothing known of the screen', top: Number.NaN, style: 'top:340px' },
  ];
  for (const c of cases) {
    const { timers, stage, skills } = await mount(undefined, () => ({ top: c.top, pageHeight: 632 }));
    skills.menu.element.offsetHeight = 200;
    stage.dispatch('contextmenu', { preventDefault() {} });
    await timers.advance(50);
    assert.match(skills.menu.element.getAttribute('style'), new RegExp(`${c.style}$`), c.what);
    await skills.menu.close();
    assert.match(skills.menu.element.getAttribute('style'), /top:340px$/, `${c.what}: closed`);
  }
});

test('the open menu closes when the pet window loses the focus, through the usual close', async () => {
  const { timers, skills, calls, blur, busy } = await mount();
  blur();
  await timers.advance(50);
  assert.deepEqual(calls('set_pet_skill_menu_open'), [], 'a closed menu ignores it');
  await skills.menu.open();
  blur();
  await timers.advance(50);
  assert.equal(skills.menu.isOpen, false);
  assert.equal(skills.menu.element.getAttribute('data-open'), 'false');
  assert.deepEqual(calls('set_pet_skill_menu_open').map((a) => a.open), [true, false]);
  assert.deepEqual(busy, ['menu:true', 'menu:false']);
});

test('a click on the pet answers a cursor skill, and otherwise opens and closes the menu', async () => {
  const { timers, skills, calls, click } = await mount();
  click();
  await timers.advance(50);
  assert.equal(skills.menu.isOpen, true);
  click();
  await timers.advance(50);
  assert.equal(skills.menu.isOpen, false);

  const running = skills.runner.run({ id: 'magic', kind: 'cursor', cursor: 'wand', durationMs: 20_000 }, 'srv-dog');
  await timers.advance(0);
  click();
  await running;
  assert.equal(skills.menu.isOpen, false, 'the click went to the skill');
  assert.deepEqual(calls('set_pet_skill_cursor').map((c) => c.kind), ['wand', null]);
  skills.unmount();
  click();
  await timers.advance(50);
  assert.equal(skills.menu.isOpen, false, 'no clicks are taken after unmounting');
});

test('the pet is a named control to a screen reader: its name, what a click does, whether its menu is open', async () => {
  const { timers, stage, settings } = await mount();
  assert.equal(stage.getAttribute('role'), 'button');
  assert.equal(stage.getAttribute('aria-label'), 'Rex, your pet. Click for its skills; double-click to open Ask.');
  assert.equal(stage.getAttribute('aria-expanded'), 'false');
  stage.dispatch('contextmenu', { preventDefault() {} });
  await timers.advance(50);
  assert.equal(stage.getAttribute('aria-expanded'), 'true');
  // Another pet, another language: the name follows.
  settings.fromQueryAnswer({ activePetId: CAT.id, pets: [DOG, CAT], locale: 'ja' });
  await timers.advance(50);
  assert.match(stage.getAttribute('aria-label'), /^あなたのペット、Mia。/);
  assert.equal(stage.getAttribute('aria-expanded'), 'false');
});
