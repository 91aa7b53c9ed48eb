// The main window's skill, adoption, welcome and tutorial screens, drawn from their
// controllers' state after the window's own sections. Like the rest of the window each
// is drawn again whenever what it shows changes, so each control shows what its
// controller holds.
import type { PageLocale } from '../common/locale';
import { skillTitleFromId } from '../common/skillNames';
import type { PageElement } from '../viewTypes';
import type { Adoption, Companion } from './pets/adoption';
import type { AssistantTutorialHook } from './tutorials/assistantTutorialHook';
import type { Onboarding } from './tutorials/onboarding';
import type { ReminderTutorial } from './tutorials/reminderTutorial';
import {
  SKILL_IDS,
  skillVideoOf,
  type ActivePet,
  type Lesson,
  type LessonAnchor,
  type SkillId,
  type SkillScreen,
  type SkillScreens,
} from './tutorials/skills';
import { companionTexts, mainTexts, type CompanionTexts } from './words/texts';
import type { Provider } from './account/sessionOwner';
import { drawCancelSignIn, drawSignInAddress, MAIN_SECTIONS } from './mainSections';
import type { Build } from '../common/elementBuilder';
import type { SectionSpec } from './pageSections';
import { failureWords } from './words/failureWords';
import { playLocalVideo } from '../common/localVideo';
import { errorText } from '../common/errorText';
import { drawReason } from './reasons';
import { closesOnEscape } from '../common/escape';

export interface CompanionModel {
  readonly locale: PageLocale;
  readonly activePet: ActivePet | null;
  readonly signedIn: boolean;
  readonly askAvailable: boolean;
  readonly skills: SkillScreens;
  readonly adoption: Adoption;
  readonly onboarding: Onboarding;
  readonly assistantTutorial: AssistantTutorialHook;
  readonly reminderTutorial: ReminderTutorial;
  // The sign-in the welcome's last page offers; null when there is none to offer
  // (signed in already, or no service in this build).
  readonly welcomeSignIn: WelcomeSignIn | null;
}

export interface WelcomeSignIn {
  readonly providers: readonly { readonly provider: Provider; readonly label: string }[];
  readonly signingIn: boolean;
  // No browser could be opened: the address to open by hand.
  readonly address: string | null;
  readonly copied: boolean | null;
  copy(): void;
  start(provider: Provider): void;
  cancel(): void;
}


// Where the pressed button sits, for the lesson to appear beside it.
export function anchorOf(event: { target?: unknown; clientX?: number; clientY?: number }): LessonAnchor {
  const scope = globalThis as { innerWidth?: number; innerHeight?: number };
  const target = event.target as { getBoundingClientRect?: () => DOMRect } | undefined;
  const rect = target?.getBoundingClientRect?.();
  return {
    clientX: rect ? rect.left + rect.width / 2 : (event.clientX ?? 0),
    clientY: rect ? rect.top + rect.height / 2 : (event.clientY ?? 0),
    viewportWidth: scope.innerWidth ?? 0,
    viewportHeight: scope.innerHeight ?? 0,
  };
}

// `name` is the control's name for a screen reader where the label alone does not say
// whose it is (one of several alike); it begins with what the label shows.
function button(el: Build, action: string, label: string, onClick: (event: MouseEvent) => void, disabled = false, name?: string) {
  const control = el('button', { type: 'button', 'data-action': action, ...(name !== undefined ? { 'aria-label': name } : {}) }, label);
  if (disabled) control.setAttribute('disabled', '');
  control.addEventListener('click', (event) => onClick(event as MouseEvent));
  return control;
}

// A cached clip, played over and over for as long as it is on the page.
function clip(el: Build, className: string, path: string): PageElement {
  const video = el('video', { class: className });
  playLocalVideo(video, path, { repeat: true }).ready.catch((error: unknown) => console.warn(`[companion] ${errorText(error)}`));
  return video;
}

interface SkillsView {
  readonly locale: PageLocale;
  readonly activePet: ActivePet | null;
  readonly screen: {
    readonly kind: SkillScreen['kind'];
    readonly skillId: SkillId;
    readonly video: string | null;
    readonly mediaLoaded: boolean;
    readonly lesson: { readonly status: Lesson['status']; readonly error: string | null } | null;
  } | null;
}

