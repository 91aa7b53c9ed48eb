// Puts the skill menu, the running skills and the skill lessons on the pet page: a
// right click on the pet opens the menu, native events end away skills, interrupt a
// watch and announce lessons, and a change of pet ends whatever the old pet did.
import { localeFromSettings } from '../common/locale';
import { lessonSkillNames, skillTitleFromId } from '../common/skillNames';
import { skillTexts, type SkillTexts } from './texts';
import type { Native, Unlisten } from '../common/native';
import type { SettingsFeed, SettingsRecord } from '../common/settings';
import type { PageDocument, PageElement } from '../viewTypes';
import { builder } from '../common/elementBuilder';
import { menuAnchorOnScreen, pageWorkArea, stageBox, type PageWorkArea } from './layout';
import { SkillLessons, type LessonTexts } from './skillLesson';
import { SkillMenuLayout, SkillMenuView, type VideoHandoffGate } from './skillMenu';
import { SkillRunner, skillsFor, type BusyFlag, type SkillDefinition } from './skillRunner';
import { browserTimers, type Timers } from '../common/timers';
import { assetUrl, blobMediaLoader, type MediaLoader } from '../common/localVideo';
import { isRecord } from '../common/records';
import type { HintRegion, PetPresenter } from './petPresenter';
import { OutsidePressWatch } from './outsidePress';
import { errorText } from '../common/errorText';

// Symbols that the common desktop fonts draw, so no menu shows empty boxes.
const SKILL_ICONS: Readonly<Record<string, string>> = { wave: '☺', magic: '★', snack: '♥', watch: '◉', explore: '⚑' };
export const RETURN_PHRASE_MS = 3000;
// The band above the stage in which the window takes clicks besides the stage.
const BUBBLE_BAND = 88;
// What stands between the menu and the stage (the menu's own translateY in styles.css).
const MENU_GAP = 8;

export interface ShownPet {
  // The id the page knows the pet by, and its service id when it has one.
  readonly petId: string;
  readonly serverId: string | null;
  readonly species: string | null;
  readonly name: string | null;
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value : null;
}

export function shownPetOf(settings: SettingsRecord | null): ShownPet | null {
  const petId = settings ? text(settings['activePetId']) : null;
  if (!settings || !petId) return null;
  const pets = Array.isArray(settings['pets']) ? (settings['pets'] as unknown[]) : [];
  const profile = pets.find((pet): pet is Record<string, unknown> => isRecord(pet) && pet['id'] === petId);
  if (!profile) return null;
  return { petId, serverId: text(profile['serverId']), species: text(profile['species']), name: text(profile['name']) };
}

function samePet(pet: ShownPet | null, id: string): boolean {
  return pet !== null && (pet.petId === id || pet.serverId === id);
}

export interface PetSkillsOptions {
  readonly native: Native;
  readonly document: PageDocument;
  readonly root: PageElement;
  // The pet's stage: a right click there opens the menu, skills play on it.
  readonly stage: PageElement;
  readonly settings: SettingsFeed;
  // Where the window takes clicks beyond the pet: the open bubbles are told here.
  readonly hints: Pick<PetPresenter, 'setExtraHintRegions'>;
  readonly timers?: Timers;
  // The pet's daily behaviour pauses while the menu, a skill or a lesson holds it.
  readonly busy?: BusyFlag;
  readonly handoff?: VideoHandoffGate;
  readonly media?: MediaLoader;
  readonly nextFrame?: () => Promise<void>;
  // The menu's switch is in force (the window's composition is checked after it).
  readonly onMenuApplied?: (petId: string | null, open: boolean) => void;
  // Subscribes to single clicks on the pet (after the double-click time, never the end
  // of a drag); without it the stage's own clicks are taken.
  readonly onSingleClick?: (listener: () => void) => () => void;
  // The page's window, which hears when the window loses the focus (the page's own
  // window unless given).
  readonly focusEvents?: { addEventListener(type: 'blur', listener: () => void): void };
  // The top of the screen's work area from the page's top, in the page's pixels, and the
  // page's height (read from the page's own window unless given).
  readonly workArea?: () => PageWorkArea;
}

