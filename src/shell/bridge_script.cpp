#include "shell/bridge_script.hpp"

namespace shell {

// The two halves speak through events on the top document, each a string:
// the page sends "__native:call" with "<id>\n<message>", and the relay cancels
// the event to say it took the call; the relay answers "__native:reply" with
// "<id>\n" and then "v<reply>" (a JSON text), "n" (null) or "e<error text>".
// Strings cross script worlds as they are; nothing else needs to.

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
  const NativeCall = CustomEvent;
  const parse = JSON.parse;
  const pending = new Map();
  let nextCall = 1;

  addListener.call(doc, '__native:reply', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const cut = detail.indexOf('\n');
    const id = Number(detail.slice(0, cut));
    const waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    const kind = detail.charAt(cut + 1);
    const body = detail.slice(cut + 2);
    if (kind === 'e') waiting.reject(new Error(body));
    else waiting.resolve(kind === 'v' ? body : null);
  });

  // One call event serves every call: re-initialising it costs far less than a new
  // event, whose wrappers both worlds would have to build. A call made while it is
  // still being dispatched (from a listener of the page's own) gets an event of its own.
  const initCall = CustomEvent.prototype.initCustomEvent;
  const callEvent = new NativeCall('__native:call');
  let dispatching = false;
  // Resolves with the handler's raw reply: a JSON text, or null.
  const send = (text) => new Promise((resolve, reject) => {
    const id = nextCall++;
    pending.set(id, { resolve, reject });
    const detail = id + '\n' + text;
    let taken;
    if (dispatching) {
      taken = !dispatch.call(doc, new NativeCall('__native:call', { detail, cancelable: true }));
    } else {
      initCall.call(callEvent, '__native:call', false, true, detail);
      dispatching = true;
      try { taken = !dispatch.call(doc, callEvent); } finally { dispatching = false; }
    }
    if (!taken) {
      pending.delete(id);
      reject(new Error('the native bridge is not available'));
    }
  });
  const post = (message) => send(JSON.stringify(message)).then((reply) => (reply === null ? null : parse(reply)));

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
    return send(text).then((raw) => {
      const reply = raw === null ? null : parse(raw);
      if (reply && Object.prototype.hasOwnProperty.call(reply, 'ok')) return reply.ok;
      throw reply && Object.prototype.hasOwnProperty.call(reply, 'err') ? reply.err : 'no reply';
    });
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
  const replyEvent = new CustomEvent('__native:reply');
  let answering = false;
  const answer = (id, text) => {
    const detail = id + '\n' + text;
    if (answering) return dispatch.call(doc, new CustomEvent('__native:reply', { detail }));
    initReply.call(replyEvent, '__native:reply', false, false, detail);
    answering = true;
    try { dispatch.call(doc, replyEvent); } finally { answering = false; }
  };
  doc.addEventListener('__native:call', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const cut = detail.indexOf('\n');
    if (cut <= 0) return;
    event.preventDefault();
    const id = detail.slice(0, cut);
    handler.postMessage(detail.slice(cut + 1)).then(
      (reply) => answer(id, typeof reply === 'string' ? 'v' + reply : 'n'),
      (error) => answer(id, 'e' + String(error && error.message !== undefined ? error.message : error)));
  });
})();)JS";
    return kScript;
}

}  // namespace shell
