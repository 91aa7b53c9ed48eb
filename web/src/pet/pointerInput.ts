// The pet page's pointer: a single click waits the desktop's double-click time
// before it acts, so a double-click never also counts as a click; a skill that
// watches the pointer samples the primary button wherever the focus is.
import type { Native } from '../common/native';
import { withTimeout, type Timers } from '../common/timers';
import { isRecord } from '../common/records';

// Used when the desktop cannot tell its interval.
export const FALLBACK_DOUBLE_CLICK_MS = 500;
export const PLAYBACK_DIAGNOSTIC_TIMEOUT_MS = 2000;

export class ClickClassifier {
  private pending: unknown = null;

  constructor(
    private readonly native: Native,
    private readonly timers: Timers,
    private readonly onSingle: () => void,
    private readonly onDouble: () => void,
  ) {}

  // Drops a single click still waiting out the interval.
  cancelPending(): void {
    if (this.pending !== null) this.timers.clearTimeout(this.pending);
    this.pending = null;
  }

  async click(): Promise<void> {
    if (this.pending !== null) {
      this.timers.clearTimeout(this.pending);
      this.pending = null;
      this.onDouble();
      return;
    }
    const marker = {};
    this.pending = marker;
    let interval = FALLBACK_DOUBLE_CLICK_MS;
    try {
      const answered = await this.native.invoke<number>('get_double_click_interval_ms');
      if (typeof answered === 'number' && Number.isFinite(answered) && answered > 0) interval = answered;
    } catch {
      // The fallback interval stands.
    }
    // A second click may have come while the interval was asked for.
    if (this.pending !== marker) return;
    this.pending = this.timers.setTimeout(() => {
      this.pending = null;
      this.onSingle();
    }, interval);
  }
}

export async function primaryButtonDown(native: Native): Promise<boolean> {
  try {
    return (await native.invoke('get_global_primary_mouse_pressed')) === true;
  } catch {
    return false;
  }
}

// The playback policy facts of the pet window, or null when they do not come in time.
export async function readPlaybackPolicyDiagnostic(native: Native, timers: Timers): Promise<Record<string, unknown> | null> {
  try {
    const diagnostic = await withTimeout(
      native.invoke('get_native_playback_policy_diagnostic'),
      PLAYBACK_DIAGNOSTIC_TIMEOUT_MS,
      timers,
      'playback policy diagnostic timed out',
    );
    return isRecord(diagnostic) ? diagnostic : null;
  } catch {
    return null;
  }
}
