// Builds a view's elements: a tag with its attributes and, when given, its text.
import type { PageDocument, PageElement } from '../viewTypes';

export type Build = (tag: string, attributes?: Record<string, string>, text?: string) => PageElement;

export function builder(doc: PageDocument): Build {
  return (tag, attributes = {}, text) => {
    const element = doc.createElement(tag);
    for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
    if (text !== undefined) element.textContent = text;
    return element;
  };
}
