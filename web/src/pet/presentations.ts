// The pet page's part in the presentations: a wellness break (the pet walks off, the
// break plays in the overlay, the pet comes back below it), timed-away Skills and the
// Skill cursor's generations.
import type { Native } from '../common/native';
import { type Timers, withTimeout } from '../common/timers';
import { isRecord } from '../common/records';
import { runReconciledCommand, wellnessHiddenOutcome } from '../common/reconciledCommand';

export interface WellnessInvitation {
  readonly title: string;
  readonly description: string;
  readonly eventId: string;
  readonly petId: string;
  readonly videoPaths: readonly string[];
}

export const SKILL_AWAY_TIMEOUT_MS = 5000;
export const WELLNESS_RESTORE_TIMEOUT_MS = 3000;

// Opens the break, plays the pet's exit, then releases the break, or withdraws it when
// the invitation went stale meanwhile. Answers the generation, or null when withdrawn.
// The withdrawal is one of the overlay's presentation commands: a failed or slow one is
// settled from the overlay's state like the screensaver view's own.
export async function startWellnessBreak(
  native: Native,
  timers: Timers,
  invitation: WellnessInvitation,
  playExit: () => Promise<void>,
  stillCurrent: () => boolean,
): Promise<number | null> {
  const generation = await native.invoke<unknown>('show_wellness', { ...invitation, videoPaths: [...invitation.videoPaths] });
  if (typeof generation !== 'number' || !Number.isInteger(generation) || generation <= 0) {
    throw new Error('show_wellness returned an invalid overlay generation');
  }
  await playExit();
  if (!stillCurrent()) {
    await runReconciledCommand(native, timers, 'hide_wellness', generation, wellnessHiddenOutcome);
    return null;
  }
  await native.invoke('release_wellness_presentation', { generation });
  return generation;
}

// The pet comes back after a seen break. Answers whether the overlay is gone.
export async function returnAfterWellness(
  native: Native,
  timers: Timers,
  generation: number,
  playReturn: () => Promise<void>,
): Promise<boolean> {
  await native.invoke('prepare_pet_return_after_wellness', { generation });
  await playReturn();
  try {
    await withTimeout(
      native.invoke('restore_pet_after_wellness', { generation }),
      WELLNESS_RESTORE_TIMEOUT_MS,
      timers,
      'restore timed out',
    );
    return true;
  } catch {
    // The native fallback may have finished the return already.
    const state = await native.invoke<{ generation?: number; wellnessPresented?: boolean } | null>('get_screensaver_state');
    return state?.generation !== generation || state.wellnessPresented === false;
  }
}

// Follows "screensaver://state": the break's phase as the pet page needs it.
export function wellnessPhase(state: unknown): 'none' | 'showing' | 'presented' | 'leaving' {
  if (!isRecord(state)) return 'none';
  const s = state as { mode?: unknown; isShowing?: unknown; wellnessPresented?: unknown };
  if (s.mode !== 'wellness') return 'none';
  if (s.isShowing === true) return s.wellnessPresented === true ? 'presented' : 'showing';
  return s.wellnessPresented === true ? 'leaving' : 'none';
}

// The larger of the previous generation plus 1 and the time in microseconds.
export function nextCursorGeneration(previous: number, nowMs: number): number {
  return Math.max(previous + 1, Math.floor(nowMs * 1000));
}

export async function sendPetAway(native: Native, timers: Timers, requestId: string, seconds: number): Promise<void> {
  await withTimeout(
    native.invoke('begin_pet_skill_away', { requestId, awayDurationSec: seconds }),
    SKILL_AWAY_TIMEOUT_MS,
    timers,
    'begin_pet_skill_away timed out',
  );
}

export async function bringPetBack(native: Native, timers: Timers, requestId: string, cancelled = false): Promise<void> {
  const command = cancelled ? 'cancel_pet_skill_away' : 'restore_pet_after_skill_away';
  await withTimeout(native.invoke(command, { requestId }), SKILL_AWAY_TIMEOUT_MS, timers, `${command} timed out`);
}

// "skills://timed-away-return-due" for `requestId`: true when the pet is back, an
// error when it could not be prepared, null for another request or a bad payload.
export function readReturnDue(payload: unknown, requestId: string): boolean | null {
  if (!isRecord(payload)) return null;
  const p = payload as { requestId?: unknown; restored?: unknown };
  if (p.requestId !== requestId || typeof p.restored !== 'boolean') return null;
  if (!p.restored) throw new Error('The pet window could not be prepared for the Return Phrase.');
  return true;
}
