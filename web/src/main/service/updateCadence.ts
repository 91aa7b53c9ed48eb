// When the main page looks for an update and how it installs one: checks on start-up,
// focus, a 30-second beat, coming online, waking from sleep and on request, but only when the next check
// is due (a day after a success, a growing delay after a failure) and, unless the user
// asked, only while the machine has a network; a release the service
// announces is looked for a random 1 to 30 seconds later whatever the due time, at most
// once in a few hours and not while the delay after a failure runs. An
// update found is installed from the cache with its progress shown, then a restart is
// offered.
import type { Native } from '../../common/native';
import { errorText } from '../../common/errorText';
import { failureKind } from '../words/failureWords';
import { withTimeout, type Timers } from '../../common/timers';
import { isRecord } from '../../common/records';

export const CHECK_TIMEOUT_MS = 30_000;
export const TICK_MS = 30_000;
export const SUCCESS_INTERVAL_MS = 24 * 60 * 60 * 1000;
export const RETRY_DELAYS_MS = [60_000, 5 * 60_000, 15 * 60_000, 30 * 60_000] as const;
// A release announcement is followed up after a random wait in this range, so that the
// service's installs do not all ask for the new release in the same second.
export const ANNOUNCEMENT_DELAY_MIN_MS = 1_000;
export const ANNOUNCEMENT_DELAY_MAX_MS = 30_000;
// The shortest time between two checks that announcements start: a service that repeats
// its announcement (or one that misbehaves and floods them) costs one check in this time.
export const ANNOUNCEMENT_CHECK_GAP_MS = 3 * 60 * 60_000;

export type UpdatePhase =
  | { readonly kind: 'idle' }
  | { readonly kind: 'checking' }
  | { readonly kind: 'up-to-date' }
  | { readonly kind: 'downloading'; readonly downloaded: number; readonly total: number | null }
  | { readonly kind: 'verifying' | 'installing' | 'extracting' | 'replacing' | 'working' }
  | { readonly kind: 'ready'; readonly version: string }
  | { readonly kind: 'failed'; readonly version: string; readonly error: string }
  // The check itself failed: nothing was downloaded or installed. `failure` is the kind
  // the native side named beside its text, when it named one.
  | { readonly kind: 'check-failed'; readonly error: string; readonly failure: string | null };

// One progress message of install_cached_update's channel, as the indicator shows it.
export function phaseOfProgress(message: unknown): UpdatePhase {
  if (!isRecord(message)) return { kind: 'working' };
  const record = message;
  switch (record['phase']) {
    case 'downloading': {
      const downloaded = typeof record['downloaded'] === 'number' ? record['downloaded'] : 0;
      const total = typeof record['total'] === 'number' ? record['total'] : null;
      return { kind: 'downloading', downloaded, total };
    }
    case 'verifying':
    case 'installing':
    case 'extracting':
    case 'replacing':
      return { kind: record['phase'] };
    default:
      return { kind: 'working' };
  }
}

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export const FAILED_UPDATE_KEY = 'updates.failedVersion';

export interface UpdateOptions {
  readonly native: Native;
  readonly timers: Timers;
  readonly random: () => number;
  readonly store: KeyValueStore | null;
  // Whether the machine has a network. Offline, the cadence's checks wait for it: each
  // would fail, and each costs the program a wake-up and a secure session's setting up.
  readonly online: () => boolean;
  readonly appVersion: () => Promise<string | null>;
  readonly onPhase: (phase: UpdatePhase) => void;
}

interface FoundUpdate {
  readonly rid: number;
  readonly version: string;
}

function foundUpdateOf(answer: unknown): FoundUpdate | null {
  if (!isRecord(answer)) return null;
  const { rid, version } = answer as { rid?: unknown; version?: unknown };
  if (typeof rid !== 'number' || typeof version !== 'string') return null;
  return { rid, version };
}

export class UpdateCadence {
  private running = false;
  private ready = false;
  private nextCheckAt = 0;
  private failures = 0;
  private tick: unknown = null;
  private ticking = false;
  // When the tick's 30-second beat started.
  private tickOrigin = 0;
  // The check a release announcement asked for, while it waits for its moment.
  private announced: unknown = null;
  // When the last announcement was taken up.
  private announcedAt = -Infinity;
  phase: UpdatePhase = { kind: 'idle' };

  constructor(private readonly options: UpdateOptions) {}

  // At load: forget a failed attempt once the running version is past it, then check
  // and keep the tick going.
  async start(): Promise<void> {
    const { store } = this.options;
    const failed = store?.getItem(FAILED_UPDATE_KEY) ?? null;
    if (failed !== null) {
      const running = await this.options.appVersion().catch(() => null);
      if (running !== null && running === failed) store?.removeItem(FAILED_UPDATE_KEY);
    }
    this.ticking = true;
    this.tickOrigin = this.options.timers.now();
    this.scheduleTick();
    await this.trigger();
  }

  stop(): void {
    this.ticking = false;
    if (this.tick !== null) this.options.timers.clearTimeout(this.tick);
    this.tick = null;
    if (this.announced !== null) this.options.timers.clearTimeout(this.announced);
    this.announced = null;
  }

