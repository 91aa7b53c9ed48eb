// The fullscreen overlay's state (screensaver or wellness break) as a page keeps it:
// the answer of get_screensaver_state at load merged with the "screensaver://state"
// events. A state of an older generation than the one held is stale; the answer of a
// query that was in flight when an event of its generation arrived is older than that
// event, so it changes nothing.
import type { Native } from './native';
import { isRecord } from './records';
import { errorText } from './errorText';

export const SCREENSAVER_STATE_EVENT = 'screensaver://state';

export interface ScreensaverState {
  readonly isShowing: boolean;
  readonly mode: string;
  readonly generation: number;
  readonly [key: string]: unknown;
}

export function screensaverStateOf(value: unknown): ScreensaverState | null {
  if (!isRecord(value)) return null;
  const { isShowing, mode, generation } = value;
  if (typeof isShowing !== 'boolean' || typeof mode !== 'string') return null;
  if (!Number.isSafeInteger(generation) || (generation as number) < 0) return null;
  return value as ScreensaverState;
}

export type ScreensaverListener = (state: ScreensaverState, previous: ScreensaverState | null) => void;

export class ScreensaverStateFeed {
  private held: ScreensaverState | null = null;
  private eventSeen = false;

  constructor(private readonly onChange: ScreensaverListener = () => {}) {}

  get current(): ScreensaverState | null {
    return this.held;
  }

  // Listens first, then asks: a change between the query and its answer is not lost.
  // The bridge takes calls in the order they are made, so the query goes out at once.
  async start(native: Native, log: (text: string) => void = (line) => console.warn(line)): Promise<void> {
    const listening = native
      .listen(SCREENSAVER_STATE_EVENT, ({ payload }) => this.fromEvent(payload))
      .catch((error: unknown) => log(`[screensaver] listening to the overlay state failed: ${errorText(error)}`));
    const answer = native.invoke('get_screensaver_state').then(
      (value) => value,
      (error: unknown) => {
        log(`[screensaver] get_screensaver_state failed: ${errorText(error)}`);
        return null;
      },
    );
    await listening;
    const value = await answer;
    if (value !== null && value !== undefined) this.fromQueryAnswer(value);
  }

  fromEvent(payload: unknown): void {
    const next = screensaverStateOf(payload);
    if (!next) return console.warn('[screensaver] refused an overlay state of the wrong shape');
    if (this.held && next.generation < this.held.generation) return;
    this.eventSeen = true;
    this.take(next);
  }

  fromQueryAnswer(answer: unknown): void {
    const next = screensaverStateOf(answer);
    if (!next) return console.warn('[screensaver] refused an overlay state of the wrong shape');
    if (this.held && (next.generation < this.held.generation || (this.eventSeen && next.generation === this.held.generation))) return;
    this.take(next);
  }

  private take(next: ScreensaverState): void {
    const previous = this.held;
    this.held = next;
    this.onChange(next, previous);
  }
}
