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

// The top of the screen's work area from the page's top, in the page's pixels (negative
// while the window's top is on the work area; NaN where it cannot be read), and the page's
// height.
export interface PageWorkArea {
  readonly top: number;
  readonly pageHeight: number;
}

// The engine tells the window's place and the work area in the screen's units, and draws
// the page larger than them by the desktop's text scale: the window's outer height over
// the page's (the pet window has no frame).
export function pageWorkArea(): PageWorkArea {
  const view = globalThis as {
    screenY?: number;
    innerHeight?: number;
    outerHeight?: number;
    screen?: { availTop?: number };
  };
  const { screenY, innerHeight, outerHeight } = view;
  const availTop = view.screen?.availTop ?? 0;
  if (screenY === undefined || !innerHeight || !outerHeight) return { top: Number.NaN, pageHeight: innerHeight ?? 0 };
  return { top: (availTop - screenY) * (innerHeight / outerHeight), pageHeight: innerHeight };
}

// A bubble that rises above the stage to `top` comes down to the work area's top where
// that lies lower (see menuAnchorOnScreen); nothing known, it stays.
export function bubbleTopOnScreen(top: number, workAreaTop: number): number {
  return Number.isFinite(workAreaTop) ? Math.max(top, workAreaTop) : top;
}
