// The account side of a window that shows the pet (the pet window and the fullscreen
// overlay): the session learned from the main page, the account's pet cache loaded
// for it, the cached media revisions, and the reconciliation of the cache's record.
import { browserTimers, onSharedTick, type Timers } from '../common/timers';
import type { Native } from '../common/native';
import { RevisionBook, RevisionFollower, type RevisionRecord } from '../common/petAssetRevisions';
import type { SettingsFeed } from '../common/settings';
import { AssetReconciler } from './assetReconcile';
import { AccountPetCache, PetSession } from './petSession';
import type { AccountMediaFeed } from './video';

// How often a shown window asks for the whole revision list. Every revision the cache
// raises is announced on "pet-assets://cache-updated", which the window hears as it
// comes, and a new account's list is asked for when its session arrives: the list is
// only the backstop for an announcement that did not come, and asking it every few
// seconds woke the program and the pet's page for nothing while the pet only played.
export const ACCOUNT_REVISION_POLL_MS = 60_000;

export interface AccountMediaOptions {
  readonly native: Native;
  readonly label: string;
  // Background timers by default: they never keep a host without a window running.
  readonly timers?: Timers;
  // The page's settings copy, which takes the settings of the snapshots answered here.
  readonly settings?: SettingsFeed;
}

export interface AccountMedia {
  readonly session: PetSession;
  readonly cache: AccountPetCache;
  readonly revisions: RevisionBook;
  readonly reconciler: AssetReconciler;
  // What the pet's video follows.
  readonly feed: AccountMediaFeed;
  // Resolves once the listeners are in place and the session was asked for.
  readonly ready: Promise<void>;
  // Told of every raised revision record.
  onRevisions(listener: (raised: readonly RevisionRecord[]) => void): () => void;
  // A hidden window rests its polls; the listeners stay.
  setVisible(visible: boolean): void;
  stop(): void;
}

export function startAccountMedia(options: AccountMediaOptions): AccountMedia {
  const { native, settings } = options;
  const timers = options.timers ?? browserTimers;
  const cache = new AccountPetCache();
  const revisions = new RevisionBook();
  const revisionListeners = new Set<(raised: readonly RevisionRecord[]) => void>();
  const feedListeners = new Set<() => void>();
  const tellFeed = () => {
    for (const listener of Array.from(feedListeners)) listener();
  };
  cache.subscribe(tellFeed);

  const applySnapshot = (snapshot: unknown) => {
    if (snapshot !== null && snapshot !== undefined) settings?.fromReply(snapshot);
  };
  // Set once the session exists; the reconciler applies its snapshots to both copies.
  let sessionRef: PetSession | null = null;
  // The follower, and the account whose records its last list was read for (the first
  // list is read before any session is known, as nobody's).
  let followerRef: RevisionFollower | null = null;
  let askedFor: string | null = null;
  const reconciler = new AssetReconciler({
    native,
    timers,
    cache: () => cache.current,
    apply: (snapshot) => {
      // Only a snapshot of the account still signed in is taken.
      const session = sessionRef?.current();
      if (session && cache.fromChangeEvent(snapshot, session)) applySnapshot(snapshot);
    },
  });
  const session = new PetSession({
    native,
    label: options.label,
    cache,
    applySettings: applySnapshot,
    onSession: (known) => {
      reconciler.accountLoaded(known.accountUid);
      // The records of the account now signed in count from here: ask for them at once.
      if (known.accountUid !== askedFor) {
        askedFor = known.accountUid;
        followerRef?.refresh();
      }
    },
  });
  sessionRef = session;
  const follower = new RevisionFollower({
    native,
    timers: onSharedTick(timers),
    pollMs: ACCOUNT_REVISION_POLL_MS,
    book: revisions,
    accountUid: () => session.current().accountUid,
    onChange: (raised) => {
      for (const listener of Array.from(revisionListeners)) listener(raised);
      if (raised.some((record) => record.kind !== 'pose_image')) tellFeed();
    },
  });
  followerRef = follower;

  const ready = (async () => {
    await follower.start();
    await session.start();
  })();
  return {
    ready,
    session,
    cache,
    revisions,
    reconciler,
    feed: {
      petCache: () => cache.current,
      videoRevision: (petId) => revisions.videoRevision(petId),
      subscribe: (listener) => {
        feedListeners.add(listener);
        return () => void feedListeners.delete(listener);
      },
    },
    onRevisions(listener) {
      revisionListeners.add(listener);
      return () => void revisionListeners.delete(listener);
    },
    setVisible(visible) {
      follower.setVisible(visible);
      reconciler.setVisible(visible);
    },
    stop() {
      follower.stop();
      session.stop();
      reconciler.stop();
    },
  };
}
