// The pet window's native events as the pet page takes them: each payload is
// checked for its exact shape, and anything else is ignored.
import type { Native, Unlisten } from '../common/native';
import { isRecord } from '../common/records';
import { errorText } from '../common/errorText';

export interface MoveInTarget {
  petId: string;
  requestId: number;
}

export type PlaybackPowerSignal = 'sleep' | 'dark-wake-ignored' | 'wake';

export interface PlaybackPowerEvent {
  displayActive: boolean;
  signal: PlaybackPowerSignal;
}

export interface GeometrySnapshotRelease {
  generation: number;
  traceId: string;
}

const isPositiveInteger = (value: unknown): value is number =>
  typeof value === 'number' && Number.isSafeInteger(value) && value > 0;

// A target or null; undefined when the payload is neither.
export function readMoveInTarget(value: unknown): MoveInTarget | null | undefined {
  if (value === null) return null;
  if (!isRecord(value)) return undefined;
  const { petId, requestId } = value;
  if (typeof petId !== 'string' || petId.trim() === '' || !isPositiveInteger(requestId)) return undefined;
  return { petId, requestId };
}

// "wake" comes with the display active, "sleep" and "dark-wake-ignored" without.
export function readPlaybackPowerEvent(value: unknown): PlaybackPowerEvent | null {
  if (!isRecord(value)) return null;
  const { displayActive, signal } = value;
  if (typeof displayActive !== 'boolean') return null;
  if (signal !== 'sleep' && signal !== 'dark-wake-ignored' && signal !== 'wake') return null;
  if (displayActive !== (signal === 'wake')) return null;
  return { displayActive, signal };
}

export function readGeometrySnapshotRelease(value: unknown): GeometrySnapshotRelease | null {
  if (!isRecord(value)) return null;
  const { generation, traceId } = value;
  if (!isPositiveInteger(generation) || typeof traceId !== 'string') return null;
  return { generation, traceId };
}

export interface PetWindowEventHandlers {
  // The move-in target changed (null: no pet is moving in).
  onMoveIn(target: MoveInTarget | null): void;
  // A display recovery put the window right again.
  onRecoveryCompleted(): void;
  onPowerEvent(event: PlaybackPowerEvent): void;
  log?(message: string): void;
}

// Listens first, then reads the current move-in target, so no change falls between.
export async function listenToPetWindow(native: Native, handlers: PetWindowEventHandlers): Promise<Unlisten> {
  const log = handlers.log ?? (() => undefined);
  const unlisteners = await Promise.all([
    native.listen('pet-window://move-in-presentation', ({ payload }) => {
      const target = readMoveInTarget(payload);
      if (target === undefined) return log('[pet-window] ignored a malformed move-in presentation');
      handlers.onMoveIn(target);
    }),
    native.listen('pet-display://recovery-completed', () => handlers.onRecoveryCompleted()),
    native.listen('pet://playback-power-event', ({ payload }) => {
      const event = readPlaybackPowerEvent(payload);
      if (event === null) return log('[pet] ignored a malformed playback power event');
      handlers.onPowerEvent(event);
    }),
  ]);
  try {
    const current = readMoveInTarget(await native.invoke('get_pet_move_in_target'));
    if (current !== undefined) handlers.onMoveIn(current);
  } catch (error) {
    log(`[pet-window] failed to read the move-in target: ${errorText(error)}`);
  }
  return () => unlisteners.forEach((unlisten) => unlisten());
}
