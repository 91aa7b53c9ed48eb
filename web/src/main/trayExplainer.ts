// Says once that closing the main window keeps the program in the tray.
import type { KeyValueStore } from './service/updateCadence';
import type { Timers } from '../common/timers';

// Set once the window has said that closing it keeps the program in the tray.
export const TRAY_EXPLAINED_KEY = 'mainWindow.trayExplained';
// A quit hides every window before the pages hear of it, and ends the program 2 s later:
// a window put away counts as closed to the tray once this long passed with no quit.
export const TRAY_CLOSE_SETTLE_MS = 1000;

export interface TrayExplainerOptions {
  readonly store: KeyValueStore | null;
  readonly timers: Timers;
  // Says it; the window's notice follows when it could not be said.
  readonly explain: () => Promise<void>;
}

export class TrayExplainer {
  private seen = false;
  // The program is quitting: no hide from now on is a close to the tray.
  private quitting = false;
  private trayClose: unknown = null;

  constructor(private readonly options: TrayExplainerOptions) {}

  // The window went out of sight (its close button puts it away in the tray). The first
  // time after it was seen, it says so as a desktop notification, or, on a desktop that
  // has none, when the window is opened again. Only a close that leaves the program
  // running counts: a hide the quit follows (Exit, Ctrl+Q) leaves the notice for later.
  windowVisibility(visible: boolean): void {
    if (visible) {
      this.seen = true;
      return;
    }
    const { store, timers } = this.options;
    if (!this.seen || this.quitting || this.trayClose !== null || store?.getItem(TRAY_EXPLAINED_KEY) !== null) return;
    this.trayClose = timers.setTimeout(() => {
      this.trayClose = null;
      if (this.quitting || store?.getItem(TRAY_EXPLAINED_KEY) !== null) return;
      store?.setItem(TRAY_EXPLAINED_KEY, '1');
      void this.options.explain();
    }, TRAY_CLOSE_SETTLE_MS);
  }

  quitRequested(): void {
    this.quitting = true;
    if (this.trayClose !== null) this.options.timers.clearTimeout(this.trayClose);
    this.trayClose = null;
  }
}