function skillsView(model: CompanionModel): SkillsView {
  const { skills } = model;
  const screen = skills.screen;
  return {
    locale: model.locale,
    activePet: model.activePet,
    screen: screen
      ? {
          kind: screen.kind,
          skillId: screen.skillId,
          video: skillVideoOf(skills.media, screen.skillId),
          mediaLoaded: skills.media !== null,
          lesson: skills.lesson ? { status: skills.lesson.status, error: skills.lesson.error } : null,
        }
      : null,
  };
}

function drawSkills(el: Build, box: PageElement, view: SkillsView, skills: SkillScreens): void {
  const t = companionTexts(view.locale);
  box.appendChild(el('h2', {}, t.skillsHeading));
  const { screen, activePet } = view;
  if (screen) {
    const name = t.skillNames[screen.skillId] ?? skillTitleFromId(screen.skillId);
    const panel = el('div', { class: 'skill-screen', 'data-skill-screen': screen.kind, 'data-skill': screen.skillId });
    panel.appendChild(el('h3', {}, name));
    panel.appendChild(el('p', {}, t.skillAbout[screen.skillId] ?? ''));
    if (screen.kind === 'learning') panel.appendChild(el('p', { class: 'hint' }, t.lessonReady));
    if (screen.video) {
      panel.appendChild(clip(el, 'skill-video', screen.video));
    } else if (screen.mediaLoaded) {
      panel.appendChild(el('p', { class: 'hint' }, t.noSkillVideo));
    }
    const lesson = screen.lesson;
    const petName = activePet?.name ?? '';
    const busy = lesson?.status === 'presenting';
    panel.appendChild(button(el, 'start-lesson', t.startLesson, (event) => void skills.startLesson(anchorOf(event)), busy));
    if (lesson) {
      const status =
        lesson.status === 'presenting'
          ? t.lessonPresenting
          : lesson.status === 'presented'
            ? t.lessonPresented(petName)
            : lesson.status === 'handed-off'
              ? t.lessonHandedOff(petName)
              : t.lessonFailed(failureWords(lesson.error ?? '', view.locale));
      const role = lesson.status === 'failed' ? 'alert' : 'status';
      panel.appendChild(el('p', { role, 'data-state': 'lesson', 'data-lesson': lesson.status }, status));
    }
    panel.appendChild(button(el, 'close-skill', t.back, () => skills.close(), false, t.backToSkills));
    closesOnEscape(panel, () => skills.close());
    box.appendChild(panel);
    return;
  }
  if (!activePet) {
    box.appendChild(el('p', { class: 'hint' }, t.skillsNeedPet));
    return;
  }
  const list = el('ul', { class: 'skill-list' });
  for (const skillId of SKILL_IDS) {
    const item = el('li', { 'data-skill': skillId });
    const name = t.skillNames[skillId] ?? skillTitleFromId(skillId);
    item.appendChild(el('span', {}, name));
    const open = () => skills.open({ kind: 'detail', petId: activePet.petId, skillId, startOperationId: null });
    item.appendChild(button(el, 'skill-details', t.skillDetails, open, false, t.skillDetailsOf(name)));
    list.appendChild(item);
  }
  box.appendChild(list);
}

interface CompanionCard {
  readonly companion: Companion;
  readonly previews: readonly (string | null)[];
}

type AdoptionView = { readonly locale: PageLocale } & (
  | { readonly list: 'offline' }
  | { readonly list: 'loading' }
  | { readonly list: 'failed'; readonly error: string; readonly retrying: boolean }
  | {
      readonly list: 'ready';
      readonly chosen: { readonly companion: Companion; readonly adopting: boolean; readonly signedIn: boolean; readonly problem: string | null } | null;
      readonly cards: readonly CompanionCard[];
    }
);

function adoptionView(model: CompanionModel): AdoptionView {
  const { adoption, locale } = model;
  const list = adoption.list;
  if (list.kind === 'offline') return { locale, list: 'offline' };
  if (list.kind === 'loading') return { locale, list: 'loading' };
  if (list.kind === 'failed') return { locale, list: 'failed', error: list.error, retrying: list.retrying === true };
  const chosen = adoption.chosen;
  return {
    locale,
    list: 'ready',
    chosen: chosen ? { companion: chosen, adopting: adoption.adopting, signedIn: model.signedIn, problem: adoption.problem } : null,
    // The cards are drawn only while no certificate is open.
    cards: chosen ? [] : list.companions.map((companion) => ({ companion, previews: [...(adoption.previews.get(companion.id) ?? [])] })),
  };
}

