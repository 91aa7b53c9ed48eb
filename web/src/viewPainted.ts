// Once a view has rendered, the frame that shows it is marked on the page's performance
// timeline. Whoever watches the page from outside (the shell's start-up order, the
// benchmarks) learns from that mark when the window first showed its controls; the page
// itself depends on nobody reading it.

export const VIEW_PAINTED_MARK = 'view-painted';

export interface PaintHost {
  requestAnimationFrame?(callback: () => void): unknown;
  setTimeout(callback: () => void, ms: number): unknown;
  readonly performance?: { mark(name: string): unknown };
  dispatchEvent?(event: Event): unknown;
}

export function markWhenPainted(host: PaintHost): void {
  const mark = () => {
    try {
      host.performance?.mark(VIEW_PAINTED_MARK);
      // An event of the same name tells the watchers at once: a timeline observer hears
      // of the mark only in a task of its own, which can wait behind the next frame.
      host.dispatchEvent?.(new Event(VIEW_PAINTED_MARK));
    } catch (error) {
      console.warn('[page] marking the first paint failed', error);
    }
  };
  // A frame callback runs just before the frame with the rendered view is drawn; a task
  // queued from it runs once that frame is out. Hidden windows draw no frames: their mark
  // waits until they are first shown.
  if (typeof host.requestAnimationFrame !== 'function') return mark();
  host.requestAnimationFrame(() => host.setTimeout(mark, 0));
}
