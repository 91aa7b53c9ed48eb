import { showSettings } from '../panel';
import { documentSurfaceSource, startPetWindowBoundary } from '../pet/petWindowBoundary';
import type { ViewContext } from '../viewTypes';

export function render(context: ViewContext): void {
  showSettings(context, 'Pet');
  // The window's side of the page runs only in a real page (not under the tests' stand-in).
  if (typeof window === 'undefined' || typeof document === 'undefined') return;
  void startPetWindowBoundary({
    native: context.native,
    // No renderer reports a drawn stage yet, so nothing is probed until one does.
    identity: () => null,
    source: documentSurfaceSource(document, window),
    viewport: () => ({ width: window.innerWidth, height: window.innerHeight, dpr: window.devicePixelRatio }),
  }).then((boundary) => {
    document.addEventListener('visibilitychange', () => boundary.setVisible(document.visibilityState === 'visible'));
  });
}
