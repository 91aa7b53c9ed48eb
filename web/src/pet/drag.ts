// Turns a press on the pet into a native drag once the pointer has moved a little, so a
// click stays a click. The native side then moves the window until the button comes up.
import type { Native } from '../common/native';

export const DRAG_THRESHOLD_PX = 4;
export const DRAG_ADMISSION_MISSING = 'Windows pet drag admission id is missing';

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

  // Asks for a native drag once the press has moved far enough. Rejects when the
  // native side refused it or gave no admission id; the press then ends as no drag.
  async move(event: PointerLike): Promise<void> {
    if (!this.start || this.admission !== null || this.asking) return;
    const dx = event.screenX - this.start.x;
    const dy = event.screenY - this.start.y;
    if (Math.hypot(dx, dy) < DRAG_THRESHOLD_PX) return;
    this.asking = true;
    let id: unknown;
    try {
      // Where the press happened: the native side moves the window by how far the pointer
      // went from there, so the grabbed point stays under it however long this call takes.
      id = await this.native.invoke<number>('begin_pet_window_drag', { pressedAt: { x: this.start.x, y: this.start.y } });
    } catch (error) {
      this.start = null;
      throw error;
    } finally {
      this.asking = false;
    }
    // Only a positive whole number admits the drag.
    if (typeof id !== 'number' || !Number.isSafeInteger(id) || id <= 0) {
      this.start = null;
      throw new Error(DRAG_ADMISSION_MISSING);
    }
    if (this.start === null) {
      // The press ended while the drag was being admitted: give the admission back.
      await this.native
        .invoke('cancel_pet_window_drag', { admissionId: id })
        .catch((error: unknown) => console.warn('[pet] failed to cancel an abandoned drag', error));
      return;
    }
    this.admission = id;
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
