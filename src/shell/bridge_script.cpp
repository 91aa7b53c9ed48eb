#include "shell/bridge_script.hpp"

namespace shell {

// The two halves speak over a text node of their own that is in no document, so
// the events on it reach only them: no page script can listen in, answer a call
// or make one there. The page's half makes the node and hands it over once, at
// document start, before any page script runs: a "__native:hello" event on the
// document carrying the node as its related target, which the relay cancels to
// say it took it. Whichever of the two starts second begins that handshake (the
// relay announces itself with "__native:relay"), and the relay takes only the
// first node offered.
//
// On the node, the page sends "call" with the message text and the relay cancels
// it to say it took the call. Both sides number the calls the relay took in the
// same order, so a call carries nothing but its text. The relay answers by
// putting the reply in the node's text (a JSON text, or empty for null) and
// sending "reply" with the call's number, or with -1 - number when the text is an
// error. Strings and numbers cross script worlds as they are; nothing else needs to.

std::string_view bridge_script() {
    // Messages travel as JSON text both ways (cheaper than structured values):
    // {kind:"invoke", cmd, payload} answered {ok} or {err};
    // {kind:"listen"|"unlisten", event}; {kind:"emit", event, payload, target?}.
    // Arguments pass through JSON so a Channel becomes "__CHANNEL__:<id>".
    static constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.__native || window.top !== window) return;
  // Taken now, before any page code could replace them.
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const addListener = EventTarget.prototype.addEventListener;
  const removeListener = EventTarget.prototype.removeEventListener;
  const NativeCall = CustomEvent;
  const initCall = CustomEvent.prototype.initCustomEvent;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const textOf = Object.getOwnPropertyDescriptor(CharacterData.prototype, 'data').get;
  const Handshake = MouseEvent;
  const parse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;

  const port = doc.createTextNode('');
  // Call number -> what settles the call; no prototype, so page code cannot reach in.
  const waiting = Object.create(null);
  let nextCall = 0;

  addListener.call(port, 'reply', (event) => {
    const answered = detailOf.call(event);
    if (typeof answered !== 'number') return;
    const id = answered < 0 ? -1 - answered : answered;
    const settle = waiting[id];
    if (settle === undefined) return;
    delete waiting[id];
    settle(answered >= 0, textOf.call(port));
  });

  const hello = () => {
    const taken = !dispatch.call(doc, new Handshake('__native:hello', { relatedTarget: port, cancelable: true }));
    if (taken) removeListener.call(doc, '__native:relay', hello);
  };
  addListener.call(doc, '__native:relay', hello);
  hello();

  // One call event serves every call: re-initialising it costs far less than a new
  // event, whose wrappers both worlds would have to build. Only the relay listens on
  // the node, and it runs no page code, so a call never starts while another's event
  // is being dispatched.
  const callEvent = new NativeCall('call');
  // Sends a message text; the promise settles with what `read` makes of the reply
  // (the parsed JSON, or null), or fails with the relay's error.
  const send = (text, read) => new Promise((resolve, reject) => {
    initCall.call(callEvent, 'call', false, true, text);
    if (dispatch.call(port, callEvent)) {
      reject(new Error('the native bridge is not available'));
      return;
    }
    waiting[nextCall++] = (answered, text) => {
      if (!answered) {
        reject(new Error(text));
        return;
      }
      try {
        resolve(read(text === '' ? null : parse(text)));
      } catch (error) {
        reject(error);
      }
    };
  });
  const asIs = (reply) => reply;
  const post = (message) => send(JSON.stringify(message), asIs);
  const outcome = (reply) => {
    if (reply && hasOwn.call(reply, 'ok')) return reply.ok;
    throw reply && hasOwn.call(reply, 'err') ? reply.err : 'no reply';
  };

  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;

  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      channels.set(this.id, this);
    }
    toJSON() { return `__CHANNEL__:${this.id}`; }
  }

  function invoke(cmd, args) {
    let text;
    try {
      text = JSON.stringify({ kind: 'invoke', cmd: String(cmd), payload: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return send(text, outcome);
  }

  function listen(event, callback) {
    const name = String(event);
    let set = listeners.get(name);
    const first = !set;
    if (first) {
      set = new Set();
      listeners.set(name, set);
    }
    set.add(callback);
    const unlisten = () => {
      const current = listeners.get(name);
      if (!current || !current.delete(callback)) return;
      if (current.size === 0) {
        listeners.delete(name);
        post({ kind: 'unlisten', event: name });
      }
    };
    return (first ? post({ kind: 'listen', event: name }) : Promise.resolve()).then(() => unlisten);
  }

  function emit(event, payload) {
    return post({ kind: 'emit', event: String(event), payload }).then(() => undefined);
  }

  function emitTo(target, event, payload) {
    return post({ kind: 'emit', target: String(target), event: String(event), payload })
      .then(() => undefined);
  }

  function deliverEvent(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const callback of Array.from(set)) {
      try { callback({ event, payload }); } catch (error) { console.error(error); }
    }
  }

  function deliverChannel(id, message) {
    const channel = channels.get(id);
    if (channel) channel.onmessage(message);
  }

  const api = { invoke, listen, emit, emitTo, Channel };
  Object.defineProperty(api, '__event', { value: deliverEvent });
  Object.defineProperty(api, '__channel', { value: deliverChannel });
  Object.defineProperty(window, '__native', { value: Object.freeze(api) });
})();)JS";
    return kScript;
}

std::string_view bridge_relay_script() {
    static constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.top !== window) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.native;
  if (!handler) return;
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const initReply = CustomEvent.prototype.initCustomEvent;
  const replyEvent = new CustomEvent('reply');
  let port = null;
  let nextCall = 0;
  // One reply event serves every reply: each is sent from its own promise reaction,
  // never while another is being dispatched, and the page's half reads the text
  // before anything else can run.
  const answer = (answered, text) => {
    port.data = text;
    initReply.call(replyEvent, 'reply', false, false, answered);
    dispatch.call(port, replyEvent);
  };
  const onCall = (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    event.preventDefault();
    const id = nextCall++;
    handler.postMessage(text).then(
      (reply) => answer(id, typeof reply === 'string' ? reply : ''),
      (error) => answer(-1 - id, String(error && error.message !== undefined ? error.message : error)));
  };
  const onHello = (event) => {
    const offered = event.relatedTarget;
    if (port !== null || !(offered instanceof Text) || offered.isConnected) return;
    port = offered;
    event.preventDefault();
    doc.removeEventListener('__native:hello', onHello);
    port.addEventListener('call', onCall);
  };
  doc.addEventListener('__native:hello', onHello);
  doc.dispatchEvent(new Event('__native:relay'));
})();)JS";
    return kScript;
}

}  // namespace shell
