// A display attempt whose frame is on screen checks that the window really shows it:
// it reads the pet window's display state for the attempt's pet and look, and
// classifies it as the main page's display watchdog does. A read that fails or does
// not answer in time says nothing about the display ("unknown").
import type { Native } from '../common/native';
import { classifyDisplayState, displayStateOf, type DisplayClassification } from '../common/displayState';
import { withTimeout, type Timers } from '../common/timers';

export const DISPLAY_VERIFY_TIMEOUT_MS = 5000;

export interface VerifiedPet {
  readonly petId: string;
  readonly assetStateId: string;
}

export async function verifyPetDisplay(native: Native, timers: Timers, pet: VerifiedPet): Promise<DisplayClassification> {
  try {
    const answer = await withTimeout(
      native.invoke('get_pet_display_state', { petId: pet.petId, assetStateId: pet.assetStateId }),
      DISPLAY_VERIFY_TIMEOUT_MS,
      timers,
      `get_pet_display_state timed out after ${DISPLAY_VERIFY_TIMEOUT_MS} ms`,
    );
    return classifyDisplayState(displayStateOf(answer));
  } catch {
    return classifyDisplayState(null);
  }
}
