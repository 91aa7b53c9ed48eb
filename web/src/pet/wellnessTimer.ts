// When the pet should invite the user to a wellness break: after enough minutes of active
// use at the chosen frequency. Minutes count only while the workstation is unlocked and
// awake and the user touched it within the minute; a long idle spell is a break already
// taken, and so is a lock or sleep (the count starts over on the next "active").
import type { Native, Unlisten } from '../common/native';
import type { SettingsRecord } from '../common/settings';
import { PendingTimeout, type Timers } from '../common/timers';
import { isRecord } from '../common/records';
import { errorText } from '../common/errorText';

export type WellnessFrequency = 'less' | 'balanced' | 'more';
export type WellnessSystemState = 'active' | 'locked' | 'sleeping';

export interface WellnessPreferences {
  readonly enabled: boolean;
  readonly frequency: WellnessFrequency;
}

// Minutes of active use between two invitations.
export const ACTIVE_MINUTES: Readonly<Record<WellnessFrequency, number>> = { more: 30, balanced: 60, less: 90 };
export const WELLNESS_CHECK_MS = 60_000;
// Idle this long and the user has had their break without us.
export const NATURAL_BREAK_IDLE_MS = 5 * 60_000;

export function wellnessPreferencesOf(settings: SettingsRecord | null): WellnessPreferences {
  const frequency = settings?.['wellnessFrequency'];
  return {
    // The stored default is on; only an explicit false turns breaks off.
    enabled: settings !== null && settings['wellnessEnabled'] !== false,
    frequency: frequency === 'less' || frequency === 'more' ? frequency : 'balanced',
  };
}

export function systemStateOf(value: unknown): WellnessSystemState | null {
  return value === 'active' || value === 'locked' || value === 'sleeping' ? value : null;
}

// {"available", "idleMs"}: the idle time, or null when the answer cannot be trusted.
export function idleMsOf(answer: unknown): number | null {
  if (!isRecord(answer)) return null;
  const { available, idleMs } = answer as { available?: unknown; idleMs?: unknown };
  if (available !== true || typeof idleMs !== 'number' || !Number.isFinite(idleMs) || idleMs < 0) return null;
  return idleMs;
}

export interface WellnessTimerOptions {
  readonly native: Native;
  readonly timers: Timers;
  // A reminder about to come, or on screen, keeps the invitation back.
  readonly heldBack: () => boolean;
  // The break is due; the timer waits until `restart` is called.
  readonly onDue: () => void;
  // Told of every system state the timer takes in.
  readonly onSystemState?: (state: WellnessSystemState) => void;
  readonly log?: (line: string) => void;
}

export class WellnessTimer {
  private preferences: WellnessPreferences = { enabled: false, frequency: 'balanced' };
  private system: WellnessSystemState | null = null;
  private systemEventSeen = false;
  private activeMinutes = 0;
  private readonly tick: PendingTimeout;
  private due = false;
  private unlisten: Unlisten | null = null;

  constructor(private readonly options: WellnessTimerOptions) {
    this.tick = new PendingTimeout(options.timers);
  }

  get minutes(): number {
    return this.activeMinutes;
  }

  get systemState(): WellnessSystemState | null {
    return this.system;
  }

  // Listens first, so a change that races the question is not lost to its older answer.
  async start(): Promise<void> {
    try {
      this.unlisten = await this.options.native.listen<unknown>('wellness://system-state-changed', (event) => {
        const state = systemStateOf(event.payload);
        if (!state) return;
        this.systemEventSeen = true;
        this.systemChanged(state);
      });
    } catch (error) {
      this.log(`failed to follow the system state: ${errorText(error)}`);
    }
    if (this.systemEventSeen) return;
    try {
      const state = systemStateOf(await this.options.native.invoke('get_wellness_system_state'));
      if (!this.systemEventSeen && state) this.systemChanged(state);
    } catch (error) {
      this.log(`failed to read the system state: ${errorText(error)}`);
    }
  }

  setPreferences(next: WellnessPreferences): void {
    const was = this.preferences;
    this.preferences = next;
    if (!next.enabled) {
      this.activeMinutes = 0;
      this.stopTicking();
      return;
    }
    if (!was.enabled) this.activeMinutes = 0;
    this.schedule();
  }

  // The invitation was resolved or the break is over: count from zero.
  restart(): void {
    this.due = false;
    this.activeMinutes = 0;
    this.stopTicking();
    this.schedule();
  }

  // Makes the break due at once (the test build's script hook asks for it), unless
  // breaks are off, one is already due, or the desk is not in use.
  dueNow(): boolean {
    if (!this.preferences.enabled || this.due || this.system !== 'active') return false;
    this.stopTicking();
    this.due = true;
    this.options.onDue();
    return true;
  }

  stop(): void {
    this.stopTicking();
    this.unlisten?.();
    this.unlisten = null;
  }

  private systemChanged(state: WellnessSystemState): void {
    this.system = state;
    this.options.onSystemState?.(state);
    if (state === 'active') {
      // Back at the desk (or told so again): the count starts over, unless a break is
      // already on its way.
      if (!this.due) this.restart();
    } else {
      this.stopTicking();
    }
  }

  private schedule(): void {
    if (this.due || !this.preferences.enabled || this.system !== 'active') return;
    this.tick.start(WELLNESS_CHECK_MS, () => void this.check());
  }

  private stopTicking(): void {
    this.tick.stop();
  }

  private async check(): Promise<void> {
    let idle: number | null = null;
    try {
      idle = idleMsOf(await this.options.native.invoke('get_recent_input_activity'));
    } catch (error) {
      this.log(`failed to read recent input: ${errorText(error)}`);
    }
    // The state may have changed while the question was out.
    if (!this.preferences.enabled || this.system !== 'active' || this.due || this.tick.pending) return;
    if (idle !== null && idle >= NATURAL_BREAK_IDLE_MS) {
      this.activeMinutes = 0;
    } else if (idle === null || idle < WELLNESS_CHECK_MS) {
      // Without a reading the unlocked, awake workstation is the best sign of use.
      this.activeMinutes += 1;
    }
    if (this.activeMinutes >= ACTIVE_MINUTES[this.preferences.frequency] && !this.options.heldBack()) {
      this.due = true;
      this.options.onDue();
      return;
    }
    this.schedule();
  }

  private log(line: string): void {
    (this.options.log ?? ((text: string) => console.warn(`[wellness] ${text}`)))(line);
  }
}
