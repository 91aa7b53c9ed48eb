// Between the pet page and the main page about a cached video the pet could not play.
// The pet page tells the main page {"petId", "slot"}; the main page, which owns the
// media cache and knows the versions the service lists, throws the file away and
// fetches it again.
import { isRecord } from './records';

export const PET_VIDEO_BROKEN_EVENT = 'pet-assets://video-broken';

export interface BrokenPetVideo {
  readonly petId: string;
  readonly slot: string;
}

export function brokenPetVideoOf(value: unknown): BrokenPetVideo | null {
  if (!isRecord(value)) return null;
  const { petId, slot } = value;
  if (typeof petId !== 'string' || petId === '' || typeof slot !== 'string' || slot === '') return null;
  return { petId, slot };
}
