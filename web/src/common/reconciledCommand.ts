// Settling a presentation command of the overlay that failed or did not answer: the
// command may have done its work all the same, so the overlay's state is asked, and a
// state that already shows the command's effect confirms it. Each page passes the rule
// for its own command.
import type { CommandName, Native } from './native';
import { TimeoutError, withTimeout, type Timers } from './timers';
import { isRecord } from './records';

export interface OverlayState {
  readonly description: string;
  readonly eventId: string | null;
  readonly isShowing: boolean;
  readonly durationSeconds: number;
  readonly endsAtMs: number;
  readonly mode: string;
  readonly petId: string;
  readonly title: string;
  readonly generation: number;
  readonly videoPaths: readonly string[];
  readonly screensaverPresentationStarted: boolean;
  readonly screensaverPresented: boolean;
  readonly screensaverPetRetired: boolean;
  readonly wellnessPresentationReleased: boolean;
  readonly wellnessPresentationStarted: boolean;
  readonly wellnessPresented: boolean;
}

export const COMMAND_TIMEOUT_MS = 2000;
export const STATE_QUERY_TIMEOUT_MS = 750;

const FLAGS = [
  'isShowing',
  'screensaverPresentationStarted',
  'screensaverPresented',
  'screensaverPetRetired',
  'wellnessPresentationReleased',
  'wellnessPresentationStarted',
  'wellnessPresented',
] as const;

// A record as the native side sends it; anything else is not a state.
export function readOverlayState(value: unknown): OverlayState | null {
  if (!isRecord(value)) return null;
  const s = value;
  if (typeof s.generation !== 'number' || !Number.isInteger(s.generation) || s.generation < 0) return null;
  if (typeof s.mode !== 'string' || typeof s.title !== 'string' || typeof s.description !== 'string') return null;
  if (typeof s.petId !== 'string' || !(s.eventId === null || typeof s.eventId === 'string')) return null;
  if (typeof s.durationSeconds !== 'number' || typeof s.endsAtMs !== 'number') return null;
  if (!Array.isArray(s.videoPaths) || !s.videoPaths.every((p) => typeof p === 'string')) return null;
  if (!FLAGS.every((flag) => typeof s[flag] === 'boolean')) return null;
  return value as unknown as OverlayState;
}

// The overlay state, or why it could not be had in STATE_QUERY_TIMEOUT_MS.
export async function queryOverlayState(native: Native, timers: Timers): Promise<OverlayState | 'query_failed' | 'query_timed_out'> {
  try {
    const state = await withTimeout(
      native.invoke('get_screensaver_state'),
      STATE_QUERY_TIMEOUT_MS,
      timers,
      'get_screensaver_state timed out',
    );
    return readOverlayState(state) ?? 'query_failed';
  } catch (error) {
    return error instanceof TimeoutError ? 'query_timed_out' : 'query_failed';
  }
}

// A withdrawn or ended break is gone from the overlay: not showing, and either seen or
// never started.
export function wellnessHiddenOutcome(s: OverlayState): string | null {
  return !s.isShowing && s.mode === 'wellness' && (s.wellnessPresented || (!s.wellnessPresentationStarted && !s.screensaverPetRetired))
    ? 'already_hidden'
    : null;
}

// Sends `command` with the generation and answers its outcome word; when it fails or
// does not answer in COMMAND_TIMEOUT_MS, `shown` decides from the overlay's state of the
// same generation (another generation is "stale_generation"). A failure the state does
// not settle rejects with the reason.
export async function runReconciledCommand(
  native: Native,
  timers: Timers,
  command: CommandName,
  generation: number,
  shown: (state: OverlayState) => string | null,
): Promise<string> {
  try {
    return await withTimeout(native.invoke<string>(command, { generation }), COMMAND_TIMEOUT_MS, timers, `${command} timed out`);
  } catch {
    const state = await queryOverlayState(native, timers);
    const settled = typeof state === 'string' ? null : state.generation !== generation ? 'stale_generation' : shown(state);
    if (settled !== null) return settled;
    const why = typeof state === 'string' ? state : 'not_reconciled';
    throw new Error(`Native presentation command ${command} did not reconcile generation ${generation}: ${why}`);
  }
}
