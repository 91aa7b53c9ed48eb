// The pet page's part of reminders: the due-time timing that holds back the
// wellness invitation, the daily pet the reminder card may show, and the reminder
// tutorial's prompt.
import type { Native, Unlisten } from '../common/native';
import { browserTimers, sleep, type Timers } from '../common/timers';
import { isRecord } from '../common/records';
import { errorText } from '../common/errorText';

export interface ReminderTiming {
  readonly nextTriggerAt: string | null;
  readonly deliveryVisible: boolean;
}

// A reminder due this soon, or a shown card, keeps the wellness invitation back.
export const WELLNESS_HOLD_MS = 60_000;

function isTiming(value: unknown): value is ReminderTiming {
  if (!isRecord(value)) return false;
  const timing = value;
  return (
    (timing.nextTriggerAt === null || typeof timing.nextTriggerAt === 'string') &&
    typeof timing.deliveryVisible === 'boolean'
  );
}

export function holdsWellnessInvitation(timing: ReminderTiming, nowMs: number): boolean {
  if (timing.deliveryVisible) return true;
  if (timing.nextTriggerAt === null) return false;
  const due = Date.parse(timing.nextTriggerAt);
  return Number.isFinite(due) && due - nowMs < WELLNESS_HOLD_MS;
}

function retryDelay(attempt: number): number {
  return attempt === 0 ? 250 : attempt === 1 ? 1000 : 5000;
}

export interface PetRemindersOptions {
  timers: Timers;
  onPracticeCompleted?: (tutorialId: string) => void;
  log?: (line: string) => void;
}

export class PetReminders {
  timing: ReminderTiming = { nextTriggerAt: null, deliveryVisible: false };
  private unlisten: Unlisten[] = [];
  private daily: { petId: string; daily: boolean } | null = null;
  private dailyCalls: Promise<void> = Promise.resolve();

  constructor(
    private readonly native: Native,
    private readonly options: PetRemindersOptions,
  ) {}

  async start(): Promise<void> {
    try {
      const timing = await this.native.invoke('get_reminder_timing_state');
      if (isTiming(timing)) this.timing = timing;
    } catch (error) {
      this.log(`failed to read reminder timing: ${errorText(error)}`);
    }
    this.unlisten.push(
      await this.native.listen<unknown>('reminder://timing-changed', (event) => {
        if (isTiming(event.payload)) this.timing = event.payload;
      }),
    );
    this.unlisten.push(
      await this.native.listen<unknown>('reminder://tutorial-practice-completed', (event) => {
        if (typeof event.payload === 'string') this.options.onPracticeCompleted?.(event.payload);
      }),
    );
  }

  holdsWellnessInvitation(): boolean {
    return holdsWellnessInvitation(this.timing, this.options.timers.now());
  }

  // The pet shown and whether it is in its ordinary daily behaviour. A change first
  // withdraws the previous pet's mark.
  setDailyPet(petId: string | null, daily: boolean): Promise<void> {
    const next = petId === null ? null : { petId, daily };
    const previous = this.daily;
    if (previous?.petId === next?.petId && previous?.daily === next?.daily) return this.dailyCalls;
    this.daily = next;
    this.dailyCalls = this.dailyCalls.then(async () => {
      if (previous && previous.daily && previous.petId !== next?.petId) {
        await this.sendDaily(previous.petId, false);
      }
      if (next) await this.sendDaily(next.petId, next.daily);
    });
    return this.dailyCalls;
  }

  // Answers the tutorial's prompt; retried until the native side takes it.
  async submitTutorialPrompt(tutorialId: string): Promise<void> {
    for (let attempt = 0; ; attempt += 1) {
      try {
        await this.native.invoke('submit_reminder_tutorial_prompt', { tutorialId });
        return;
      } catch (error) {
        this.log(`failed to submit the reminder tutorial prompt: ${errorText(error)}`);
        await sleep(retryDelay(attempt), this.options.timers);
      }
    }
  }

  async stop(): Promise<void> {
    for (const unlisten of this.unlisten) unlisten();
    this.unlisten = [];
    await this.setDailyPet(null, false);
  }

  private async sendDaily(petId: string, daily: boolean): Promise<void> {
    try {
      await this.native.invoke('set_reminder_daily_pet', { petId, daily });
    } catch (error) {
      this.log(`failed to mark the daily pet: ${errorText(error)}`);
    }
  }

  private log(line: string): void {
    (this.options.log ?? ((text: string) => console.warn(`[reminders] ${text}`)))(line);
  }
}

// The pet page's hook: one instance for the page's life.
export async function startPetReminders(native: Native): Promise<PetReminders> {
  const reminders = new PetReminders(native, {
    timers: browserTimers,
  });
  await reminders.start();
  return reminders;
}
