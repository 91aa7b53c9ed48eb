// The reminder card's conversation with the native side: it keeps the delivery
// presentation current (event, load, a slow refresh while a card shows), turns the user's answer
// into one operation per shown reminder and commits it with retries, dismisses the
// card on its deadline, reports the card's height and hands the pet over.
import { sendUsageRecord } from '../common/usageRecords';
import { errorText } from '../common/errorText';
import type { Native, Unlisten } from '../common/native';
import { isRecord, sameJson } from '../common/records';
import { PendingTimeout, sleep, type Timers } from '../common/timers';
import type { CardTutorial } from './reminderCardTutorial';

export interface ReminderRecord {
  readonly id: string;
  readonly content: string;
  readonly triggerAt: string;
  readonly scheduleGeneration: number;
  readonly acknowledgedScheduleGeneration: number | null;
}

export interface PetArtwork {
  readonly kind: 'video';
  readonly key: string;
  readonly source: string;
  readonly isLocal: boolean;
}

export interface DeliveryPresentation {
  readonly accountId: string;
  readonly accountEpoch: number;
  readonly reminders: readonly ReminderRecord[];
  readonly autoDismissAtMs: number | null;
  readonly withPet: boolean;
  readonly petArtwork: PetArtwork | null;
  readonly tutorial: boolean;
  readonly tutorialId: string | null;
}

export type ReminderAnswer = 'ok' | 'snooze' | 'auto_dismiss';

// The card follows "reminder://delivery-changed", which the native side sends on every
// change of the deliveries (a reminder due, an answer, an account sync, the tutorial, the
// Ask panel or the desktop letting cards show again). It does not announce what changes
// around a card already shown: the pet becoming free to peek in (or busy again) and the
// focused screen the card belongs on. While a card shows, the page asks the native side
// to look again at this pace; with no card there is nothing to ask for.
export const SHOWN_CARD_REFRESH_MS = 5000;
export const SNOOZE_MS = 300_000;
export const LEAVE_ANIMATION_MS = 500;
export const MAX_CONTENT_HEIGHT = 398;
// How long a tutorial delivery's exit may take before the run is interrupted.
export const TUTORIAL_EXIT_LIMIT_MS = 2000;

// 250 ms, then 1000 ms, then every 5000 ms.
export function retryDelay(attempt: number): number {
  return attempt === 0 ? 250 : attempt === 1 ? 1000 : 5000;
}

// What makes two presentations "the same card": the account and the shown schedules.
export function presentationKey(presentation: DeliveryPresentation | null): string {
  if (!presentation) return '';
  const members = presentation.reminders.map((r) => `${r.id}@${r.scheduleGeneration}`).join(',');
  return `${presentation.accountId}|${presentation.accountEpoch}|${presentation.tutorialId ?? ''}|${members}`;
}

export function isPresentation(value: unknown): value is DeliveryPresentation {
  if (!isRecord(value)) return false;
  const p = value;
  return (
    typeof p.accountId === 'string' &&
    typeof p.accountEpoch === 'number' &&
    Array.isArray(p.reminders) &&
    typeof p.withPet === 'boolean' &&
    typeof p.tutorial === 'boolean'
  );
}

// One operation per shown reminder, in the order shown.
export function deliveryOperations(
  presentation: DeliveryPresentation,
  answer: ReminderAnswer,
  nowMs: number,
  newId: () => string,
): Record<string, unknown>[] {
  const kind = answer === 'snooze' ? 'snooze' : 'acknowledge';
  const triggerAt = new Date(nowMs + SNOOZE_MS).toISOString();
  return presentation.reminders.map((reminder) => {
    const operation: Record<string, unknown> = {
      kind,
      operationId: newId(),
      reminderId: reminder.id,
      actor: { kind: 'user', actorRef: null },
      baseScheduleGeneration: reminder.scheduleGeneration,
    };
    if (kind === 'snooze') operation.triggerAt = triggerAt;
    return operation;
  });
}

