// The page's own usage records. Nothing leaves the page yet; keeping them in memory lets
// the start-up steps and the native forwarders feed one place that a sender can drain later.
import { isRecord } from './records';

export interface UsageRecord {
  readonly event: string;
  readonly properties: Readonly<Record<string, unknown>>;
}

// Until a sender drains them, only the latest records are kept: a window that stays open
// for weeks must not grow with every record it is sent.
export const MAX_KEPT_USAGE_RECORDS = 500;

export class PageAnalytics {
  private readonly pending: UsageRecord[] = [];
  private droppedCount = 0;

  record(event: string, properties: Readonly<Record<string, unknown>> = {}): void {
    this.pending.push({ event, properties });
    if (this.pending.length > MAX_KEPT_USAGE_RECORDS) {
      this.pending.shift();
      this.droppedCount += 1;
    }
  }

  get records(): readonly UsageRecord[] {
    return this.pending;
  }

  // How many of the oldest records made room for newer ones.
  get dropped(): number {
    return this.droppedCount;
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

// The usage records other windows send this window that it keeps; anything else is
// dropped, so a page cannot fill the analytics with names nobody reads.
export const KNOWN_USAGE_EVENTS: ReadonlySet<string> = new Set([
  'superpower_tutorial_started',
  'superpower_tutorial_completed',
  'superpower_tutorial_skipped',
  'skill_lesson_started',
  'skill_lesson_completed',
  'ask_opened',
  'ask_message_sent',
  'reminder_created',
  'reminder_tutorial_completed',
  'wellness_break_started',
  'wellness_break_completed',
]);

export function knownUsageRecordOf(payload: unknown): UsageRecord | null {
  const record = usageRecordOf(payload);
  if (!record || !KNOWN_USAGE_EVENTS.has(record.event)) return null;
  return record;
}
