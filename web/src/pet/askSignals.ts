// What the pet page follows about Ask: whether the account can use it (learned from
// the main page's session, and asked again shortly after the network changed), and
// the Ask panel's presentations, which end a skill that watches the pointer.
//
// The pet shows no mail-draft tip: the desktop has no command that opens mail drafts,
// so the tip's one effect would be a logged failure.
import type { Native, Unlisten } from '../common/native';
import { presentationIdOf } from '../common/askPresentation';
import { SESSION_REQUEST_EVENT, SESSION_STATE_EVENT, sessionSnapshotOf } from '../common/session';
import { browserTimers, type Timers } from '../common/timers';
import { errorText } from '../common/errorText';

export const NETWORK_CHANGED_EVENT = 'desktop-network-changed';
export const ASK_PRESENTED_EVENT = 'ask://presented';
export const NETWORK_RECHECK_DELAY_MS = 300;

export interface AskPresentation {
  readonly presentationId: number;
  readonly version: 1;
}

// Exactly {"presentationId": a positive whole number, "version": 1}; anything else is null.
export function askPresentationOf(payload: unknown): AskPresentation | null {
  const id = presentationIdOf(payload);
  return id === null ? null : { presentationId: id, version: 1 };
}

// Calls `handler` with each well-formed presentation of the Ask panel.
export function listenAskPresented(
  native: Native,
  handler: (presentation: AskPresentation) => void,
  log: (message: string) => void = (message) => console.warn(message),
): Promise<Unlisten> {
  return native.listen(ASK_PRESENTED_EVENT, ({ payload }) => {
    const presentation = askPresentationOf(payload);
    if (presentation === null) return log('[pet] ignored an Ask presentation of the wrong shape');
    handler(presentation);
  });
}

export interface AskAvailabilityOptions {
  readonly native: Native;
  readonly timers?: Timers;
  readonly log?: (message: string) => void;
}

export class AskAvailability {
  private signedIn: boolean | null = null;
  private recheck: unknown = null;
  private readonly listeners = new Set<(available: boolean) => void>();
  private readonly timers: Timers;
  private readonly log: (message: string) => void;

  constructor(private readonly options: AskAvailabilityOptions) {
    this.timers = options.timers ?? browserTimers;
    this.log = options.log ?? ((message) => console.warn(message));
  }

  // Null until the main page told the session.
  get available(): boolean | null {
    return this.signedIn;
  }

  subscribe(listener: (available: boolean) => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  async start(): Promise<Unlisten> {
    const { native } = this.options;
    const unlisteners = await Promise.all([
      native.listen(SESSION_STATE_EVENT, ({ payload }) => this.sessionTold(payload)),
      native.listen(NETWORK_CHANGED_EVENT, ({ payload }) => this.networkChanged(payload)),
    ]);
    await this.ask();
    return () => {
      this.cancelRecheck();
      unlisteners.forEach((unlisten) => unlisten());
    };
  }

  // The network changed: ask again once it settled a little; changes in a burst ask once.
  networkChanged(payload: unknown): void {
    if (payload !== null && payload !== undefined) return this.log('[pet] ignored a network change with a payload');
    this.cancelRecheck();
    this.recheck = this.timers.setTimeout(() => {
      this.recheck = null;
      void this.ask();
    }, NETWORK_RECHECK_DELAY_MS);
  }

  sessionTold(payload: unknown): void {
    const session = sessionSnapshotOf(payload);
    if (session === null) return this.log('[pet] ignored a session of the wrong shape');
    if (!session.known) return;
    const available = session.accountUid !== null;
    if (available === this.signedIn) return;
    this.signedIn = available;
    for (const listener of Array.from(this.listeners)) listener(available);
  }

  private async ask(): Promise<void> {
    try {
      await this.options.native.emitTo('main', SESSION_REQUEST_EVENT, { from: 'pet' });
    } catch (error) {
      this.log(`[pet] failed to ask the main window for the session: ${errorText(error)}`);
    }
  }

  private cancelRecheck(): void {
    if (this.recheck !== null) this.timers.clearTimeout(this.recheck);
    this.recheck = null;
  }
}