export interface DeliveryOptions {
  timers: Timers;
  onChange?: (presentation: DeliveryPresentation | null) => void;
  // Runs the card's leave animation; resolves when it ended.
  onLeave?: (ms: number) => Promise<void>;
  newId?: () => string;
  reducedMotion?: () => boolean;
  log?: (line: string) => void;
  // The card's side of the assistant tutorial; without it the card ignores the runs.
  tutorial?: CardTutorial;
}

export class ReminderDelivery {
  presentation: DeliveryPresentation | null = null;
  answering = false;
  private unlisten: Unlisten[] = [];
  private readonly shownCardRefresh: PendingTimeout;
  private resting = false;
  private dismissHandle: unknown = null;
  private dismissKey = '';
  private stopped = false;
  private heightSent = 0;
  private heightWanted = 0;
  private heightBusy = false;
  private presence: Promise<void> = Promise.resolve();
  private petShownNow = false;

  constructor(
    private readonly native: Native,
    private readonly options: DeliveryOptions,
  ) {
    this.shownCardRefresh = new PendingTimeout(options.timers);
  }

  async start(): Promise<void> {
    this.unlisten.push(
      await this.native.listen<unknown>('reminder://delivery-changed', (event) => this.replace(event.payload)),
    );
    this.unlisten.push(
      await this.native.listen<unknown>('assistant-tutorial://state', (event) => {
        this.options.tutorial?.keep(event.payload);
      }),
    );
    try {
      this.replace(await this.native.invoke('get_reminder_delivery_presentation'));
    } catch (error) {
      this.log(`failed to read the delivery presentation: ${errorText(error)}`);
    }
    await this.options.tutorial?.load();
    this.armShownCardRefresh();
  }

  stop(): void {
    this.stopped = true;
    for (const unlisten of this.unlisten) unlisten();
    this.unlisten = [];
    this.shownCardRefresh.stop();
    if (this.dismissHandle !== null) this.options.timers.clearTimeout(this.dismissHandle);
  }

  // While the card's window is hidden the refresh rests: the native side refreshes the
  // window itself on every change of the deliveries. The listener stays; the page asks
  // at once when the window shows again.
  setVisible(visible: boolean): void {
    if (this.stopped || visible === !this.resting) return;
    this.resting = !visible;
    if (this.resting) {
      this.shownCardRefresh.stop();
      return;
    }
    void (async () => {
      if (!this.answering) await this.refresh();
      this.armShownCardRefresh();
    })();
  }

  // The presentation from the event, the load or a refresh. A refresh brings the same
  // card back: only a card that changed is drawn again.
  replace(payload: unknown): void {
    const next = isPresentation(payload) ? payload : null;
    if (sameJson(next, this.presentation)) return;
    const wasShown = this.presentation;
    this.presentation = next;
    this.armShownCardRefresh();
    this.armAutoDismiss();
    if (!next && wasShown) this.petShown(false);
    this.options.onChange?.(next);
  }

  async refresh(): Promise<void> {
    try {
      this.replace(await this.native.invoke('refresh_reminder_delivery_presentation'));
    } catch (error) {
      this.log(`failed to refresh the delivery presentation: ${errorText(error)}`);
    }
  }

  // The user's answer to the whole card. Resolves when it was recorded or given up.
  async answer(answer: ReminderAnswer): Promise<boolean> {
    const shown = this.presentation;
    if (this.answering || !shown) return false;
    this.answering = true;
    try {
      if (shown.tutorial) return answer === 'ok' ? await this.answerTutorial(shown) : false;
      return await this.answerGroup(shown, answer);
    } finally {
      this.answering = false;
    }
  }

  // The card's height changed: one call at a time, the latest height wins.
  reportHeight(height: number): void {
    if (!(height > 0)) return;
    this.heightWanted = Math.min(Math.ceil(height), MAX_CONTENT_HEIGHT);
    void this.sendHeight();
  }

