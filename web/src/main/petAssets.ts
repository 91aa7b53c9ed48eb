// What the main page knows about the cached media of the account's pets: the newest
// revision per pet (pose images kept apart from videos), and from it the id of the
// active pet's display that the watchdog watches.
import type { SessionSnapshot } from '../session';
import type { SettingsRecord } from '../settings';
import { assetStateId } from './assetStateId';
import type { WatchTarget } from './displayWatchdog';

export interface RevisionRecord {
  // Null for the pets of nobody signed in.
  readonly accountUid: string | null;
  readonly petId: string;
  readonly kind: string;
  readonly revision: number;
}

export function revisionRecordOf(value: unknown): RevisionRecord | null {
  if (typeof value !== 'object' || value === null) return null;
  const { accountUid, petId, kind, revision } = value as Record<string, unknown>;
  if (accountUid !== null && typeof accountUid !== 'string') return null;
  if (typeof petId !== 'string' || typeof kind !== 'string') return null;
  if (!Number.isInteger(revision) || (revision as number) < 0) return null;
  return { accountUid, petId, kind, revision: revision as number };
}

export class RevisionBook {
  private readonly videos = new Map<string, number>();
  private readonly poses = new Map<string, number>();

  // Records of another account are not ours; a record never lowers a revision.
  record(value: unknown, accountUid: string | null): boolean {
    const record = revisionRecordOf(value);
    if (!record) {
      console.warn('[pets] refused a revision record of the wrong shape');
      return false;
    }
    if (record.accountUid !== accountUid) return false;
    const book = record.kind === 'pose_image' ? this.poses : this.videos;
    if ((book.get(record.petId) ?? -1) >= record.revision) return false;
    book.set(record.petId, record.revision);
    return true;
  }

  videoRevision(petId: string): number {
    return this.videos.get(petId) ?? 0;
  }

  poseRevision(petId: string): number {
    return this.poses.get(petId) ?? 0;
  }
}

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
