// Adding and removing the photos of an account pet: the desktop's file dialog picks
// the images, the native side copies them into the pet's folder and answers the new
// settings snapshot. A pet holds at most eight photos.
import type { Native } from '../../common/native';
import { MAX_PET_PHOTOS, type AccountPet, type PetOverride } from './petRecords';

export const PHOTO_EXTENSIONS = ['jpg', 'jpeg', 'png', 'webp', 'heic', 'heif'] as const;

export type PhotoImportResult =
  | { readonly kind: 'full' }
  | { readonly kind: 'cancelled' }
  | { readonly kind: 'imported'; readonly snapshot: unknown; readonly count: number };

// The dialog answers one path, a list of them, or null when the user cancelled.
function chosenPaths(answer: unknown): string[] {
  if (typeof answer === 'string') return answer === '' ? [] : [answer];
  if (!Array.isArray(answer)) return [];
  return answer.filter((path): path is string => typeof path === 'string' && path !== '');
}

export async function importPetPhotos(native: Native, pet: AccountPet, dialogTitle: string): Promise<PhotoImportResult> {
  const room = MAX_PET_PHOTOS - pet.override.sourcePhotoPaths.length;
  if (room <= 0) return { kind: 'full' };
  const answer = await native.invoke('plugin:dialog|open', {
    options: {
      title: dialogTitle,
      multiple: true,
      directory: false,
      filters: [{ name: 'Images', extensions: [...PHOTO_EXTENSIONS] }],
    },
  });
  // Only as many as still fit; the rest would be dropped natively anyway.
  const paths = chosenPaths(answer).slice(0, room);
  if (paths.length === 0) return { kind: 'cancelled' };
  const snapshot = await native.invoke('import_pet_photos', { paths, serverId: pet.serverId });
  return { kind: 'imported', snapshot, count: paths.length };
}

// The override to save once a photo is gone. The photo identity result was judged on
// the old set of photos, so it no longer holds.
export function withoutPhoto(override: PetOverride, path: string): PetOverride | null {
  if (!override.sourcePhotoPaths.includes(path)) return null;
  return {
    ...override,
    sourcePhotoPaths: override.sourcePhotoPaths.filter((kept) => kept !== path),
    referenceSelection: null,
  };
}