  // The pet's picture on the card appeared or went; never true for the tutorial.
  petShown(visible: boolean): void {
    const shown = this.presentation;
    const wanted = visible && !!shown && !shown.tutorial;
    if (wanted === this.petShownNow) return;
    this.petShownNow = wanted;
    const account = shown ?? this.lastAccount;
    if (!account) return;
    this.lastAccount = account;
    this.presence = this.presence.then(async () => {
      try {
        await this.native.invoke('set_reminder_pet_presence', {
          accountId: account.accountId,
          accountEpoch: account.accountEpoch,
          visible: wanted,
        });
      } catch (error) {
        this.log(`failed to report the pet's presence: ${errorText(error)}`);
      }
    });
  }
  private lastAccount: DeliveryPresentation | null = null;

  // The preloaded clip can play: the native side may now hand the pet over.
  async artworkReady(key: string): Promise<void> {
    try {
      await this.native.invoke('mark_reminder_pet_artwork_ready', { artworkKey: key });
    } catch (error) {
      this.log(`failed to report the pet clip ready: ${errorText(error)}`);
    }
  }

  private async answerGroup(shown: DeliveryPresentation, answer: ReminderAnswer): Promise<boolean> {
    const key = presentationKey(shown);
    const newId = this.options.newId ?? (() => crypto.randomUUID());
    // Fixed once, so a retry after a lost answer is recognised as the same answer.
    const operations = deliveryOperations(shown, answer, this.options.timers.now(), newId);
    for (let attempt = 0; ; attempt += 1) {
      try {
        await this.native.invoke('commit_reminder_delivery_action', {
          accountId: shown.accountId,
          accountEpoch: shown.accountEpoch,
          operations,
          deferWindowRefresh: true,
        });
        break;
      } catch (error) {
        const text = errorText(error);
        this.log(`failed to record the reminder answer: ${text}`);
        if (text.includes('reminder delivery group is stale')) return false;
        await this.wait(retryDelay(attempt));
        if (this.stopped || presentationKey(this.presentation) !== key) return false;
      }
    }
    await this.leave();
    const recorded = { action: answer, memberCount: shown.reminders.length, tutorial: false };
    // The main page is told of the answer and asked to sync the reminders. It has no
    // listener for either while reminders have no account to sync with; the card still
    // sends both, so a main page that syncs them hears every answer without a change here.
    await this.emitToMain('reminder://action-recorded', recorded);
    await this.emitToMain('reminder://sync-requested', undefined);
    sendUsageRecord(this.native, 'reminder', 'reminder_answered', recorded);
    await this.refresh();
    return true;
  }

  private async answerTutorial(shown: DeliveryPresentation): Promise<boolean> {
    const tutorialId = shown.tutorialId ?? '';
    const acknowledged = await this.tryThrice(() =>
      this.native.invoke('acknowledge_reminder_tutorial', { tutorialId, deferWindowRefresh: true }),
    );
    if (!acknowledged) return false;
    if (await this.leaveWithin(TUTORIAL_EXIT_LIMIT_MS)) {
      await this.tryThrice(() => this.native.invoke('finish_assistant_tutorial_reminder_exit', { tutorialId }));
    } else {
      await this.options.tutorial?.interrupt(shown.tutorialId);
    }
    const recorded = { action: 'ok', memberCount: 1, tutorial: true };
    // Heard by no listener yet, as after a normal answer.
    await this.emitToMain('reminder://action-recorded', recorded);
    sendUsageRecord(this.native, 'reminder', 'reminder_answered', recorded);
    // The practice is over either way: the card must not keep showing it.
    await this.refresh();
    return true;
  }

  // Escape on the card: only a tutorial delivery answers it, by ending its run.
  async escape(): Promise<boolean> {
    const shown = this.presentation;
    if (!shown?.tutorial || !this.options.tutorial) return false;
    return this.options.tutorial.escape(shown.tutorialId);
  }

