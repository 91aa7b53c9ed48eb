// What the main page knows about the cached media of the account's pets: the newest
// revision per pet (pose images kept apart from videos), and from it the id of the
// active pet's display that the watchdog watches.
import type { RevisionBook } from '../petAssetRevisions';
import type { SessionSnapshot } from '../session';
import type { SettingsRecord } from '../settings';
import { assetStateId } from './assetStateId';
import type { WatchTarget } from './displayWatchdog';

// The revisions are followed the same way in every window.
export { RevisionBook, revisionRecordOf, type RevisionRecord } from '../petAssetRevisions';

function recordsOf(value: unknown): Record<string, unknown>[] {
  return Array.isArray(value)
    ? value.filter((item): item is Record<string, unknown> => typeof item === 'object' && item !== null)
    : [];
}

const textOrNull = (value: unknown): string | null => (typeof value === 'string' ? value : null);

// The active pet's display, or null when no pet is active.
export function watchTargetFor(
  settings: SettingsRecord | null,
  session: SessionSnapshot,
  book: RevisionBook,
): WatchTarget | null {
  const activeId = settings?.['activePetId'];
  if (typeof activeId !== 'string' || activeId === '') return null;
  const pet = recordsOf(settings?.['pets']).find((profile) => profile['id'] === activeId);
  if (!pet) return null;
  const serverId = textOrNull(pet['serverId']);
  const serverPet = serverId ? recordsOf(settings?.['userPets']).find((entry) => entry['serverId'] === serverId) : undefined;
  const videos = pet['generatedVideoPaths'];
  const slots = typeof videos === 'object' && videos !== null && !Array.isArray(videos) ? Object.keys(videos) : [];
  return {
    accountKey: session.accountUid ?? 'local',
    petId: activeId,
    assetStateId: assetStateId({
      revision: book.videoRevision(activeId),
      legacyVideoPath: textOrNull(pet['petVideoPath']) ?? textOrNull(settings?.['petVideoPath']),
      petType: textOrNull(pet['species']),
      generationStatus: textOrNull(serverPet?.['generationStatus']),
      generatedVideoSlots: slots,
    }),
  };
}
