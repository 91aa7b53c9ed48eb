import type { Native } from './native';
import type { View } from './routing';
import type { SettingsFeed } from './settings';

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
}

export interface ViewModule {
  render(context: ViewContext): void | Promise<void>;
}
