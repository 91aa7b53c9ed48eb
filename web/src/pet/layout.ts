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
