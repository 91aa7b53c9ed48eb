// Watches that the active pet really shows: what the pet page reported about its display,
// the media revisions that make a display new, and the watchdog that follows each one.
import type { Native } from '../../common/native';
import type { SessionSnapshot } from '../../common/session';
import type { SettingsRecord } from '../../common/settings';
import type { ScreensaverState } from '../../common/screensaverState';
import type { Timers } from '../../common/timers';
import { RevisionBook, RevisionFollower } from '../../common/petAssetRevisions';
import { DisplayWatchdog, type PetDisplayReports, type WatchTarget } from './displayWatchdog';
import { watchTargetFor } from './petAssets';

export interface ActivePetWatchOptions {
  readonly native: Native;
  readonly timers: Timers;
  // The state the watch follows: the page's settings and session as they are now.
  readonly settings: () => SettingsRecord | null;
  readonly session: () => SessionSnapshot;
  // The active pet's display to watch, or null when there is none to watch; by default
  // the active pet's media as the revision book knows it.
  readonly watchTarget?: ((settings: SettingsRecord | null, session: SessionSnapshot) => WatchTarget | null) | undefined;
  // What the pet page reported; by default what this watch heard from it.
  readonly reports?: PetDisplayReports | undefined;
}

export class ActivePetWatch {
  readonly revisions = new RevisionBook();
  readonly watchdog: DisplayWatchdog;
  private readonly revisionFollower: RevisionFollower;
  // What the pet page reported about its display (see common/petDisplay.ts).
  private readonly displayed = new Set<string>();
  private lastAttemptAt: number | null = null;
  private watchedId: string | null = null;

  constructor(private readonly options: ActivePetWatchOptions) {
    const { native, timers } = options;
    this.revisionFollower = new RevisionFollower({
      native,
      timers,
      book: this.revisions,
      accountUid: () => options.session().accountUid,
      onChange: () => this.rewatch(),
    });
    this.watchdog = new DisplayWatchdog({
      native,
      timers,
      reports: options.reports ?? {
        displayed: (id) => this.displayed.has(id),
        lastAttemptAt: () => this.lastAttemptAt,
      },
      onEnd: () => this.restRevisionPoll(),
    });
  }

  // Reads the media revisions the watch starts from.
  start(): Promise<void> {
    return this.revisionFollower.start();
  }

  // The pet page started a display attempt.
  attempted(): void {
    this.lastAttemptAt = this.options.timers.now();
  }

  // The pet page completed the display of this asset state.
  completed(assetStateId: string): void {
    this.displayed.add(assetStateId);
  }

  // The watch runs while the pet is enabled and an active pet has a display to watch;
  // a new display (another pet, new media) starts a new watch.
  rewatch(): void {
    const settings = this.options.settings();
    const session = this.options.session();
    const target = this.options.watchTarget
      ? this.options.watchTarget(settings, session)
      : watchTargetFor(settings, session, this.revisions);
    if (!target || settings?.['petEnabled'] !== true) {
      this.watchedId = null;
      this.watchdog.stop();
    } else if (target.assetStateId !== this.watchedId) {
      this.watchedId = target.assetStateId;
      this.watchdog.start(target);
    }
    this.restRevisionPoll();
  }

  // The overlay closed: a watch that ended because the pet was off its stage for it
  // starts again, so the pet's return is watched like any other show.
  overlayChanged(state: ScreensaverState, previous: ScreensaverState | null): void {
    if (state.isShowing || !previous?.isShowing) return;
    const end = this.watchdog.lastEnd;
    if (this.watchdog.watching || end?.outcome !== 'blocked' || !end.reason.startsWith('wellness_')) return;
    this.watchedId = null;
    this.rewatch();
  }

  // The page keeps the revision book only for the display watch: the poll runs while a
  // watch runs and rests otherwise, shown or hidden, so a pet that shows costs this page
  // nothing once its watch has ended. The listener keeps the book current meanwhile, and
  // a raised revision starts a new watch. The poll asks at once when a watch starts, so
  // the watch always begins from a fresh list.
  private restRevisionPoll(): void {
    this.revisionFollower.setVisible(this.watchdog.watching);
  }
}
