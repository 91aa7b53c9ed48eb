// Keeps the window's input regions to the pet's outline: a few times a second, while
// the window is visible and the picture changed, the frame on the stage is read on a
// coarse grid and its visible parts become the regions. The stand-in figure is an
// ellipse in a known place, so its outline needs no reading, and while it stands alone
// on the stage nothing is polled: the stage's changes wake the sampler instead.
//
// Reading frames back is what following a clip costs: without a GPU, a few reads a
// second made the clip cost a fifth more. A pet's clip plays over and over, so each
// clip's outlines are kept by their place in the clip, and after its first rounds its
// frames are no longer read.
//
// Telling the window costs too, and not only us: every new shape wakes the X server,
// the window manager and the compositor, which redraws the window for it. So a playing
// clip's regions are held wide enough for every frame shown lately (OutlineHold), and
// a looping clip's settle on the room its moves take instead of changing at every read.
import type { Timers } from '../common/timers';
import { VISIBLE_ALPHA, containedBox, insideRegions, visibleRegions } from './hitShape';
import type { HintRegion } from './petPresenter';
import type { StageBox } from './layout';

export const SAMPLE_INTERVAL_MS = 400;
// How often a moving figure's outline is followed: a frame of the screen.
export const MOVING_INTERVAL_MS = 16;
export const GRID = 48;
// Regions kept for the pet itself; the rest of the window's regions are for bubbles.
export const SHAPE_BUDGET = 24;
// The outlines kept: per clip, one per slot of its time, for the last few clips.
export const OUTLINE_SLOT_S = 0.2;
export const OUTLINE_SLOTS_PER_CLIP = 600;
export const OUTLINE_CLIPS = 4;
// How long the regions may stay wider than the frames shown since they were set.
export const OUTLINE_HOLD_MS = 4000;

export interface StageVideo {
  readonly readyState: number;
  readonly currentTime: number;
  readonly videoWidth: number;
  readonly videoHeight: number;
  readonly src: string;
}

// Reads a frame's alpha on a grid: RGBA bytes, `columns` × `rows` cells.
export type FrameReader = (video: StageVideo, columns: number, rows: number) => ArrayLike<number> | null;

export interface HitSamplerOptions {
  readonly timers: Timers;
  readonly stage: () => StageBox;
  // The pet's video on the stage, when one is there.
  readonly video: () => StageVideo | null;
  // Whether the stand-in figure shows.
  readonly figureShown: () => boolean;
  // How the figure is turned and scaled now (its computed transform); none: at rest.
  readonly figureTransform?: () => FigureTransform | null;
  // Whether the figure moves by itself now (a skill's animation): its outline is then
  // followed at every frame, since a window cut to an outline that lags shows the figure
  // cut off on one side and what it left behind on the other.
  readonly figureMoving?: () => boolean;
  // The poses of the figure's breath. Under a compositor the window's shape only takes
  // clicks, and a figure at rest is told once with the outline that covers all of them;
  // a shape told anew at each breath step wakes the X server, the window manager and the
  // compositor about once a second all day.
  readonly breathPoses?: readonly FigureTransform[];
  // Whether the window is cut to its shape (no compositor blends it): a breath held at
  // its widest would show the room it takes around the figure as black, so each breath
  // step's own outline is told. Unknown counts as cut.
  readonly shapeCutsWindow?: () => boolean;
  readonly read: FrameReader;
  readonly report: (regions: readonly HintRegion[] | null) => void;
  // Calls `wake` whenever the stage changes (moves, a video comes or goes); answers the
  // way to stop. Without it the sampler polls even when no video is there.
  readonly changes?: (wake: () => void) => () => void;
}

// The stand-in figure's place in the stage and its corners (see .pet-placeholder in
// styles.css: border-radius 50% 50% 44% 44%, turned and scaled about its bottom middle).
const FIGURE = { left: 0.18, right: 0.18, top: 0.3, bottom: 0.06 };
const FIGURE_TOP_RADIUS = 0.5;
const FIGURE_BOTTOM_RADIUS = 0.44;
// The figure's outline is drawn on a grid of this many cells across the stage: about
// three pixels each at the smallest pet, fine enough that a window cut to it shows no
// step a user would see.
export const FIGURE_GRID = 96;

