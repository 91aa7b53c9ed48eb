// The pet's skills in the main window: the skill list, a skill's details, the lesson
// screen, and the lesson hand-over to the desktop pet. A lesson is presented on the pet
// next to the button that started it; once the pet page confirms it is showing, the
// main window steps aside. A lesson the user walks away from before that is cancelled,
// so the pet never keeps a hint for a screen that is gone.
import type { Native } from '../../common/native';
import type { SettingsRecord } from '../../common/settings';
import { errorText } from '../../common/errorText';
import type { Timers } from '../../common/timers';
import { isRecord } from '../../common/records';

// The skills every pet can learn, in the order the list shows them.
export const SKILL_IDS = ['sit', 'beg', 'high-five', 'wand-watch', 'snack-watch', 'walk-off-screen'] as const;
export type SkillId = (typeof SKILL_IDS)[number];

export function isSkillId(value: unknown): value is SkillId {
  return typeof value === 'string' && (SKILL_IDS as readonly string[]).includes(value);
}

export { SKILL_LESSON_CLOSED_EVENT, SKILL_LESSON_SHOWN_EVENT } from '../../common/skillLessonEvents';
export const SKILL_TUTORIAL_EVENT = 'skills://tutorial';
// The lesson announcement goes to the pet page once more when it has not confirmed it
// by then: its listener may have been re-registering when the native side sent it.
export const LESSON_REPEAT_MS = 1500;

export type SkillTarget =
  | { readonly kind: 'detail'; readonly petId: string; readonly skillId: SkillId }
  | { readonly kind: 'learning'; readonly petId: string; readonly skillId: SkillId; readonly startOperationId: string };

export interface MainPresentation {
  readonly presentationId: number;
  readonly target: SkillTarget | null;
  // Why a target that came with the presentation is not opened.
  readonly targetProblem?: string;
}

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';

function targetOf(value: unknown, kind: SkillTarget['kind']): SkillTarget | string {
  if (!isRecord(value)) return `the ${kind} target is not a record`;
  const { petId, skillId } = value;
  if (!nonEmpty(petId)) return `the ${kind} target names no pet`;
  if (!isSkillId(skillId)) return `the ${kind} target names an unknown skill`;
  if (kind === 'detail') return { kind, petId, skillId };
  const startOperationId = value['startOperationId'];
  if (!nonEmpty(startOperationId)) return 'the learning target has no start operation';
  return { kind, petId, skillId, startOperationId };
}

// "app://main-window-presented": a positive presentation id and at most one skill
// target. Answers the refusal's reason as text; a payload with both targets set is
// refused whole, since which screen was meant cannot be known. A target that cannot be
// read still leaves the presentation's id to take.
export function mainPresentationOf(payload: unknown): MainPresentation | string {
  if (!isRecord(payload)) return 'the presentation is not a record';
  const { presentationId, skillDetailTarget: detail, skillLearningTarget: learning } = payload;
  if (typeof presentationId !== 'number' || !Number.isSafeInteger(presentationId) || presentationId <= 0) {
    return 'the presentation id is not a positive whole number';
  }
  if (detail != null && learning != null) return 'the presentation carries two skill targets';
  if (detail == null && learning == null) return { presentationId, target: null };
  const target = detail != null ? targetOf(detail, 'detail') : targetOf(learning, 'learning');
  if (typeof target === 'string') return { presentationId, target: null, targetProblem: target };
  return { presentationId, target };
}

// The pet on the desktop, as the skill screens and the tutorials name it.
export interface ActivePet {
  // The account pet's service id when it has one, else the local profile's id.
  readonly petId: string;
  readonly name: string;
  readonly pronoun: 'he' | 'she' | 'they';
  readonly imagePaths: readonly string[];
  readonly videoPaths: readonly string[];
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter(nonEmpty) : [];
}

export function activePetOf(settings: SettingsRecord | null): ActivePet | null {
  const active = settings?.['activePetId'];
  if (!nonEmpty(active)) return null;
  const profiles = Array.isArray(settings?.['pets']) ? (settings['pets'] as unknown[]) : [];
  const profile = profiles.find((p) => isRecord(p) && (p['id'] === active || p['serverId'] === active)) as
    | Record<string, unknown>
    | undefined;
  const petId = nonEmpty(profile?.['serverId']) ? (profile['serverId'] as string) : active;
  const servicePets = Array.isArray(settings?.['userPets']) ? (settings['userPets'] as unknown[]) : [];
  const servicePet = servicePets.find((p) => isRecord(p) && p['serverId'] === petId) as Record<string, unknown> | undefined;
  const overrides = isRecord(settings?.['userPetOverrides']) ? (settings['userPetOverrides'] as Record<string, unknown>) : {};
  const override = isRecord(overrides[petId]) ? (overrides[petId] as Record<string, unknown>) : {};
  const name = [servicePet?.['name'], profile?.['name']].find(nonEmpty) ?? petId;
  const sex = [override['sex'], servicePet?.['sex'], profile?.['sex']].find(nonEmpty);
  const pronoun = sex === 'boy' || sex === 'male' ? 'he' : sex === 'girl' || sex === 'female' ? 'she' : 'they';
  return {
    petId,
    name,
    pronoun,
    imagePaths: [...texts(override['generatedImagePaths']), ...texts(profile?.['generatedImagePaths'])],
    videoPaths: [...texts(override['generatedVideoPaths']), ...texts(profile?.['generatedVideoPaths'])],
  };
}

