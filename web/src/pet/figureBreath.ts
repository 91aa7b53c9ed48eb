// The stand-in figure's breathing, drawn in a few still steps and then held: the window
// repaints a handful of times per breath instead of at the screen's rate all day, and
// not at all while it is hidden.
import type { Timers } from '../common/timers';

// One breath in and out, in steps of this many milliseconds (see the data-breath rules
// of .pet-placeholder in styles.css), then a rest in the still pose.
// Without a GPU each step costs the engine a whole frame of the window (about 30 ms of
// a core under software rendering), whatever the step's size: five steps, a quick breath
// in and a quicker one out, then a rest, keep the figure alive for about one frame a
// second, some twelve breaths a minute, as a resting animal breathes.
export const BREATH_STEP_MS = 320;
export const BREATH_LEVELS = [2, 4, 5, 3, 0];
export const BREATH_REST_MS = 3800;

// How each breath level turns the figure (the data-breath rules of .pet-placeholder in
// styles.css: wider and lower about its bottom middle, by this much a level).
export const BREATH_SCALE_PER_LEVEL = 0.008;

export function breathPose(level: number): { a: number; b: number; c: number; d: number; e: number; f: number } {
  return { a: 1 + BREATH_SCALE_PER_LEVEL * level, b: 0, c: 0, d: 1 - BREATH_SCALE_PER_LEVEL * level, e: 0, f: 0 };
}

// Every pose of one breath.
export const BREATH_POSES = [...new Set([0, ...BREATH_LEVELS])].map(breathPose);

interface Figure {
  setAttribute(name: string, value: string): void;
  getAttribute(name: string): string | null;
}

export class FigureBreath {
  private handle: unknown = null;
  private step = 0;
  private running = false;

  constructor(
    private readonly figure: Figure,
    private readonly timers: Timers,
    // Whether the figure shows at all (a video may stand on the stage instead).
    private readonly shown: () => boolean,
    // Whether its outline may change: a window cut to the figure's outline (no
    // compositor blends it) cannot follow a breath step at the moment it paints, so
    // each step would show a band of black round the figure or cut it for a moment.
    private readonly outlineMayChange: () => boolean = () => true,
  ) {}

  // Breathes while the window is visible; holds still otherwise.
  setVisible(visible: boolean): void {
    if (visible === this.running) return;
    this.running = visible;
    this.timers.clearTimeout(this.handle);
    this.handle = null;
    this.step = 0;
    this.figure.setAttribute('data-breath', '0');
    if (visible) this.handle = this.timers.setTimeout(() => this.tick(), BREATH_REST_MS);
  }

  private tick(): void {
    if (!this.running) return;
    if (!this.shown() || !this.outlineMayChange()) {
      this.step = 0;
      if (this.figure.getAttribute('data-breath') !== '0') this.figure.setAttribute('data-breath', '0');
      this.handle = this.timers.setTimeout(() => this.tick(), BREATH_REST_MS);
      return;
    }
    const level = BREATH_LEVELS[this.step]!;
    if (this.figure.getAttribute('data-breath') !== String(level)) this.figure.setAttribute('data-breath', String(level));
    this.step = (this.step + 1) % BREATH_LEVELS.length;
    this.handle = this.timers.setTimeout(() => this.tick(), this.step === 0 ? BREATH_REST_MS : BREATH_STEP_MS);
  }
}
