// Builds a view's elements: a tag with its attributes and, when given, its text. Every
// element a page draws is made here, so the attributes are set in the order written and
// the text last, the same in every view.
import type { PageDocument, PageElement } from '../viewTypes';

export type Attributes = Readonly<Record<string, string>>;

export interface Build {
  // A known tag gives its own element type (a "video" is an HTMLVideoElement).
  <K extends keyof HTMLElementTagNameMap>(tag: K, attributes?: Attributes, text?: string): HTMLElementTagNameMap[K];
  (tag: string, attributes?: Attributes, text?: string): PageElement;
}

export function builder(doc: PageDocument): Build {
  return ((tag: string, attributes: Attributes = {}, text?: string) => {
    const element = doc.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
    if (text !== undefined) element.textContent = text;
    return element;
  }) as Build;
}
