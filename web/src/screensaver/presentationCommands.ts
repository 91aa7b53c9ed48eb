// The overlay's presentation commands as the pages send them: each gets 2 seconds;
// one that fails or does not answer in time is settled by asking the native side for
// the overlay's state, because the command may have done its work all the same.
import type { Native } from '../common/native';
import type { Timers } from '../common/timers';
import { runReconciledCommand, wellnessHiddenOutcome, type OverlayState } from '../common/reconciledCommand';

export {
  COMMAND_TIMEOUT_MS,
  STATE_QUERY_TIMEOUT_MS,
  readOverlayState,
  type OverlayState,
} from '../common/reconciledCommand';

export type PresentationCommand =
  | 'present_screensaver'
  | 'hide_screensaver'
  | 'present_wellness'
  | 'acknowledge_wellness_visible_frame'
  | 'hide_wellness';

// What the state shows when the command's effect is already there (same generation),
// with the outcome it then stands for.
export function effectShown(command: PresentationCommand, s: OverlayState): string | null {
  const wellness = s.mode === 'wellness';
  switch (command) {
    case 'present_screensaver':
      return s.isShowing && !wellness && s.screensaverPresented ? 'already_started' : null;
    case 'hide_screensaver':
      return !s.isShowing && !wellness && !s.screensaverPresentationStarted && !s.screensaverPresented && !s.screensaverPetRetired
        ? 'already_hidden'
        : null;
    case 'present_wellness':
      return s.isShowing && wellness && s.screensaverPetRetired && (s.wellnessPresentationStarted || s.wellnessPresented)
        ? 'already_started'
        : null;
    case 'acknowledge_wellness_visible_frame':
      return s.isShowing && wellness && s.screensaverPetRetired && s.wellnessPresented ? 'already_acknowledged' : null;
    case 'hide_wellness':
      return wellnessHiddenOutcome(s);
  }
}

// Sends the command and answers its outcome word; a failure that the state does not
// settle rejects with the reason.
export function runPresentationCommand(
  native: Native,
  timers: Timers,
  command: PresentationCommand,
  generation: number,
): Promise<string> {
  return runReconciledCommand(native, timers, command, generation, (state) => effectShown(command, state));
}