function drawCompanionCard(el: Build, t: CompanionTexts, adoption: Adoption, card: CompanionCard): PageElement {
  const { companion, previews } = card;
  const item = el('li', { class: 'companion', 'data-companion': companion.id });
  item.appendChild(el('h3', {}, companion.name));
  if (companion.species) item.appendChild(el('p', { class: 'hint' }, companion.species));
  if (companion.description) item.appendChild(el('p', {}, companion.description));
  for (const file of previews) {
    if (file) item.appendChild(clip(el, 'companion-preview', file));
  }
  if (companion.previewUrls.length > 0 && previews.every((file) => !file)) {
    item.appendChild(button(el, 'preview-companion', t.preview, () => void adoption.showPreviews(companion), false, t.previewOf(companion.name)));
  }
  item.appendChild(button(el, 'meet-companion', t.meet, () => void adoption.choose(companion), false, t.meetOf(companion.name)));
  return item;
}

function drawAdoption(el: Build, box: PageElement, view: AdoptionView, adoption: Adoption): void {
  const t = companionTexts(view.locale);
  box.appendChild(el('h2', {}, t.adoptHeading));
  if (view.list === 'offline') {
    box.appendChild(el('p', { class: 'notice', role: 'status', 'data-notice': 'adoption-offline' }, t.adoptOffline));
    return;
  }
  if (view.list === 'loading') {
    box.appendChild(el('p', { role: 'status' }, t.adoptLoading));
    return;
  }
  if (view.list === 'failed') {
    box.appendChild(el('p', { class: 'problem', role: 'alert', 'data-problem': 'adoption' }, t.adoptFailed(failureWords(view.error, view.locale))));
    box.appendChild(button(el, 'reload-companions', view.retrying ? t.tryingAgain : t.tryAgain, () => void adoption.load(), view.retrying));
    return;
  }
  const chosen = view.chosen;
  if (chosen) {
    const { companion } = chosen;
    const certificate = el('div', { class: 'certificate', role: 'dialog', 'data-certificate': companion.id });
    certificate.appendChild(el('h3', {}, t.certificateHeading(companion.name)));
    certificate.appendChild(el('p', {}, t.certificateBody(companion.name)));
    const adopt = button(el, 'adopt-companion', chosen.adopting ? t.adopting : t.adopt, () => void adoption.adopt(), chosen.adopting || !chosen.signedIn);
    certificate.appendChild(adopt);
    if (!chosen.signedIn) drawReason(el, certificate, adopt, 'adopt-companion', t.adoptNeedsAccount);
    certificate.appendChild(button(el, 'close-certificate', t.close, () => adoption.closeCertificate(), false, t.closeCertificate));
    if (chosen.problem) {
      certificate.appendChild(el('p', { class: 'problem', role: 'alert', 'data-problem': 'adoption' }, t.adoptProblem(failureWords(chosen.problem, view.locale))));
    }
    closesOnEscape(certificate, () => adoption.closeCertificate());
    box.appendChild(certificate);
    return;
  }
  if (view.cards.length === 0) box.appendChild(el('p', {}, t.noCompanions));
  const cards = el('ul', { class: 'companion-list' });
  for (const card of view.cards) cards.appendChild(drawCompanionCard(el, t, adoption, card));
  box.appendChild(cards);
}

interface WelcomeView {
  readonly locale: PageLocale;
  readonly current: Onboarding['current'];
  readonly first: boolean;
  readonly finishing: boolean;
  readonly problem: string | null;
  readonly signIn: {
    readonly providers: WelcomeSignIn['providers'];
    readonly signingIn: boolean;
    readonly address: string | null;
    readonly copied: boolean | null;
  } | null;
}