export interface PetSkills {
  readonly menu: SkillMenuView;
  readonly runner: SkillRunner;
  readonly lessons: SkillLessons;
  shownPet(): ShownPet | null;
  unmount(): void;
}

function animationFrame(timers: Timers): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve());
    else timers.setTimeout(resolve, 16);
  });
}

// Plays a performing skill's clip on the stage, once, or lets the stage's own skill
// animation run for the skill's time.
function performOn(stage: PageElement, document: PageDocument, media: MediaLoader, timers: Timers) {
  return async (skill: SkillDefinition, clip: string | null, stopped: Promise<void>): Promise<void> => {
    let timer: unknown = null;
    const timeUp = new Promise<void>((resolve) => (timer = timers.setTimeout(resolve, skill.durationMs)));
    if (!clip) {
      await Promise.race([timeUp, stopped]);
      timers.clearTimeout(timer);
      return;
    }
    let address: string | null = null;
    let video: PageElement | null = null;
    try {
      address = await media.open(assetUrl(clip));
      const element = builder(document)('video', { class: 'pet-skill-video', autoplay: '', muted: '', playsinline: '', src: address });
      video = element;
      const ended = new Promise<void>((resolve) => {
        element.addEventListener?.('ended', () => resolve());
        element.addEventListener?.('error', () => resolve());
      });
      stage.appendChild(element);
      await Promise.race([ended, timeUp, stopped]);
    } catch (error) {
      console.warn(`[pet] skill clip ${clip} could not play: ${errorText(error)}`);
      await Promise.race([timeUp, stopped]);
    } finally {
      timers.clearTimeout(timer);
      video?.remove?.();
      if (address !== null) media.close(address);
    }
  };
}

// The pet's word when it is back from an away skill, shown for RETURN_PHRASE_MS.
function returnPhrase(document: PageDocument, root: PageElement, timers: Timers, said: () => string) {
  const element = builder(document)('div', { class: 'pet-skill-phrase', 'data-open': 'false' });
  root.appendChild(element);
  let timer: unknown = null;
  const sayBack = () => {
    element.textContent = said();
    element.setAttribute('data-open', 'true');
    if (timer !== null) timers.clearTimeout(timer);
    timer = timers.setTimeout(() => element.setAttribute('data-open', 'false'), RETURN_PHRASE_MS);
  };
  return { element, sayBack };
}

// The menu and the phrase sit just above the stage; the bubbles stand in the band above
// it, where the window can take clicks.
function placeAboveStage(petScale: unknown, aboveStage: readonly PageElement[], inBand: readonly PageElement[]): void {
  const box = stageBox(petScale);
  const style = `left:${box.left}px;width:${box.size}px;top:${box.top}px`;
  for (const element of aboveStage) element.setAttribute('style', style);
  const band = `left:${box.left}px;width:${box.size}px;top:${Math.max(0, box.top - BUBBLE_BAND)}px`;
  for (const element of inBand) element.setAttribute('style', band);
}

// The open menu shows whole where the window's top stands above the work area.
function keepMenuOnScreen(menu: PageElement, petScale: unknown, workArea: () => PageWorkArea): void {
  // Its laid-out height: the box on the screen is smaller while it pops up.
  const height = (menu as Partial<Pick<HTMLElement, 'offsetHeight'>>).offsetHeight;
  if (typeof height !== 'number') return;
  const box = stageBox(petScale);
  const area = workArea();
  const anchor = menuAnchorOnScreen(box.top, height, MENU_GAP, area.top, area.pageHeight);
  if (anchor !== box.top) menu.setAttribute('style', `left:${box.left}px;width:${box.size}px;top:${anchor}px`);
}

// The window takes clicks on the pet and on the open bubbles, and shows them.
function reportBubbleHints(bubbles: readonly PageElement[], hints: PetSkillsOptions['hints']): void {
  const regions: HintRegion[] = [];
  for (const bubble of bubbles) {
    if (bubble.getAttribute('data-open') !== 'true' || typeof bubble.getBoundingClientRect !== 'function') continue;
    const rect = bubble.getBoundingClientRect();
    if (rect.width > 0 && rect.height > 0) regions.push({ x: rect.left, y: rect.top, width: rect.width, height: rect.height });
  }
  void hints.setExtraHintRegions('skills', regions).catch((error: unknown) => {
    console.warn(`[pet-window] bubble hint regions failed: ${errorText(error)}`);
  });
}