// A 2D transform as CSS gives it: x' = a·x + c·y + e, y' = b·x + d·y + f.
export interface FigureTransform {
  readonly a: number;
  readonly b: number;
  readonly c: number;
  readonly d: number;
  readonly e: number;
  readonly f: number;
}

// The transform a computed style names ("none", "matrix(...)" or a "matrix3d(...)" that
// stays in the plane); null for anything else.
export function parseTransform(text: string | null | undefined): FigureTransform | null {
  const value = (text ?? 'none').trim();
  if (value === 'none' || value === '') return { a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 };
  const flat = /^matrix\(([^)]*)\)$/.exec(value);
  const deep = /^matrix3d\(([^)]*)\)$/.exec(value);
  const numbers = (flat ?? deep)?.[1]?.split(',').map((part) => Number(part.trim()));
  if (!numbers || numbers.some((n) => !Number.isFinite(n))) return null;
  if (flat && numbers.length === 6) {
    const [a, b, c, d, e, f] = numbers as [number, number, number, number, number, number];
    return { a, b, c, d, e, f };
  }
  if (deep && numbers.length === 16) {
    return { a: numbers[0]!, b: numbers[1]!, c: numbers[4]!, d: numbers[5]!, e: numbers[12]!, f: numbers[13]! };
  }
  return null;
}

// Whether (u, v) lies in a box of `width` × `height` with the figure's rounded corners.
function inFigure(u: number, v: number, width: number, height: number): boolean {
  if (u < 0 || v < 0 || u > width || v > height) return false;
  const radius = v < height / 2 ? FIGURE_TOP_RADIUS : FIGURE_BOTTOM_RADIUS;
  const rx = width * radius;
  const ry = height * radius;
  const cx = u < rx ? rx : u > width - rx ? width - rx : u;
  const cy = v < ry ? ry : v > height - ry ? height - ry : v;
  const dx = (u - cx) / rx;
  const dy = (v - cy) / ry;
  return dx * dx + dy * dy <= 1;
}

const AT_REST: FigureTransform = { a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 };

// Where the stand-in figure shows in the stage in any of `poses` (its computed
// transforms: the breath and the skills move it), as rectangles that lie wholly on it.
// Without a compositor the window is cut to them and every pixel inside is drawn as it
// is, without its alpha: a cell the figure covers only in part would show as a dark
// fringe (its clear part black, its edge premultiplied brown), so only cells wholly
// inside the figure count, and the rectangles end inside their cells' pixels.
export function figureRegions(stage: StageBox, poses: FigureTransform | readonly FigureTransform[] | null = null): HintRegion[] {
  const width = stage.size * (1 - FIGURE.left - FIGURE.right);
  const height = stage.size * (1 - FIGURE.top - FIGURE.bottom);
  const left = stage.left + stage.size * FIGURE.left;
  const top = stage.top + stage.size * FIGURE.top;
  const originX = left + width / 2;
  const originY = top + height;
  const cell = stage.size / FIGURE_GRID;
  const alpha = new Uint8Array(FIGURE_GRID * FIGURE_GRID);
  const list = poses === null ? [AT_REST] : Array.isArray(poses) ? poses : [poses as FigureTransform];
  for (const { a, b, c, d, e, f } of list) {
    // The transform turns about the figure's bottom middle; points map back through its inverse.
    const det = a * d - b * c;
    if (!(Math.abs(det) > 1e-9)) continue;
    const covers = (x: number, y: number) => {
      const dx = x - originX - e;
      const dy = y - originY - f;
      return inFigure((d * dx - c * dy) / det + width / 2, (-b * dx + a * dy) / det + height, width, height);
    };
    for (let row = 0; row < FIGURE_GRID; row += 1) {
      const y0 = stage.top + row * cell;
      for (let column = 0; column < FIGURE_GRID; column += 1) {
        if (alpha[row * FIGURE_GRID + column]) continue;
        const x0 = stage.left + column * cell;
        // The figure has no hollows: a cell whose corners it covers, it covers whole.
        if (covers(x0, y0) && covers(x0 + cell, y0) && covers(x0, y0 + cell) && covers(x0 + cell, y0 + cell)) {
          alpha[row * FIGURE_GRID + column] = 255;
        }
      }
    }
  }
  const box = { x: stage.left, y: stage.top, width: stage.size, height: stage.size };
  return insideRegions(alpha, FIGURE_GRID, FIGURE_GRID, box, SHAPE_BUDGET);
}

