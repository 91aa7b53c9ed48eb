import type { View } from './routing';
import type { PageElement, ViewModule } from './viewTypes';

// One literal import per view so the bundler splits each view into its own module that
// is fetched only when the routing picks it.
export function loadViewModule(view: View): Promise<ViewModule> {
  switch (view) {
    case 'main':
      return import('./main/mainView');
    case 'pet':
      return import('./pet/petView');
    case 'screensaver':
      return import('./screensaver/screensaverView');
    case 'ask':
      return import('./ask/askView');
    case 'reminder':
      return import('./reminder/reminderView');
    case 'report':
      return import('./report/reportView');
    case 'assistant-tutorial':
      return import('./assistantTutorial/assistantTutorialView');
  }
}

// Where the build lists, per view, the chunks the view's module imports (a JSON object
// in the content of <meta id="view-chunks">).
export const VIEW_CHUNKS_ID = 'view-chunks';
const CHUNK_PATH = /^\/assets\/[A-Za-z0-9_.-]+\.js$/;

// The listed chunks of `view`; nothing when the list is absent or unreadable, since
// the view's module still fetches what it imports on its own.
export function viewChunksOf(listing: string | null, view: View): string[] {
  if (!listing) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(listing);
  } catch {
    return [];
  }
  if (typeof parsed !== 'object' || parsed === null) return [];
  const chunks = (parsed as Record<string, unknown>)[view];
  if (!Array.isArray(chunks)) return [];
  return chunks.filter((chunk): chunk is string => typeof chunk === 'string' && CHUNK_PATH.test(chunk));
}

export interface PreloadDocument {
  getElementById(id: string): PageElement | null;
}

// Starts loading the view's chunks at once, so they arrive while the view's own module
// is fetched and parsed rather than after it. They are loaded as modules (a module is
// fetched and run once however many ask for it, and runs after what it imports, as
// it would when the view imports it); the page keeps no resource cache, so a link
// preload would only be fetched again. A chunk that fails fails the view's own load,
// which reports it. Answers how many were asked for.
export function preloadViewChunks(
  doc: PreloadDocument,
  view: View,
  load: (url: string) => Promise<unknown> = (url) => import(url),
): number {
  const chunks = viewChunksOf(doc.getElementById(VIEW_CHUNKS_ID)?.getAttribute('content') ?? null, view);
  for (const chunk of chunks) void load(chunk).catch(() => {});
  return chunks.length;
}
