// The main window is a fixed column of sections. Each one is drawn from the few values
// it shows, and drawn again only when those values differ from what it last drew: a
// full frame of the window costs tens of milliseconds in software, and a rebuilt
// control loses its focus, caret and open list. A section keeps its element for the
// life of the page, so scroll positions and focus elsewhere are left alone.
import type { PageDocument, PageElement } from '../viewTypes';
import { builder, type Build } from '../common/elementBuilder';

export interface SectionSpec {
  readonly tag: string;
  // The section element's own attributes; they are kept in line without a redraw.
  readonly attributes: Readonly<Record<string, string>>;
  // What the section shows, as plain data: equal data draws the same children.
  readonly view: unknown;
  // Draws the children into the emptied element. `edited` is for a control whose own
  // state the user changed (a box ticked, a value picked): the section is then drawn
  // again at the next chance, so it goes back to the real state when the change fails.
  readonly draw: (el: Build, box: PageElement, edited: () => void) => void;
}

// A spec by section name; null or absent leaves the section out of the page.
export type SectionSpecs = Readonly<Record<string, SectionSpec | null | undefined>>;

interface Slot {
  element: PageElement | null;
  attributes: Readonly<Record<string, string>>;
  drawnKey: string | null;
}

export class PageSections {
  private readonly slots = new Map<string, Slot>();
  private readonly el: Build;
  private container: PageElement | null = null;
  private containerAttributes: Record<string, string> = {};
  constructor(
    doc: PageDocument,
    private readonly root: PageElement,
    private readonly containerTag: string,
    // The order of the sections on the page.
    private readonly order: readonly string[],
  ) {
    this.el = builder(doc);
    for (const name of order) this.slots.set(name, { element: null, attributes: {}, drawnKey: null });
  }

  // Brings the page in line with the specs: sections whose view changed are drawn again,
  // the rest are not touched.
  update(containerAttributes: Readonly<Record<string, string>>, specs: SectionSpecs): void {
    if (!this.container) {
      this.root.textContent = '';
      this.container = this.el(this.containerTag);
      this.root.appendChild(this.container);
    }
    syncAttributes(this.container, this.containerAttributes, containerAttributes);
    this.containerAttributes = { ...containerAttributes };
    for (let index = 0; index < this.order.length; index += 1) {
      const name = this.order[index]!;
      const slot = this.slots.get(name)!;
      const spec = specs[name] ?? null;
      if (!spec) {
        if (slot.element) {
          slot.element.remove();
          slot.element = null;
          slot.drawnKey = null;
        }
        continue;
      }
      if (!slot.element || slot.element.tagName !== spec.tag.toUpperCase()) {
        slot.element?.remove();
        slot.element = this.el(spec.tag);
        slot.attributes = {};
        slot.drawnKey = null;
        this.container.insertBefore(slot.element, this.nextElement(index));
      }
      this.drawSlot(slot, slot.element, spec);
    }
  }

  // The section's element while it is on the page.
  element(name: string): PageElement | null {
    return this.slots.get(name)?.element ?? null;
  }

  private nextElement(index: number): PageElement | null {
    for (let next = index + 1; next < this.order.length; next += 1) {
      const element = this.slots.get(this.order[next]!)?.element;
      if (element) return element;
    }
    return null;
  }

  private drawSlot(slot: Slot, box: PageElement, spec: SectionSpec): void {
    const key = JSON.stringify([spec.attributes, spec.view]);
    if (key === slot.drawnKey) return;
    syncAttributes(box, slot.attributes, spec.attributes);
    slot.attributes = { ...spec.attributes };
    const focus = focusWithin(box);
    box.textContent = '';
    // A draw that fails half-way is tried again at the next update.
    slot.drawnKey = null;
    spec.draw(this.el, box, () => {
      // Only while these children are still the ones drawn.
      if (slot.drawnKey === key) slot.drawnKey = null;
    });
    slot.drawnKey = key;
    if (focus) focus.restore(box);
  }
}

function syncAttributes(
  element: PageElement,
  before: Readonly<Record<string, string>>,
  after: Readonly<Record<string, string>>,
): void {
  for (const name of Object.keys(before)) if (!(name in after)) element.removeAttribute(name);
  for (const [name, value] of Object.entries(after)) if (before[name] !== value) element.setAttribute(name, value);
}

// The attributes that tell a control apart from its neighbours across a redraw.
const IDENTITY = ['data-action', 'data-field', 'data-pet', 'data-path', 'data-companion', 'data-skill', 'data-files', 'data-profile'];

function signatureOf(element: PageElement, box: PageElement): string | null {
  const parts: string[] = [];
  for (let node: PageElement | null = element; node !== box; node = node.parentElement) {
    if (!node) return null;
    const identity = IDENTITY.map((name) => node!.getAttribute(name) ?? '').join('|');
    parts.push(`${node.tagName}:${identity}`);
  }
  return parts.join('<');
}

interface HeldFocus {
  restore(box: PageElement): void;
}

// The focused control of a section that is about to be drawn again, found again in the
// new children by what it is, with its caret where it was.
function focusWithin(box: PageElement): HeldFocus | null {
  const doc = (box as { ownerDocument?: { activeElement?: unknown } | null }).ownerDocument;
  const active = doc?.activeElement as PageElement | null | undefined;
  if (!active || active === box) return null;
  const signature = signatureOf(active, box);
  if (signature === null) return null;
  const input = active as Partial<HTMLInputElement>;
  let selection: [number, number] | null = null;
  try {
    if (typeof input.selectionStart === 'number' && typeof input.selectionEnd === 'number') {
      selection = [input.selectionStart, input.selectionEnd];
    }
  } catch {
    // Inputs without a caret (checkboxes, ranges) throw here.
  }
  return {
    restore(newBox: PageElement) {
      const match = findElement(newBox, (element) => signatureOf(element, newBox) === signature);
      if (!match) return;
      match.focus({ preventScroll: true });
      if (!selection) return;
      try {
        (match as HTMLInputElement).setSelectionRange(selection[0], selection[1]);
      } catch {
        // The new control takes no caret.
      }
    },
  };
}

function findElement(box: PageElement, test: (element: PageElement) => boolean): PageElement | null {
  for (const child of Array.from(box.children) as PageElement[]) {
    if (test(child)) return child;
    const inner = findElement(child, test);
    if (inner) return inner;
  }
  return null;
}