// While the menu is open the whole window takes input and the keyboard: a press beside
// the menu, Escape or the window losing the focus closes it, as any menu would.
function closeMenuFromOutside(
  menu: SkillMenuView,
  stage: PageElement,
  outsidePress: OutsidePressWatch,
  document: PageDocument,
  focusEvents: PetSkillsOptions['focusEvents'],
): void {
  const page = document as Partial<Pick<Document, 'addEventListener'>>;
  page.addEventListener?.('pointerdown', (event: Event) => {
    outsidePress.pagePressed();
    const target = event.target as Node | null;
    if (!menu.isOpen || (target && (menu.element.contains?.(target) || stage.contains?.(target)))) return;
    void menu.close();
  });
  page.addEventListener?.('keydown', (event: Event) => {
    if (menu.isOpen && (event as KeyboardEvent).key === 'Escape') void menu.close();
  });
  // The open menu holds the window's focus; a click on another window or a switch to
  // it takes the focus away. (A click on the bare desktop may move no focus: the
  // outside-press watch sees that one.)
  focusEvents?.addEventListener('blur', () => {
    if (menu.isOpen) void menu.close();
  });
}

// The native events the skills follow, each handed its payload; `stop` ends them all,
// also those whose listening only completes after it.
function nativeListeners(native: Native) {
  const unlisteners: Unlisten[] = [];
  let gone = false;
  return {
    listen: (event: string, handler: (payload: unknown) => void) =>
      native
        .listen(event, (e) => handler(e.payload))
        .then((stop) => {
          if (gone) stop();
          else unlisteners.push(stop);
        })
        .catch((error: unknown) => console.error(`[pet] could not listen for ${event}`, error)),
    stop: () => {
      gone = true;
      for (const stop of unlisteners.splice(0)) stop();
    },
  };
}

