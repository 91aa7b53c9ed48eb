// Puts the pet page's native-boundary pieces on the page: the pointer on the stage
// (drag, clicks), the window's geometry and move-in events, sleep and wake, display
// recoveries and video hand-overs. Each listener that cannot be set up is logged, and
// the pet goes on without it.
import type { Native, Unlisten } from '../common/native';
import type { PageElement } from '../viewTypes';
import { PetClicks } from './clicks';
import { installCompositionChecks } from './compositionChecks';
import { DragGesture } from './drag';
import { GeometryTransitions } from './geometryTransition';
import { MOVE_IN_ANIMATION_MS, MOVE_IN_CLASS, MoveInPresentation } from './moveIn';
import type { PetPresenter } from './petPresenter';
import { PlaybackPower, diagnosePlaybackFailure } from './playbackPower';
import { browserTimers, type Timers } from '../common/timers';
import type { PetVideo, PetVideoEvents, PetVideoSource } from './video';
import { VideoHandoffTracker, verifyVideoHandoff } from './videoHandoff';
import type { MoveInTarget } from './windowEvents';
import { errorText } from '../common/errorText';
import { PET_VIDEO_BROKEN_EVENT, type BrokenPetVideo } from '../common/brokenPetVideo';

export interface PetBoundaryWiringOptions {
  readonly native: Native;
  readonly stage: PageElement;
  readonly presenter: PetPresenter;
  readonly timers?: Timers;
  readonly log?: (message: string) => void;
}

export interface PetBoundaryWiring {
  readonly clicks: PetClicks;
  readonly moveIn: MoveInPresentation;
  readonly power: PlaybackPower;
  // For the pet's video: what the page does when a video goes on or will not play.
  readonly videoEvents: PetVideoEvents;
  // Whether a video hand-over is being verified; the skill menu waits for none.
  readonly handoff: VideoHandoffTracker;
  attachVideo(video: PetVideo): void;
  close(): void;
}

type Pointer = { button: number; screenX: number; screenY: number };

function wireStagePointer(stage: PageElement, native: Native, clicks: PetClicks, log: (message: string) => void): void {
  if (typeof stage.addEventListener !== 'function') return;
  const gesture = new DragGesture(native);
  stage.addEventListener('pointerdown', (event) => {
    clicks.pressed();
    gesture.down(event as unknown as Pointer);
  });
  stage.addEventListener('pointermove', (event) => {
    gesture.move(event as unknown as Pointer).catch((error: unknown) => {
      log(`[pet-window] drag failed: ${errorText(error)}`);
    });
  });
  stage.addEventListener('pointerup', () => {
    if (gesture.up()) clicks.dragReleased();
  });
  stage.addEventListener('pointercancel', () => void gesture.cancel());
  stage.addEventListener('click', () => void clicks.click());
}

// The stage's entrance: the class plays once, then comes off; null ends it at once.
function entrance(stage: PageElement, timers: Timers): (target: MoveInTarget | null) => void {
  let timer: unknown = null;
  const end = () => {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
    stage.className = stage.className
      .split(' ')
      .filter((name) => name !== '' && name !== MOVE_IN_CLASS)
      .join(' ');
  };
  return (target) => {
    end();
    if (target === null) return;
    stage.className = `${stage.className} ${MOVE_IN_CLASS}`.trim();
    timer = timers.setTimeout(end, MOVE_IN_ANIMATION_MS);
  };
}

export async function wirePetBoundary(options: PetBoundaryWiringOptions): Promise<PetBoundaryWiring> {
  const { native, stage, presenter } = options;
  const timers = options.timers ?? browserTimers;
  const log = options.log ?? ((message: string) => console.warn(message));
  let video: PetVideo | null = null;

  installCompositionChecks({ native, timers, log });
  const clicks = new PetClicks({ native, timers, log });
  wireStagePointer(stage, native, clicks, log);
  const moveIn = new MoveInPresentation({ native, present: entrance(stage, timers), log });
  const power = new PlaybackPower({
    onSuspend: () => {
      clicks.setSuspended(true);
      video?.setSuspended(true);
    },
    onResume: () => {
      clicks.setSuspended(false);
      video?.setSuspended(false);
    },
    log,
  });
  const geometry = new GeometryTransitions({ native, timers, log });

  const unlisteners: Unlisten[] = [];
  const attempt = async (what: string, start: () => Promise<Unlisten>) => {
    try {
      unlisteners.push(await start());
    } catch (error) {
      log(`[pet-window] failed to follow ${what}: ${errorText(error)}`);
    }
  };
  await attempt('geometry snapshot releases', () => geometry.listen());
  await attempt('move-in retries', () => moveIn.listenForRetries());
  await attempt('playback power events', () => power.listen(native));
  await attempt('display recoveries', () =>
    native.listen('pet-display://recovery-completed', () => presenter.reports.recoveryCompleted()),
  );

  const handoff = new VideoHandoffTracker();
  return {
    clicks,
    moveIn,
    power,
    handoff,
    videoEvents: {
      swapped: (generation) => handoff.track(verifyVideoHandoff(native, generation, timers, log)),
      failed: (source) => {
        void diagnosePlaybackFailure(native, `video ${source.slot ?? 'own'}`, timers, log);
        reportBrokenVideo(native, source, log);
      },
    },
    attachVideo(next) {
      video = next;
      if (power.suspended) next.setSuspended(true);
    },
    close() {
      unlisteners.forEach((unlisten) => unlisten());
    },
  };
}

// A cached keyed video that would not play is the main page's to replace: it owns the
// media cache and knows which version the service lists. The user's own video has no
// copy to fetch again.
function reportBrokenVideo(native: Native, source: PetVideoSource, log: (line: string) => void): void {
  if (source.slot === null) return;
  const broken: BrokenPetVideo = { petId: source.petId, slot: source.slot };
  void native.emitTo('main', PET_VIDEO_BROKEN_EVENT, broken).catch((error: unknown) => {
    log(`[pet-window] telling the main window of the broken video ${source.slot} failed: ${errorText(error)}`);
  });
}
