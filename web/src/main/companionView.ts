// The main window's skill, adoption, welcome and tutorial screens, drawn from their
// controllers' state after the window's own sections. Like the rest of the window it is
// drawn anew on every change, so each control shows what its controller holds.
import type { PageLocale } from '../locale';
import type { PageDocument, PageElement } from '../viewTypes';
import type { Adoption, Companion } from './adoption';
import type { AssistantTutorialHook } from './assistantTutorialHook';
import type { Onboarding } from './onboarding';
import type { ReminderTutorial } from './reminderTutorial';
import { SKILL_IDS, assetUrl, skillVideoOf, type ActivePet, type LessonAnchor, type SkillScreens } from './skills';
import { companionTexts, type CompanionTexts } from './texts';
import { builder, type Build } from './elementBuilder';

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

function button(el: Build, action: string, label: string, onClick: (event: MouseEvent) => void, disabled = false) {
  const control = el('button', { type: 'button', 'data-action': action }, label);
  if (disabled) control.setAttribute('disabled', '');
  control.addEventListener('click', (event) => onClick(event as MouseEvent));
  return control;
}

function card(el: Build, name: string, heading: string): PageElement {
  const box = el('section', { class: 'card', 'data-section': name });
  box.appendChild(el('h2', {}, heading));
  return box;
}

function drawSkills(el: Build, t: CompanionTexts, model: CompanionModel): PageElement {
  const box = card(el, 'skills', t.skillsHeading);
  const { skills, activePet } = model;
  const screen = skills.screen;
  if (screen) {
    const name = t.skillNames[screen.skillId] ?? screen.skillId;
    const panel = el('div', { class: 'skill-screen', 'data-skill-screen': screen.kind, 'data-skill': screen.skillId });
    panel.appendChild(el('h3', {}, name));
    panel.appendChild(el('p', {}, t.skillAbout[screen.skillId] ?? ''));
    if (screen.kind === 'learning') panel.appendChild(el('p', { class: 'hint' }, t.lessonReady));
    const video = skillVideoOf(skills.media, screen.skillId);
    if (video) {
      panel.appendChild(el('video', { class: 'skill-video', src: assetUrl(video), autoplay: '', loop: '', muted: '', playsinline: '' }));
    } else if (skills.media) {
      panel.appendChild(el('p', { class: 'hint' }, t.noSkillVideo));
    }
    const lesson = skills.lesson;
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
              : t.lessonFailed(lesson.error ?? '');
      const role = lesson.status === 'failed' ? 'alert' : 'status';
      panel.appendChild(el('p', { role, 'data-state': 'lesson', 'data-lesson': lesson.status }, status));
    }
    panel.appendChild(button(el, 'close-skill', t.back, () => skills.close()));
    box.appendChild(panel);
    return box;
  }
  if (!activePet) {
    box.appendChild(el('p', { class: 'hint' }, t.skillsNeedPet));
    return box;
  }
  const list = el('ul', { class: 'skill-list' });
  for (const skillId of SKILL_IDS) {
    const item = el('li', { 'data-skill': skillId });
    item.appendChild(el('span', {}, t.skillNames[skillId] ?? skillId));
    item.appendChild(
      button(el, 'skill-details', t.skillDetails, () =>
        skills.open({ kind: 'detail', petId: activePet.petId, skillId, startOperationId: null }),
      ),
    );
    list.appendChild(item);
  }
  box.appendChild(list);
  return box;
}

function drawCompanionCard(el: Build, t: CompanionTexts, adoption: Adoption, companion: Companion): PageElement {
  const item = el('li', { class: 'companion', 'data-companion': companion.id });
  item.appendChild(el('h3', {}, companion.name));
  if (companion.species) item.appendChild(el('p', { class: 'hint' }, companion.species));
  if (companion.description) item.appendChild(el('p', {}, companion.description));
  const files = adoption.previews.get(companion.id) ?? [];
  for (const file of files) {
    if (file) item.appendChild(el('video', { class: 'companion-preview', src: assetUrl(file), autoplay: '', loop: '', muted: '', playsinline: '' }));
  }
  if (companion.previewUrls.length > 0 && files.every((file) => !file)) {
    item.appendChild(button(el, 'preview-companion', t.preview, () => void adoption.showPreviews(companion)));
  }
  item.appendChild(button(el, 'meet-companion', t.meet, () => void adoption.choose(companion)));
  return item;
}

function drawAdoption(el: Build, t: CompanionTexts, model: CompanionModel): PageElement {
  const { adoption } = model;
  const box = card(el, 'adoption', t.adoptHeading);
  const list = adoption.list;
  if (list.kind === 'offline') {
    box.appendChild(el('p', { class: 'notice', role: 'status', 'data-notice': 'adoption-offline' }, t.adoptOffline));
    return box;
  }
  if (list.kind === 'loading') {
    box.appendChild(el('p', { role: 'status' }, t.adoptLoading));
    return box;
  }
  if (list.kind === 'failed') {
    box.appendChild(el('p', { class: 'problem', role: 'alert', 'data-problem': 'adoption' }, t.adoptFailed(list.error)));
    box.appendChild(button(el, 'reload-companions', t.tryAgain, () => void adoption.load()));
    return box;
  }
  const chosen = adoption.chosen;
  if (chosen) {
    const certificate = el('div', { class: 'certificate', role: 'dialog', 'data-certificate': chosen.id });
    certificate.appendChild(el('h3', {}, t.certificateHeading(chosen.name)));
    certificate.appendChild(el('p', {}, t.certificateBody(chosen.name)));
    certificate.appendChild(
      button(el, 'adopt-companion', adoption.adopting ? t.adopting : t.adopt, () => void adoption.adopt(), adoption.adopting || !model.signedIn),
    );
    certificate.appendChild(button(el, 'close-certificate', t.close, () => adoption.closeCertificate()));
    if (adoption.problem) {
      certificate.appendChild(el('p', { class: 'problem', role: 'alert', 'data-problem': 'adoption' }, t.adoptProblem(adoption.problem)));
    }
    box.appendChild(certificate);
    return box;
  }
  if (list.companions.length === 0) box.appendChild(el('p', {}, t.noCompanions));
  const cards = el('ul', { class: 'companion-list' });
  for (const companion of list.companions) cards.appendChild(drawCompanionCard(el, t, adoption, companion));
  box.appendChild(cards);
  return box;
}

