// What the pet page tells the main page about showing the pet, as page-to-page events:
// it started a display attempt for an asset state, or the display of one is complete.
// The main page's display watchdog waits for these before it probes the native side.
import { isRecord } from './records';

export const PET_DISPLAY_ATTEMPT_EVENT = 'pet-display://attempt-started';
export const PET_DISPLAY_COMPLETE_EVENT = 'pet-display://displayed';

export interface PetDisplayNotice {
  readonly assetStateId: string;
}

export function petDisplayNoticeOf(payload: unknown): PetDisplayNotice | null {
  if (!isRecord(payload)) return null;
  const id = (payload as { assetStateId?: unknown }).assetStateId;
  return typeof id === 'string' && /^[0-9a-f]{8}$/.test(id) ? { assetStateId: id } : null;
}

// Main page to pet page, with {"petId", "requestId"} of the move-in it concerns: the
// moving-in pet's media was repaired, so the pet page reads the move-in target again.
export const PET_DISPLAY_RETRY_EVENT = 'pet-display://retry-request';
