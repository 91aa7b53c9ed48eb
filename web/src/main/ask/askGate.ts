// The main window's side of the Ask gate: it answers the Ask panel's request for the
// snapshot and sends the snapshot again each time it changes.
import { ASK_GATE_EVENT, ASK_GATE_REQUEST_EVENT, sameGate, type AskGateSnapshot } from '../../common/askGate';
import type { Native } from '../../common/native';
import { errorText } from '../../common/errorText';

export class AskGateAnnouncer {
  private snapshot: AskGateSnapshot | null = null;

  constructor(private readonly native: Native) {}

  async start(): Promise<void> {
    try {
      await this.native.listen(ASK_GATE_REQUEST_EVENT, () => void this.send());
    } catch (error) {
      console.warn('[ask] listening to gate requests failed', errorText(error));
    }
  }

  // Takes the current snapshot; the Ask window hears of it only when it changed.
  update(snapshot: AskGateSnapshot): void {
    if (sameGate(this.snapshot, snapshot)) return;
    this.snapshot = snapshot;
    void this.send();
  }

  private async send(): Promise<void> {
    // Nothing is told before the session is known: the panel waits for it.
    if (this.snapshot === null) return;
    try {
      await this.native.emitTo('ask', ASK_GATE_EVENT, this.snapshot);
    } catch (error) {
      console.warn('[ask] telling the Ask window its gate failed', errorText(error));
    }
  }
}
