// One video element that plays a list of local clips in turn, over and over: each clip
// is read into a blob once and kept while the sequence lives. A clip that cannot be
// read or decoded is reported once and left out; with none left the element goes.
import type { MediaLoader } from '../common/localVideo';
import { assetUrl } from '../common/localVideo';
import type { Timers } from '../common/timers';
import type { PageDocument, PageElement } from '../viewTypes';
import { builder } from '../common/elementBuilder';

// How long a clip may take to show its first frame before it counts as unplayable.
export const FIRST_FRAME_WAIT_MS = 5000;

export interface ClipSequenceOptions {
  readonly document: PageDocument;
  readonly media: MediaLoader;
  readonly timers: Timers;
  readonly paths: readonly string[];
  readonly className: string;
  // A clip that could not be played, once per clip.
  readonly broken: (path: string) => void;
  // Every clip failed: the element was taken away.
  readonly exhausted: () => void;
}

type Outcome = 'ready' | 'failed';
type VideoElement = PageElement & { play?: () => Promise<void> | void; pause?: () => void; readyState?: number };

export class ClipSequence {
  readonly element: VideoElement;
  private readonly addresses = new Map<string, string>();
  private readonly failed = new Set<string>();
  private index = -1;
  private waiter: ((outcome: Outcome) => void) | null = null;
  private stopped = false;
  // Counts the clips put in place, so a late answer for an earlier one is dropped.
  private turn = 0;

  constructor(private readonly options: ClipSequenceOptions) {
    const element: VideoElement = builder(options.document)('video', {
      class: options.className,
      autoplay: '',
      muted: '',
      playsinline: '',
    });
    // No "loop": the engine loops by seeking back, and a seek while a clip with alpha
    // decodes can lock its player up for good. A clip that ended is loaded anew instead.
    // (Seen with WebKitGTK 2.50 and GStreamer 1.22 on Debian 12; "loop" can come back
    // once a looping clip with alpha plays for hours there without stalling.)
    if ('muted' in element) (element as { muted: boolean }).muted = true;
    element.addEventListener('loadeddata', () => this.settle('ready'));
    element.addEventListener('error', () => this.fail());
    element.addEventListener('ended', () => void this.advance());
    this.element = element;
  }

  // Puts the first playable clip in place; resolves true once its first frame is there,
  // false when no clip plays.
  start(): Promise<boolean> {
    return this.advance();
  }

  stop(): void {
    this.stopped = true;
    ++this.turn;
    this.settle('failed');
    this.element.pause?.();
    this.element.removeAttribute('src');
    for (const address of this.addresses.values()) this.options.media.close(address);
    this.addresses.clear();
  }

  // Moves on to the next clip that has not failed, wrapping around.
  private async advance(): Promise<boolean> {
    const { paths } = this.options;
    for (let step = 0; step < paths.length && !this.stopped; step += 1) {
      this.index = (this.index + 1) % paths.length;
      const path = paths[this.index]!;
      if (this.failed.has(path)) continue;
      if ((await this.show(path)) === 'ready') return true;
    }
    if (!this.stopped) {
      this.element.remove();
      this.options.exhausted();
    }
    return false;
  }

  private async show(path: string): Promise<Outcome> {
    const turn = ++this.turn;
    let address = this.addresses.get(path);
    if (address === undefined) {
      try {
        address = await this.options.media.open(assetUrl(path));
      } catch {
        if (turn === this.turn) this.markBroken(path);
        return 'failed';
      }
      if (this.stopped) {
        this.options.media.close(address);
        return 'failed';
      }
      this.addresses.set(path, address);
    }
    if (turn !== this.turn) return 'failed';
    const outcome = new Promise<Outcome>((resolve) => {
      this.waiter = resolve;
    });
    const limit = this.options.timers.setTimeout(() => this.fail(), FIRST_FRAME_WAIT_MS);
    this.element.setAttribute('data-path', path);
    this.element.setAttribute('src', address);
    void Promise.resolve(this.element.play?.()).catch(() => undefined);
    const result = await outcome;
    this.options.timers.clearTimeout(limit);
    return result;
  }

  private settle(outcome: Outcome): void {
    const waiter = this.waiter;
    this.waiter = null;
    waiter?.(outcome);
  }

  // The clip in place failed, while loading or later while playing.
  private fail(): void {
    if (this.stopped || this.index < 0) return;
    const path = this.options.paths[this.index]!;
    if (this.failed.has(path)) return;
    this.markBroken(path);
    if (this.waiter) this.settle('failed');
    else void this.advance();
  }

  private markBroken(path: string): void {
    this.failed.add(path);
    const address = this.addresses.get(path);
    if (address !== undefined) {
      this.addresses.delete(path);
      this.options.media.close(address);
    }
    this.options.broken(path);
  }
}
