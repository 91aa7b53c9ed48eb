// What the main page knows about the cached media of the account's pets: the newest
// revision per pet (pose images kept apart from videos), and from it the id of the
// active pet's display that the watchdog watches.
import type { RevisionBook } from '../../common/petAssetRevisions';
import type { SessionSnapshot } from '../../common/session';
import type { SettingsRecord } from '../../common/settings';
import { assetStateId, assetStateInputsOf } from '../../common/assetStateId';
import type { WatchTarget } from './displayWatchdog';

// The revisions are followed the same way in every window.
export { RevisionBook, revisionRecordOf, type RevisionRecord } from '../../common/petAssetRevisions';

// The active pet's display, or null when no pet is active.
export function watchTargetFor(
  settings: SettingsRecord | null,
  session: SessionSnapshot,
  book: RevisionBook,
): WatchTarget | null {
  const activeId = settings?.['activePetId'];
  if (typeof activeId !== 'string' || activeId === '') return null;
  const inputs = assetStateInputsOf(settings, activeId, book.videoRevision(activeId));
  if (!inputs) return null;
  return { accountKey: session.accountUid ?? 'local', petId: activeId, assetStateId: assetStateId(inputs) };
}
