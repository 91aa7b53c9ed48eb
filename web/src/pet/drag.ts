// Turns a press on the pet into a native drag once the pointer has moved a little, so a
// click stays a click. The native side then moves the window until the button comes up.
import type { Native } from '../common/native';

export const DRAG_THRESHOLD_PX = 4;

export interface PointerLike {
  readonly button: number;
  readonly screenX: number;
  readonly screenY: number;
}

export class DragGesture {
  private start: { x: number; y: number } | null = null;
  private admission: number | null = null;
  private asking = false;

  constructor(private readonly native: Native) {}

  down(event: PointerLike): void {
    if (event.button !== 0) return;
    this.start = { x: event.screenX, y: event.screenY };
    this.admission = null;
  }

  async move(event: PointerLike): Promise<void> {
    if (!this.start || this.admission !== null || this.asking) return;
    const dx = event.screenX - this.start.x;
    const dy = event.screenY - this.start.y;
    if (Math.hypot(dx, dy) < DRAG_THRESHOLD_PX) return;
    this.asking = true;
    try {
      const id = await this.native.invoke<number>('begin_pet_window_drag');
      // A missing or non-positive answer is a refusal.
      const admission = typeof id === 'number' && id > 0 ? id : null;
      if (admission !== null && this.start === null) {
        // The press ended while the drag was being admitted: give the admission back.
        await this.native
          .invoke('cancel_pet_window_drag', { admissionId: admission })
          .catch((error: unknown) => console.warn('[pet] failed to cancel an abandoned drag', error));
        return;
      }
      this.admission = admission;
      if (this.admission === null) this.start = null;
    } catch (error) {
      console.warn('[pet] drag refused', error);
      this.start = null;
    } finally {
      this.asking = false;
    }
  }

  // Whether the press was (or was becoming) a drag, so the click it ends is not a click.
  up(): boolean {
    // The native side sees the button come up and ends the drag itself.
    const dragged = this.admission !== null || this.asking;
    this.start = null;
    this.admission = null;
    return dragged;
  }

  async cancel(): Promise<void> {
    const admission = this.admission;
    this.start = null;
    this.admission = null;
    if (admission !== null) await this.native.invoke('cancel_pet_window_drag', { admissionId: admission });
  }
}
