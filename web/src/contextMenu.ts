import type { View } from './routing';

// Views where the user types text; there the context menu keeps copy and paste.
const EDITING_VIEWS: ReadonlySet<View> = new Set<View>(['main', 'ask', 'report']);

// Input types without editable text get no menu either.
const NON_TEXT_INPUTS: ReadonlySet<string> = new Set([
  'button',
  'checkbox',
  'color',
  'file',
  'hidden',
  'image',
  'radio',
  'range',
  'reset',
  'submit',
]);

export interface MenuTarget {
  readonly nodeType?: number;
  readonly tagName?: string;
  readonly type?: string;
  readonly isContentEditable?: boolean;
  readonly parentElement?: MenuTarget | null;
}

const TEXT_NODE = 3;

function isEditable(target: MenuTarget | null | undefined): boolean {
  if (!target) return false;
  // A right click on text inside an editable element reports the text node.
  const element = target.nodeType === TEXT_NODE ? target.parentElement : target;
  if (!element) return false;
  if (element.isContentEditable === true) return true;
  const tag = element.tagName?.toUpperCase();
  if (tag === 'TEXTAREA') return true;
  if (tag === 'INPUT') return !NON_TEXT_INPUTS.has((element.type ?? 'text').toLowerCase());
  return false;
}

export function contextMenuAllowed(view: View, target: MenuTarget | null | undefined): boolean {
  return EDITING_VIEWS.has(view) && isEditable(target);
}

export interface ContextMenuEvent {
  readonly target: unknown;
  preventDefault(): void;
}

export interface ContextMenuHost {
  addEventListener(type: 'contextmenu', listener: (event: ContextMenuEvent) => void): void;
}

export function installContextMenuRule(host: ContextMenuHost, view: View): void {
  host.addEventListener('contextmenu', (event) => {
    if (!contextMenuAllowed(view, event.target as MenuTarget | null)) event.preventDefault();
  });
}
