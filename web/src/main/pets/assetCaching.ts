// Brings the generated media of the account's pets into the local cache: one download
// per image or video slot, never two of the same version at once and not again right
// after one succeeded; follows the downloads the page started through the cache events,
// and asks whether a pet's cached media is ready before the page relies on it.
import type { Native } from '../../common/native';
import { errorText } from '../../common/errorText';
import type { Clock } from '../../common/timers';
import type { AssetKind, Requirement } from '../../common/assetReadiness';

export {
  assetReadiness,
  MAX_READINESS_REQUIREMENTS,
  READINESS_MISMATCH,
  READINESS_TIMEOUT_MS,
  type AssetKind,
  type Readiness,
  type ReadinessStatus,
  type Requirement,
} from '../../common/assetReadiness';
import { isRecord } from '../../common/records';

// A slot whose download succeeded is not asked for again within this time.
export const RECENT_SUCCESS_MS = 60_000;

// One generated image or video of a pet, as the service lists it.
export interface RemoteAsset extends Requirement {
  readonly url: string;
}

const SLOT = /^[A-Za-z0-9_-]{1,160}$/;

const isVersion = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 1;

export function remoteAssetOf(value: unknown): RemoteAsset | null {
  if (!isRecord(value)) return null;
  const { kind, slot, version, url } = value;
  if (kind !== 'pose_image' && kind !== 'transition_video') return null;
  if (typeof slot !== 'string' || !SLOT.test(slot) || !isVersion(version)) return null;
  // Media come from the service's storage over TLS only.
  if (typeof url !== 'string' || !/^https:\/\/[^\s]+$/i.test(url)) return null;
  return { kind, slot, version, url };
}

export { randomUuid } from '../../common/uuid';

export const extensionFor = (kind: AssetKind): string => (kind === 'pose_image' ? 'png' : 'mp4');

// What the page shows about a pet's downloads.
export interface PetCacheState {
  readonly downloading: number;
  readonly failure: string | null;
}

interface SlotEntry {
  version: number;
  operationId: string;
  inFlight: boolean;
  succeededAt: number | null;
}

interface Operation {
  readonly petId: string;
  readonly kind: AssetKind;
  readonly slot: string;
  readonly version: number;
  stage: string | null;
  status: string | null;
}

export interface CacheFailure {
  readonly petId: string;
  readonly operationId: string;
  readonly message: string;
  readonly stage: string | null;
  readonly code: string | null;
}

export interface AssetCacheOptions {
  readonly native: Native;
  readonly clock: Clock;
  readonly uuid: () => string;
  // A download the page started failed (its command was refused).
  readonly onFailure?: (failure: CacheFailure) => void;
  // A pet's download state changed: the page redraws.
  readonly onChange?: (petId: string) => void;
  // A download finished with the settings snapshot it answered.
  readonly onSnapshot?: (snapshot: unknown) => void;
  readonly log?: (line: string) => void;
}

// The text of a refused cache command: a failure record {"stage", "code", "message"}
// or a plain error text.
function failureOf(error: unknown): { message: string; stage: string | null; code: string | null } {
  if (isRecord(error) && typeof error['message'] === 'string') {
    const text = (key: string) => (typeof error[key] === 'string' ? (error[key] as string) : null);
    return { message: error['message'], stage: text('stage'), code: text('code') };
  }
  return { message: errorText(error), stage: null, code: null };
}

export class AssetCache {
  private readonly slots = new Map<string, SlotEntry>();
  private readonly operations = new Map<string, Operation>();
  private readonly failures = new Map<string, string>();
  // The versions repaired once, by pet, kind, slot and version.
  private readonly repaired = new Set<string>();
  private readonly log: (line: string) => void;

  constructor(private readonly options: AssetCacheOptions) {
    this.log = options.log ?? ((line) => console.warn(line));
  }

