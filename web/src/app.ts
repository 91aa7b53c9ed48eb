import { nativeFrom } from './common/native';
import { viewFor, type View } from './routing';
import { runStartup, type StartupDocument } from './startup';
import { loadViewModule, preloadViewChunks } from './viewLoader';
import { markWhenPainted, type PaintHost } from './viewPainted';
import type { PageDocument, PageElement, ViewModule } from './viewTypes';

export const OUTSIDE_PROGRAM_TEXT = 'not running inside the program';

export interface BootDocument extends PageDocument, StartupDocument {
  getElementById(id: string): PageElement | null;
}

export interface BootHost {
  readonly search: string;
  readonly document: BootDocument;
  // The window, or whatever object carries the bridge as __native.
  readonly bridgeHost: unknown;
  readonly loadView?: (view: View) => Promise<ViewModule>;
  // Where the first frame of the rendered view is marked (the window; absent in tests).
  readonly paintHost?: PaintHost;
}

export type BootOutcome = 'no-root' | 'outside-program' | 'rendered' | 'view-failed';

export async function boot(host: BootHost): Promise<BootOutcome> {
  const { document: doc } = host;
  const root = doc.getElementById('root');
  if (!root) return 'no-root';

  const native = nativeFrom(host.bridgeHost);
  if (!native) {
    root.textContent = OUTSIDE_PROGRAM_TEXT;
    return 'outside-program';
  }

  const view = viewFor(host.search);
  // Styles key off this (the pet, screensaver and reminder windows are see-through).
  doc.documentElement.setAttribute('data-view', view);

  // Fetch the view's code, and the chunks it imports, while the start-up commands are in flight.
  if (!host.loadView) preloadViewChunks(doc, view);
  const loading = (host.loadView ?? loadViewModule)(view).then(
    (module) => module,
    (error: unknown) => {
      console.error(`[routing] the ${view} view failed to load`, error);
      return null;
    },
  );
  const { settings, analytics } = await runStartup(view, native, doc);
  const module = await loading;
  if (!module) return 'view-failed';

  let marked = false;
  const drawn = () => {
    if (marked || !host.paintHost) return;
    marked = true;
    markWhenPainted(host.paintHost);
  };
  try {
    await module.render({ view, native, document: doc, root, settings, analytics, drawn });
  } catch (error) {
    console.error(`[routing] the ${view} view failed to render`, error);
    return 'view-failed';
  }
  drawn();
  return 'rendered';
}
