// The pet's invitation to a wellness break and the pet's part of the break: the bubble,
// the walk off the stage while the overlay opens, and the walk back once it has ended.
import { closesOnEscape } from '../common/escape';
import { localeFromSettings } from '../common/locale';
import { wellnessTexts, type WellnessActivity, type WellnessTexts } from './texts';
import { sendUsageRecord } from '../common/usageRecords';
import type { Native, Unlisten } from '../common/native';
import type { SettingsFeed, SettingsRecord } from '../common/settings';
import type { PageDocument, PageElement } from '../viewTypes';
import { builder } from '../common/elementBuilder';
import type { DailyBehaviour } from './dailyBehaviour';
import { bubbleTopOnScreen, pageWorkArea, type PageWorkArea, type StageBox } from './layout';
import { activePetOf, type HintRegion, type PetPresenter } from './petPresenter';
import { returnAfterWellness, startWellnessBreak, wellnessPhase } from './presentations';
import type { PetReminders } from './reminders';
import { browserTimers, onSharedTick, PendingTimeout, sleep, type Timers } from '../common/timers';
import { choosePetVideo } from './video';
import { WellnessTimer, wellnessPreferencesOf } from './wellnessTimer';
import { isRecord } from '../common/records';
import { errorText } from '../common/errorText';

export const WELLNESS_ACTIVITIES: readonly WellnessActivity[] = ['stretch', 'drink-water', 'co-breathe'];
// An invitation nobody answers goes away on its own.
export const INVITATION_EXPIRES_MS = 60_000;
// How long the stage's exit and return animations play (see styles.css).
export const STAGE_MOTION_MS = 600;
// While the pet is away the page checks the overlay now and then, so a lost
// "screensaver://state" cannot leave the pet off its stage.
export const AWAY_CHECK_MS = 30_000;

export interface WellnessPet {
  readonly petId: string;
  readonly name: string | null;
}

export interface BubbleTexts {
  readonly title: string;
  readonly description: string;
  readonly accept: string;
  readonly dismiss: string;
}

// The page's drawing of the bubble.
export interface InvitationBubble {
  show(texts: BubbleTexts, answer: { accept(): void; dismiss(): void }): void;
  hide(): void;
}

// The stage's walk off and back.
export interface StageMotion {
  exit(): Promise<void>;
  enter(): Promise<void>;
}

// Which pets have had their first break (their first-appearance texts are used up).
export interface FirstBreakMemory {
  seen(petId: string): boolean;
  remember(petId: string): void;
}

export type InvitationState = 'idle' | 'inviting' | 'opening' | 'away' | 'returning';

export interface WellnessInvitationOptions {
  readonly native: Native;
  readonly timers: Timers;
  readonly bubble: InvitationBubble;
  readonly stage: StageMotion;
  readonly memory: FirstBreakMemory;
  readonly texts: () => WellnessTexts;
  readonly pet: () => WellnessPet | null;
  // Cached videos of the activity for the pet; empty when there are none.
  readonly videos: (petId: string, activity: WellnessActivity) => Promise<string[]>;
  // The pet leaves and comes back: not its ordinary behaviour meanwhile.
  readonly onBusy: (busy: boolean) => void;
  // The invitation is resolved or the break is over; the next one may be counted.
  readonly onDone: () => void;
  readonly log?: (line: string) => void;
}

interface Invitation {
  readonly token: number;
  readonly pet: WellnessPet;
  readonly activity: WellnessActivity;
  readonly first: boolean;
  readonly title: string;
  readonly description: string;
  // What the break itself shows: the activity's own words, also after a first
  // invitation that introduced the pet.
  readonly activityTexts: { readonly title: string; readonly description: string };
  readonly videoPaths: string[];
}

export class WellnessInvitations {
  private stateValue: InvitationState = 'idle';
  private token = 0;
  private activityTurn = 0;
  private invitation: Invitation | null = null;
  private expiry: unknown = null;
  private readonly awayCheck: PendingTimeout;
  private generation: number | null = null;
  private unlisten: Unlisten | null = null;

  constructor(private readonly options: WellnessInvitationOptions) {
    this.awayCheck = new PendingTimeout(options.timers);
  }

  get state(): InvitationState {
    return this.stateValue;
  }

  async start(): Promise<void> {
    try {
      this.unlisten = await this.options.native.listen<unknown>('screensaver://state', (event) =>
        this.overlayChanged(event.payload),
      );
    } catch (error) {
      this.log(`failed to follow the overlay: ${errorText(error)}`);
    }
  }

  stop(): void {
    this.unlisten?.();
    this.unlisten = null;
  }

