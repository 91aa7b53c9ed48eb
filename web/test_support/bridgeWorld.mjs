// A window for the bridge's scripts: just enough of the DOM's events and text nodes
// (re-initialisable custom events, cancellation, related targets, a node's text) for
// the page's half and the relay to speak as they do in a page, with `handler` standing
// in for the native message handler. Both halves share this one window; in the program
// each has its own script world over the same document.

class FakeEvent {
  constructor(type, init = {}) {
    this._type = type;
    this._cancelable = Boolean(init.cancelable);
    this._canceled = false;
  }
  get type() {
    return this._type;
  }
  get defaultPrevented() {
    return this._canceled;
  }
  preventDefault() {
    if (this._cancelable) this._canceled = true;
  }
}

class FakeCustomEvent extends FakeEvent {
  constructor(type, init = {}) {
    super(type, init);
    this._detail = init.detail ?? null;
  }
  get detail() {
    return this._detail;
  }
  initCustomEvent(type, _bubbles, cancelable, detail) {
    this._type = type;
    this._cancelable = Boolean(cancelable);
    this._canceled = false;
    this._detail = detail;
  }
}

class FakeMouseEvent extends FakeEvent {
  constructor(type, init = {}) {
    super(type, init);
    this._relatedTarget = init.relatedTarget ?? null;
  }
  get relatedTarget() {
    return this._relatedTarget;
  }
}

class FakeEventTarget {
  constructor() {
    this._listeners = new Map();
  }
  addEventListener(type, listener) {
    const list = this._listeners.get(type) ?? [];
    if (!list.includes(listener)) list.push(listener);
    this._listeners.set(type, list);
  }
  removeEventListener(type, listener) {
    const list = this._listeners.get(type) ?? [];
    this._listeners.set(type, list.filter((each) => each !== listener));
  }
  dispatchEvent(event) {
    for (const listener of [...(this._listeners.get(event.type) ?? [])]) listener.call(this, event);
    return !event.defaultPrevented;
  }
}

class FakeNode extends FakeEventTarget {
  constructor(connected = false) {
    super();
    this._connected = connected;
  }
  get isConnected() {
    return this._connected;
  }
}

class FakeCharacterData extends FakeNode {
  get data() {
    return this._data ?? '';
  }
  set data(text) {
    this._data = String(text);
  }
}

class FakeText extends FakeCharacterData {}

class FakeDocument extends FakeNode {
  constructor() {
    super(true);
  }
  createTextNode(text) {
    const node = new FakeText();
    node.data = text;
    return node;
  }
}

// `handler(text)` answers a message as the native side does: a promise of the reply text.
export function bridgeWorld({ handler, handlers } = {}) {
  const window = {
    document: new FakeDocument(),
    EventTarget: FakeEventTarget,
    Event: FakeEvent,
    CustomEvent: FakeCustomEvent,
    MouseEvent: FakeMouseEvent,
    CharacterData: FakeCharacterData,
    Text: FakeText,
    webkit: { messageHandlers: handlers ?? (handler ? { native: { postMessage: handler } } : {}) },
  };
  window.top = window;
  return window;
}

export { FakeText };
