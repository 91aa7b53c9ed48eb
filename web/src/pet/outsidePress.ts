// A press outside the pet window while the skill menu is open. The page hears presses
// only inside its window, and a click on the bare desktop moves no focus, so the open
// menu watches the primary button the desktop over: a press that no press on the page
// goes with landed elsewhere, and the menu goes as any menu would.
import type { Native } from '../common/native';
import { sleep, type Timers } from '../common/timers';

// Often enough to see an ordinary click, which holds the button down for longer.
export const OUTSIDE_PRESS_POLL_MS = 40;
// The page's own pointerdown comes a moment after the desktop's press; a press on the
// page this close to the one seen is that press.
export const PAGE_PRESS_GRACE_MS = 150;

export interface OutsidePressOptions {
  readonly native: Native;
  readonly timers: Timers;
  readonly onOutsidePress: () => void;
}

export class OutsidePressWatch {
  private running = false;
  private timer: unknown = null;
  // Whether the button was down at the last look; a press counts when it goes down.
  private wasPressed = true;
  private lastPagePress = Number.NEGATIVE_INFINITY;

  constructor(private readonly options: OutsidePressOptions) {}

  // A pointerdown on the page.
  pagePressed(): void {
    this.lastPagePress = this.options.timers.now();
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    // The press that opened the menu may still be down: only a later one counts.
    this.wasPressed = true;
    this.schedule();
  }

  stop(): void {
    this.running = false;
    if (this.timer !== null) this.options.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(): void {
    this.timer = this.options.timers.setTimeout(() => {
      this.timer = null;
      void this.look();
    }, OUTSIDE_PRESS_POLL_MS);
  }

  private async look(): Promise<void> {
    const { native, timers } = this.options;
    let pressed = false;
    try {
      pressed = (await native.invoke('get_global_primary_mouse_pressed')) === true;
    } catch {
      // Unknown counts as up: no menu closes on a guess.
    }
    if (!this.running) return;
    const wentDown = pressed && !this.wasPressed;
    this.wasPressed = pressed;
    if (wentDown) {
      const seenAt = timers.now();
      await sleep(PAGE_PRESS_GRACE_MS, timers);
      if (!this.running) return;
      if (this.lastPagePress < seenAt - OUTSIDE_PRESS_POLL_MS - PAGE_PRESS_GRACE_MS) {
        this.stop();
        this.options.onOutsidePress();
        return;
      }
    }
    this.schedule();
  }
}
