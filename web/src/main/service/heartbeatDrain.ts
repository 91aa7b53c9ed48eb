// Moves the usage heartbeat from the native queue to the service: read the samples,
// cut them at local midnights into day parts, let the native side fold the parts into
// daily batches, deliver each batch, and acknowledge what the service took. One drain
// at a time; requests queue behind it.
import type { Native } from '../../common/native';
import { errorText } from '../../common/errorText';
import { isRecord } from '../../common/records';

export interface HeartbeatBatch {
  readonly statisticDate: string;
  readonly usageSessionId: string;
  readonly [key: string]: unknown;
}

export interface DrainOptions {
  readonly native: Native;
  // The batch as one usage record; answers the HTTP status, or null when it could not
  // be sent (no service configured, offline, a network failure).
  readonly deliver: (batch: HeartbeatBatch) => Promise<number | null>;
  readonly online: () => boolean;
  // Today's local date as YYYY-MM-DD.
  readonly today: () => string;
  readonly log?: (text: string) => void;
}

export function localDateText(date: Date): string {
  const pad = (value: number, width: number) => String(value).padStart(width, '0');
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1, 2)}-${pad(date.getDate(), 2)}`;
}

// The part of one sample that falls on one local calendar day. The native side takes
// exactly these five keys and checks that a sample's parts add up to it.
export interface DayPart {
  readonly usageSessionId: string;
  readonly sequence: number;
  readonly statisticDate: string;
  readonly durationMs: number;
  readonly capturedAtMs: number;
}

function wholeNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

// The first local midnight after `ms`. Built from the calendar date rather than by adding
// 24 hours, so days of 23 or 25 hours (daylight saving) end where the clock says.
function nextLocalMidnight(ms: number): number {
  const day = new Date(ms);
  return new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1).getTime();
}

// Each sample covers the time up to its capturedAtMs; the day belongs to the user's
// clock, so the page, not the native side, cuts it into days. A sample of no length has
// no part (a part must be longer than nothing) and stays with the native side.
export function dayPartsOf(samples: readonly unknown[]): DayPart[] {
  const parts: DayPart[] = [];
  for (const sample of samples) {
    if (!isRecord(sample)) throw new Error('Invalid native heartbeat samples');
    const { usageSessionId, sequence, durationMs, capturedAtMs } = sample;
    if (typeof usageSessionId !== 'string' || !wholeNumber(sequence) || !wholeNumber(durationMs) || !wholeNumber(capturedAtMs)) {
      throw new Error('Invalid native heartbeat samples');
    }
    let start = capturedAtMs - durationMs;
    while (start < capturedAtMs) {
      const end = Math.min(nextLocalMidnight(start), capturedAtMs);
      parts.push({ usageSessionId, sequence, statisticDate: localDateText(new Date(start)), durationMs: end - start, capturedAtMs: end });
      start = end;
    }
  }
  return parts;
}

function batchesOf(value: unknown): HeartbeatBatch[] {
  if (!Array.isArray(value)) throw new Error('Invalid native heartbeat batches');
  for (const batch of value) {
    if (!isRecord(batch) || typeof (batch as { statisticDate?: unknown }).statisticDate !== 'string') {
      throw new Error('Invalid native heartbeat batches');
    }
  }
  return value as HeartbeatBatch[];
}

export class HeartbeatDrain {
  private queue: Promise<void> = Promise.resolve();
  private lastDrainDate: string | null = null;
  private started = false;
  private readonly sending = new Set<string>();

  constructor(private readonly options: DrainOptions) {}

  // Runs after every drain asked for before it; never two at once.
  request(flushCurrent = false): Promise<void> {
    const next = this.queue.then(() => this.drain(flushCurrent));
    this.queue = next.catch(() => undefined);
    return this.queue;
  }

  private log(text: string): void {
    (this.options.log ?? ((line) => console.warn(line)))(`[analytics] ${text}`);
  }

  private async drain(requestedFlush: boolean): Promise<void> {
    const { native } = this.options;
    const today = this.options.today();
    // The page's first drain takes what the last run left, its open bucket included, so
    // that usage reaches the service now rather than with the next day's; it settles
    // nothing, as no day has passed under this page yet.
    const first = !this.started;
    this.started = true;
    const settle = !first && today !== this.lastDrainDate;
    const flushCurrent = first || requestedFlush;
    let batches: HeartbeatBatch[];
    try {
      const samples = await native.invoke('read_app_heartbeat_samples', { settle });
      if (!Array.isArray(samples)) throw new Error('Invalid native heartbeat samples');
      batches = batchesOf(
        await native.invoke('prepare_app_heartbeat_batches', { parts: dayPartsOf(samples), today, flushCurrent }),
      );
    } catch (error) {
      this.log(`heartbeat drain failed: ${errorText(error)}`);
      return;
    }
    this.lastDrainDate = today;
    let acknowledged = false;
    for (const batch of batches) {
      if (this.sending.has(batch.usageSessionId) || !this.options.online()) continue;
      this.sending.add(batch.usageSessionId);
      try {
        const status = await this.options.deliver(batch);
        if (status !== null && status >= 200 && status <= 299) {
          await native.invoke('acknowledge_app_heartbeat_batch', { batchId: batch.usageSessionId });
          acknowledged = true;
        }
      } catch (error) {
        this.log(`heartbeat batch not delivered: ${errorText(error)}`);
      } finally {
        this.sending.delete(batch.usageSessionId);
      }
    }
    // Acknowledging may free a bucket that waited behind the batch: look again.
    if (acknowledged) void this.request(false);
  }
}
