// Sends the page's usage records to the service in batches: a while after the first
// record waits, at once when a full batch waits, and on quit. A batch the service could
// not take (no network, a 5xx, a time-out, a busy answer) stays and is tried again after
// a growing pause; one it refuses outright is let go, so a record the service will never
// take cannot hold the others back. The records waiting are bounded by the page's
// analytics (the oldest make room), and what is still unsent when the program quits is
// kept in the page's storage for the next run.
import { MAX_KEPT_USAGE_RECORDS, type KeptUsageRecord, type PageAnalytics } from '../../common/analytics';
import { errorText } from '../../common/errorText';
import { isRecord } from '../../common/records';
import type { SessionSnapshot } from '../../common/session';
import { withTimeout, type Timers } from '../../common/timers';
import type { KeyValueStore } from './updateCadence';

export const USAGE_BATCH_SIZE = 50;
// How long a first record waits for company before it is sent.
export const USAGE_SEND_DELAY_MS = 30_000;
// The pauses after failed sends: doubling from the first, never longer than the last.
export const USAGE_RETRY_FIRST_MS = 30_000;
export const USAGE_RETRY_LONGEST_MS = 15 * 60_000;
export const USAGE_STORE_KEY = 'analytics.unsentRecords';
// A send that has not answered by then counts as failed; its records are tried again.
export const USAGE_SEND_TIMEOUT_MS = 30_000;

// One batch as the service takes it (see docs/usage-api.md). A batch holds the records
// of one account (or of nobody signed in), so it is sent with that account's token only.
export interface UsageBatch {
  readonly userId: string | null;
  readonly records: readonly {
    readonly event: string;
    readonly properties: Readonly<Record<string, unknown>>;
    readonly userId: string | null;
    readonly recordedAt: string;
  }[];
  // Records this page let go unsent since the last batch the service took.
  readonly dropped: number;
}

export interface UsageUploadOptions {
  readonly analytics: PageAnalytics;
  // Sends a batch; answers the HTTP status, or null when it could not be sent.
  readonly deliver: (batch: UsageBatch) => Promise<number | null>;
  readonly timers: Timers;
  readonly online: () => boolean;
  readonly store: KeyValueStore | null;
  readonly log?: (text: string) => void;
}

type Outcome = 'sent' | 'refused' | 'failed';

function outcomeOf(status: number | null): Outcome {
  if (status === null) return 'failed';
  if (status >= 200 && status <= 299) return 'sent';
  // Time-outs and "too many requests" pass; other refusals are the batch's own.
  if (status >= 400 && status <= 499 && status !== 408 && status !== 429) return 'refused';
  return 'failed';
}

function keptRecordsOf(value: unknown): KeptUsageRecord[] {
  if (!Array.isArray(value)) return [];
  const kept: KeptUsageRecord[] = [];
  for (const item of value) {
    if (!isRecord(item) || !isRecord(item['properties'])) continue;
    const { event, userId, recordedAt } = item;
    if (typeof event !== 'string' || event === '' || typeof recordedAt !== 'number') continue;
    if (userId !== null && typeof userId !== 'string') continue;
    kept.push({ record: { event, properties: item['properties'] }, userId, recordedAt });
  }
  return kept.slice(-MAX_KEPT_USAGE_RECORDS);
}

export class UsageUpload {
  private timer: unknown = null;
  private timerAt = Infinity;
  private sending: Promise<void> | null = null;
  private failures = 0;
  private unsubscribe: (() => void) | null = null;

  constructor(private readonly options: UsageUploadOptions) {}

  // Takes back what the last run could not send and follows new records from now on.
  start(): void {
    this.restore();
    this.unsubscribe ??= this.options.analytics.subscribe(() => this.recorded());
    if (this.options.analytics.waiting.length > 0) this.arm(USAGE_SEND_DELAY_MS);
  }

  stop(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.disarm();
  }

  // Sends what waits now, batch after batch, until it is all sent or a send fails.
  // A send already under way is joined, and looked at again once it ends.
  async flush(): Promise<void> {
    if (this.sending) {
      await this.sending;
      if (this.failures > 0) return;
    }
    this.disarm();
    this.sending = this.sendAll().finally(() => (this.sending = null));
    await this.sending;
  }

  // The program quits: what waits is kept in the page's storage first (the send may not
  // land within the quit's grace time), and dropped from it again once sent.
  async quitting(): Promise<void> {
    this.save();
    await this.flush();
    this.save();
  }

  // Writes the records still waiting to the page's storage, or clears it when none wait.
  save(): void {
    const { analytics, store } = this.options;
    if (!store) return;
    try {
      if (analytics.waiting.length === 0 && analytics.dropped === 0) return store.removeItem(USAGE_STORE_KEY);
      const records = analytics.waiting.map((kept) => ({ ...kept.record, userId: kept.userId, recordedAt: kept.recordedAt }));
      store.setItem(USAGE_STORE_KEY, JSON.stringify({ records, dropped: analytics.dropped }));
    } catch (error) {
      this.log(`keeping the unsent usage records failed: ${errorText(error)}`);
    }
  }

