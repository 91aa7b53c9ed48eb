// A newly created or adopted pet moves in: the main page holds it off the desktop while
// its media arrives, makes it the active pet when it must be, lets go of the hold and
// shows the pet on the next frame. Abandoned, it lets go and brings the previous pet back.
import type { Native } from '../../common/native';
import { PET_DISPLAY_RETRY_EVENT } from '../../common/petDisplay';
import { errorText } from '../../common/errorText';
import type { Timers } from '../../common/timers';
import { isRecord } from '../../common/records';

export { PET_DISPLAY_RETRY_EVENT };
// A move-in that has not completed by then is abandoned, so a stalled download never
// keeps the pet off the desktop for good.
export const MOVE_IN_LIMIT_MS = 120_000;
// Repairs of one move-in before it is given up.
export const MAX_MOVE_IN_REPAIRS = 2;

export interface MoveInTarget {
  readonly petId: string;
  readonly requestId: number;
}

export function moveInTargetOf(value: unknown): MoveInTarget | null {
  if (!isRecord(value)) return null;
  const { petId, requestId } = value;
  if (typeof petId !== 'string' || !Number.isSafeInteger(requestId) || (requestId as number) <= 0) return null;
  return { petId, requestId: requestId as number };
}

interface Running extends MoveInTarget {
  readonly activate: boolean;
  // The pet that was active before, restored when the move-in is abandoned.
  readonly previous: string | null;
  repairs: number;
  limit: unknown;
}

export interface MoveInOptions {
  readonly native: Native;
  readonly timers: Timers;
  // Runs the callback when the window draws its next frame.
  readonly nextFrame: (callback: () => void) => void;
  // The server id of the account's active pet as the page last saw it.
  readonly activePetId: () => string | null;
  // A settings snapshot answered by a command.
  readonly applySnapshot: (snapshot: unknown) => void;
  // Brings the pet's media back after a failed download (reconcile, download again).
  readonly repairAssets: (petId: string) => Promise<void>;
  readonly onChange?: () => void;
  readonly log?: (line: string) => void;
}

export class MoveIn {
  private lastRequestId = 0;
  private running: Running | null = null;
  private readonly log: (line: string) => void;

  constructor(private readonly options: MoveInOptions) {
    this.log = options.log ?? ((line) => console.warn(line));
  }

  get current(): MoveInTarget | null {
    return this.running ? { petId: this.running.petId, requestId: this.running.requestId } : null;
  }

  // Larger than any id used before, from the clock in microseconds when that is larger.
  private nextRequestId(): number {
    const fromClock = Math.floor(this.options.timers.now() * 1000);
    this.lastRequestId = Math.max(this.lastRequestId + 1, fromClock);
    return this.lastRequestId;
  }

  // At load: a hold left by an earlier run of the page would keep its pet hidden.
  async releaseLeftover(): Promise<void> {
    const { native } = this.options;
    try {
      const target = moveInTargetOf(await native.invoke('get_pet_move_in_target'));
      if (!target || this.running) return;
      this.lastRequestId = Math.max(this.lastRequestId, target.requestId);
      await native.invoke('set_pet_move_in_target', { petId: null, requestId: target.requestId });
    } catch (error) {
      this.log(`[pets] releasing a left-over move-in failed: ${errorText(error)}`);
    }
  }

  // Holds the pet off the desktop while it moves in. A move-in already running is
  // replaced (the newer hold wins natively too); its previous pet stays the one to restore.
  async begin(petId: string, activate: boolean): Promise<MoveInTarget> {
    const requestId = this.nextRequestId();
    const earlier = this.running;
    if (earlier) this.options.timers.clearTimeout(earlier.limit);
    const previous = earlier ? earlier.previous : this.options.activePetId();
    const running: Running = { petId, requestId, activate, previous, repairs: 0, limit: null };
    running.limit = this.options.timers.setTimeout(() => {
      if (this.running === running) {
        this.log(`[pets] the move-in of ${petId} did not complete in time`);
        void this.abandon();
      }
    }, MOVE_IN_LIMIT_MS);
    this.running = running;
    this.changed();
    try {
      await this.options.native.invoke('set_pet_move_in_target', { petId, requestId });
    } catch (error) {
      if (this.running === running) this.end(running);
      throw error;
    }
    return { petId, requestId };
  }

  // The pet has moved in: it becomes active when it must, the hold is let go, and the
  // pet is shown on the next frame.
  async complete(): Promise<void> {
    const running = this.running;
    if (!running) return;
    const { native } = this.options;
    if (running.activate && this.options.activePetId() !== running.petId) {
      try {
        this.options.applySnapshot(await native.invoke('switch_active_user_pet', { serverId: running.petId }));
      } catch (error) {
        this.log(`[pets] making ${running.petId} the active pet failed: ${errorText(error)}`);
        return this.abandon();
      }
    }
    if (this.running !== running) return;
    this.end(running);
    await this.release(running);
    this.showOnNextFrame();
  }

  // Gives the move-in up: lets go of the hold and brings the previous pet back when
  // the moving-in pet took its place.
  async abandon(): Promise<void> {
    const running = this.running;
    if (!running) return;
    this.end(running);
    await this.release(running);
    const { native } = this.options;
    const { previous } = running;
    if (previous !== null && previous !== running.petId && this.options.activePetId() === running.petId) {
      try {
        this.options.applySnapshot(await native.invoke('switch_active_user_pet', { serverId: previous }));
      } catch (error) {
        this.log(`[pets] restoring the previous pet failed: ${errorText(error)}`);
        return;
      }
      this.showOnNextFrame();
    }
  }

  // A download of the moving-in pet failed: its media is repaired and the pet page is
  // asked to look at the move-in again; after too many repairs the move-in is given up.
  async repair(petId: string): Promise<void> {
    const running = this.running;
    if (!running || running.petId !== petId) return;
    if (running.repairs >= MAX_MOVE_IN_REPAIRS) {
      this.log(`[pets] giving up the move-in of ${petId} after ${running.repairs} repairs`);
      return this.abandon();
    }
    running.repairs += 1;
    try {
      await this.options.repairAssets(petId);
    } catch (error) {
      this.log(`[pets] repairing the move-in of ${petId} failed: ${errorText(error)}`);
    }
    if (this.running !== running) return;
    try {
      await this.options.native.emitTo('pet', PET_DISPLAY_RETRY_EVENT, { petId, requestId: running.requestId });
    } catch (error) {
      this.log(`[pets] asking the pet window to retry failed: ${errorText(error)}`);
    }
  }

  private end(running: Running): void {
    this.options.timers.clearTimeout(running.limit);
    if (this.running === running) this.running = null;
    this.changed();
  }

  private async release(target: MoveInTarget): Promise<void> {
    try {
      await this.options.native.invoke('set_pet_move_in_target', { petId: null, requestId: target.requestId });
    } catch (error) {
      this.log(`[pets] releasing the move-in hold failed: ${errorText(error)}`);
    }
  }

  private showOnNextFrame(): void {
    this.options.nextFrame(() => {
      this.options.native.invoke('show_pet').catch((error: unknown) => {
        this.log(`[pets] showing the pet failed: ${errorText(error)}`);
      });
    });
  }

  private changed(): void {
    this.options.onChange?.();
  }
}
