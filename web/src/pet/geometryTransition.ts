// The pet page's end of a change of the pet window's frame. When the native side
// lets go of its snapshot of the old frame ("pet-window://geometry-snapshot-release"),
// the page waits until the stage shows the new geometry, finishes the transition and
// then waits while the native side still holds the geometry lease. Releases are taken
// one at a time, in the order they came; a malformed one is ignored.
import type { Native, Unlisten } from '../common/native';
import { GEOMETRY_LEASE_CADENCE, waitForSnapshotLease } from './leaseWaits';
import { waitForStagePaint } from './surfaceEvidence';
import { browserTimers, type Timers } from '../common/timers';
import { readGeometrySnapshotRelease, type GeometrySnapshotRelease } from './windowEvents';
import { errorText } from '../common/errorText';

export const GEOMETRY_RELEASE_EVENT = 'pet-window://geometry-snapshot-release';

export type GeometryTransitionOutcome = 'finished' | 'lease-held' | 'failed';

export interface GeometryTransitionOptions {
  readonly native: Native;
  readonly timers?: Timers;
  readonly log?: (message: string) => void;
  readonly info?: (message: string) => void;
}

// The payload as the page takes it: a positive whole generation and a non-empty trace id.
export function geometryReleaseOf(payload: unknown): GeometrySnapshotRelease | null {
  const release = readGeometrySnapshotRelease(payload);
  return release !== null && release.traceId.trim() !== '' ? release : null;
}

export class GeometryTransitions {
  private readonly timers: Timers;
  private readonly log: (message: string) => void;
  private readonly info: (message: string) => void;
  private queue: Promise<unknown> = Promise.resolve();

  constructor(private readonly options: GeometryTransitionOptions) {
    this.timers = options.timers ?? browserTimers;
    this.log = options.log ?? ((message) => console.warn(message));
    this.info = options.info ?? ((message) => console.info(message));
  }

  // Takes one event payload; resolves once its transition (and any before it) ended,
  // with null for a payload that was ignored.
  released(payload: unknown): Promise<GeometryTransitionOutcome | null> {
    const release = geometryReleaseOf(payload);
    if (release === null) {
      this.log('[pet-window] ignored a malformed geometry snapshot release');
      return Promise.resolve(null);
    }
    const run = this.queue.then(() => this.finish(release));
    this.queue = run;
    return run;
  }

  async listen(): Promise<Unlisten> {
    return this.options.native.listen(GEOMETRY_RELEASE_EVENT, ({ payload }) => void this.released(payload));
  }

  private async finish({ generation, traceId }: GeometrySnapshotRelease): Promise<GeometryTransitionOutcome> {
    const { native } = this.options;
    // A stage that never showed the new frame in time is still finished: holding the
    // native side's snapshot any longer would only freeze the window.
    if (!(await waitForStagePaint(native, this.timers))) {
      this.log(`[pet-window] the stage did not show geometry ${generation} in time; finishing anyway`);
    }
    try {
      await native.invoke('finish_pet_geometry_transition', { snapshotGeneration: generation, traceId });
    } catch (error) {
      this.log(`[pet-window] failed to finish geometry transition ${generation}: ${errorText(error)}`);
      return 'failed';
    }
    const lease = await waitForSnapshotLease(native, this.timers, 'geometry', generation, GEOMETRY_LEASE_CADENCE);
    if (lease !== 'released') {
      this.log(`[pet-window] geometry snapshot lease ${generation} still held after ${GEOMETRY_LEASE_CADENCE.totalMs} ms`);
      return 'lease-held';
    }
    this.info(`[pet-window] geometry transition ${generation} finished (${traceId})`);
    return 'finished';
  }
}