  // The service announced a release: one check after a random 1 to 30 seconds, even when
  // the last success is less than a day old. Announcements that come while one waits, or
  // within a few hours of the last one taken up, share its check; a check that runs by
  // then, or an update already ready, is left alone. After a failed check the delay before
  // the next try holds: that try looks for the release too.
  releaseAnnounced(): void {
    const { timers, random } = this.options;
    if (this.announced !== null || this.ready || this.backingOff()) return;
    if (timers.now() - this.announcedAt < ANNOUNCEMENT_CHECK_GAP_MS) return;
    this.announcedAt = timers.now();
    const span = ANNOUNCEMENT_DELAY_MAX_MS - ANNOUNCEMENT_DELAY_MIN_MS;
    const delay = ANNOUNCEMENT_DELAY_MIN_MS + Math.round(span * Math.min(1, Math.max(0, random())));
    this.announced = timers.setTimeout(() => {
      this.announced = null;
      if (!this.backingOff()) void this.check(false);
    }, delay);
  }

  private backingOff(): boolean {
    return this.failures > 0 && this.options.timers.now() < this.nextCheckAt;
  }

  // The machine woke from sleep: the due time is on the wall clock, and the tick's timer
  // stood still while the machine slept, so it is armed again from the clock.
  systemWoke(): void {
    this.scheduleTick();
  }

  // The tick only ever starts a check that has come due, so it wakes on the first beat
  // of its 30-second rhythm at or after the due time and at no other time: an idle page
  // wakes the program for nothing. Offline no tick is armed; coming online triggers the
  // check. No tick is armed while a check runs (its end arms the next) or once an update
  // is ready.
  private scheduleTick(): void {
    const { timers } = this.options;
    if (this.tick !== null) timers.clearTimeout(this.tick);
    this.tick = null;
    if (!this.ticking || this.running || this.ready || !this.options.online()) return;
    const now = timers.now();
    const beats = Math.ceil((Math.max(this.nextCheckAt, now + 1) - this.tickOrigin) / TICK_MS);
    const delay = this.tickOrigin + beats * TICK_MS - now;
    this.tick = timers.setTimeout(() => {
      this.tick = null;
      void this.trigger().finally(() => this.scheduleTick());
    }, delay);
  }

  private setPhase(phase: UpdatePhase): void {
    this.phase = phase;
    this.options.onPhase(phase);
  }

  // Focus, visibility, the tick, coming online: a check only when one is due, and only
  // online.
  async trigger(): Promise<void> {
    if (this.options.timers.now() < this.nextCheckAt || !this.options.online()) {
      // Back online before the check is due: offline no tick was armed to wait for it.
      if (this.tick === null) this.scheduleTick();
      return;
    }
    await this.check(false);
  }

  // The user asked: check now unless one is running or an update is ready.
  async checkNow(): Promise<void> {
    await this.check(true);
  }

  private retryDelay(): number {
    const base = RETRY_DELAYS_MS[Math.min(this.failures, RETRY_DELAYS_MS.length - 1)] ?? RETRY_DELAYS_MS[3];
    return Math.round(base * (1 + 0.2 * this.options.random()));
  }

  private async check(asked: boolean): Promise<void> {
    // Asked while a check of the cadence runs: that check's outcome answers the user.
    if (asked && this.running && this.phase.kind !== 'checking') this.setPhase({ kind: 'checking' });
    if (this.running || this.ready) return;
    this.running = true;
    const { native, timers } = this.options;
    // A check the user asked for, and the first one, show that they run. A check of the
    // cadence keeps the last outcome on screen until its own: a retry that fails the same
    // way changes nothing on screen, where a flash of "checking" would redraw the window
    // twice on every retry.
    if (asked || this.phase.kind === 'idle') this.setPhase({ kind: 'checking' });
    let found: FoundUpdate | null;
    try {
      const answer = await withTimeout(
        native.invoke('plugin:updater|check', { timeout: CHECK_TIMEOUT_MS }),
        CHECK_TIMEOUT_MS,
        timers,
        `the update check timed out after ${CHECK_TIMEOUT_MS} ms`,
      );
      found = foundUpdateOf(answer);
      if (answer !== null && answer !== undefined && !found) throw new Error('the update check answered an unknown shape');
    } catch (error) {
      this.nextCheckAt = timers.now() + this.retryDelay();
      this.failures++;
      this.running = false;
      this.scheduleTick();
      // The text alone: an offline machine fails every retry the same way, and an error
      // object would have the console keep its stack each time.
      console.warn(`[updates] update check failed: ${errorText(error)}`);
      this.setPhase({ kind: 'check-failed', error: errorText(error), failure: failureKind(error) });
      return;
    }
    this.failures = 0;
    this.nextCheckAt = timers.now() + SUCCESS_INTERVAL_MS;
    if (!found) {
      this.running = false;
      this.scheduleTick();
      this.setPhase({ kind: 'up-to-date' });
      return;
    }
    await this.install(found);
    this.running = false;
    this.scheduleTick();
  }

  private async install(found: FoundUpdate): Promise<void> {
    const { native, store } = this.options;
    const channel = native.channel((message: unknown) => this.setPhase(phaseOfProgress(message)));
    try {
      await native.invoke('install_cached_update', { rid: found.rid, onEvent: channel });
      store?.removeItem(FAILED_UPDATE_KEY);
      this.ready = true;
      this.setPhase({ kind: 'ready', version: found.version });
    } catch (error) {
      console.warn('[updates] install_cached_update failed', error);
      store?.setItem(FAILED_UPDATE_KEY, found.version);
      this.setPhase({ kind: 'failed', version: found.version, error: errorText(error) });
    } finally {
      // The handle is released whatever happened.
      await native.invoke('plugin:resources|close', { rid: found.rid }).catch(() => undefined);
    }
  }
}
