// Waiting for the pet window's surface after a change of its frame or video.
// Where the desktop cannot sample the surface it says so ("supported" false,
// "generationActive" false), and the page goes on at once.
import type { Native } from '../common/native';
import { isRecord } from '../common/records';
import { sleep, withTimeout, type Timers } from '../common/timers';

export const STAGE_POLL_INTERVAL_MS = 32;
export const STAGE_READ_TIMEOUT_MS = 250;
export const STAGE_WAIT_TOTAL_MS = 2000;
export const LEASE_POLL_INTERVAL_MS = 50;

// Resolves true once the stage shows pixels (or sampling is not supported), false
// when the wait ran out.
export async function waitForStagePaint(native: Native, timers: Timers): Promise<boolean> {
  const deadline = timers.now() + STAGE_WAIT_TOTAL_MS;
  while (timers.now() < deadline) {
    try {
      const evidence = await withTimeout(
        native.invoke('get_pet_stage_surface_evidence'),
        STAGE_READ_TIMEOUT_MS,
        timers,
        'stage evidence timed out',
      );
      if (isRecord(evidence)) {
        if (evidence.supported === false) return true;
        if (evidence.captureSucceeded === true && evidence.stageHasVisiblePixels === true) return true;
      }
    } catch {
      // A slow or failed read only costs this poll.
    }
    await sleep(STAGE_POLL_INTERVAL_MS, timers);
  }
  return false;
}

// Polls until the native side holds no lease of `owner` for `generation`; false
// when it still held one after `totalMs`.
export async function waitForLeaseRelease(
  native: Native,
  timers: Timers,
  owner: 'skill-menu' | 'geometry',
  generation: number,
  totalMs: number,
): Promise<boolean> {
  const deadline = timers.now() + totalMs;
  for (;;) {
    const active = await native.invoke('is_pet_snapshot_lease_active', { owner, generation });
    if (active === false) return true;
    if (timers.now() + LEASE_POLL_INTERVAL_MS > deadline) return false;
    await sleep(LEASE_POLL_INTERVAL_MS, timers);
  }
}