  // Up to three tries, 250 and then 1000 ms apart; "no longer active" ends at once.
  private async tryThrice(call: () => Promise<unknown>): Promise<boolean> {
    for (let attempt = 0; attempt < 3; attempt += 1) {
      try {
        await call();
        return true;
      } catch (error) {
        const text = errorText(error);
        this.log(`reminder tutorial call failed: ${text}`);
        if (text.includes('no longer active') || attempt === 2) return false;
        await this.wait(retryDelay(attempt));
      }
    }
    return false;
  }

  private async leave(): Promise<void> {
    this.petShown(false);
    const ms = this.options.reducedMotion?.() ? 0 : LEAVE_ANIMATION_MS;
    if (this.options.onLeave) await this.options.onLeave(ms);
    else if (ms > 0) await this.wait(ms);
  }

  // The exit animation, for at most `limit` ms (none with reduced motion): true when it
  // ended in time, false when it failed or ran over.
  private async leaveWithin(limit: number): Promise<boolean> {
    this.petShown(false);
    if (this.options.reducedMotion?.()) return true;
    const animation = this.options.onLeave ? this.options.onLeave(LEAVE_ANIMATION_MS) : this.wait(LEAVE_ANIMATION_MS);
    let timer: unknown = null;
    const overtime = new Promise<boolean>((resolve) => {
      timer = this.options.timers.setTimeout(() => resolve(false), limit);
    });
    try {
      return await Promise.race([animation.then(() => true), overtime]);
    } catch (error) {
      this.log(`the card's exit failed: ${errorText(error)}`);
      return false;
    } finally {
      this.options.timers.clearTimeout(timer);
    }
  }

  private async emitToMain(event: string, payload: unknown): Promise<void> {
    try {
      await this.native.emitTo('main', event, payload);
    } catch (error) {
      this.log(`failed to tell the main page ${event}: ${errorText(error)}`);
    }
  }

  // Armed once per card: a refresh that brings the same card back does not answer it twice.
  private armAutoDismiss(): void {
    const shown = this.presentation;
    const key = presentationKey(shown);
    if (key === this.dismissKey) return;
    if (this.dismissHandle !== null) this.options.timers.clearTimeout(this.dismissHandle);
    this.dismissHandle = null;
    this.dismissKey = key;
    if (!shown || shown.tutorial || shown.autoDismissAtMs === null) return;
    const delay = Math.max(0, shown.autoDismissAtMs - this.options.timers.now());
    this.dismissHandle = this.options.timers.setTimeout(() => {
      this.dismissHandle = null;
      if (presentationKey(this.presentation) === key) void this.answer('auto_dismiss');
    }, delay);
  }

  // One refresh loop at most, and only while a card shows in a shown window.
  private armShownCardRefresh(): void {
    if (this.stopped || this.resting || !this.presentation) return this.shownCardRefresh.stop();
    this.shownCardRefresh.start(SHOWN_CARD_REFRESH_MS, async () => {
      if (!this.answering) await this.refresh();
      this.armShownCardRefresh();
    });
  }

  private async sendHeight(): Promise<void> {
    if (this.heightBusy) return;
    this.heightBusy = true;
    try {
      while (this.heightWanted !== this.heightSent) {
        const height = this.heightWanted;
        try {
          await this.native.invoke('resize_reminder_window', { height });
        } catch (error) {
          this.log(`failed to resize the reminder window: ${errorText(error)}`);
        }
        this.heightSent = height;
      }
    } finally {
      this.heightBusy = false;
    }
  }

  private wait(ms: number): Promise<void> {
    return sleep(ms, this.options.timers);
  }

  private log(line: string): void {
    (this.options.log ?? ((text: string) => console.warn(`[reminders] ${text}`)))(line);
  }
}
