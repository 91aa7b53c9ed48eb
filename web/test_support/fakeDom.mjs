// Just enough of a document for the page logic: elements with attributes, text and
// children, lookup by id, focus, and context-menu dispatch. The document counts the
// changes made to its elements' attributes, text and children, for tests that check
// what a redraw touched.

export class FakeElement {
  constructor(tagName) {
    this.nodeType = 1;
    this.tagName = tagName.toUpperCase();
    this.attributes = new Map();
    this.children = [];
    this.parentElement = null;
    this.isContentEditable = false;
    this.ownText = '';
  }

  // As in a browser, the class name is the "class" attribute.
  get className() {
    return this.attributes.get('class') ?? '';
  }

  set className(value) {
    this.setAttribute('class', value);
  }

  get textContent() {
    return this.ownText + this.children.map((child) => child.textContent).join('');
  }

  set textContent(value) {
    this.mutated();
    this.ownText = String(value ?? '');
    for (const child of this.children) child.parentElement = null;
    this.children = [];
  }

  mutated() {
    if (this.ownerDocument) this.ownerDocument.mutations += 1;
  }

  setAttribute(name, value) {
    this.mutated();
    this.attributes.set(name, String(value));
  }

  // Listeners are kept so a test can fire them with dispatch().
  addEventListener(type, listener) {
    if (!this.listeners) this.listeners = new Map();
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(listener);
  }

  removeEventListener(type, listener) {
    const list = this.listeners?.get(type) ?? [];
    const index = list.indexOf(listener);
    if (index >= 0) list.splice(index, 1);
  }

  dispatch(type, event = {}) {
    for (const listener of [...(this.listeners?.get(type) ?? [])]) listener({ preventDefault() {}, target: this, ...event });
  }

  focus() {
    if (this.ownerDocument) this.ownerDocument.activeElement = this;
  }

  // As a browser's: a disabled control takes no click.
  click() {
    if (!this.hasAttribute('disabled')) this.dispatch('click');
  }

  // Text inputs keep their caret; the page sets it back after drawing a control anew.
  setSelectionRange(start, end) {
    this.selectionStart = start;
    this.selectionEnd = end;
  }

  blur() {
    if (this.ownerDocument?.activeElement === this) this.ownerDocument.activeElement = this.ownerDocument.body;
  }

  append(...children) {
    for (const child of children) this.appendChild(child);
  }

  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }

  hasAttribute(name) {
    return this.attributes.has(name);
  }

  removeAttribute(name) {
    this.mutated();
    this.attributes.delete(name);
  }

  addEventListener(type, listener) {
    if (!this.listeners) this.listeners = new Map();
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(listener);
  }

  // Fires the element's own listeners, as a user's click would.
  dispatch(type, event = {}) {
    for (const listener of this.listeners?.get(type) ?? []) listener({ type, target: this, ...event });
  }

  // The first element of this subtree with the tag (or matching the test).
  find(test) {
    const match = typeof test === 'string' ? (e) => e.tagName === test.toUpperCase() : test;
    for (const element of this.walk()) if (match(element)) return element;
    return undefined;
  }

  appendChild(child) {
    return this.insertBefore(child, null);
  }

  insertBefore(child, before) {
    this.mutated();
    if (child.parentElement) child.remove();
    child.parentElement = this;
    const index = before ? this.children.indexOf(before) : -1;
    if (index >= 0) this.children.splice(index, 0, child);
    else this.children.push(child);
    return child;
  }

  remove() {
    const siblings = this.parentElement?.children ?? [];
    const index = siblings.indexOf(this);
    if (index >= 0) {
      this.mutated();
      siblings.splice(index, 1);
    }
    this.parentElement = null;
  }

  contains(other) {
    for (let node = other; node; node = node.parentElement) if (node === this) return true;
    return false;
  }

  *walk() {
    yield this;
    for (const child of this.children) yield* child.walk();
  }

  // The value cell of a panel row, by its label.
  row(label) {
    for (const element of this.walk()) {
      if (element.getAttribute('data-row') === label) return element.textContent;
    }
    return undefined;
  }
}

export class FakeTextNode {
  constructor(parentElement, text) {
    this.nodeType = 3;
    this.parentElement = parentElement;
    this.textContent = text;
  }
}

export class FakeDocument {
  constructor() {
    this.mutations = 0;
    this.documentElement = this.createElement('html');
    this.documentElement.setAttribute('lang', 'en');
    this.body = this.documentElement.appendChild(this.createElement('body'));
    this.root = this.body.appendChild(this.createElement('div'));
    this.root.setAttribute('id', 'root');
    this.activeElement = this.body;
    this.listeners = new Map();
  }

  createElement(tag) {
    const created = new FakeElement(tag);
    created.ownerDocument = this;
    return created;
  }

  getElementById(id) {
    for (const element of this.documentElement.walk()) {
      if (element.getAttribute('id') === id) return element;
    }
    return null;
  }

  addEventListener(type, listener) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(listener);
  }

  // An event that reached the document, as one pressed anywhere in the page does.
  dispatch(type, event = {}) {
    for (const listener of this.listeners.get(type) ?? []) listener({ type, preventDefault() {}, ...event });
  }

  // Returns whether the page suppressed the menu.
  contextMenuOver(target) {
    let prevented = false;
    const event = { target, preventDefault: () => (prevented = true) };
    for (const listener of this.listeners.get('contextmenu') ?? []) listener(event);
    return prevented;
  }
}

export function element(tag, { type, editable = false } = {}) {
  const created = new FakeElement(tag);
  if (type !== undefined) created.type = type;
  else if (created.tagName === 'INPUT') created.type = 'text';
  created.isContentEditable = editable;
  return created;
}
