// Checking that the pet window shows the new video after the page swapped videos:
// the window's hand-over evidence is read every 32 ms (each read may take 250 ms)
// until the hand-over is no longer active, for two seconds at most.
import type { Native } from '../common/native';
import { STAGE_POLL_INTERVAL_MS, STAGE_READ_TIMEOUT_MS, STAGE_WAIT_TOTAL_MS } from './surfaceEvidence';
import { browserTimers, sleep, withTimeout, type Timers } from '../common/timers';
import { isRecord } from '../common/records';
import { errorText } from '../common/errorText';

export async function verifyVideoHandoff(
  native: Native,
  generation: number,
  timers: Timers = browserTimers,
  log: (message: string) => void = (message) => console.warn(message),
): Promise<boolean> {
  const deadline = timers.now() + STAGE_WAIT_TOTAL_MS;
  let lastError: unknown = null;
  for (;;) {
    try {
      const evidence = await withTimeout(
        native.invoke('get_pet_video_handoff_surface_evidence', { generation }),
        STAGE_READ_TIMEOUT_MS,
        timers,
        'video hand-over evidence timed out',
      );
      if (isRecord(evidence) && evidence['generationActive'] === false) {
        return true;
      }
      lastError = null;
    } catch (error) {
      lastError = error;
    }
    if (timers.now() + STAGE_POLL_INTERVAL_MS >= deadline) break;
    await sleep(STAGE_POLL_INTERVAL_MS, timers);
  }
  const why = lastError === null ? 'still active' : errorText(lastError);
  log(`[pet] video hand-over ${generation} not verified within ${STAGE_WAIT_TOTAL_MS} ms: ${why}`);
  return false;
}

// Which hand-overs are being verified, so a skill-menu switch can wait until the window
// no longer holds one (the menu's layout and a hand-over both take the window's snapshot).
export class VideoHandoffTracker {
  private readonly pending = new Set<Promise<unknown>>();
  private waiters: Array<() => void> = [];

  track(verification: Promise<unknown>): void {
    this.pending.add(verification);
    void verification.finally(() => {
      this.pending.delete(verification);
      if (this.pending.size > 0) return;
      const waiters = this.waiters;
      this.waiters = [];
      waiters.forEach((wake) => wake());
    });
  }

  running(): boolean {
    return this.pending.size > 0;
  }

  idle(): Promise<void> {
    if (this.pending.size === 0) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push(resolve));
  }
}