  // The break is due: the pet invites, when it has something to show.
  async invite(): Promise<void> {
    if (this.stateValue !== 'idle') return;
    const pet = this.options.pet();
    if (!pet) return this.options.onDone();
    const activity = WELLNESS_ACTIVITIES[this.activityTurn++ % WELLNESS_ACTIVITIES.length]!;
    const token = ++this.token;
    this.stateValue = 'inviting';
    let videoPaths: string[] = [];
    try {
      videoPaths = await this.options.videos(pet.petId, activity);
    } catch (error) {
      this.log(`failed to find the break's videos: ${errorText(error)}`);
    }
    if (token !== this.token) return;
    if (videoPaths.length === 0) {
      // The overlay has nothing to play: no invitation this time.
      this.log(`no cached video for ${activity}; the break is skipped`);
      return this.finish();
    }
    const texts = this.options.texts();
    const first = !this.options.memory.seen(pet.petId);
    const name = pet.name ?? texts.somePet;
    const scenario = texts.activities[activity];
    const invitation: Invitation = {
      token,
      pet,
      activity,
      first,
      title: first ? texts.firstTitle(name) : scenario.title,
      description: first ? texts.firstDescription(name) : scenario.description,
      activityTexts: { title: scenario.breakTitle, description: scenario.description },
      videoPaths,
    };
    this.invitation = invitation;
    this.options.bubble.show(
      { title: invitation.title, description: invitation.description, accept: texts.accept, dismiss: texts.dismiss },
      { accept: () => void this.accept(token), dismiss: () => this.dismiss(token) },
    );
    this.expiry = this.options.timers.setTimeout(() => this.expire(token), INVITATION_EXPIRES_MS);
  }

  // The invitation no longer fits (breaks turned off, another pet, the desk left): an
  // open bubble goes away; a break still opening is withdrawn once the pet has left.
  withdraw(): void {
    if (this.stateValue === 'inviting') {
      this.closeBubble();
      this.token += 1;
      this.finish();
    } else if (this.stateValue === 'opening') {
      this.token += 1;
    }
  }

  private async accept(token: number): Promise<void> {
    const invitation = this.invitation;
    if (this.stateValue !== 'inviting' || token !== this.token || !invitation) return;
    this.closeBubble();
    this.resolved('join');
    this.stateValue = 'opening';
    this.options.onBusy(true);
    if (invitation.first) this.options.memory.remember(invitation.pet.petId);
    let generation: number | null = null;
    try {
      generation = await startWellnessBreak(
        this.options.native,
        this.options.timers,
        {
          title: invitation.activityTexts.title,
          description: invitation.activityTexts.description,
          eventId: invitation.activity,
          petId: invitation.pet.petId,
          videoPaths: invitation.videoPaths,
        },
        () => this.options.stage.exit(),
        () => this.stateValue === 'opening' && this.token === token,
      );
    } catch (error) {
      this.log(`the break could not start: ${errorText(error)}`);
    }
    if (generation === null) {
      // Withdrawn or refused: the native side never took the pet, so it walks back.
      await this.options.stage.enter();
      return this.finish();
    }
    this.generation = generation;
    this.stateValue = 'away';
    this.scheduleAwayCheck();
  }

  private dismiss(token: number): void {
    if (this.stateValue !== 'inviting' || token !== this.token) return;
    // The native log knows only joins and time-outs; a "not now" is neither.
    this.closeBubble();
    this.finish();
  }

  private expire(token: number): void {
    this.expiry = null;
    if (this.stateValue !== 'inviting' || token !== this.token) return;
    this.closeBubble();
    this.resolved('timeout');
    this.finish();
  }

  private overlayChanged(payload: unknown): void {
    if (this.stateValue !== 'away' || this.generation === null) return;
    const record = isRecord(payload) ? (payload as { generation?: unknown }) : null;
    const generation = record?.generation;
    if (typeof generation !== 'number') return;
    if (generation === this.generation) {
      const phase = wellnessPhase(payload);
      if (phase === 'leaving') void this.comeBack(true);
      // Closed before it was seen: the native side has already given the pet back.
      else if (phase === 'none') void this.comeBack(false);
    } else if (generation > this.generation) {
      // The overlay moved on without telling us how our break ended.
      void this.comeBack(true);
    }
  }

  private async comeBack(afterSeenBreak: boolean): Promise<void> {
    if (this.stateValue !== 'away' || this.generation === null) return;
    const generation = this.generation;
    this.stateValue = 'returning';
    this.awayCheck.stop();
    try {
      if (afterSeenBreak) {
        const gone = await returnAfterWellness(this.options.native, this.options.timers, generation, () =>
          this.options.stage.enter(),
        );
        if (!gone) this.log(`the overlay of break ${generation} did not confirm the pet's return`);
      } else {
        await this.options.stage.enter();
      }
    } catch (error) {
      this.log(`the pet's return failed: ${errorText(error)}`);
    }
    this.generation = null;
    this.finish();
  }

