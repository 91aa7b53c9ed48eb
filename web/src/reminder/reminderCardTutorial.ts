// The reminder card's side of the assistant tutorial: it follows the run's snapshot
// (event, load), gets its own window ready when a run begins (the run's front video
// decoded, the card's fonts loaded) and reports that, and it speaks for a tutorial
// delivery whose run the card shows: Escape, and an exit that did not end.
import { errorText } from '../common/errorText';
import type { Native } from '../common/native';
import { mergeSnapshot, sendRunAction, snapshotOf, type Snapshot } from '../assistantTutorial/tutorialSession';

export type CardTutorialAction = 'reminder-ready' | 'interrupted' | 'escape';

export interface CardTutorialOptions {
  // Decodes the run's front video and loads the card's fonts; rejects when either fails.
  prepare: (run: Snapshot) => Promise<void>;
  log?: (line: string) => void;
}

export class CardTutorial {
  snapshot: Snapshot | null = null;
  private preparedRun = '';
  private preparation: Promise<void> = Promise.resolve();

  constructor(
    private readonly native: Native,
    private readonly options: CardTutorialOptions,
  ) {}

  // A snapshot from the state event or from a read. Late or repeated snapshots never
  // move the kept run backwards; a run that reaches "preparing" is prepared once.
  keep(payload: unknown): Snapshot | null {
    const incoming = snapshotOf(payload);
    if (!incoming) return null;
    this.snapshot = mergeSnapshot(this.snapshot, incoming);
    const run = this.snapshot;
    if (run.step === 'preparing' && run.runId !== this.preparedRun) {
      this.preparedRun = run.runId;
      this.preparation = this.prepare(run);
    }
    return incoming;
  }

  // The run as the native side holds it now; null when there is none or it cannot be read.
  async load(): Promise<Snapshot | null> {
    try {
      return this.keep(await this.native.invoke('get_assistant_tutorial'));
    } catch (error) {
      this.log(`failed to read the assistant tutorial: ${errorText(error)}`);
      return null;
    }
  }

  // Resolves once the preparation under way (if any) has reported its outcome.
  settled(): Promise<void> {
    return this.preparation;
  }

  // Escape during a tutorial delivery: ends the run the delivery belongs to.
  escape(tutorialId: string | null): Promise<boolean> {
    return this.actOnDeliveryRun(tutorialId, 'escape');
  }

  // The tutorial delivery's exit failed or did not end in time.
  interrupt(tutorialId: string | null): Promise<boolean> {
    return this.actOnDeliveryRun(tutorialId, 'interrupted');
  }

  // The run is read afresh first, so the action claims its current step and is only
  // sent while that run still exists.
  private async actOnDeliveryRun(tutorialId: string | null, action: CardTutorialAction): Promise<boolean> {
    if (!tutorialId) return false;
    const run = await this.load();
    if (!run || run.runId !== tutorialId) return false;
    return this.act(run, action);
  }

  private async prepare(run: Snapshot): Promise<void> {
    try {
      await this.options.prepare(run);
    } catch (error) {
      // Without its video and fonts the card is not ready; the run's own watchdog
      // decides what happens to a run that never gets ready.
      this.log(`could not prepare for the assistant tutorial: ${errorText(error)}`);
      return;
    }
    await this.act({ ...run, step: 'preparing' }, 'reminder-ready');
  }

  private async act(run: Snapshot, action: CardTutorialAction): Promise<boolean> {
    try {
      return await sendRunAction(this.native, run, action);
    } catch (error) {
      this.log(`assistant tutorial action ${action} failed: ${errorText(error)}`);
      return false;
    }
  }

  private log(line: string): void {
    (this.options.log ?? ((text: string) => console.warn(`[reminders] ${text}`)))(line);
  }
}