  private restore(): void {
    const { analytics, store } = this.options;
    const text = store?.getItem(USAGE_STORE_KEY) ?? null;
    if (text === null) return;
    store?.removeItem(USAGE_STORE_KEY);
    try {
      const value: unknown = JSON.parse(text);
      if (!isRecord(value)) throw new Error('not an object');
      const dropped = Number.isSafeInteger(value['dropped']) && (value['dropped'] as number) > 0 ? (value['dropped'] as number) : 0;
      analytics.restore(keptRecordsOf(value['records']), dropped);
    } catch (error) {
      this.log(`ignored unreadable unsent usage records: ${errorText(error)}`);
    }
  }

  private log(text: string): void {
    (this.options.log ?? ((line) => console.warn(line)))(`[analytics] ${text}`);
  }

  private recorded(): void {
    if (this.sending || this.failures > 0) return;
    if (this.options.analytics.waiting.length >= USAGE_BATCH_SIZE) void this.flush();
    else this.arm(USAGE_SEND_DELAY_MS);
  }

  // Arms the next send unless one is armed sooner.
  private arm(ms: number): void {
    const { timers } = this.options;
    const at = timers.now() + ms;
    if (this.timer !== null && this.timerAt <= at) return;
    this.disarm();
    this.timerAt = at;
    this.timer = timers.setTimeout(() => {
      this.timer = null;
      this.timerAt = Infinity;
      void this.flush();
    }, ms);
  }

  private disarm(): void {
    if (this.timer !== null) this.options.timers.clearTimeout(this.timer);
    this.timer = null;
    this.timerAt = Infinity;
  }

  private retryLater(): void {
    this.failures += 1;
    const pause = Math.min(USAGE_RETRY_FIRST_MS * 2 ** Math.min(this.failures - 1, 16), USAGE_RETRY_LONGEST_MS);
    this.arm(pause);
  }

  private async sendAll(): Promise<void> {
    const { analytics } = this.options;
    while (analytics.waiting.length > 0) {
      if (!this.options.online()) return this.retryLater();
      const batch = leadingBatch(analytics.waiting);
      const dropped = analytics.dropped;
      let outcome: Outcome;
      try {
        const status = await withTimeout(
          this.options.deliver(batchOf(batch, dropped)),
          USAGE_SEND_TIMEOUT_MS,
          this.options.timers,
          `the service did not answer within ${USAGE_SEND_TIMEOUT_MS} ms`,
        );
        outcome = outcomeOf(status);
      } catch (error) {
        this.log(`usage records not delivered: ${errorText(error)}`);
        outcome = 'failed';
      }
      if (outcome === 'failed') return this.retryLater();
      if (outcome === 'refused') this.log(`the service refused ${batch.length} usage records; they are let go`);
      analytics.forget(batch, dropped);
      this.failures = 0;
    }
    // What a quit kept for the next run has been sent meanwhile.
    if (this.options.store?.getItem(USAGE_STORE_KEY) != null) this.save();
  }
}

// The oldest records made under one identity, at most a batch of them.
function leadingBatch(waiting: readonly KeptUsageRecord[]): KeptUsageRecord[] {
  const userId = waiting[0]?.userId ?? null;
  const end = waiting.findIndex((kept, index) => index >= USAGE_BATCH_SIZE || kept.userId !== userId);
  return waiting.slice(0, end < 0 ? waiting.length : end);
}

export function batchOf(records: readonly KeptUsageRecord[], dropped: number): UsageBatch {
  return {
    userId: records[0]?.userId ?? null,
    records: records.map((kept) => ({
      event: kept.record.event,
      properties: kept.record.properties,
      userId: kept.userId,
      recordedAt: new Date(kept.recordedAt).toISOString(),
    })),
    dropped,
  };
}

// Sends a batch to the service. It goes with the account's token only when the records
// are that account's; the records of nobody signed in, or of an account signed out
// since, go without one.
export function serviceUsageSender(serviceBaseUrl: string, fetcher: typeof fetch = (url, init) => fetch(url, init)) {
  return async (batch: UsageBatch, session: SessionSnapshot): Promise<number | null> => {
    const headers: Record<string, string> = { 'Content-Type': 'application/json' };
    if (session.idToken && batch.userId !== null && batch.userId === session.accountUid) {
      headers['Authorization'] = `Bearer ${session.idToken}`;
    }
    const response = await fetcher(`${serviceBaseUrl}/api/analytics/events`, {
      method: 'POST',
      headers,
      body: JSON.stringify({ records: batch.records, dropped: batch.dropped }),
    });
    return response.status;
  };
}