  // Starts the download of one asset unless the same version is on its way or arrived
  // less than a minute ago. Resolves true when a download ran and succeeded.
  async ensure(accountUid: string | null, petId: string, asset: RemoteAsset): Promise<boolean> {
    const key = `${petId}:${asset.kind}:${asset.slot}`;
    const now = this.options.clock.now();
    const known = this.slots.get(key);
    if (known && known.version === asset.version) {
      if (known.inFlight) return false;
      if (known.succeededAt !== null && now - known.succeededAt < RECENT_SUCCESS_MS) return false;
    }
    const operationId = this.options.uuid();
    const entry: SlotEntry = { version: asset.version, operationId, inFlight: true, succeededAt: null };
    this.slots.set(key, entry);
    this.operations.set(operationId, { petId, kind: asset.kind, slot: asset.slot, version: asset.version, stage: null, status: null });
    this.changed(petId);
    try {
      const snapshot = await this.options.native.invoke('cache_remote_pet_asset', {
        accountUid,
        petId,
        url: asset.url,
        kind: asset.kind,
        operationId,
        slot: asset.slot,
        extension: extensionFor(asset.kind),
        version: asset.version,
      });
      entry.inFlight = false;
      entry.succeededAt = this.options.clock.now();
      this.failures.delete(petId);
      this.options.onSnapshot?.(snapshot);
      return true;
    } catch (error) {
      entry.inFlight = false;
      const failure = failureOf(error);
      this.log(`[pets] caching ${asset.kind} ${asset.slot} of ${petId} failed: ${failure.message}`);
      this.failures.set(petId, failure.message);
      this.options.onFailure?.({ petId, operationId, ...failure });
      return false;
    } finally {
      this.operations.delete(operationId);
      this.changed(petId);
    }
  }

  // A cached file of the asset could not be used: it is thrown away and fetched again
  // as a repair. Once per version: a file that fails again stays away until the service
  // lists a new version, instead of being fetched for ever. Resolves true when the
  // download ran and succeeded.
  async repair(accountUid: string | null, petId: string, asset: RemoteAsset): Promise<boolean> {
    const key = `${petId}:${asset.kind}:${asset.slot}`;
    const once = `${key}:${asset.version}`;
    if (this.repaired.has(once)) {
      this.log(`[pets] ${asset.kind} ${asset.slot} of ${petId} failed again after its repair; it is not fetched again`);
      return false;
    }
    this.repaired.add(once);
    try {
      const snapshot = await this.options.native.invoke('invalidate_cached_pet_asset', {
        petId,
        kind: asset.kind,
        slot: asset.slot,
        reason: 'media_error',
      });
      this.options.onSnapshot?.(snapshot);
    } catch (error) {
      this.log(`[pets] throwing away ${asset.kind} ${asset.slot} of ${petId} failed: ${errorText(error)}`);
      return false;
    }
    const known = this.slots.get(key);
    if (known && !known.inFlight) this.slots.delete(key);
    return this.ensure(accountUid, petId, asset);
  }

  // Every generated asset of a pet, one after the other (the native side serialises
  // them per pet anyway).
  async ensureAll(accountUid: string | null, petId: string, assets: readonly RemoteAsset[]): Promise<void> {
    for (const asset of assets) await this.ensure(accountUid, petId, asset);
  }

  // Forgets the recent successes of a pet, so a repair downloads again.
  forget(petId: string): void {
    for (const key of [...this.slots.keys()]) {
      const entry = this.slots.get(key)!;
      if (key.startsWith(`${petId}:`) && !entry.inFlight) this.slots.delete(key);
    }
  }

  // "pet-assets://cache-change" and "pet-assets://cache-progress": only the operations
  // this page started are followed.
  handleChange(payload: unknown): void {
    this.follow(payload, 'phase', 'cache change');
  }

  handleProgress(payload: unknown): void {
    this.follow(payload, 'stage', 'cache progress');
  }

  private follow(payload: unknown, field: 'phase' | 'stage', what: string): void {
    if (!isRecord(payload) || typeof payload['operationId'] !== 'string' || typeof payload['petId'] !== 'string') {
      this.log(`[pets] refused a ${what} of the wrong shape`);
      return;
    }
    const operation = this.operations.get(payload['operationId']);
    if (!operation || operation.petId !== payload['petId']) return;
    const step = payload[field];
    if (typeof step !== 'string') return this.log(`[pets] refused a ${what} without a ${field}`);
    // Kept for whoever asks; the window is not redrawn for each step, which would take the
    // focus from a form being filled in.
    operation.stage = step;
    operation.status = typeof payload['status'] === 'string' ? payload['status'] : null;
  }

  stateOf(petId: string): PetCacheState {
    let downloading = 0;
    for (const operation of this.operations.values()) if (operation.petId === petId) downloading += 1;
    return { downloading, failure: this.failures.get(petId) ?? null };
  }

  // The stage the newest running download of the pet reached, for the progress line.
  stageOf(petId: string): string | null {
    let stage: string | null = null;
    for (const operation of this.operations.values()) if (operation.petId === petId && operation.stage) stage = operation.stage;
    return stage;
  }

  private changed(petId: string): void {
    try {
      this.options.onChange?.(petId);
    } catch (error) {
      this.log(`[pets] redrawing after a cache change failed: ${errorText(error)}`);
    }
  }
}
