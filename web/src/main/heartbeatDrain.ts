// Moves the usage heartbeat from the native queue to the service: read the samples,
// let the native side fold them into daily batches, deliver each batch, and
// acknowledge what the service took. One drain at a time; requests queue behind it.
import type { Native } from '../native';
import { errorText } from './timers';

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

function batchesOf(value: unknown): HeartbeatBatch[] {
  if (!Array.isArray(value)) throw new Error('Invalid native heartbeat batches');
  for (const batch of value) {
    if (typeof batch !== 'object' || batch === null || typeof (batch as { statisticDate?: unknown }).statisticDate !== 'string') {
      throw new Error('Invalid native heartbeat batches');
    }
  }
  return value as HeartbeatBatch[];
}

export class HeartbeatDrain {
  private queue: Promise<void> = Promise.resolve();
  private lastDrainDate: string | null = null;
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

  private async drain(flushCurrent: boolean): Promise<void> {
    const { native } = this.options;
    const today = this.options.today();
    const settle = today !== this.lastDrainDate;
    let batches: HeartbeatBatch[];
    try {
      const samples = await native.invoke('read_app_heartbeat_samples', { settle });
      if (!Array.isArray(samples)) throw new Error('Invalid native heartbeat samples');
      batches = batchesOf(
        await native.invoke('prepare_app_heartbeat_batches', { parts: samples, today, flushCurrent }),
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
