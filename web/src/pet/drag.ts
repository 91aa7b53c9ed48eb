// Turns a press on the pet into a native drag once the pointer has moved a little, so a
// click stays a click. The native side then moves the window until the button comes up.
import type { Native } from '../native';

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
      this.admission = typeof id === 'number' && id > 0 ? id : null;
      if (this.admission === null) this.start = null;
    } catch (error) {
      console.warn('[pet] drag refused', error);
      this.start = null;
    } finally {
      this.asking = false;
    }
  }

  up(): void {
    // The native side sees the button come up and ends the drag itself.
    this.start = null;
    this.admission = null;
  }

  async cancel(): Promise<void> {
    const admission = this.admission;
    this.start = null;
    this.admission = null;
    if (admission !== null) await this.native.invoke('cancel_pet_window_drag', { admissionId: admission });
  }
}