export interface SkillMedia {
  readonly petId: string;
  readonly imagePaths: readonly string[];
  readonly videoPaths: readonly string[];
}

export function skillMediaOf(value: unknown, petId: string): SkillMedia | null {
  if (!isRecord(value) || value['petId'] !== petId) return null;
  const images = value['generatedImagePaths'];
  const videos = value['generatedVideoPaths'];
  if (!Array.isArray(images) || !Array.isArray(videos)) return null;
  if (![...images, ...videos].every(nonEmpty)) return null;
  return { petId, imagePaths: images, videoPaths: videos };
}

// A cached file of the skill: the one whose file name begins with the skill's id.
export function skillVideoOf(media: SkillMedia | null, skillId: SkillId): string | null {
  if (!media) return null;
  const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1).toLowerCase();
  return media.videoPaths.find((path) => baseName(path).startsWith(skillId)) ?? null;
}

// Where the button that starts a lesson sits, in the window's CSS pixels.
export interface LessonAnchor {
  readonly clientX: number;
  readonly clientY: number;
  readonly viewportWidth: number;
  readonly viewportHeight: number;
}

export type LessonStatus = 'presenting' | 'presented' | 'handed-off' | 'failed';

export interface Lesson {
  readonly correlationId: string;
  readonly petId: string;
  readonly skillId: SkillId;
  status: LessonStatus;
  error: string | null;
}

export interface SkillScreen {
  readonly kind: 'detail' | 'learning';
  readonly petId: string;
  readonly skillId: SkillId;
  readonly startOperationId: string | null;
}

export interface SkillScreensOptions {
  readonly native: Native;
  readonly timers: Timers;
  readonly uuid: () => string;
  // The main window's current presentation, which the native side checks the anchor against.
  readonly presentationId: () => number | null;
  readonly onChange: () => void;
}

export class SkillScreens {
  screen: SkillScreen | null = null;
  lesson: Lesson | null = null;
  media: SkillMedia | null = null;
  private repeatTimer: unknown = null;

  constructor(private readonly options: SkillScreensOptions) {}

  // Opens the screen a presentation of the main window asks for.
  openTarget(target: SkillTarget): void {
    this.open({
      kind: target.kind,
      petId: target.petId,
      skillId: target.skillId,
      startOperationId: target.kind === 'learning' ? target.startOperationId : null,
    });
  }

  open(screen: SkillScreen): void {
    const same = this.screen && this.screen.petId === screen.petId && this.screen.skillId === screen.skillId;
    if (!same) void this.abandon();
    this.screen = screen;
    this.options.onChange();
    if (this.media?.petId !== screen.petId) void this.loadMedia(screen.petId);
  }

  close(): void {
    void this.abandon();
    this.screen = null;
    this.options.onChange();
  }

  // Another pet became active: its skill screens and any lesson of the old one go away.
  petChanged(petId: string | null): void {
    if (this.screen && this.screen.petId !== petId) this.close();
  }

  async loadMedia(petId: string): Promise<void> {
    try {
      const answer = await this.options.native.invoke('get_pet_cached_skill_assets', { petId });
      const media = skillMediaOf(answer, petId);
      if (!media) {
        console.warn('[skills:learning] refused skill media of the wrong shape');
        return;
      }
      if (this.screen?.petId !== petId) return;
      this.media = media;
    } catch (error) {
      // The screen goes on without the pet's clips; the log says why.
      console.warn(`[skills:learning] get_pet_cached_skill_assets failed: ${errorText(error)}`);
    }
    this.options.onChange();
  }

