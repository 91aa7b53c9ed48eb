// The reminder tutorial as the main window starts it: the native side opens a practice
// reminder and answers its id; the pet page reports the practice done with that id.
// Starting may fail while the desktop is busy (another tutorial holds it, the pet is
// still being shown), so the start is tried again until it goes through. Without a
// reminder account it can never go through (and each try shows the pet first), so it is
// neither offered nor tried again then.
import type { Native } from '../../common/native';
import { errorText } from '../../common/errorText';
import type { Timers } from '../../common/timers';
import { isRecord } from '../../common/records';

// The waits between tries: 250 ms, 1 s, then every 5 s.
export const BEGIN_RETRY_MS = [250, 1000, 5000] as const;

export function retryDelay(failures: number): number {
  return BEGIN_RETRY_MS[Math.min(failures, BEGIN_RETRY_MS.length) - 1] ?? BEGIN_RETRY_MS[0];
}

// What activate_reminder_account's answer says about an assistant tutorial run that
// handed over to the reminder screen.
export interface TutorialHandoff {
  readonly runId: string;
  readonly opened: boolean;
}

export function tutorialHandoffOf(accountState: unknown): TutorialHandoff | null {
  if (!isRecord(accountState)) return null;
  const handoff = accountState['tutorialHandoff'];
  if (!isRecord(handoff)) return null;
  const { runId, opened } = handoff;
  if (typeof runId !== 'string' || runId === '' || typeof opened !== 'boolean') return null;
  return { runId, opened };
}

// The native side's refusal while no reminder account is active, word for word as
// src/reminders/tutorial.cpp gives it (a page test reads both).
export const NO_REMINDER_ACCOUNT = 'sign in before starting Reminder Tutorial';

export type ReminderTutorialPhase = 'idle' | 'starting' | 'practising' | 'done';

export interface ReminderTutorialOptions {
  readonly native: Native;
  readonly timers: Timers;
  readonly onChange: () => void;
}

export class ReminderTutorial {
  phase: ReminderTutorialPhase = 'idle';
  tutorialId: string | null = null;
  lastError: string | null = null;
  handoff: TutorialHandoff | null = null;
  // Whether the native side holds an active reminder account: activate_reminder_account
  // answered an account's state (null deactivates), and no start was refused for want of one.
  accountActive = false;
  private failures = 0;
  private retryTimer: unknown = null;
  // Bumped by cancel(), so an answer to an abandoned start is not taken.
  private attempt = 0;

  constructor(private readonly options: ReminderTutorialOptions) {}

  async listen(): Promise<void> {
    try {
      await this.options.native.listen('reminder://tutorial-practice-completed', ({ payload }) =>
        this.practiceCompleted(payload),
      );
    } catch (error) {
      console.warn('[reminders] listening for the tutorial practice failed', error);
    }
  }

  takeAccountState(accountState: unknown): void {
    this.handoff = tutorialHandoffOf(accountState);
    this.accountActive = isRecord(accountState);
  }

  begin(): void {
    if (this.phase === 'starting' || this.phase === 'practising' || !this.accountActive) return;
    this.phase = 'starting';
    this.failures = 0;
    this.lastError = null;
    this.attempt += 1;
    this.options.onChange();
    void this.tryBegin(this.attempt);
  }

  private async tryBegin(attempt: number): Promise<void> {
    let answer: unknown;
    try {
      answer = await this.options.native.invoke('begin_reminder_tutorial');
      if (typeof answer !== 'string' || answer === '') throw new Error('the reminder tutorial answered no id');
    } catch (error) {
      if (attempt !== this.attempt) return;
      if (errorText(error) === NO_REMINDER_ACCOUNT) return this.refusedForWantOfAccount();
      this.failures += 1;
      this.lastError = errorText(error);
      console.warn(`[reminders] begin_reminder_tutorial failed (try ${this.failures}); trying again`, error);
      this.retryTimer = this.options.timers.setTimeout(() => {
        this.retryTimer = null;
        void this.tryBegin(attempt);
      }, retryDelay(this.failures));
      this.options.onChange();
      return;
    }
    if (attempt !== this.attempt) return;
    this.tutorialId = answer;
    this.phase = 'practising';
    this.lastError = null;
    this.options.onChange();
  }

  // Trying again would only show the pet again: the practice is no longer offered.
  private refusedForWantOfAccount(): void {
    console.warn('[reminders] begin_reminder_tutorial refused: no reminder account; not trying again');
    this.accountActive = false;
    this.phase = 'idle';
    this.lastError = null;
    this.options.onChange();
  }

  // The user hid the pet: a start still being tried would show it again, so it stops.
  petHidden(): void {
    if (this.phase === 'starting') this.cancel();
  }

  // Only the practice of the tutorial this window began counts.
  practiceCompleted(payload: unknown): void {
    if (this.phase !== 'practising' || payload !== this.tutorialId) return;
    this.phase = 'done';
    this.options.onChange();
  }

  // The user left the tutorial, or signed out: no more tries.
  cancel(): void {
    this.attempt += 1;
    if (this.retryTimer !== null) this.options.timers.clearTimeout(this.retryTimer);
    this.retryTimer = null;
    if (this.phase === 'starting' || this.phase === 'practising') this.phase = 'idle';
    this.options.onChange();
  }
}
