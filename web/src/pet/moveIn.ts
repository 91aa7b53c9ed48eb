// A pet moving in: while the main window presents a newly arrived pet, the pet page
// shows it walking onto the desktop, and ends the entrance when the target clears.
// The main page may ask again ("pet-display://retry-request") for the move-in it
// shows; the page then reads the current target afresh.
import type { Native, Unlisten } from '../common/native';
import { readMoveInTarget, type MoveInTarget } from './windowEvents';
import { errorText } from '../common/errorText';

export const MOVE_IN_RETRY_EVENT = 'pet-display://retry-request';

export interface MoveInOptions {
  readonly native: Native;
  // Shows the entrance for the target, or ends it on null.
  readonly present: (target: MoveInTarget | null) => void;
  readonly log?: (message: string) => void;
}

export function sameMoveIn(a: MoveInTarget | null, b: MoveInTarget | null): boolean {
  return a === b || (a !== null && b !== null && a.petId === b.petId && a.requestId === b.requestId);
}

export class MoveInPresentation {
  private target: MoveInTarget | null = null;
  private readonly log: (message: string) => void;

  constructor(private readonly options: MoveInOptions) {
    this.log = options.log ?? ((message) => console.warn(message));
  }

  get current(): MoveInTarget | null {
    return this.target;
  }

  // A target (or null) from the native side; the same target again changes nothing.
  shown(target: MoveInTarget | null): void {
    if (sameMoveIn(target, this.target)) return;
    this.target = target;
    this.options.present(target);
  }

  // The main page asks again for a move-in: only the one shown here is read afresh.
  async retryRequested(payload: unknown): Promise<void> {
    const asked = readMoveInTarget(payload);
    if (asked === undefined || asked === null) return this.log('[pet-window] ignored a malformed move-in retry');
    if (!sameMoveIn(asked, this.target)) return;
    try {
      const current = readMoveInTarget(await this.options.native.invoke('get_pet_move_in_target'));
      if (current === undefined) return this.log('[pet-window] the move-in target came back malformed');
      // Shown again even when unchanged: the retry is for a presentation that did not take.
      this.target = current;
      this.options.present(current);
    } catch (error) {
      this.log(`[pet-window] failed to read the move-in target: ${errorText(error)}`);
    }
  }

  async listenForRetries(): Promise<Unlisten> {
    return this.options.native.listen(MOVE_IN_RETRY_EVENT, ({ payload }) => void this.retryRequested(payload));
  }
}

// The stage's entrance: a class the style sheet animates, taken off once it played.
export const MOVE_IN_CLASS = 'pet-moving-in';
export const MOVE_IN_ANIMATION_MS = 900;
