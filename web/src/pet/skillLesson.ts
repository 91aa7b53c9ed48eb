// Skill lessons on the pet. The native side moves the pet next to the main window's
// skill button and announces the lesson with "skills://tutorial"; the pet shows the
// lesson bubble, confirms that it is on screen, and hands the compact pet window back
// when the lesson closes.
import { closesOnEscape } from '../common/escape';
import { sendUsageRecord } from '../common/usageRecords';
import type { Native } from '../common/native';
import { SKILL_LESSON_SHOWN_EVENT, type SkillLessonShown } from '../common/skillLessonEvents';
import type { PageDocument, PageElement } from '../viewTypes';
import { builder, type Build } from '../common/elementBuilder';
import type { BusyFlag } from './skillRunner';
import type { Timers } from '../common/timers';
import { isRecord } from '../common/records';
import { errorText } from '../common/errorText';

export const TUTORIAL_OWNER_UNAVAILABLE = 'native tutorial geometry owner is unavailable';
// No lesson bubble stays longer than the native side keeps the pet in place for it.
export const LESSON_BUBBLE_MAX_MS = 120_000;
// Without a hint the pet only visits the skill button for a moment.
export const LESSON_WITHOUT_HINT_MS = 3000;
// Announcements already handled, so a repeat from the main page is recognised.
const REMEMBERED_LESSONS = 32;

const CORRELATION_ID = /^[A-Za-z0-9:_-]{1,128}$/;

export interface SkillLessonAnnouncement {
  readonly correlationId: string;
  readonly petId: string;
  readonly skillId: string;
  readonly showHint: boolean;
}

export function readSkillLesson(payload: unknown): SkillLessonAnnouncement | null {
  if (!isRecord(payload)) return null;
  const p = payload;
  const { correlationId, petId, skillId } = p;
  if (typeof correlationId !== 'string' || !CORRELATION_ID.test(correlationId)) return null;
  if (typeof petId !== 'string' || petId === '' || typeof skillId !== 'string' || skillId === '') return null;
  const showHint = p['showHint'] === undefined ? true : p['showHint'];
  if (typeof showHint !== 'boolean') return null;
  return { correlationId, petId, skillId, showHint };
}

export interface LessonTexts {
  title(skillName: string): string;
  hint: string;
  learnMore: string;
  close: string;
}

export interface SkillLessonHost {
  readonly native: Native;
  readonly timers: Timers;
  readonly document: PageDocument;
  readonly root: PageElement;
  readonly texts: () => LessonTexts;
  // The pet the page shows now, by the id the native side uses for it.
  shownPetId(): string | null;
  skillName(skillId: string): string;
  // Resolves once what was just drawn is on screen.
  nextPaint(): Promise<void>;
  readonly busy?: BusyFlag;
  // A bubble appeared or went away (the window must take clicks where it stands).
  bubbleChanged?(): void;
  log?(line: string): void;
}

export type LessonReception = 'shown' | 'repeat' | 'ignored' | 'failed';

interface OpenLesson {
  readonly lesson: SkillLessonAnnouncement;
  timer: unknown;
}

const BUSY_REASON = 'lesson';

export class SkillLessons {
  private open: OpenLesson | null = null;
  private readonly seen: string[] = [];
  private readonly el: Build;
  readonly bubble: PageElement;

  constructor(private readonly host: SkillLessonHost) {
    this.el = builder(host.document);
    this.bubble = this.el('div', { class: 'pet-skill-bubble pet-skill-lesson', 'data-open': 'false', 'data-pet-surface': 'tutorial_bubble' });
    closesOnEscape(this.bubble, () => void this.close());
    host.root.appendChild(this.bubble);
  }

  current(): string | null {
    return this.open?.lesson.correlationId ?? null;
  }

