// What a window knows about the cached media of the account's pets: the newest
// revision per pet, pose images kept apart from videos. Every window that shows a
// pet follows it the same way: the "pet-assets://cache-updated" event as it comes,
// and the whole list once the listener is in place and every 5 seconds after.
import type { Native } from './native';
import type { Timers } from './timers';
import { isRecord } from './records';

export const REVISION_POLL_MS = 5_000;
export const CACHE_UPDATED_EVENT = 'pet-assets://cache-updated';

export interface RevisionRecord {
  // Null for the pets of nobody signed in.
  readonly accountUid: string | null;
  readonly petId: string;
  readonly kind: string;
  readonly revision: number;
}

export function revisionRecordOf(value: unknown): RevisionRecord | null {
  if (!isRecord(value)) return null;
  const { accountUid, petId, kind, revision } = value;
  if (accountUid !== null && typeof accountUid !== 'string') return null;
  if (typeof petId !== 'string' || typeof kind !== 'string') return null;
  if (!Number.isInteger(revision) || (revision as number) < 0) return null;
  return { accountUid, petId, kind, revision: revision as number };
}

export const isPoseKind = (kind: string): boolean => kind === 'pose_image';

export class RevisionBook {
  private readonly videos = new Map<string, number>();
  private readonly poses = new Map<string, number>();

  // Records of another account are not ours; a record never lowers a revision.
  record(value: unknown, accountUid: string | null): boolean {
    return this.take(value, accountUid) !== null;
  }

  // The record when it raised a revision, else null.
  take(value: unknown, accountUid: string | null): RevisionRecord | null {
    const record = revisionRecordOf(value);
    if (!record) {
      console.warn('[pets] refused a revision record of the wrong shape');
      return null;
    }
    if (record.accountUid !== accountUid) return null;
    const book = isPoseKind(record.kind) ? this.poses : this.videos;
    if ((book.get(record.petId) ?? -1) >= record.revision) return null;
    book.set(record.petId, record.revision);
    return record;
  }

  videoRevision(petId: string): number {
    return this.videos.get(petId) ?? 0;
  }

  poseRevision(petId: string): number {
    return this.poses.get(petId) ?? 0;
  }
}

export interface RevisionFollowerOptions {
  readonly native: Native;
  readonly timers: Timers;
  readonly book: RevisionBook;
  // The signed-in account whose records count (null signed out).
  readonly accountUid: () => string | null;
  // The records that raised a revision, once per event or answer that raised any.
  readonly onChange: (raised: readonly RevisionRecord[]) => void;
  readonly tag?: string;
  // The spacing of the asks (REVISION_POLL_MS unless given).
  readonly pollMs?: number;
}

export class RevisionFollower {
  private timer: unknown = null;
  private unlisten: (() => void) | null = null;
  private running = false;
  private resting = false;
  private asking = false;

  constructor(private readonly options: RevisionFollowerOptions) {}

  // Resolves once the listener is in place and the first list was asked for.
  async start(): Promise<void> {
    if (this.running) return;
    this.running = true;
    const { native } = this.options;
    const listening = (async () => {
      try {
        const stop = await native.listen(CACHE_UPDATED_EVENT, ({ payload }) => this.record(payload));
        if (this.running) this.unlisten = stop;
        else stop();
      } catch (error) {
        console.warn(`${this.tag} listening to ${CACHE_UPDATED_EVENT} failed`, error);
      }
    })();
    // The first list is asked for right behind the listener: the bridge takes calls in
    // the order they are made, so no change between the two is lost, and the page's
    // start waits one round trip for both.
    const polling = this.poll();
    await listening;
    await polling;
  }

  stop(): void {
    this.running = false;
    this.unlisten?.();
    this.unlisten = null;
    if (this.timer !== null) this.options.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  // A hidden window's poll rests (the listener stays and keeps the book current); it asks
  // at once when the window shows again.
  setVisible(visible: boolean): void {
    if (visible === !this.resting) return;
    this.resting = !visible;
    if (this.resting) {
      if (this.timer !== null) this.options.timers.clearTimeout(this.timer);
      this.timer = null;
    } else if (this.running && !this.asking && this.timer === null) {
      void this.poll();
    }
  }

  // Asks now, whatever the pace: the records of an account that just signed in were
  // refused while another was, and only the list has them. An ask already out is read
  // with the account of the moment it answers, so it does for this one.
  refresh(): void {
    if (!this.running || this.asking) return;
    if (this.timer !== null) this.options.timers.clearTimeout(this.timer);
    this.timer = null;
    void this.poll();
  }

  // One record (the event) or a list of them (the query's answer).
  record(value: unknown): void {
    const uid = this.options.accountUid();
    const raised: RevisionRecord[] = [];
    for (const item of Array.isArray(value) ? value : [value]) {
      const record = this.options.book.take(item, uid);
      if (record) raised.push(record);
    }
    if (raised.length === 0) return;
    try {
      this.options.onChange(raised);
    } catch (error) {
      console.warn(`${this.tag} handling new revisions failed`, error);
    }
  }

  private get tag(): string {
    return this.options.tag ?? '[pets]';
  }

  // Asks now; the next ask is 5 seconds (or the given pace) after this one ends, so a
  // slow answer never piles asks up.
  private async poll(): Promise<void> {
    this.timer = null;
    this.asking = true;
    try {
      const answer = await this.options.native.invoke('get_pet_asset_cache_revisions');
      if (this.running && Array.isArray(answer)) this.record(answer);
      else if (this.running && answer !== null && answer !== undefined) {
        console.warn(`${this.tag} refused a revision list of the wrong shape`);
      }
    } catch (error) {
      console.warn(`${this.tag} get_pet_asset_cache_revisions failed`, error);
    }
    this.asking = false;
    if (this.running && !this.resting) this.timer = this.options.timers.setTimeout(
        () => void this.poll(),
        this.options.pollMs ?? REVISION_POLL_MS,
      );
  }
}