// The alpha grids read from each clip, by the slot of the clip's time they were read
// at. A grid with nothing visible is not kept: it may be a frame read before it was
// drawn, and a slot kept empty would let every click through at that place of the clip.
export class ClipOutlines {
  private readonly clips = new Map<string, Map<number, Uint8Array>>();

  get(src: string, time: number): Uint8Array | null {
    const slots = this.clips.get(src);
    if (!slots) return null;
    // The clip used last is the one to keep longest.
    this.clips.delete(src);
    this.clips.set(src, slots);
    return slots.get(slotOf(time)) ?? null;
  }

  keep(src: string, time: number, alpha: Uint8Array): void {
    if (!alpha.some((value) => value > VISIBLE_ALPHA)) return;
    let slots = this.clips.get(src);
    if (!slots) {
      slots = new Map();
      this.clips.set(src, slots);
      for (const oldest of this.clips.keys()) {
        if (this.clips.size <= OUTLINE_CLIPS) break;
        this.clips.delete(oldest);
      }
    }
    if (slots.size < OUTLINE_SLOTS_PER_CLIP) slots.set(slotOf(time), alpha);
  }
}

const slotOf = (time: number) => Math.floor(time / OUTLINE_SLOT_S);

const shows = (value: number | undefined) => (value ?? 0) > VISIBLE_ALPHA;

// The outline the window is told while a clip plays, on the read grid. It always covers
// the frame on the stage: a frame that shows a cell it leaves out widens it at once, so
// a click on the pet is never let through. It narrows only to what the frames shown
// since it was set covered, and only once OUTLINE_HOLD_MS have passed; a clip that
// loops within that time leaves it as it is.
export class OutlineHold {
  private held: Uint8Array | null = null;
  private seen: Uint8Array | null = null;
  private heldSince = 0;
  private place = '';

  // The outline to tell the window for `alpha`, shown at `now` in `place` (the clip and
  // where its picture lies); null while the one told last still holds.
  next(place: string, alpha: Uint8Array, now: number): Uint8Array | null {
    if (!this.held || !this.seen || place !== this.place) return this.restart(place, alpha, now);
    const { held, seen } = this;
    let widened = false;
    for (let cell = 0; cell < alpha.length; cell += 1) {
      const value = alpha[cell] ?? 0;
      if (value > (seen[cell] ?? 0)) seen[cell] = value;
      if (shows(value) && !shows(held[cell])) {
        held[cell] = value;
        widened = true;
      }
    }
    if (widened) return held.slice();
    if (now - this.heldSince < OUTLINE_HOLD_MS) return null;
    const narrower = seen.some((value, cell) => shows(value) !== shows(held[cell]));
    if (narrower) this.held = seen;
    this.seen = alpha.slice();
    this.heldSince = now;
    return narrower ? seen.slice() : null;
  }

  // The next frame is told as it is.
  reset(): void {
    this.held = null;
    this.seen = null;
    this.place = '';
  }

  private restart(place: string, alpha: Uint8Array, now: number): Uint8Array {
    this.place = place;
    this.held = alpha.slice();
    this.seen = alpha.slice();
    this.heldSince = now;
    return alpha;
  }
}

export class PetHitSampler {
  private handle: unknown = null;
  private visible = true;
  private lastFrame = '';
  // Whether the regions last reported follow what the stage shows (a frame or the figure).
  private shaped = false;

  private unfollow: (() => void) | null = null;
  private readonly outlines = new ClipOutlines();
  private readonly hold = new OutlineHold();
  private breathOutline: { key: string; regions: HintRegion[] } | null = null;

  constructor(private readonly options: HitSamplerOptions) {}