  // "skills://tutorial", from the native side or repeated by the main page.
  async announced(payload: unknown): Promise<LessonReception> {
    const lesson = readSkillLesson(payload);
    if (!lesson) {
      this.log('[skills:tutorial] ignored a malformed lesson announcement');
      return 'ignored';
    }
    if (lesson.petId !== this.host.shownPetId()) return 'ignored';
    if (this.seen.includes(lesson.correlationId)) return 'repeat';
    this.seen.push(lesson.correlationId);
    if (this.seen.length > REMEMBERED_LESSONS) this.seen.shift();
    // A newer lesson takes the place of the one on screen.
    if (this.open) await this.close();
    const open: OpenLesson = { lesson, timer: null };
    this.open = open;
    this.host.busy?.setBusy(BUSY_REASON, true);
    this.render(lesson);
    await this.host.nextPaint();
    if (this.open !== open) return 'shown';
    let acknowledged: unknown;
    try {
      acknowledged = await this.host.native.invoke('acknowledge_pet_skill_tutorial_presentation', { correlationId: lesson.correlationId });
    } catch (error) {
      acknowledged = error;
    }
    if (acknowledged !== true) {
      const why = acknowledged === false ? TUTORIAL_OWNER_UNAVAILABLE : errorText(acknowledged);
      this.log(`[skills:tutorial] lesson ${lesson.correlationId} failed: ${why}`);
      // The native side no longer holds the pet for this lesson: nothing to hand back.
      if (this.open === open) this.dismiss();
      return 'failed';
    }
    // The main page hands the desktop over to the pet once it hears the lesson is shown.
    const shown: SkillLessonShown = { correlationId: lesson.correlationId, petId: lesson.petId };
    void this.host.native
      .emitTo('main', SKILL_LESSON_SHOWN_EVENT, shown)
      .catch((error) => this.log(`[skills:tutorial] could not tell the main window: ${errorText(error)}`));
    sendUsageRecord(this.host.native, 'pet', 'skill_lesson_shown', { skillId: lesson.skillId, showHint: lesson.showHint });
    if (this.open === open) {
      const ms = lesson.showHint ? LESSON_BUBBLE_MAX_MS : LESSON_WITHOUT_HINT_MS;
      open.timer = this.host.timers.setTimeout(() => {
        if (this.open === open) void this.close();
      }, ms);
    }
    return 'shown';
  }

  // Closes the lesson on screen and gives the compact pet window back.
  async close(): Promise<void> {
    const open = this.open;
    if (!open) return;
    this.dismiss();
    try {
      await this.host.native.invoke('set_pet_skill_tutorial_open', { correlationId: open.lesson.correlationId, open: false });
    } catch (error) {
      this.log(`[skills:tutorial] closing lesson ${open.lesson.correlationId} failed: ${errorText(error)}`);
    }
  }

  // The bubble's way to the skill's details in the main window.
  async learnMore(): Promise<void> {
    const open = this.open;
    if (!open) return;
    const { petId, skillId } = open.lesson;
    try {
      await this.host.native.invoke('open_skill_learning_panel', { petId, skillId });
    } catch (error) {
      this.log(`[skills:learning] opening the skill panel failed: ${errorText(error)}`);
      return;
    }
    await this.close();
  }

  private dismiss(): void {
    const open = this.open;
    if (!open) return;
    if (open.timer !== null) this.host.timers.clearTimeout(open.timer);
    this.open = null;
    this.bubble.setAttribute('data-open', 'false');
    this.bubble.textContent = '';
    this.host.busy?.setBusy(BUSY_REASON, false);
    this.host.bubbleChanged?.();
  }

  private render(lesson: SkillLessonAnnouncement): void {
    this.bubble.textContent = '';
    if (!lesson.showHint) return;
    const texts = this.host.texts();
    const el = this.el;
    const title = el('div', { class: 'pet-skill-bubble-title' }, texts.title(this.host.skillName(lesson.skillId)));
    const hint = el('div', { class: 'pet-skill-bubble-text' }, texts.hint);
    const learn = el('button', { class: 'pet-skill-bubble-action', 'data-action': 'learn' }, texts.learnMore);
    learn.addEventListener('click', () => void this.learnMore());
    const close = el('button', { class: 'pet-skill-bubble-close', 'data-action': 'close' }, texts.close);
    close.addEventListener('click', () => void this.close());
    this.bubble.appendChild(title);
    this.bubble.appendChild(hint);
    this.bubble.appendChild(learn);
    this.bubble.appendChild(close);
    this.bubble.setAttribute('data-open', 'true');
    this.host.bubbleChanged?.();
  }

  private log(line: string): void {
    (this.host.log ?? ((text: string) => console.warn(text)))(line);
  }
}
