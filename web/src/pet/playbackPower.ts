// The system's sleep and wake as the pet's playback sees them: "sleep" (and a dark
// wake the desktop chose to ignore) suspends the pet's videos and whatever it was
// about to do; "wake" with the display on resumes them. A signal that disagrees with
// its display flag is ignored. Also the page's playback diagnostics: when a video
// will not start, the window's playback policy goes into the log with the failure.
import type { Native, Unlisten } from '../common/native';
import { readPlaybackPolicyDiagnostic } from './pointerInput';
import { browserTimers, type Timers } from '../common/timers';
import { readPlaybackPowerEvent } from './windowEvents';
import { errorText } from '../common/errorText';

export const PLAYBACK_POWER_EVENT = 'pet://playback-power-event';

export interface PlaybackPowerOptions {
  readonly onSuspend: () => void;
  readonly onResume: () => void;
  readonly log?: (message: string) => void;
}

export class PlaybackPower {
  private asleep = false;
  private readonly log: (message: string) => void;

  constructor(private readonly options: PlaybackPowerOptions) {
    this.log = options.log ?? ((message) => console.warn(message));
  }

  get suspended(): boolean {
    return this.asleep;
  }

  // One event payload; a repeat of the current state changes nothing.
  signal(payload: unknown): void {
    const event = readPlaybackPowerEvent(payload);
    if (event === null) return this.log('[pet] ignored a malformed playback power event');
    const asleep = event.signal !== 'wake';
    if (asleep === this.asleep) return;
    this.asleep = asleep;
    try {
      if (asleep) this.options.onSuspend();
      else this.options.onResume();
    } catch (error) {
      this.log(`[pet] ${asleep ? 'suspending' : 'resuming'} playback failed: ${errorText(error)}`);
    }
  }

  listen(native: Native): Promise<Unlisten> {
    return native.listen(PLAYBACK_POWER_EVENT, ({ payload }) => this.signal(payload));
  }
}

// Logs a video that would not start together with the window's playback policy (or
// that the policy could not be read in time).
export async function diagnosePlaybackFailure(
  native: Native,
  what: string,
  timers: Timers = browserTimers,
  log: (message: string) => void = (message) => console.warn(message),
): Promise<Record<string, unknown> | null> {
  const diagnostic = await readPlaybackPolicyDiagnostic(native, timers);
  const policy = diagnostic === null ? 'playback policy unavailable' : `playback policy ${JSON.stringify(diagnostic)}`;
  log(`[pet] ${what} did not start playing; ${policy}`);
  return diagnostic;
}
