// Watches that the desktop pet really shows once the main page expects it to: it asks
// the native side for the pet window's display state, classifies it, and repairs what
// it can (a renderer that never started, a window that is hidden or cloaked).
import type { Native } from '../../common/native';
import { errorText } from '../../common/errorText';
import { withTimeout, type Timers } from '../../common/timers';
import { isRecord } from '../../common/records';
import { classifyDisplayState, displayStateOf, type DisplayClassification } from '../../common/displayState';

export {
  classifyDisplayState,
  displayStateOf,
  type DisplayClassification,
  type DisplayOutcome,
  type DisplayState,
} from '../../common/displayState';

export const FIRST_LOOK_MS = 15_000;
export const ATTEMPT_GRACE_MS = 40_000;
export const WATCH_LIMIT_MS = 55_000;
export const RECOVERY_LOOK_MS = 15_000;
export const REASSERT_LOOK_MS = 500;
export const PROBE_TIMEOUT_MS = 5_000;

export interface WatchTarget {
  readonly accountKey: string;
  readonly petId: string;
  readonly assetStateId: string;
}

// What the pet page told the main page about its display of the current pet.
export interface PetDisplayReports {
  // The pet page said the display of this asset state is complete.
  displayed(assetStateId: string): boolean;
  // When the pet page last started a display attempt, or null when it has not.
  lastAttemptAt(): number | null;
}

export interface WatchdogOptions {
  readonly native: Native;
  readonly timers: Timers;
  readonly reports: PetDisplayReports;
  readonly log?: (text: string) => void;
  // A watch came to its end by itself (not by stop or a new start).
  readonly onEnd?: () => void;
}

export type WatchEnd = DisplayClassification | { outcome: 'displayed'; reason: 'pet_page_reported' };

export class DisplayWatchdog {
  private target: WatchTarget | null = null;
  private startedAt = 0;
  private timer: unknown = null;
  private reasserted = false;
  private generation = 0;
  lastEnd: WatchEnd | null = null;

  constructor(private readonly options: WatchdogOptions) {}

  get watching(): boolean {
    return this.target !== null;
  }

  // Starts a watch of this pet (replacing any other); the caller starts it only while
  // the pet is enabled and a pet with an asset state id is active.
  start(target: WatchTarget): void {
    this.stop();
    this.target = target;
    this.startedAt = this.options.timers.now();
    this.reasserted = false;
    const generation = ++this.generation;
    void this.firstRun(generation);
  }

  stop(): void {
    this.generation++;
    this.target = null;
    this.clearTimer();
  }

  // The system came back (unlocked, resumed) or a native repair finished: the watch
  // counts from now.
  restartClock(): void {
    if (this.target) this.start(this.target);
  }

  private log(text: string): void {
    (this.options.log ?? ((line) => console.info(line)))(`[pet-display] ${text}`);
  }

  private clearTimer(): void {
    if (this.timer !== null) this.options.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private end(generation: number, result: WatchEnd): void {
    if (generation !== this.generation) return;
    this.lastEnd = result;
    if (result.outcome !== 'visible_expected' && result.outcome !== 'displayed') {
      this.log(`watch ended: ${result.outcome} (${result.reason})`);
    }
    this.target = null;
    this.clearTimer();
    this.options.onEnd?.();
  }

  private schedule(generation: number, ms: number): void {
    if (generation !== this.generation) return;
    this.clearTimer();
    this.timer = this.options.timers.setTimeout(() => {
      this.timer = null;
      void this.look(generation);
    }, Math.max(0, ms));
  }

  private async probe(target: WatchTarget): Promise<DisplayClassification> {
    try {
      const answer = await withTimeout(
        this.options.native.invoke('get_pet_display_state', {
          assetStateId: target.assetStateId,
          petId: target.petId,
        }),
        PROBE_TIMEOUT_MS,
        this.options.timers,
        `get_pet_display_state timed out after ${PROBE_TIMEOUT_MS} ms`,
      );
      const state = displayStateOf(answer);
      if (!state) this.log('refused a display state of the wrong shape');
      return classifyDisplayState(state);
    } catch (error) {
      this.log(`display state probe failed: ${errorText(error)}`);
      return classifyDisplayState(null);
    }
  }

  private async firstRun(generation: number): Promise<void> {
    const target = this.target;
    if (!target) return;
    const first = await this.probe(target);
    if (generation !== this.generation) return;
    if (first.outcome === 'visible_expected') return this.end(generation, first);
    this.schedule(generation, FIRST_LOOK_MS);
  }

  private async look(generation: number): Promise<void> {
    const target = this.target;
    if (!target || generation !== this.generation) return;
    const { timers, reports } = this.options;
    if (reports.displayed(target.assetStateId)) {
      return this.end(generation, { outcome: 'displayed', reason: 'pet_page_reported' });
    }
    const now = timers.now();
    const limit = this.startedAt + WATCH_LIMIT_MS;
    const attempt = reports.lastAttemptAt();
    if (attempt !== null && now - attempt < ATTEMPT_GRACE_MS && now < limit) {
      return this.schedule(generation, Math.min(attempt + ATTEMPT_GRACE_MS, limit) - now);
    }
    const result = await this.probe(target);
    if (generation !== this.generation) return;
    if (result.reason === 'renderer_not_ready' && reports.lastAttemptAt() === null) {
      return this.recoverBootstrap(generation, target, result);
    }
    if ((result.reason === 'window_not_visible' || result.reason === 'window_cloaked') && !this.reasserted) {
      this.reasserted = true;
      try {
        await this.options.native.invoke('reassert_pet_window');
      } catch (error) {
        this.log(`reassert_pet_window failed: ${errorText(error)}`);
      }
      return this.schedule(generation, REASSERT_LOOK_MS);
    }
    this.end(generation, result);
  }

  private async recoverBootstrap(
    generation: number,
    target: WatchTarget,
    result: DisplayClassification,
  ): Promise<void> {
    const { native, timers, reports } = this.options;
    const args = { accountKey: target.accountKey, petId: target.petId, assetStateId: target.assetStateId };
    let prepared: unknown;
    try {
      prepared = await native.invoke('prepare_pet_bootstrap_recovery', args);
    } catch (error) {
      this.log(`prepare_pet_bootstrap_recovery failed: ${errorText(error)}`);
      return this.end(generation, result);
    }
    if (generation !== this.generation) return;
    const answer = isRecord(prepared) ? prepared : {};
    const limit = this.startedAt + WATCH_LIMIT_MS;
    if (answer['status'] === 'ready' && typeof answer['ticket'] === 'string') {
      let requested = false;
      try {
        requested = (await native.invoke('recover_pet_bootstrap', { ...args, ticket: answer['ticket'] })) === true;
      } catch (error) {
        this.log(`recover_pet_bootstrap failed: ${errorText(error)}`);
      }
      if (generation !== this.generation) return;
      if (reports.lastAttemptAt() !== null) return this.schedule(generation, 0);
      if (requested) return this.schedule(generation, RECOVERY_LOOK_MS);
      return this.end(generation, result);
    }
    const retry = answer['retryAfterMs'];
    if (answer['status'] === 'deferred' && Number.isInteger(retry) && (retry as number) >= 1 && (retry as number) <= 15000) {
      if (reports.lastAttemptAt() !== null) return this.schedule(generation, 0);
      if (timers.now() + (retry as number) < limit) return this.schedule(generation, retry as number);
    }
    this.end(generation, result);
  }
}
