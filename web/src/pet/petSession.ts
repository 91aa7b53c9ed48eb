// The session as a window other than the main one learns it: it asks the main page
// ("session://request") and follows its answers and every later change
// ("session://state"). Once the session is known, the window loads the signed-in
// account's pet cache, or clears the active account cache when nobody is signed in,
// and keeps the account's pet cache from the settings snapshots that belong to it.
import type { Native } from '../common/native';
import {
  SESSION_REQUEST_EVENT,
  SESSION_STATE_EVENT,
  sessionSnapshotOf,
  type SessionSnapshot,
} from '../common/session';
import { isRecord, sameJson } from '../common/records';

const UNKNOWN: SessionSnapshot = { known: false, accountUid: null, displayName: null, email: null, idToken: null };

export type CacheListener = () => void;

// The account's pet cache (the "userPetCache" of a settings snapshot) as far as this
// window knows it, for the session it learned.
export class AccountPetCache {
  private value: Record<string, unknown> | null = null;
  private owner: string | null = null;
  private readonly listeners = new Set<CacheListener>();

  get current(): Record<string, unknown> | null {
    return this.value;
  }

  // The account the cache belongs to (null: nobody's).
  get accountUid(): string | null {
    return this.owner;
  }

  // A snapshot answered to this window's own command for `accountUid`: true when it
  // holds the account's cache. The same cache again (the answer and the event of one
  // change) is not passed on twice.
  fromAnswer(snapshot: unknown, accountUid: string | null): boolean {
    if (!isRecord(snapshot) || !('userPetCache' in snapshot)) return false;
    const cache = snapshot['userPetCache'];
    if (cache !== null && !isRecord(cache)) {
      console.warn('[pets] refused a pet cache of the wrong shape');
      return false;
    }
    if (accountUid === this.owner && sameJson(cache, this.value)) return true;
    this.owner = accountUid;
    this.value = cache;
    this.publish();
    return true;
  }

  // A "settings://changed" snapshot: only one of the signed-in account (or of nobody,
  // signed out) is ours.
  fromChangeEvent(snapshot: unknown, session: SessionSnapshot): boolean {
    if (!session.known || !isRecord(snapshot)) return false;
    if ((snapshot['accountUid'] ?? null) !== session.accountUid) return false;
    return this.fromAnswer(snapshot, session.accountUid);
  }

  clear(): void {
    if (this.value === null && this.owner === null) return;
    this.value = null;
    this.owner = null;
    this.publish();
  }

  subscribe(listener: CacheListener): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  private publish(): void {
    for (const listener of Array.from(this.listeners)) {
      try {
        listener();
      } catch (error) {
        console.warn('[pets] a pet cache listener failed', error);
      }
    }
  }
}

export interface PetSessionOptions {
  readonly native: Native;
  // This window's label, so the main page answers it alone.
  readonly label: string;
  readonly cache: AccountPetCache;
  // A settings snapshot answered by the pet cache commands, for the page's settings.
  readonly applySettings?: (snapshot: unknown) => void;
  // Told once the session is known, and after each change of it (after the cache load).
  readonly onSession?: (session: SessionSnapshot) => void;
}

export class PetSession {
  private session: SessionSnapshot = UNKNOWN;
  // The account whose cache was last asked for (undefined: none asked yet).
  private loadedFor: string | null | undefined = undefined;
  private readonly stops: (() => void)[] = [];
  private stopped = false;
  // Loads run one after another, so a slow answer for an old account cannot land last.
  private loading: Promise<void> = Promise.resolve();

  constructor(private readonly options: PetSessionOptions) {}

  current(): SessionSnapshot {
    return this.session;
  }

  async start(): Promise<void> {
    const { native, label } = this.options;
    await this.listen(SESSION_STATE_EVENT, (payload) => this.learn(payload));
    await this.listen('settings://changed', (payload) => this.options.cache.fromChangeEvent(payload, this.session));
    try {
      await native.emitTo('main', SESSION_REQUEST_EVENT, { from: label });
    } catch (error) {
      console.warn('[session] asking the main window for the session failed', error);
    }
  }

  stop(): void {
    this.stopped = true;
    for (const stop of this.stops.splice(0)) stop();
  }

  // Resolves when the cache load of the latest session change has ended.
  settled(): Promise<void> {
    return this.loading;
  }

  private async listen(event: string, handler: (payload: unknown) => void): Promise<void> {
    try {
      const stop = await this.options.native.listen(event, ({ payload }) => {
        if (!this.stopped) handler(payload);
      });
      if (this.stopped) stop();
      else this.stops.push(stop);
    } catch (error) {
      console.warn(`[session] listening to ${event} failed`, error);
    }
  }

  private learn(payload: unknown): void {
    const snapshot = sessionSnapshotOf(payload);
    if (!snapshot) return console.warn('[session] refused a session state of the wrong shape');
    // The main page answers before it has read its stored session; that tells nothing.
    if (!snapshot.known) return;
    this.session = { ...snapshot, idToken: null };
    const uid = snapshot.accountUid;
    if (uid === this.loadedFor) {
      this.options.onSession?.(this.session);
      return;
    }
    this.loadedFor = uid;
    this.loading = this.loading.then(() => this.load(uid));
  }

  private async load(uid: string | null): Promise<void> {
    const { native, cache } = this.options;
    try {
      const answer = uid
        ? await native.invoke('get_user_pet_cache', { uid })
        : await native.invoke('clear_active_user_pet_cache');
      // A newer session may have come meanwhile: its own load follows this one.
      if (this.stopped || uid !== this.loadedFor) return;
      if (!cache.fromAnswer(answer, uid)) {
        if (uid === null) cache.clear();
        else console.warn('[pets] refused a settings snapshot of the wrong shape');
      }
      this.options.applySettings?.(answer);
    } catch (error) {
      console.warn(`[pets] ${uid ? 'get_user_pet_cache' : 'clear_active_user_pet_cache'} failed`, error);
      // Try again with the next session state, which may be the same account.
      if (uid === this.loadedFor) this.loadedFor = undefined;
      // Another account's pets are never shown for this one.
      if (uid === null || cache.accountUid !== uid) cache.clear();
    }
    if (!this.stopped && uid === this.session.accountUid) this.options.onSession?.(this.session);
  }
}
