// Keeps the signed-in account's record of its pets' cached media in step with the
// files in the cache: after the account's pets are loaded, once for each pet with a
// service id; then for the active pet, 5 seconds after each pass ends, for as long as
// the account stays signed in. The native side answers with the updated settings
// snapshot when the record changed, else null.
import { errorText } from '../common/errorText';
import type { Native } from '../common/native';
import { isRecord } from '../common/records';
import type { Timers } from '../common/timers';

export const RECONCILE_INTERVAL_MS = 5_000;

type Json = Record<string, unknown>;

const textList = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];

export interface ObservedPaths {
  readonly observedImagePaths: string[];
  readonly observedVideoPaths: string[];
}

// The generated media of a pet as this window knows them from the account's pet cache.
export function observedPathsOf(cache: unknown, petId: string): ObservedPaths {
  const overrides = isRecord(cache) && isRecord(cache['userPetOverrides']) ? cache['userPetOverrides'] : {};
  const entry = isRecord(overrides[petId]) ? (overrides[petId] as Json) : {};
  return {
    observedImagePaths: textList(entry['generatedImagePaths']),
    observedVideoPaths: textList(entry['generatedVideoPaths']),
  };
}

// The account's pets with a service id, the active one first.
export function servicePetIdsOf(cache: unknown): string[] {
  if (!isRecord(cache)) return [];
  const ids = (Array.isArray(cache['userPets']) ? cache['userPets'] : [])
    .map((pet) => (isRecord(pet) && typeof pet['serverId'] === 'string' ? pet['serverId'] : ''))
    .filter((id) => id.trim() !== '');
  const active = activeServicePetOf(cache);
  const unique = [...new Set(ids)];
  return active && unique.includes(active) ? [active, ...unique.filter((id) => id !== active)] : unique;
}

export function activeServicePetOf(cache: unknown): string | null {
  const id = isRecord(cache) ? cache['activePetId'] : null;
  return typeof id === 'string' && id.trim() !== '' ? id : null;
}

// A cache failure record's short form for the log line.
function failureText(error: unknown): string {
  if (isRecord(error)) {
    const { stage, code, message } = error;
    return `${String(stage ?? '?')}/${String(code ?? '?')}: ${String(message ?? '')}`;
  }
  return errorText(error);
}

export interface AssetReconcilerOptions {
  readonly native: Native;
  readonly timers: Timers;
  // The account's pet cache as the window knows it now.
  readonly cache: () => unknown;
  // An updated settings snapshot from the native side.
  readonly apply: (snapshot: unknown) => void;
}

export class AssetReconciler {
  private account: string | null = null;
  // Bumped on every account change: a pass of an earlier account schedules nothing.
  private epoch = 0;
  private timer: unknown = null;
  private passing: Promise<void> = Promise.resolve();
  private resting = false;
  // A pass came due while the window was hidden.
  private due = false;

  constructor(private readonly options: AssetReconcilerOptions) {}

  // The account's pets are loaded (uid), or nobody is signed in (null).
  accountLoaded(uid: string | null): void {
    // The loop of this account already runs.
    if (uid === this.account) return;
    this.stop();
    this.account = uid;
    if (uid === null) return;
    const epoch = this.epoch;
    this.passing = this.passing.then(() => this.pass(epoch, servicePetIdsOf(this.options.cache())));
  }

  // A hidden window's loop rests after the pass under way; it runs the due pass at once
  // when the window shows again.
  setVisible(visible: boolean): void {
    if (visible === !this.resting) return;
    this.resting = !visible;
    if (!this.resting && this.due) {
      this.due = false;
      this.runActivePass(this.epoch);
    }
  }

  stop(): void {
    this.due = false;
    ++this.epoch;
    this.account = null;
    if (this.timer !== null) this.options.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  // Resolves when the pass under way (if any) has ended.
  idle(): Promise<void> {
    return this.passing;
  }

  private async pass(epoch: number, petIds: readonly string[]): Promise<void> {
    for (const petId of petIds) {
      if (epoch !== this.epoch) return;
      await this.reconcile(epoch, petId);
    }
    if (epoch !== this.epoch) return;
    this.timer = this.options.timers.setTimeout(() => {
      this.timer = null;
      if (this.resting) this.due = true;
      else this.runActivePass(epoch);
    }, RECONCILE_INTERVAL_MS);
  }

  private runActivePass(epoch: number): void {
    const active = activeServicePetOf(this.options.cache());
    this.passing = this.passing.then(() => this.pass(epoch, active ? [active] : []));
  }

  private async reconcile(epoch: number, petId: string): Promise<void> {
    const accountUid = this.account;
    try {
      const answer = await this.options.native.invoke('reconcile_pet_asset_paths', {
        accountUid,
        petId,
        ...observedPathsOf(this.options.cache(), petId),
      });
      if (epoch === this.epoch && answer !== null && answer !== undefined) this.options.apply(answer);
    } catch (error) {
      console.warn(`[pets] reconcile_pet_asset_paths for ${petId} failed: ${failureText(error)}`);
    }
  }
}
