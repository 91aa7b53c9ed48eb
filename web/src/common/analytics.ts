// The program's usage records. The main page keeps them and sends them to the service
// (main/service/usageUpload.ts); the other windows send theirs to the main page
// (common/usageRecords.ts), under the names listed here.
import { isRecord } from './records';

export interface UsageRecord {
  readonly event: string;
  readonly properties: Readonly<Record<string, unknown>>;
}

// A record as it waits to be sent: who was signed in when it was made, and when.
export interface KeptUsageRecord {
  readonly record: UsageRecord;
  readonly userId: string | null;
  readonly recordedAt: number;
}

// Until they are sent, only the latest records are kept: a window that stays open for
// weeks without reaching the service must not grow with every record it is sent.
export const MAX_KEPT_USAGE_RECORDS = 500;

export class PageAnalytics {
  private pending: KeptUsageRecord[] = [];
  private droppedCount = 0;
  private userId: string | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(private readonly now: () => number = () => Date.now()) {}

  record(event: string, properties: Readonly<Record<string, unknown>> = {}): void {
    this.keep([{ record: { event, properties }, userId: this.userId, recordedAt: this.now() }], false);
    for (const listener of Array.from(this.listeners)) listener();
  }

  // Records made from now on belong to this account (null: nobody signed in).
  identify(userId: string | null): void {
    this.userId = userId;
  }

  get identity(): string | null {
    return this.userId;
  }

  get records(): readonly UsageRecord[] {
    return this.pending.map((kept) => kept.record);
  }

  // The records waiting to be sent, oldest first.
  get waiting(): readonly KeptUsageRecord[] {
    return this.pending;
  }

  // How many of the oldest records made room for newer ones.
  get dropped(): number {
    return this.droppedCount;
  }

  // The service took these records (or refused them for good): they are no longer kept.
  // Records made or dropped meanwhile are left as they are.
  forget(sent: readonly KeptUsageRecord[], dropped = 0): void {
    const gone = new Set(sent);
    this.pending = this.pending.filter((kept) => !gone.has(kept));
    this.droppedCount = Math.max(0, this.droppedCount - dropped);
  }

  // Records an earlier run could not send come before this run's.
  restore(earlier: readonly KeptUsageRecord[], dropped: number): void {
    this.droppedCount += dropped;
    this.keep(earlier, true);
  }

  // Told after each new record.
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  private keep(records: readonly KeptUsageRecord[], before: boolean): void {
    this.pending = before ? [...records, ...this.pending] : [...this.pending, ...records];
    const excess = this.pending.length - MAX_KEPT_USAGE_RECORDS;
    if (excess > 0) {
      this.pending.splice(0, excess);
      this.droppedCount += excess;
    }
  }
}

// Native usage records come as {event, properties}; a malformed one is dropped rather
// than recorded under a made-up name.
export function usageRecordOf(payload: unknown): UsageRecord | null {
  if (!isRecord(payload)) return null;
  const { event, properties } = payload as { event?: unknown; properties?: unknown };
  if (typeof event !== 'string' || event.length === 0) return null;
  if (properties === undefined || properties === null) return { event, properties: {} };
  if (typeof properties !== 'object' || Array.isArray(properties)) return null;
  return { event, properties: properties as Record<string, unknown> };
}

// The names each window sends the main page. The main page keeps these and drops any
// other, so a page cannot fill the records with names nobody reads; a window sends only
// names of its own list (see sendUsageRecord).
export const FORWARDED_USAGE_EVENTS = {
  ask: [
    'ask_message_sent',
    'ask_location_answered',
    'ask_conversation_cleared',
    'ask_file_downloaded',
    'ask_link_opened',
    'ask_report_opened',
  ],
  pet: ['skill_lesson_shown', 'wellness_invitation_answered'],
  reminder: ['reminder_answered'],
  screensaver: ['screensaver_presented', 'wellness_break_started', 'wellness_break_completed'],
  assistantTutorial: ['superpower_tutorial_started', 'superpower_tutorial_completed', 'superpower_tutorial_skipped'],
} as const;

export type ForwardingView = keyof typeof FORWARDED_USAGE_EVENTS;
export type ForwardedUsageEvent<V extends ForwardingView> = (typeof FORWARDED_USAGE_EVENTS)[V][number];

export const KNOWN_USAGE_EVENTS: ReadonlySet<string> = new Set(Object.values(FORWARDED_USAGE_EVENTS).flat());

export function knownUsageRecordOf(payload: unknown): UsageRecord | null {
  const record = usageRecordOf(payload);
  if (!record || !KNOWN_USAGE_EVENTS.has(record.event)) return null;
  return record;
}
