// The pet window's layout, as the native side sizes the window: a square stage at the
// bottom of the window, at its right edge from scale 1 up, centred below about 0.557.
import { PET_SCALE_MAX, PET_SCALE_MIN } from '../generated/petScale';

export interface StageBox {
  readonly left: number;
  readonly top: number;
  readonly size: number;
}

export function effectivePetScale(raw: unknown): number {
  const value = typeof raw === 'number' ? raw : Number.NaN;
  if (!Number.isFinite(value)) return 1;
  return Math.min(Math.max(value, PET_SCALE_MIN), PET_SCALE_MAX);
}

export function stageBox(rawScale: unknown): StageBox {
  const s = effectivePetScale(rawScale);
  const stage = 292 * s;
  const pad = Math.max(292 - stage, 0) * 0.5;
  const width = Math.max(408 * s + pad, 292);
  const top = Math.max(340 * s, 88);
  return { left: width - pad - stage, top, size: stage };
}

// The skill menu stands `gap` above the stage, its bottom at `anchorTop`. Where the screen's
// work area begins below the window's top (`workAreaTop`, in the page's pixels: the pet near
// the screen's top, or a window taller than the screen at a large text scale) the menu
// comes down over the stage as far as its top must to show, and no further than the page's
// bottom. Answers the anchor to give it.
export function menuAnchorOnScreen(anchorTop: number, menuHeight: number, gap: number, workAreaTop: number, pageHeight: number): number {
  if (!Number.isFinite(workAreaTop) || !Number.isFinite(menuHeight)) return anchorTop;
  return Math.max(anchorTop, Math.min(workAreaTop + menuHeight + gap, pageHeight));
}
