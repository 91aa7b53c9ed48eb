// The pet page's surface probes: what the page drew (the stage and the bubbles,
// in viewport CSS pixels) sent to the native side, which measures the real window
// against it. A run starts when the shown pet or its layout changes; it tries a
// few times, never repeats a probe the page already sent, and the page sends only
// a bounded number of distinct probes in its life.
import type { Native } from '../common/native';
import type { Timers } from '../common/timers';
import { errorText } from '../common/errorText';

export const SURFACE_KINDS = ['pet', 'wellness_bubble', 'tutorial_bubble', 'skill_bubble', 'gmail_bubble'] as const;
export type SurfaceKind = (typeof SURFACE_KINDS)[number];

export interface ProbeSurface {
  kind: SurfaceKind;
  rect: [number, number, number, number];
  ancestor_coverage: number;
}

export interface PetSurfaceProbe {
  pet_id: string;
  asset_state_id: string;
  generation: number;
  observed_at_ms: number;
  viewport: [number, number];
  dpr: number;
  surfaces: ProbeSurface[];
}

export const PROBE_FIRST_DELAY_MS = 300;
export const PROBE_RETRY_DELAY_MS = 1000;
export const PROBE_ATTEMPTS_PER_RUN = 5;
export const PROBE_KEYS_PER_PAGE = 12;

// What identifies a probe: the renderer identity and the surfaces at whole pixels.
export function probeKey(probe: PetSurfaceProbe): string {
  const surfaces = probe.surfaces.map((s) => `${s.kind}:${s.rect.map((v) => Math.round(v)).join(',')}`);
  return [probe.pet_id, probe.asset_state_id, String(probe.generation), ...surfaces].join('|');
}

export type ProbeCollector = () => PetSurfaceProbe | null;

export class SurfaceProbeRunner {
  private readonly sentKeys = new Set<string>();
  private run = 0;
  private timer: unknown = null;

  constructor(
    private readonly native: Native,
    private readonly collect: ProbeCollector,
    private readonly timers: Timers,
    private readonly log: (message: string) => void = () => undefined,
  ) {}

  // Starts a new run; a run already going is abandoned.
  start(): void {
    this.stop();
    if (this.sentKeys.size >= PROBE_KEYS_PER_PAGE) return;
    const run = this.run;
    this.schedule(run, PROBE_FIRST_DELAY_MS, { attempts: 0, firstKey: null });
  }

  // The page was hidden, shows another pet or is no longer active.
  stop(): void {
    this.run += 1;
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  get distinctProbesSent(): number {
    return this.sentKeys.size;
  }

  private schedule(run: number, delay: number, progress: { attempts: number; firstKey: string | null }): void {
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      void this.attempt(run, progress);
    }, delay);
  }

  private async attempt(run: number, progress: { attempts: number; firstKey: string | null }): Promise<void> {
    if (run !== this.run) return;
    progress.attempts += 1;
    const retry = () => {
      if (run === this.run && progress.attempts < PROBE_ATTEMPTS_PER_RUN) {
        this.schedule(run, PROBE_RETRY_DELAY_MS, progress);
      }
    };
    const probe = this.collect();
    if (probe === null) return retry();
    const key = probeKey(probe);
    if (progress.firstKey === null) progress.firstKey = key;
    // The layout moved on since the run began: a newer run will describe it.
    if (key !== progress.firstKey) return;
    if (this.sentKeys.has(key) || this.sentKeys.size >= PROBE_KEYS_PER_PAGE) return;
    this.sentKeys.add(key);
    let accepted: unknown;
    try {
      accepted = await this.native.invoke('probe_pet_surface_geometry', { probe });
    } catch (error) {
      this.log(`[pet-window] surface probe refused: ${errorText(error)}`);
      return;
    }
    if (accepted === true) return;
    // Not measured now: the same probe may be sent again within this run.
    this.sentKeys.delete(key);
    retry();
  }
}

// ---- collecting the surfaces from the page -------------------------------------

export interface SurfaceElement {
  getBoundingClientRect(): { left: number; top: number; right: number; bottom: number; width: number; height: number };
  readonly parentElement: SurfaceElement | null;
}

export interface SurfaceStyle {
  display: string;
  visibility: string;
  opacity: string;
  overflow: string;
}

export interface SurfaceSource {
  // The elements of one kind, in document order.
  elementsOf(kind: SurfaceKind): SurfaceElement[];
  style(element: SurfaceElement): SurfaceStyle;
}

const MAX_SURFACES = 8;
const CLIPPING = /(hidden|clip|scroll|auto)/;

function isShown(source: SurfaceSource, element: SurfaceElement): boolean {
  for (let at: SurfaceElement | null = element; at !== null; at = at.parentElement) {
    const style = source.style(at);
    if (style.display === 'none' || style.visibility === 'hidden' || Number(style.opacity) === 0) return false;
  }
  return true;
}

// The part of the element's area left after each clipping ancestor cut it.
function ancestorCoverage(source: SurfaceSource, element: SurfaceElement): number {
  const own = element.getBoundingClientRect();
  let [left, top, right, bottom] = [own.left, own.top, own.right, own.bottom];
  for (let at = element.parentElement; at !== null; at = at.parentElement) {
    if (!CLIPPING.test(source.style(at).overflow)) continue;
    const clip = at.getBoundingClientRect();
    left = Math.max(left, clip.left);
    top = Math.max(top, clip.top);
    right = Math.min(right, clip.right);
    bottom = Math.min(bottom, clip.bottom);
  }
  const area = own.width * own.height;
  const kept = Math.max(0, right - left) * Math.max(0, bottom - top);
  return area > 0 ? Math.min(1, kept / area) : 0;
}

// The stage first, then the bubbles in kind order; hidden and empty elements left out.
export function collectSurfaces(source: SurfaceSource): ProbeSurface[] {
  const surfaces: ProbeSurface[] = [];
  let candidates = 0;
  for (const kind of SURFACE_KINDS) {
    for (const element of source.elementsOf(kind)) {
      if (candidates >= MAX_SURFACES) return surfaces;
      candidates += 1;
      const rect = element.getBoundingClientRect();
      if (rect.width <= 0 || rect.height <= 0 || !isShown(source, element)) continue;
      surfaces.push({
        kind,
        rect: [rect.left, rect.top, rect.right, rect.bottom],
        ancestor_coverage: ancestorCoverage(source, element),
      });
    }
  }
  return surfaces;
}
