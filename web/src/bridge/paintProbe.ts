// Tells the shell when the page has painted its rendered view (src/shell/gtk/page_order.*
// loads the other windows' pages after it). Runs in the bridge's world, where the page
// cannot reach the handler; the page's timeline is the document's own and shows the mark
// in every world. The page also sends an event of the mark's name on its window as it
// marks, which is heard at once; the timeline's observer, whose news comes in a later
// task, is there for a mark alone.
import { VIEW_PAINTED_MARK } from '../viewPainted';
import { PAINTED_HANDLER, type MessageHandler, type MessageHandlers } from './protocol';

// What the probe takes from the window it runs in.
export type ProbeWindow = Pick<typeof globalThis, 'performance' | 'addEventListener' | 'removeEventListener'> &
  Partial<Pick<typeof globalThis, 'PerformanceObserver'>> &
  MessageHandlers<MessageHandler> & { readonly top: unknown };

export function installPaintProbe(world: ProbeWindow): void {
  if (world.top !== world) return;
  let reported = false;
  let observer: PerformanceObserver | null = null;
  const report = () => {
    if (reported || world.performance.getEntriesByName(VIEW_PAINTED_MARK, 'mark').length === 0) return;
    reported = true;
    if (observer) observer.disconnect();
    world.removeEventListener(VIEW_PAINTED_MARK, report);
    world.webkit!.messageHandlers![PAINTED_HANDLER]!.postMessage('');
  };
  world.addEventListener(VIEW_PAINTED_MARK, report);
  try {
    if (typeof world.PerformanceObserver === 'function') {
      observer = new world.PerformanceObserver(report);
      observer.observe({ type: 'mark' });
    }
  } catch (_) {}
}
