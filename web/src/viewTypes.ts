import type { Native } from './common/native';
import type { View } from './routing';
import type { SettingsFeed } from './common/settings';
import type { PageAnalytics } from './common/analytics';

// Views touch only createElement, textContent, className, setAttribute and appendChild,
// which keeps the page logic runnable under Node's test runner with a stand-in document.
export type PageElement = HTMLElement;

export type PageDocument = Pick<Document, 'createElement'>;

export interface ViewContext {
  readonly view: View;
  readonly native: Native;
  readonly document: PageDocument;
  readonly root: PageElement;
  readonly settings: SettingsFeed;
  // The page's usage records, begun by the start-up (absent: the view keeps its own).
  readonly analytics?: PageAnalytics;
  // A view whose window shows its real state before its render has finished (the rest
  // being work the drawing does not wait for) says so here; its first paint is marked
  // from then on. Otherwise the end of the render says it.
  readonly drawn?: () => void;
}

export interface ViewModule {
  render(context: ViewContext): void | Promise<void>;
}