  private scheduleAwayCheck(): void {
    this.awayCheck.start(AWAY_CHECK_MS, () => void this.checkOverlay());
  }

  private async checkOverlay(): Promise<void> {
    if (this.stateValue !== 'away') return;
    try {
      this.overlayChanged(await this.options.native.invoke('get_screensaver_state'));
    } catch (error) {
      this.log(`failed to read the overlay: ${errorText(error)}`);
    }
    if (this.stateValue === 'away') this.scheduleAwayCheck();
  }

  private closeBubble(): void {
    if (this.expiry !== null) this.options.timers.clearTimeout(this.expiry);
    this.expiry = null;
    this.options.bubble.hide();
  }

  private resolved(resolution: 'join' | 'timeout'): void {
    sendUsageRecord(this.options.native, 'pet', 'wellness_invitation_answered', { resolution });
    this.options.native
      .invoke('log_fusion_bubble_resolution', { resolution })
      .catch((error: unknown) => this.log(`failed to log the invitation's answer: ${errorText(error)}`));
  }

  private finish(): void {
    const wasBusy = this.stateValue === 'opening' || this.stateValue === 'returning';
    this.stateValue = 'idle';
    this.invitation = null;
    if (wasBusy) this.options.onBusy(false);
    this.options.onDone();
  }

  private log(line: string): void {
    (this.options.log ?? ((text: string) => console.warn(`[wellness] ${text}`)))(line);
  }
}

// The stage walks off and back through CSS animations keyed on data-wellness.
export function stageMotion(stage: { setAttribute(name: string, value: string): void }, timers: Timers): StageMotion {
  return {
    async exit() {
      stage.setAttribute('data-wellness', 'exit');
      await sleep(STAGE_MOTION_MS, timers);
      stage.setAttribute('data-wellness', 'away');
    },
    async enter() {
      stage.setAttribute('data-wellness', 'return');
      await sleep(STAGE_MOTION_MS, timers);
      stage.setAttribute('data-wellness', '');
    },
  };
}

// The activity's cached videos: those named for it, else the pet's own video.
export function activityVideos(generated: readonly string[], activity: WellnessActivity, own: string | null): string[] {
  const named = generated.filter((path) => {
    const name = path.split(/[\\/]/).pop() ?? '';
    return name.toLowerCase().includes(activity);
  });
  if (named.length > 0) return named;
  return own ? [own] : [];
}

// Remembers first breaks in the page's local storage; without it, every break is a
// first one for the page's life only.
export function storedFirstBreaks(storage: Pick<Storage, 'getItem' | 'setItem'> | null): FirstBreakMemory {
  const key = 'pembly.wellness.firstBreaks';
  let seen: string[] = [];
  try {
    const stored: unknown = JSON.parse(storage?.getItem(key) ?? '[]');
    if (Array.isArray(stored)) seen = stored.filter((id): id is string => typeof id === 'string');
  } catch {
    seen = [];
  }
  return {
    seen: (petId) => seen.includes(petId),
    remember(petId) {
      if (seen.includes(petId)) return;
      seen = [...seen, petId];
      try {
        storage?.setItem(key, JSON.stringify(seen));
      } catch {
        // A full or missing store only means the texts may introduce the pet again.
      }
    },
  };
}

// ---------------------------------------------------------------------------------------
// The pet page's wiring: the timer, the invitation bubble and the daily-behaviour mark.

export interface PetWellnessContext {
  readonly native: Native;
  readonly document: PageDocument;
  readonly root: PageElement;
  readonly settings: SettingsFeed;
  readonly stage: PageElement;
  readonly presenter: PetPresenter;
  readonly reminders: PetReminders;
  // The pet's daily-behaviour mark, which the wellness break holds off while it runs.
  readonly daily: DailyBehaviour;
  readonly timers?: Timers;
  // Where the screen's work area begins (read from the page's own window unless given).
  readonly workArea?: () => PageWorkArea;
}

export interface PetWellness {
  readonly timer: WellnessTimer;
  readonly invitations: WellnessInvitations;
}

const BUBBLE_WIDTH = 272;
const BUBBLE_HEIGHT = 150;
// How far the bubble rises above the stage: the window takes clicks only this far up.
const BUBBLE_RISE = 84;

