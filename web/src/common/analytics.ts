// The page's own usage records. Nothing leaves the page yet; keeping them in memory lets
// the start-up steps and the native forwarders feed one place that a sender can drain later.
import { isRecord } from './records';

export interface UsageRecord {
  readonly event: string;
  readonly properties: Readonly<Record<string, unknown>>;
}

export class PageAnalytics {
  private readonly pending: UsageRecord[] = [];

  record(event: string, properties: Readonly<Record<string, unknown>> = {}): void {
    this.pending.push({ event, properties });
  }

  get records(): readonly UsageRecord[] {
    return this.pending;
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
