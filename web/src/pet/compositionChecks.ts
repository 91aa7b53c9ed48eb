// Reading the pet window's composition after the skill menu opened or closed, so the
// page's traces show what the desktop composed. Each pet and menu state is read once,
// a page reads at most a handful, and a read that fails or hangs is tried again a
// little later.
import type { Native } from '../common/native';
import { browserTimers, sleep, withTimeout, type Timers } from '../common/timers';
import { isRecord } from '../common/records';
import { errorText } from '../common/errorText';

export const COMPOSITION_CHECKS_PER_PAGE = 6;
export const COMPOSITION_READ_TIMEOUT_MS = 750;
export const COMPOSITION_TRIES = 5;
export const COMPOSITION_RETRY_DELAY_MS = 1000;

export type CompositionRecord = Record<string, unknown>;

export interface CompositionCheckerOptions {
  readonly native: Native;
  readonly timers?: Timers;
  readonly log?: (message: string) => void;
}

export class CompositionChecker {
  private readonly checked = new Set<string>();
  private readonly timers: Timers;
  private readonly log: (message: string) => void;

  constructor(private readonly options: CompositionCheckerOptions) {
    this.timers = options.timers ?? browserTimers;
    this.log = options.log ?? ((message) => console.warn(message));
  }

  get checksStarted(): number {
    return this.checked.size;
  }

  // The composition record, or null when this state was already read, the page's
  // reads are used up, or every try failed.
  async check(petId: string, menuOpen: boolean): Promise<CompositionRecord | null> {
    const key = JSON.stringify([petId, menuOpen]);
    if (this.checked.has(key) || this.checked.size >= COMPOSITION_CHECKS_PER_PAGE) return null;
    this.checked.add(key);
    let lastError: unknown = null;
    for (let attempt = 1; attempt <= COMPOSITION_TRIES; attempt += 1) {
      try {
        const record = await withTimeout(
          this.options.native.invoke('get_windows_pet_composition'),
          COMPOSITION_READ_TIMEOUT_MS,
          this.timers,
          'pet window composition timed out',
        );
        if (isRecord(record)) {
          return record as CompositionRecord;
        }
        lastError = `unexpected answer ${JSON.stringify(record)}`;
      } catch (error) {
        lastError = error;
      }
      if (attempt < COMPOSITION_TRIES) await sleep(COMPOSITION_RETRY_DELAY_MS, this.timers);
    }
    const message = errorText(lastError);
    this.log(`[pet-window] composition with the skill menu ${menuOpen ? 'open' : 'closed'} unavailable: ${message}`);
    return null;
  }
}

// The page's one checker; the pet view installs it once the bridge is known.
let installed: CompositionChecker | null = null;

export function installCompositionChecks(options: CompositionCheckerOptions): CompositionChecker {
  installed = new CompositionChecker(options);
  return installed;
}

// Called when the skill menu has opened or closed for the shown pet. Never rejects.
export function compositionCheck(petId: string, menuOpen: boolean): Promise<CompositionRecord | null> {
  return installed ? installed.check(petId, menuOpen) : Promise.resolve(null);
}
