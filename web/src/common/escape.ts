// Escape pressed anywhere inside a panel (a dialog, a bubble, a screen of its own) takes
// the panel's own way out, as a desktop's panels do. A panel inside another closes alone:
// the key goes no further. While an input method composes, Escape is its own.
import type { PageElement } from '../viewTypes';

export function closesOnEscape(panel: PageElement, close: () => void): void {
  panel.addEventListener('keydown', (event: Event) => {
    const key = event as KeyboardEvent;
    if (key.key !== 'Escape' || key.isComposing) return;
    key.preventDefault?.();
    key.stopPropagation?.();
    close();
  });
}
