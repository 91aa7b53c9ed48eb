import type { SettingsRecord } from './settings';
import type { PageDocument, PageElement, ViewContext } from './viewTypes';

export interface Panel {
  setRow(label: string, value: string): void;
}

// A titled list of label/value rows; rows are created on first use and updated in place.
export function mountPanel(doc: PageDocument, root: PageElement, title: string): Panel {
  const section = doc.createElement('section');
  section.className = 'panel';
  const heading = doc.createElement('h1');
  heading.textContent = title;
  const list = doc.createElement('dl');
  section.appendChild(heading);
  section.appendChild(list);
  root.appendChild(section);

  const rows = new Map<string, PageElement>();
  return {
    setRow(label, value) {
      let cell = rows.get(label);
      if (!cell) {
        const term = doc.createElement('dt');
        term.textContent = label;
        cell = doc.createElement('dd');
        cell.setAttribute('data-row', label);
        list.appendChild(term);
        list.appendChild(cell);
        rows.set(label, cell);
      }
      cell.textContent = value;
    },
  };
}

const UNKNOWN = 'unknown';

function describeSettings(panel: Panel, settings: SettingsRecord | null): void {
  const locale = settings?.['locale'];
  const petEnabled = settings?.['petEnabled'];
  panel.setRow('Language', typeof locale === 'string' && locale !== '' ? locale : UNKNOWN);
  panel.setRow('Pet shown', typeof petEnabled === 'boolean' ? String(petEnabled) : UNKNOWN);
}

// Every view shows the settings it read and keeps them current as they change.
export function showSettings(context: ViewContext, title: string): Panel {
  const panel = mountPanel(context.document, context.root, title);
  describeSettings(panel, context.settings.current);
  context.settings.subscribe((settings) => describeSettings(panel, settings));
  return panel;
}