function drawWelcome(el: Build, t: CompanionTexts, onboarding: Onboarding): PageElement {
  const box = el('section', { class: 'card welcome', role: 'dialog', 'data-section': 'welcome', 'data-step': onboarding.current });
  box.appendChild(el('h2', {}, t.welcomeHeading));
  box.appendChild(el('p', {}, t.welcomeSteps[onboarding.current]));
  const last = onboarding.current === 'account';
  if (onboarding.step > 0) box.appendChild(button(el, 'welcome-back', t.back, () => onboarding.back()));
  if (last) {
    box.appendChild(button(el, 'welcome-done', t.done, () => void onboarding.finish(), onboarding.finishing));
  } else {
    box.appendChild(button(el, 'welcome-next', t.next, () => onboarding.next()));
    box.appendChild(button(el, 'welcome-skip', t.skip, () => void onboarding.finish(), onboarding.finishing));
  }
  if (onboarding.problem) box.appendChild(el('p', { class: 'problem', role: 'alert', 'data-problem': 'welcome' }, onboarding.problem));
  return box;
}

function drawTutorials(el: Build, t: CompanionTexts, model: CompanionModel): PageElement {
  const box = card(el, 'tutorials', t.tutorialsHeading);
  const hook = model.assistantTutorial;
  const pet = model.activePet;
  const canTour = model.signedIn && model.askAvailable && pet !== null;
  if (hook.running) {
    box.appendChild(el('p', { role: 'status', 'data-state': 'tour' }, t.tourRunning));
  } else if (canTour && hook.shown === false) {
    box.appendChild(el('p', { 'data-state': 'tour-offer' }, t.tourOffer(pet.name)));
    box.appendChild(button(el, 'take-tour', t.takeTour, () => void hook.begin(pet)));
    box.appendChild(button(el, 'tour-not-now', t.notNow, () => void hook.markShown()));
  } else {
    box.appendChild(button(el, 'replay-tour', t.replayTour, () => void hook.begin(pet), !canTour));
    if (!canTour) box.appendChild(el('p', { class: 'hint' }, t.tourNeedsAsk));
  }
  if (hook.problem) box.appendChild(el('p', { class: 'problem', role: 'alert', 'data-problem': 'tour' }, t.tourProblem(hook.problem)));

  if (model.signedIn) {
    const shortcut = el('div', { class: 'field', 'data-state': 'shortcut' });
    shortcut.appendChild(el('span', {}, t.shortcut));
    if (hook.permissionPromptOpen) {
      shortcut.appendChild(el('p', { role: 'status' }, hook.shortcutPermitted ? t.shortcutAllowed : t.shortcutNotAllowed));
      if (!hook.shortcutPermitted) shortcut.appendChild(button(el, 'enable-shortcut', t.enableShortcut, () => void hook.enableShortcut()));
      shortcut.appendChild(button(el, 'close-shortcut', t.close, () => hook.closePermissionPrompt()));
    } else {
      shortcut.appendChild(button(el, 'open-shortcut', t.enableShortcut, () => hook.openPermissionPrompt()));
    }
    box.appendChild(shortcut);
  }

  const reminder = model.reminderTutorial;
  const practice = el('div', { class: 'field', 'data-state': 'reminder-tutorial', 'data-phase': reminder.phase });
  if (reminder.phase === 'starting') {
    practice.appendChild(el('p', { role: 'status' }, reminder.lastError ? t.reminderRetrying(reminder.lastError) : t.reminderStarting));
    practice.appendChild(button(el, 'stop-reminder-practice', t.stop, () => reminder.cancel()));
  } else if (reminder.phase === 'practising') {
    practice.appendChild(el('p', { role: 'status' }, t.reminderPractising));
  } else {
    if (reminder.phase === 'done') practice.appendChild(el('p', { role: 'status' }, t.reminderDone));
    practice.appendChild(button(el, 'practise-reminder', t.practiseReminder, () => reminder.begin(), !model.signedIn));
  }
  box.appendChild(practice);
  return box;
}

export function drawCompanionSections(doc: PageDocument, page: PageElement, model: CompanionModel): void {
  const el = builder(doc);
  const t = companionTexts(model.locale);
  if (model.onboarding.open) page.appendChild(drawWelcome(el, t, model.onboarding));
  page.appendChild(drawSkills(el, t, model));
  page.appendChild(drawTutorials(el, t, model));
  page.appendChild(drawAdoption(el, t, model));
}
