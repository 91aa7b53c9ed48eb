// Sends the page's usage records to the service in batches: a while after the first
// record waits, at once when a full batch waits, and on quit. A batch the service could
// not take (no network, a 5xx, a time-out, a busy answer) stays and is tried again after
// a growing pause, under the same id and with the same records, so the service can tell
// a retry from a new batch; one it refuses outright is let go, so a record the service
// will never take cannot hold the others back. A send that does not answer in time is
// aborted, so that a service that never answers holds no connection the other pages
// need. A batch that failed a few sends in a row is set aside behind the records made
// after it, so one batch the service chokes on cannot starve the rest. The records
// waiting are bounded by the page's analytics (the oldest make room), and what is still
// unsent when the program quits is kept in the page's storage for the next run.
import { MAX_KEPT_USAGE_RECORDS, type KeptUsageRecord, type PageAnalytics } from '../../common/analytics';
import { errorText } from '../../common/errorText';
import { isRecord } from '../../common/records';
import type { SessionSnapshot } from '../../common/session';
import { withTimeout, type Timers } from '../../common/timers';
import { randomUuid } from '../../common/uuid';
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
// A batch that failed this many sends in a row waits behind the records made after it.
export const USAGE_SET_ASIDE_AFTER = 3;

// One batch as the service takes it (see docs/usage-api.md). A batch holds the records
// of one account (or of nobody signed in), so it is sent with that account's token only.
export interface UsageBatch {
  // The same for every send of these records, this run's and the next's.
  readonly id: string;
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
  // Sends a batch; answers the HTTP status, or null when it could not be sent. The
  // request ends when `signal` aborts.
  readonly deliver: (batch: UsageBatch, signal: AbortSignal) => Promise<number | null>;
  readonly timers: Timers;
  readonly online: () => boolean;
  readonly store: KeyValueStore | null;
  readonly log?: (text: string) => void;
  readonly newId?: () => string;
}

// Records that went out together once and go together until the service takes them.
interface OpenBatch {
  readonly id: string;
  records: KeptUsageRecord[];
  // The records dropped before it that this batch tells the service of.
  readonly dropped: number;
  failures: number;
  setAside: boolean;
}

type Outcome = 'sent' | 'refused' | 'failed';

function outcomeOf(status: number | null): Outcome {
  if (status === null) return 'failed';
  if (status >= 200 && status <= 299) return 'sent';
  // Time-outs and "too many requests" pass; other refusals are the batch's own.
  if (status >= 400 && status <= 499 && status !== 408 && status !== 429) return 'refused';
  return 'failed';
}

interface SavedRecord {
  readonly kept: KeptUsageRecord;
  readonly batchId: string | null;
}

function keptRecordsOf(value: unknown): SavedRecord[] {
  if (!Array.isArray(value)) return [];
  const kept: SavedRecord[] = [];
  for (const item of value) {
    if (!isRecord(item) || !isRecord(item['properties'])) continue;
    const { event, userId, recordedAt, batchId } = item;
    if (typeof event !== 'string' || event === '' || typeof recordedAt !== 'number') continue;
    if (userId !== null && typeof userId !== 'string') continue;
    kept.push({
      kept: { record: { event, properties: item['properties'] }, userId, recordedAt },
      batchId: typeof batchId === 'string' && batchId !== '' ? batchId : null,
    });
  }
  return kept.slice(-MAX_KEPT_USAGE_RECORDS);
}

// The batches a quit kept: {id: dropped}.
function savedBatchesOf(value: unknown): Map<string, number> {
  const batches = new Map<string, number>();
  if (!Array.isArray(value)) return batches;
  for (const item of value) {
    if (!isRecord(item) || typeof item['id'] !== 'string' || item['id'] === '') continue;
    const dropped = item['dropped'];
    batches.set(item['id'], Number.isSafeInteger(dropped) && (dropped as number) > 0 ? (dropped as number) : 0);
  }
  return batches;
}

// The batches a quit kept, with their records as the next run took them back.
function reopenedBatches(saved: readonly SavedRecord[], batches: ReadonlyMap<string, number>, dropped: number): OpenBatch[] {
  const reopened = new Map<string, OpenBatch>();
  for (const { kept, batchId } of saved) {
    if (batchId === null || !batches.has(batchId)) continue;
    let batch = reopened.get(batchId);
    if (!batch) {
      batch = { id: batchId, records: [], dropped: Math.min(batches.get(batchId) ?? 0, dropped), failures: 0, setAside: false };
      reopened.set(batchId, batch);
    }
    // A batch holds one account's records, a batch's worth at most, whatever the file says.
    if (batch.records.length < USAGE_BATCH_SIZE && (batch.records[0]?.userId ?? kept.userId) === kept.userId) batch.records.push(kept);
  }
  return [...reopened.values()];
}