// Above the stage, or lower over it where the window's top stands above the work area
// (the pet near the screen's top, or a window taller than the screen at a large text scale).
function bubbleRegion(box: StageBox, workAreaTop: number): HintRegion {
  const right = box.left + box.size + Math.max(292 - box.size, 0) / 2;
  const y = bubbleTopOnScreen(box.top - BUBBLE_RISE, workAreaTop);
  return { x: right - BUBBLE_WIDTH - 10, y, width: BUBBLE_WIDTH, height: BUBBLE_HEIGHT };
}

function bubbleOn(context: PetWellnessContext): InvitationBubble {
  const { document, root, presenter } = context;
  const el = builder(document);
  let shown: PageElement | null = null;
  return {
    show(texts, answer) {
      shown?.remove();
      const region = bubbleRegion(presenter.stage(), (context.workArea ?? pageWorkArea)().top);
      const bubble = el('div', {
        class: 'pet-wellness-bubble',
        role: 'dialog',
        style: `left:${region.x}px;top:${region.y}px;width:${region.width}px;max-height:${region.height}px`,
      });
      const title = el('strong', {}, texts.title);
      const description = el('p', {}, texts.description);
      const accept = el('button', { type: 'button', 'data-action': 'wellness-accept' }, texts.accept);
      accept.addEventListener('click', () => answer.accept());
      const dismiss = el('button', { type: 'button', 'data-action': 'wellness-dismiss' }, texts.dismiss);
      dismiss.addEventListener('click', () => answer.dismiss());
      const actions = el('div', { class: 'pet-wellness-actions' });
      actions.appendChild(dismiss);
      actions.appendChild(accept);
      bubble.appendChild(title);
      bubble.appendChild(description);
      bubble.appendChild(actions);
      closesOnEscape(bubble, () => answer.dismiss());
      root.appendChild(bubble);
      shown = bubble;
      void presenter.setExtraHintRegions('wellness', [region]).catch((error: unknown) => console.warn('[wellness] hint regions', error));
    },
    hide() {
      shown?.remove();
      shown = null;
      void presenter.setExtraHintRegions('wellness', []).catch((error: unknown) => console.warn('[wellness] hint regions', error));
    },
  };
}

function petOf(settings: SettingsRecord | null): WellnessPet | null {
  if (!settings || settings['petEnabled'] === false) return null;
  const active = activePetOf(settings);
  if (!active) return null;
  const pets = Array.isArray(settings['pets']) ? (settings['pets'] as unknown[]) : [];
  const profile = pets.find(
    (pet): pet is Record<string, unknown> =>
      isRecord(pet) && pet['id'] === active.petId,
  );
  const name = profile?.['name'];
  return { petId: active.petId, name: typeof name === 'string' && name.trim() !== '' ? name.trim() : null };
}

function localStore(): Pick<Storage, 'getItem' | 'setItem'> | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export async function mountPetWellness(context: PetWellnessContext): Promise<PetWellness> {
  const { native, settings, reminders, daily } = context;
  const timers = context.timers ?? browserTimers;
  let invitations: WellnessInvitations | null = null;
  const timer = new WellnessTimer({
    native,
    timers: onSharedTick(timers),
    heldBack: () => reminders.holdsWellnessInvitation(),
    onDue: () => void invitations?.invite(),
    onSystemState: (state) => {
      if (state !== 'active') invitations?.withdraw();
    },
  });
  invitations = new WellnessInvitations({
    native,
    timers,
    bubble: bubbleOn(context),
    stage: stageMotion(context.stage, timers),
    memory: storedFirstBreaks(localStore()),
    texts: () => wellnessTexts(localeFromSettings(settings.current)),
    pet: () => petOf(settings.current),
    videos: async (petId, activity) => {
      const assets = await native.invoke<{ generatedVideoPaths?: unknown } | null>('get_pet_cached_skill_assets', {
        petId,
      });
      const generated = Array.isArray(assets?.generatedVideoPaths)
        ? assets.generatedVideoPaths.filter((path): path is string => typeof path === 'string')
        : [];
      return activityVideos(generated, activity, choosePetVideo(settings.current, null)?.path ?? null);
    },
    onBusy: (busy) => void daily.setBusy('wellness', busy),
    onDone: () => timer.restart(),
  });
  let shownPet: string | null = null;
  const follow = (next: SettingsRecord | null) => {
    const pet = petOf(next);
    const preferences = wellnessPreferencesOf(next);
    if (!preferences.enabled || pet?.petId !== shownPet) invitations?.withdraw();
    shownPet = pet?.petId ?? null;
    const active = activePetOf(next);
    void daily.setPet(active?.petId ?? null, next !== null && next['petEnabled'] !== false);
    timer.setPreferences(pet ? preferences : { ...preferences, enabled: false });
  };
  settings.subscribe(follow);
  follow(settings.current);
  await invitations.start();
  await timer.start();
  return { timer, invitations };
}