function drawWelcome(el: Build, box: PageElement, view: WelcomeView, model: CompanionModel): void {
  const { onboarding } = model;
  const t = companionTexts(view.locale);
  box.appendChild(el('h2', {}, t.welcomeHeading));
  box.appendChild(el('p', {}, t.welcomeSteps[view.current]));
  const last = view.current === 'account';
  const signIn = model.welcomeSignIn;
  if (last && view.signIn && signIn) {
    for (const { provider, label } of view.signIn.providers) {
      box.appendChild(button(el, `welcome-sign-in-${provider}`, mainTexts(view.locale).signInWith(label), () => signIn.start(provider), view.signIn.signingIn));
    }
    if (view.signIn.signingIn) {
      if (view.signIn.address !== null && model.welcomeSignIn) {
        const target = { address: view.signIn.address, copied: view.signIn.copied, copy: model.welcomeSignIn.copy };
        drawSignInAddress(el, box, view.locale, target, { 'data-state': 'welcome-sign-in' }, 'welcome-copy-sign-in-address');
      }
      else box.appendChild(el('p', { 'data-state': 'welcome-sign-in' }, mainTexts(view.locale).signingIn));
      drawCancelSignIn(el, box, view.locale, 'welcome-cancel-sign-in', () => signIn.cancel());
    }
  }
  if (!view.first) box.appendChild(button(el, 'welcome-back', t.back, () => onboarding.back()));
  if (last) {
    box.appendChild(button(el, 'welcome-done', t.done, () => void onboarding.finish(), view.finishing));
  } else {
    box.appendChild(button(el, 'welcome-next', t.next, () => onboarding.next()));
    box.appendChild(button(el, 'welcome-skip', t.skip, () => void onboarding.finish(), view.finishing));
  }
  if (view.problem) {
    box.appendChild(el('p', { class: 'problem', role: 'alert', 'data-problem': 'welcome' }, failureWords(view.problem, view.locale)));
  }
}

interface TutorialsView {
  readonly locale: PageLocale;
  readonly activePet: ActivePet | null;
  readonly canTour: boolean;
  readonly running: boolean;
  readonly offered: boolean;
  readonly problem: string | null;
  // The shortcut's line, while signed in.
  readonly shortcut: { readonly promptOpen: boolean; readonly permitted: boolean | null } | null;
  readonly reminder: {
    readonly phase: ReminderTutorial['phase'];
    readonly lastError: string | null;
    readonly signedIn: boolean;
    readonly accountActive: boolean;
  };
}

function tutorialsView(model: CompanionModel): TutorialsView {
  const hook = model.assistantTutorial;
  const canTour = model.signedIn && model.askAvailable && model.activePet !== null;
  return {
    locale: model.locale,
    activePet: model.activePet,
    canTour,
    running: hook.running,
    offered: canTour && hook.shown === false,
    problem: hook.problem,
    shortcut: model.signedIn ? { promptOpen: hook.permissionPromptOpen, permitted: hook.shortcutPermitted } : null,
    reminder: {
      phase: model.reminderTutorial.phase,
      lastError: model.reminderTutorial.lastError,
      signedIn: model.signedIn,
      accountActive: model.reminderTutorial.accountActive,
    },
  };
}

