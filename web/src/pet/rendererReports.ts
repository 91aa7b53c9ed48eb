// The renderer's readiness reports to the pet window, one after another: each waits
// for the one before it, gets two seconds to answer, and counts only when the native
// side answers "applied". The current display attempt also keeps whether a display
// recovery completed while it ran.
import type { Native } from '../common/native';
import { browserTimers, withTimeout, type Timers } from '../common/timers';
import { errorText } from '../common/errorText';

export const RENDERER_REPORT_TIMEOUT_MS = 2000;
export const RENDERER_REPORT_TIMED_OUT = 'pet renderer readiness report timed out';
export const RENDERER_REPORT_REJECTED = 'pet renderer readiness rejected: ';

export type RendererStage = 'target' | 'decoded' | 'presented';

export interface RendererReport {
  readonly petId: string;
  readonly assetStateId: string;
  readonly generation: number;
  readonly ready: boolean;
  readonly stage: RendererStage;
  readonly preservePresentedFrame: boolean;
}

export interface DisplayAttempt {
  readonly petId: string;
  readonly assetStateId: string;
  readonly generation: number;
  // A display recovery completed after this attempt began.
  recoveryCompleted: boolean;
}

export class RendererReports {
  private tail: Promise<unknown> = Promise.resolve();
  private attempt: DisplayAttempt | null = null;
  private readonly timers: Timers;
  private readonly log: (message: string) => void;

  constructor(
    private readonly native: Native,
    options: { timers?: Timers; log?: (message: string) => void } = {},
  ) {
    this.timers = options.timers ?? browserTimers;
    this.log = options.log ?? ((message) => console.warn(message));
  }

  get currentAttempt(): DisplayAttempt | null {
    return this.attempt;
  }

  recoveryCompleted(): void {
    if (this.attempt !== null) this.attempt.recoveryCompleted = true;
  }

  // Resolves true when the native side applied the report; a failure is logged.
  send(report: RendererReport): Promise<boolean> {
    if (report.stage === 'target' && report.ready === false && (this.attempt?.generation ?? 0) !== report.generation) {
      this.attempt = { petId: report.petId, assetStateId: report.assetStateId, generation: report.generation, recoveryCompleted: false };
    }
    const run = this.tail.then(() => this.deliver(report));
    this.tail = run;
    return run;
  }

  private async deliver(report: RendererReport): Promise<boolean> {
    try {
      const outcome = await withTimeout(
        this.native.invoke('set_pet_renderer_ready', { ...report }),
        RENDERER_REPORT_TIMEOUT_MS,
        this.timers,
        RENDERER_REPORT_TIMED_OUT,
      );
      if (outcome !== 'applied') throw new Error(`${RENDERER_REPORT_REJECTED}${String(outcome)}`);
      return true;
    } catch (error) {
      const message = errorText(error);
      this.log(`[pet-window] ${report.stage} report of generation ${report.generation} failed: ${message}`);
      return false;
    }
  }
}