export class UsageUpload {
  private timer: unknown = null;
  private timerAt = Infinity;
  private sending: Promise<void> | null = null;
  private failures = 0;
  private unsubscribe: (() => void) | null = null;
  // Batches sent at least once and not yet taken, in the order they are tried.
  private open: OpenBatch[] = [];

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
      this.prune();
      const batchIds = new Map<KeptUsageRecord, string>();
      for (const batch of this.open) for (const kept of batch.records) batchIds.set(kept, batch.id);
      const records = analytics.waiting.map((kept) => ({
        ...kept.record,
        userId: kept.userId,
        recordedAt: kept.recordedAt,
        ...(batchIds.has(kept) ? { batchId: batchIds.get(kept) } : {}),
      }));
      const batches = this.open.map((batch) => ({ id: batch.id, dropped: batch.dropped }));
      store.setItem(USAGE_STORE_KEY, JSON.stringify({ records, dropped: analytics.dropped, batches }));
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
      const saved = keptRecordsOf(value['records']);
      analytics.restore(saved.map((item) => item.kept), dropped);
      // The batches already sent go again under their ids, before the records never sent.
      this.open = [...reopenedBatches(saved, savedBatchesOf(value['batches']), dropped), ...this.open];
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
    const { analytics, timers } = this.options;
    for (let batch = this.nextBatch(); batch; batch = this.nextBatch()) {
      // Offline, a send can only fail: coming online flushes (see mainView.ts). The page
      // learns it is online by that very event, so no timer looks again meanwhile.
      if (!this.options.online()) return;
      const controller = new AbortController();
      let outcome: Outcome;
      try {
        const status = await withTimeout(
          this.options.deliver(batchOf(batch.id, batch.records, batch.dropped), controller.signal),
          USAGE_SEND_TIMEOUT_MS,
          timers,
          `the service did not answer within ${USAGE_SEND_TIMEOUT_MS} ms`,
        );
        outcome = outcomeOf(status);
      } catch (error) {
        this.log(`usage records not delivered: ${errorText(error)}`);
        outcome = 'failed';
      } finally {
        // A request left running would hold one of the few connections the pages
        // share with the service; an answer's unread rest goes too.
        controller.abort();
      }
      if (outcome === 'failed') {
        this.failed(batch);
        return this.retryLater();
      }
      if (outcome === 'refused') this.log(`the service refused ${batch.records.length} usage records; they are let go`);
      this.open = this.open.filter((other) => other !== batch);
      analytics.forget(batch.records, batch.dropped);
      this.failures = 0;
    }
    // What a quit kept for the next run has been sent meanwhile.
    if (this.options.store?.getItem(USAGE_STORE_KEY) != null) this.save();
  }

  private failed(batch: OpenBatch): void {
    batch.failures += 1;
    if (batch.failures % USAGE_SET_ASIDE_AFTER !== 0) return;
    batch.setAside = true;
    this.open = [...this.open.filter((other) => other !== batch), batch];
    this.log(`${batch.records.length} usage records failed ${batch.failures} sends; the records after them go first`);
  }

  // The batch to send next: the first one sent before and not set aside; else the oldest
  // records no batch holds yet; else the set-aside batches get another round.
  private nextBatch(): OpenBatch | null {
    this.prune();
    const waiting = this.open.find((batch) => !batch.setAside);
    if (waiting) return waiting;
    const fresh = this.freshBatch();
    if (fresh) {
      this.open.push(fresh);
      return fresh;
    }
    for (const batch of this.open) batch.setAside = false;
    return this.open[0] ?? null;
  }

  // Records that made room for newer ones leave their batch; a batch left empty is gone.
  private prune(): void {
    const waiting = new Set(this.options.analytics.waiting);
    for (const batch of this.open) batch.records = batch.records.filter((kept) => waiting.has(kept));
    this.open = this.open.filter((batch) => batch.records.length > 0);
  }

  // The oldest records no batch holds, made under one identity, at most a batch of them.
  private freshBatch(): OpenBatch | null {
    const { analytics } = this.options;
    const held = new Set(this.open.flatMap((batch) => batch.records));
    const loose = analytics.waiting.filter((kept) => !held.has(kept));
    if (loose.length === 0) return null;
    const userId = loose[0]?.userId ?? null;
    const end = loose.findIndex((kept, index) => index >= USAGE_BATCH_SIZE || kept.userId !== userId);
    // The drops the open batches already tell of are not told twice.
    const told = this.open.reduce((sum, batch) => sum + batch.dropped, 0);
    return {
      id: (this.options.newId ?? randomUuid)(),
      records: loose.slice(0, end < 0 ? loose.length : end),
      dropped: Math.max(0, analytics.dropped - told),
      failures: 0,
      setAside: false,
    };
  }
}

export function batchOf(id: string, records: readonly KeptUsageRecord[], dropped: number): UsageBatch {
  return {
    id,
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
  return async (batch: UsageBatch, session: SessionSnapshot, signal?: AbortSignal): Promise<number | null> => {
    const headers: Record<string, string> = { 'Content-Type': 'application/json' };
    if (session.idToken && batch.userId !== null && batch.userId === session.accountUid) {
      headers['Authorization'] = `Bearer ${session.idToken}`;
    }
    const response = await fetcher(`${serviceBaseUrl}/api/analytics/events`, {
      method: 'POST',
      headers,
      body: JSON.stringify({ batchId: batch.id, records: batch.records, dropped: batch.dropped }),
      ...(signal ? { signal } : {}),
    });
    return response.status;
  };
}