  start(): void {
    this.unfollow ??= this.options.changes?.(() => this.wake()) ?? null;
    this.sample();
    this.schedule();
  }

  // The stage changed: sample now, and poll again if a video came.
  private wake(): void {
    if (!this.visible || this.handle !== null) return;
    this.sample();
    this.schedule();
  }

  // A hidden or covered window samples nothing until it shows again.
  setVisible(visible: boolean): void {
    if (visible === this.visible) return;
    this.visible = visible;
    this.options.timers.clearTimeout(this.handle);
    this.handle = null;
    if (!visible) return;
    // What the clip showed meanwhile was not followed: the first frame is told as it is.
    this.hold.reset();
    this.lastFrame = '';
    this.start();
  }

  stop(): void {
    this.visible = false;
    this.options.timers.clearTimeout(this.handle);
    this.handle = null;
    this.unfollow?.();
    this.unfollow = null;
  }

  private schedule(): void {
    if (!this.visible) return;
    const video = this.options.video();
    const moving = !video && this.options.figureShown() && (this.options.figureMoving?.() ?? false);
    // Only a video's frames and a moving figure change by themselves; a figure at rest
    // waits for the stage to change.
    if (this.options.changes && !video && !moving) return;
    this.handle = this.options.timers.setTimeout(
      () => {
        this.handle = null;
        this.sample();
        this.schedule();
      },
      moving ? MOVING_INTERVAL_MS : SAMPLE_INTERVAL_MS,
    );
  }

  private sample(): void {
    const stage = this.options.stage();
    const video = this.options.video();
    // A clip that starts, or starts again, has no frame for a moment: the shape shown
    // before it stays meanwhile, or the whole stage would take clicks at every loop.
    if (video && video.readyState < 2 && this.shaped) return;
    if (video && video.readyState >= 2) {
      const key = `${video.src}@${video.currentTime}@${stage.left},${stage.top},${stage.size}`;
      if (key === this.lastFrame) return;
      this.lastFrame = key;
      const picture = containedBox(
        { x: stage.left, y: stage.top, width: stage.size, height: stage.size },
        video.videoWidth,
        video.videoHeight,
      );
      const alpha = picture ? this.alphaOf(video) : null;
      // A frame that cannot be read leaves the whole stage to take clicks.
      if (!picture || !alpha) {
        this.shaped = false;
        this.hold.reset();
        return this.options.report(null);
      }
      const place = `${video.src}@${picture.x},${picture.y},${picture.width},${picture.height}`;
      this.shaped = true;
      const outline = this.hold.next(place, alpha, this.options.timers.now());
      if (outline) this.options.report(visibleRegions(outline, GRID, GRID, picture, SHAPE_BUDGET));
      return;
    }
    this.lastFrame = '';
    this.hold.reset();
    this.shaped = this.options.figureShown();
    this.options.report(this.shaped ? this.figureOutline(stage) : null);
  }

  private figureOutline(stage: StageBox): HintRegion[] {
    const poses = this.options.breathPoses;
    const atRest = !(this.options.figureMoving?.() ?? false);
    if (!poses || !atRest || (this.options.shapeCutsWindow?.() ?? true)) {
      return figureRegions(stage, this.options.figureTransform?.() ?? null);
    }
    const key = `${stage.left},${stage.top},${stage.size}`;
    if (this.breathOutline?.key !== key) this.breathOutline = { key, regions: figureRegions(stage, poses) };
    return this.breathOutline.regions;
  }

  // The frame's alpha on the grid: kept from an earlier round of the clip, or read now.
  private alphaOf(video: StageVideo): Uint8Array | null {
    const kept = this.outlines.get(video.src, video.currentTime);
    if (kept) return kept;
    let pixels: ArrayLike<number> | null = null;
    try {
      pixels = this.options.read(video, GRID, GRID);
    } catch {
      pixels = null;
    }
    if (!pixels) return null;
    const alpha = new Uint8Array(GRID * GRID);
    for (let cell = 0; cell < alpha.length; cell += 1) alpha[cell] = pixels[cell * 4 + 3] ?? 0;
    this.outlines.keep(video.src, video.currentTime, alpha);
    return alpha;
  }
}