  // Presents the open screen's lesson on the pet; a lesson already running for another
  // skill or pet is abandoned first.
  async startLesson(anchor: LessonAnchor): Promise<void> {
    const screen = this.screen;
    if (!screen) return;
    if (this.lesson && (this.lesson.status === 'presenting' || this.lesson.status === 'presented')) {
      if (this.lesson.skillId === screen.skillId && this.lesson.petId === screen.petId) return;
    }
    const previous = this.detach();
    const lesson: Lesson = {
      correlationId: this.options.uuid(),
      petId: screen.petId,
      skillId: screen.skillId,
      status: 'presenting',
      error: null,
    };
    this.lesson = lesson;
    this.options.onChange();
    if (previous) await this.cancel(previous);
    if (this.lesson !== lesson) return;
    let presentation: unknown;
    try {
      presentation = await this.options.native.invoke('present_skill_tutorial', {
        correlationId: lesson.correlationId,
        petId: lesson.petId,
        skillId: lesson.skillId,
        showHint: true,
        anchor: { ...anchor, mainPresentationId: this.options.presentationId() },
      });
    } catch (error) {
      console.warn('[skills:tutorial] present_skill_tutorial failed', error);
      if (this.lesson === lesson) {
        lesson.status = 'failed';
        lesson.error = errorText(error);
        this.options.onChange();
      }
      return;
    }
    if (this.lesson !== lesson) {
      // Walked away while it was being presented.
      await this.cancel(lesson.correlationId);
      return;
    }
    if (lesson.status === 'presenting') lesson.status = 'presented';
    this.options.onChange();
    if (lesson.status === 'presented' && isRecord(presentation)) this.scheduleRepeat(lesson, presentation);
  }

  private scheduleRepeat(lesson: Lesson, presentation: Record<string, unknown>): void {
    this.clearRepeat();
    this.repeatTimer = this.options.timers.setTimeout(() => {
      this.repeatTimer = null;
      if (this.lesson !== lesson || lesson.status !== 'presented') return;
      this.options.native.emitTo('pet', SKILL_TUTORIAL_EVENT, presentation).catch((error: unknown) => {
        console.warn('[skills:tutorial] repeating the lesson announcement failed', error);
      });
    }, LESSON_REPEAT_MS);
  }

  private clearRepeat(): void {
    if (this.repeatTimer !== null) this.options.timers.clearTimeout(this.repeatTimer);
    this.repeatTimer = null;
  }

  // The pet page showed the lesson: the main window hands the desktop over.
  async lessonShown(payload: unknown): Promise<void> {
    if (!isRecord(payload) || !nonEmpty(payload['correlationId']) || !nonEmpty(payload['petId'])) {
      console.warn('[skills:tutorial] refused a lesson confirmation of the wrong shape');
      return;
    }
    const lesson = this.lesson;
    if (!lesson || lesson.correlationId !== payload['correlationId'] || lesson.petId !== payload['petId']) return;
    if (lesson.status !== 'presenting' && lesson.status !== 'presented') return;
    lesson.status = 'presented';
    this.clearRepeat();
    try {
      const hidden = await this.options.native.invoke('finish_skill_tutorial_handoff', {
        correlationId: lesson.correlationId,
        petId: lesson.petId,
      });
      // False: the pet window was not ready in time or a newer lesson began; the lesson
      // stays on the pet and this window stays up.
      if (hidden === true && this.lesson === lesson) lesson.status = 'handed-off';
    } catch (error) {
      console.warn('[skills:tutorial] finish_skill_tutorial_handoff failed', error);
    }
    this.options.onChange();
  }

  // The lesson ended on the pet: the screen stops speaking of it. One still being
  // presented is left to its presentation's answer, which says how it went.
  lessonClosed(payload: unknown): void {
    if (!isRecord(payload) || !nonEmpty(payload['correlationId'])) {
      console.warn('[skills:tutorial] refused a lesson end of the wrong shape');
      return;
    }
    const lesson = this.lesson;
    if (!lesson || lesson.correlationId !== payload['correlationId']) return;
    if (lesson.status !== 'presented' && lesson.status !== 'handed-off') return;
    this.detach();
    this.options.onChange();
  }

  // Drops the running lesson; one the pet has not taken over yet is cancelled there.
  async abandon(): Promise<void> {
    const correlationId = this.detach();
    if (correlationId) await this.cancel(correlationId);
  }

  // Lets go of the lesson at once; answers the lesson to cancel on the pet, if any. A
  // lesson still being presented is cancelled when its presentation answers.
  private detach(): string | null {
    const lesson = this.lesson;
    if (!lesson) return null;
    this.lesson = null;
    this.clearRepeat();
    return lesson.status === 'presented' ? lesson.correlationId : null;
  }

  private async cancel(correlationId: string): Promise<void> {
    try {
      await this.options.native.invoke('cancel_pet_skill_tutorial_presentation', { correlationId });
    } catch (error) {
      console.warn('[skills:tutorial] cancel_pet_skill_tutorial_presentation failed', error);
    }
  }
}