export async function startPetSkills(options: PetSkillsOptions): Promise<PetSkills> {
  const { native, document, root, stage, settings } = options;
  const timers = options.timers ?? browserTimers;
  const nextFrame = options.nextFrame ?? (() => animationFrame(timers));
  let pet = shownPetOf(settings.current);
  const texts = (): SkillTexts => skillTexts(localeFromSettings(settings.current));
  // The menu's own skills, then the lessons' (a lesson names its skill by its id), and a
  // skill no catalogue names yet by its id written as a title.
  const skillName = (id: string) => {
    const locale = localeFromSettings(settings.current);
    return skillTexts(locale).skills[id] ?? lessonSkillNames(locale)[id] ?? skillTitleFromId(id);
  };
  const known = () => skillsFor(pet?.species);

  const runner = new SkillRunner({
    native,
    timers,
    ...(options.busy ? { busy: options.busy } : {}),
    perform: performOn(stage, document, options.media ?? blobMediaLoader, timers),
    onChange: (skillId) => {
      if (skillId === null) stage.removeAttribute?.('data-skill');
      else stage.setAttribute('data-skill', skillId);
    },
    returned: () => phrase.sayBack(),
  });

  const layout = new SkillMenuLayout({
    native,
    timers,
    nextFrame,
    // The menu's icons are text: two frames and it is on screen.
    imagesPainted: async () => {
      await nextFrame();
      await nextFrame();
    },
    ...(options.handoff ? { handoff: options.handoff } : {}),
    onApplied: (open) => options.onMenuApplied?.(pet?.petId ?? null, open),
  });

  const runSkill = (id: string) => {
    const skill = known().find((s) => s.id === id);
    if (!skill || !pet) return;
    void runner.run(skill, pet.serverId ?? pet.petId).catch((error: unknown) => {
      console.warn(`[pet] skill ${id} failed: ${errorText(error)}`);
    });
  };

  const menu = new SkillMenuView({
    document,
    root,
    layout,
    entries: () => (pet ? known().map((s) => ({ id: s.id, label: skillName(s.id), icon: SKILL_ICONS[s.id] ?? '★' })) : []),
    heading: () => texts().menuHeading,
    runningSkill: () => runner.running(),
    stopLabel: () => texts().stop,
    choose: runSkill,
    stop: () => runner.stop(),
    onOpenChanged: (open) => {
      stage.setAttribute('aria-expanded', String(open));
      // Shown, it has its height; closed, it goes back above the stage for the next time.
      if (open) keepMenuOnScreen(menu.element, settings.current?.['petScale'], options.workArea ?? pageWorkArea);
      else place();
      options.busy?.setBusy('menu', open);
      if (open) outsidePress.start();
      else outsidePress.stop();
      // The window shows the open menu (a desktop without a compositor shows only what
      // the hints name), once it is laid out.
      void nextFrame().then(() => reportHints());
    },
  });
  const outsidePress = new OutsidePressWatch({
    native,
    timers,
    onOutsidePress: () => {
      if (menu.isOpen) void menu.close();
    },
  });

  const lessonTexts = (): LessonTexts => {
    const t = texts();
    return { title: t.lessonTitle, hint: t.lessonHint, learnMore: t.learnMore, close: t.close };
  };
  const lessonHost = {
    native,
    timers,
    document,
    root,
    texts: lessonTexts,
    shownPetId: () => pet?.petId ?? null,
    skillName,
    nextPaint: async () => {
      await nextFrame();
      await nextFrame();
    },
    ...(options.busy ? { busy: options.busy } : {}),
    bubbleChanged: () => void nextFrame().then(() => reportHints()),
  };
  const lessons = new SkillLessons(lessonHost);

  const phrase = returnPhrase(document, root, timers, () => texts().back);
  const place = () => placeAboveStage(settings.current?.['petScale'], [menu.element, phrase.element], [lessons.bubble]);
  place();
  const reportHints = () => reportBubbleHints([lessons.bubble, menu.element], options.hints);

  stage.addEventListener?.('contextmenu', (event: Event) => {
    event.preventDefault?.();
    void menu.toggle();
  });
  // A click on the pet answers a cursor skill, or else opens and closes the menu.
  const singleClick = () => {
    if (!runner.petClicked()) void menu.toggle();
  };
  let stopClicks: () => void = () => {};
  if (options.onSingleClick) stopClicks = options.onSingleClick(singleClick);
  else stage.addEventListener?.('click', singleClick);
  closeMenuFromOutside(menu, stage, outsidePress, document, options.focusEvents ?? (typeof window !== 'undefined' ? window : undefined));

  const listeners = nativeListeners(native);
  const listen = listeners.listen;
  await Promise.all([
    listen('skills://tutorial', (payload) => {
      // The lesson is for the pet by either of its ids.
      const named = (payload as { petId?: unknown } | null)?.petId;
      const forShown = typeof named === 'string' && pet !== null && samePet(pet, named);
      // The lesson takes the pet window: the native side closes the menu for it.
      if (forShown && menu.isOpen) void menu.close();
      void lessons.announced(forShown && pet ? { ...(payload as object), petId: pet.petId } : payload);
    }),
    listen('skills://timed-away-return-due', (payload) => runner.returnDue(payload)),
    listen('ask://presented', (payload) => runner.askPresented(payload)),
  ]);

  // The pet is a control of its own to a screen reader: a button named for the pet, which
  // says whether its menu is open. (Marked as opening a menu, the engine would offer it as
  // a combo box.)
  const nameStage = () => {
    const t = texts();
    stage.setAttribute('role', 'button');
    stage.setAttribute('aria-label', t.petLabel(pet?.name ?? t.somePet));
    if (stage.getAttribute('aria-expanded') === null) stage.setAttribute('aria-expanded', 'false');
  };
  nameStage();

  const unsubscribe = settings.subscribe((next) => {
    place();
    const now = shownPetOf(next);
    const same = now?.petId === pet?.petId && now?.species === pet?.species;
    // A new name of the same pet changes only what the stage is called.
    pet = now;
    nameStage();
    if (same) return;
    // What the previous pet was doing ends with it.
    runner.stop();
    void menu.close();
    void lessons.close();
  });

  return {
    menu,
    runner,
    lessons,
    shownPet: () => pet,
    unmount: () => {
      listeners.stop();
      unsubscribe();
      stopClicks();
      runner.stop();
      outsidePress.stop();
    },
  };
}