function drawTutorials(el: Build, box: PageElement, view: TutorialsView, model: CompanionModel): void {
  const t = companionTexts(view.locale);
  box.appendChild(el('h2', {}, t.tutorialsHeading));
  const hook = model.assistantTutorial;
  const pet = view.activePet;
  if (view.running) {
    box.appendChild(el('p', { role: 'status', 'data-state': 'tour' }, t.tourRunning));
  } else if (view.offered && pet) {
    box.appendChild(el('p', { 'data-state': 'tour-offer' }, t.tourOffer(pet.name)));
    box.appendChild(button(el, 'take-tour', t.takeTour, () => void hook.begin(pet)));
    box.appendChild(button(el, 'tour-not-now', t.notNow, () => void hook.markShown()));
  } else {
    const replay = button(el, 'replay-tour', t.replayTour, () => void hook.begin(pet), !view.canTour);
    box.appendChild(replay);
    if (!view.canTour) drawReason(el, box, replay, 'replay-tour', t.tourNeedsAsk);
  }
  if (view.problem) box.appendChild(el('p', { class: 'problem', role: 'alert', 'data-problem': 'tour' }, t.tourProblem(failureWords(view.problem, view.locale))));

  if (view.shortcut) {
    const shortcut = el('div', { class: 'field', 'data-state': 'shortcut' });
    shortcut.appendChild(el('span', {}, t.shortcut));
    if (view.shortcut.promptOpen) {
      shortcut.appendChild(el('p', { role: 'status' }, view.shortcut.permitted ? t.shortcutAllowed : t.shortcutNotAllowed));
      if (!view.shortcut.permitted) shortcut.appendChild(button(el, 'enable-shortcut', t.enableShortcut, () => void hook.enableShortcut()));
      shortcut.appendChild(button(el, 'close-shortcut', t.close, () => hook.closePermissionPrompt(), false, t.closeShortcut));
      closesOnEscape(shortcut, () => hook.closePermissionPrompt());
    } else {
      shortcut.appendChild(button(el, 'open-shortcut', t.enableShortcut, () => hook.openPermissionPrompt()));
    }
    box.appendChild(shortcut);
  }

  const reminder = model.reminderTutorial;
  const { phase, lastError, signedIn, accountActive } = view.reminder;
  const practice = el('div', { class: 'field', 'data-state': 'reminder-tutorial', 'data-phase': phase });
  if (phase === 'starting') {
    practice.appendChild(el('p', { role: 'status' }, lastError ? t.reminderRetrying : t.reminderStarting));
    practice.appendChild(button(el, 'stop-reminder-practice', t.stop, () => reminder.cancel()));
  } else if (phase === 'practising') {
    practice.appendChild(el('p', { role: 'status' }, t.reminderPractising));
  } else {
    if (phase === 'done') practice.appendChild(el('p', { role: 'status' }, t.reminderDone));
    // Signing in alone does not make the practice possible: it needs a reminder account.
    const why = !accountActive ? t.practiseNeedsReminderAccount : !signedIn ? t.practiseNeedsAccount : null;
    const practise = button(el, 'practise-reminder', t.practiseReminder, () => reminder.begin(), why !== null);
    practice.appendChild(practise);
    if (why) drawReason(el, practice, practise, 'practise-reminder', why);
  }
  box.appendChild(practice);
}

// The order of these sections on the page, after the window's own.
export const COMPANION_SECTIONS = ['welcome', 'skills', 'tutorials', 'adoption'] as const;

// The order of every section on the page. The welcome leads the window while it is open,
// right under the title: the document puts it there, so Tab and a screen reader meet it
// where the eye does (the page's style moves nothing).
export const PAGE_ORDER: readonly string[] = [
  MAIN_SECTIONS[0],
  'welcome',
  ...MAIN_SECTIONS.slice(1),
  ...COMPANION_SECTIONS.filter((name) => name !== 'welcome'),
];

function card(name: string, view: unknown, draw: (el: Build, box: PageElement) => void): SectionSpec {
  return { tag: 'section', attributes: { class: 'card', 'data-section': name }, view, draw };
}

export function companionSections(model: CompanionModel): Record<(typeof COMPANION_SECTIONS)[number], SectionSpec | null> {
  const { onboarding } = model;
  const skills = skillsView(model);
  const tutorials = tutorialsView(model);
  const adoption = adoptionView(model);
  let welcome: SectionSpec | null = null;
  if (onboarding.open) {
    const view: WelcomeView = {
      locale: model.locale,
      current: onboarding.current,
      first: onboarding.step <= 0,
      finishing: onboarding.finishing,
      problem: onboarding.problem,
      signIn: model.welcomeSignIn
        ? {
            providers: model.welcomeSignIn.providers,
            signingIn: model.welcomeSignIn.signingIn,
            address: model.welcomeSignIn.address,
            copied: model.welcomeSignIn.copied,
          }
        : null,
    };
    welcome = {
      tag: 'section',
      attributes: { class: 'card welcome', role: 'dialog', 'data-section': 'welcome', 'data-step': view.current },
      view,
      draw: (el, box) => drawWelcome(el, box, view, model),
    };
  }
  return {
    welcome,
    skills: card('skills', skills, (el, box) => drawSkills(el, box, skills, model.skills)),
    tutorials: card('tutorials', tutorials, (el, box) => drawTutorials(el, box, tutorials, model)),
    adoption: card('adoption', adoption, (el, box) => drawAdoption(el, box, adoption, model.adoption)),
  };
}
