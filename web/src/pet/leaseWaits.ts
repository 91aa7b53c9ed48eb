// Waiting out the native side's snapshot leases on the pet window. After a frame
// change finishes, the window keeps its surface snapshot until the lease is let go;
// the page polls until then, and gives up (logging) when the lease outlives its wait.
import type { Native } from '../common/native';
import { sleep, withTimeout, type Timers } from '../common/timers';

export type SnapshotLeaseOwner = 'skill-menu' | 'geometry';

export interface LeaseCadence {
  readonly intervalMs: number;
  readonly totalMs: number;
}

export const GEOMETRY_LEASE_CADENCE: LeaseCadence = { intervalMs: 50, totalMs: 3000 };

// A single read that hangs must not hold the whole wait past its end.
const LEASE_READ_TIMEOUT_MS = 250;

// "released": the native side no longer holds the lease; "expired": it still did when
// the wait ran out; "failed": the query itself kept failing until then.
export type LeaseWaitOutcome = 'released' | 'expired' | 'failed';

export async function waitForSnapshotLease(
  native: Native,
  timers: Timers,
  owner: SnapshotLeaseOwner,
  generation: number,
  cadence: LeaseCadence,
): Promise<LeaseWaitOutcome> {
  const deadline = timers.now() + cadence.totalMs;
  let lastError: unknown = null;
  for (;;) {
    try {
      const active = await withTimeout(
        native.invoke('is_pet_snapshot_lease_active', { owner, generation }),
        LEASE_READ_TIMEOUT_MS,
        timers,
        'snapshot lease query timed out',
      );
      if (active === false) return 'released';
      lastError = null;
    } catch (error) {
      lastError = error;
    }
    if (timers.now() + cadence.intervalMs > deadline) return lastError === null ? 'expired' : 'failed';
    await sleep(cadence.intervalMs, timers);
  }
}
