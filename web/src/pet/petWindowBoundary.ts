// The pet page's side of the pet window: it follows the move-in target, probes
// its surfaces against the real window whenever the shown pet or the window
// changes, pauses while the system sleeps, and starts over after a display
// recovery.
import type { Native, Unlisten } from '../common/native';
import {
  collectSurfaces,
  SurfaceProbeRunner,
  type PetSurfaceProbe,
  type SurfaceElement,
  type SurfaceKind,
  type SurfaceSource,
  type SurfaceStyle,
} from './surfaceProbe';
import { browserTimers, type Timers } from '../common/timers';
import { listenToPetWindow, type MoveInTarget } from './windowEvents';
import { errorText } from '../common/errorText';

// Which renderer attempt drew the stage; none until the renderer reported ready.
export interface RendererIdentity {
  petId: string;
  assetStateId: string;
  generation: number;
}

export interface PetWindowBoundaryOptions {
  native: Native;
  // The renderer attempt on screen for the shown pet, or null.
  identity: () => RendererIdentity | null;
  source: SurfaceSource | null;
  viewport: () => { width: number; height: number; dpr: number };
  timers?: Timers;
  onMoveIn?: (target: MoveInTarget | null) => void;
  log?: (message: string) => void;
}

export interface PetWindowBoundary {
  // The shown pet or its layout changed: probe again.
  layoutChanged(): void;
  // The page was hidden or shown.
  setVisible(visible: boolean): void;
  readonly probes: SurfaceProbeRunner;
  close(): void;
}

export function probeCollector(options: PetWindowBoundaryOptions, timers: Timers): () => PetSurfaceProbe | null {
  return () => {
    const identity = options.identity();
    if (identity === null || options.source === null) return null;
    const surfaces = collectSurfaces(options.source);
    if (!surfaces.some((surface) => surface.kind === 'pet')) return null;
    const { width, height, dpr } = options.viewport();
    return {
      pet_id: identity.petId,
      asset_state_id: identity.assetStateId,
      generation: identity.generation,
      observed_at_ms: timers.now(),
      viewport: [width, height],
      dpr,
      surfaces,
    };
  };
}

export async function startPetWindowBoundary(options: PetWindowBoundaryOptions): Promise<PetWindowBoundary> {
  const timers = options.timers ?? browserTimers;
  const log = options.log ?? ((message: string) => console.warn(message));
  const probes = new SurfaceProbeRunner(options.native, probeCollector(options, timers), timers, log);
  let visible = true;
  let asleep = false;
  const restart = () => {
    if (visible && !asleep) probes.start();
    else probes.stop();
  };
  let unlisten: Unlisten = () => undefined;
  try {
    unlisten = await listenToPetWindow(options.native, {
      onMoveIn: (target) => options.onMoveIn?.(target),
      onRecoveryCompleted: restart,
      onPowerEvent: (event) => {
        asleep = event.signal !== 'wake';
        restart();
      },
      log,
    });
  } catch (error) {
    log(`[pet-window] failed to listen to the pet window: ${errorText(error)}`);
  }
  restart();
  return {
    layoutChanged: restart,
    setVisible(next) {
      visible = next;
      restart();
    },
    probes,
    close() {
      probes.stop();
      unlisten();
    },
  };
}

// The page's own elements: each surface carries data-pet-surface="<kind>".
export function documentSurfaceSource(doc: Document, view: Window): SurfaceSource {
  return {
    elementsOf: (kind: SurfaceKind) =>
      Array.from(doc.querySelectorAll<HTMLElement>(`[data-pet-surface="${kind}"]`)) as unknown as SurfaceElement[],
    style: (element: SurfaceElement): SurfaceStyle => {
      const computed = view.getComputedStyle(element as unknown as Element);
      return {
        display: computed.display,
        visibility: computed.visibility,
        opacity: computed.opacity,
        overflow: computed.overflow,
      };
    },
  };
}
