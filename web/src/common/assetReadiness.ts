// Whether a pet's cached media files are there at the versions a page wants, asked of
// the native cache before a page shows or plays them. The main window asks it before a
// pet moves in; the Ask panel before it shows the pet's picture.
import type { Native } from './native';
import { withTimeout, type Timers } from './timers';
import { isRecord } from './records';

export type AssetKind = 'pose_image' | 'transition_video';

export const READINESS_TIMEOUT_MS = 5_000;
export const MAX_READINESS_REQUIREMENTS = 512;
export const READINESS_MISMATCH = 'Asset readiness identity mismatch';

export interface Requirement {
  readonly kind: AssetKind;
  readonly slot: string;
  readonly version: number;
}

export type ReadinessStatus = 'ready' | 'stale' | 'manifest_invalid' | 'empty' | 'missing' | 'busy';

export interface Readiness extends Requirement {
  readonly localVersion: number | null;
  readonly revision: number;
  readonly status: ReadinessStatus;
}

const STATUSES: readonly string[] = ['ready', 'stale', 'manifest_invalid', 'empty', 'missing', 'busy'];

// One answer of get_pet_asset_readiness, or null when it is not of that shape.
function readinessOf(value: unknown): Readiness | null {
  if (!isRecord(value)) return null;
  const { kind, slot, version, localVersion, revision, status } = value;
  if (kind !== 'pose_image' && kind !== 'transition_video') return null;
  if (typeof slot !== 'string' || !Number.isSafeInteger(version)) return null;
  if (localVersion !== null && !Number.isSafeInteger(localVersion)) return null;
  if (!Number.isInteger(revision) || (revision as number) < 0) return null;
  if (typeof status !== 'string' || !STATUSES.includes(status)) return null;
  return {
    kind,
    slot,
    version: version as number,
    localVersion: localVersion as number | null,
    revision: revision as number,
    status: status as ReadinessStatus,
  };
}

// Asks whether each required file of a pet is cached at its version. The answer must
// name the same requirements in the same order; anything else is refused, since the
// page would otherwise play media it did not ask about.
export async function assetReadiness(
  native: Native,
  timers: Timers,
  petId: string,
  requirements: readonly Requirement[],
): Promise<Readiness[]> {
  if (requirements.length < 1 || requirements.length > MAX_READINESS_REQUIREMENTS) {
    throw new Error(`An asset readiness request needs 1 to ${MAX_READINESS_REQUIREMENTS} requirements`);
  }
  const asked = requirements.map(({ kind, slot, version }) => ({ kind, slot, version }));
  const answer = await withTimeout(
    native.invoke('get_pet_asset_readiness', { petId, requirements: asked }),
    READINESS_TIMEOUT_MS,
    timers,
    `get_pet_asset_readiness timed out after ${READINESS_TIMEOUT_MS} ms`,
  );
  if (!Array.isArray(answer) || answer.length !== asked.length) throw new Error(READINESS_MISMATCH);
  return answer.map((value, index) => {
    const readiness = readinessOf(value);
    const wanted = asked[index]!;
    if (
      !readiness ||
      readiness.kind !== wanted.kind ||
      readiness.slot !== wanted.slot ||
      readiness.version !== wanted.version
    ) {
      throw new Error(READINESS_MISMATCH);
    }
    return readiness;
  });
}
