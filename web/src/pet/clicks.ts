// Clicks on the pet. A single click waits the desktop's double-click time and then
// goes to whoever listens for it (the pet's skills); a double-click asks the main
// page to open Ask. The click that ends a drag is no click, and while the system
// sleeps a waiting single click is dropped.
import type { Native } from '../common/native';
import { ClickClassifier } from './pointerInput';
import { browserTimers, type Timers } from '../common/timers';
import { errorText } from '../common/errorText';

export const ASK_SHORTCUT_EVENT = 'ask://shortcut-requested';
export const PET_CLICK_SHORTCUT = { method: 'Click pet' } as const;

export type SingleClickListener = () => void;

const singleClickListeners = new Set<SingleClickListener>();

// Subscribes to single clicks on the pet; returns the unsubscribe.
export function onPetSingleClick(listener: SingleClickListener): () => void {
  singleClickListeners.add(listener);
  return () => {
    singleClickListeners.delete(listener);
  };
}

function announceSingleClick(log: (message: string) => void): void {
  for (const listener of Array.from(singleClickListeners)) {
    try {
      listener();
    } catch (error) {
      log(`[pet] a single-click listener failed: ${errorText(error)}`);
    }
  }
}

export interface PetClicksOptions {
  readonly native: Native;
  readonly timers?: Timers;
  readonly log?: (message: string) => void;
}

export class PetClicks {
  private readonly classifier: ClickClassifier;
  private readonly log: (message: string) => void;
  private dragJustEnded = false;
  private suspended = false;

  constructor(private readonly options: PetClicksOptions) {
    this.log = options.log ?? ((message) => console.warn(message));
    this.classifier = new ClickClassifier(
      options.native,
      options.timers ?? browserTimers,
      () => announceSingleClick(this.log),
      () => void this.askForAsk(),
    );
  }

  // A new press: whatever click it ends is its own.
  pressed(): void {
    this.dragJustEnded = false;
  }

  // The press just released ended a drag of the window.
  dragReleased(): void {
    this.dragJustEnded = true;
  }

  async click(): Promise<void> {
    if (this.dragJustEnded) {
      this.dragJustEnded = false;
      return;
    }
    if (this.suspended) return;
    await this.classifier.click();
  }

  setSuspended(suspended: boolean): void {
    this.suspended = suspended;
    if (suspended) this.classifier.cancelPending();
  }

  private async askForAsk(): Promise<void> {
    try {
      await this.options.native.emitTo('main', ASK_SHORTCUT_EVENT, { ...PET_CLICK_SHORTCUT });
    } catch (error) {
      this.log(`[pet] failed to ask the main window for Ask: ${errorText(error)}`);
    }
  }
}
