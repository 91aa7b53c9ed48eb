// The overlay's presentation commands as the pages send them: each gets 2 seconds;
// one that fails or does not answer in time is settled by asking the native side for
// the overlay's state, because the command may have done its work all the same.
import type { Native } from '../common/native';
import { TimeoutError, withTimeout, type Timers } from '../common/timers';
import { isRecord } from '../common/records';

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

export type PresentationCommand =
  | 'present_screensaver'
  | 'hide_screensaver'
  | 'present_wellness'
  | 'acknowledge_wellness_visible_frame'
  | 'hide_wellness';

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
      return !s.isShowing && wellness && (s.wellnessPresented || (!s.wellnessPresentationStarted && !s.screensaverPetRetired))
        ? 'already_hidden'
        : null;
  }
}

// The outcome of settling a failed command from the state the native side reports.
export function reconcileOutcome(command: PresentationCommand, generation: number, s: OverlayState): string | null {
  if (s.generation !== generation) return 'stale_generation';
  return effectShown(command, s);
}

async function queryState(native: Native, timers: Timers): Promise<OverlayState | 'query_failed' | 'query_timed_out'> {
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

// Sends the command and answers its outcome word; a failure that the state does not
// settle rejects with the reason.
export async function runPresentationCommand(
  native: Native,
  timers: Timers,
  command: PresentationCommand,
  generation: number,
): Promise<string> {
  try {
    const outcome = await withTimeout(
      native.invoke<string>(command, { generation }),
      COMMAND_TIMEOUT_MS,
      timers,
      `${command} timed out`,
    );
    return outcome;
  } catch {
    const state = await queryState(native, timers);
    const settled = typeof state === 'string' ? null : reconcileOutcome(command, generation, state);
    if (settled !== null) return settled;
    const why = typeof state === 'string' ? state : 'not_reconciled';
    throw new Error(`Native presentation command ${command} did not reconcile generation ${generation}: ${why}`);
  }
}
