#include "shell/bridge_script.hpp"

namespace shell {

std::string_view bridge_script() {
    // Messages travel as JSON text both ways (cheaper than structured values):
    // {kind:"invoke", cmd, payload} answered {ok} or {err};
    // {kind:"listen"|"unlisten", event}; {kind:"emit", event, payload, target?}.
    // Arguments pass through JSON so a Channel becomes "__CHANNEL__:<id>".
    static constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.__native) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.native;
  if (!handler) return;
  const listeners = new Map();
  const channels = new Map();
  let nextChannel = 1;
  const post = (message) =>
    handler.postMessage(JSON.stringify(message)).then((reply) => (typeof reply === 'string' ? JSON.parse(reply) : reply));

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
    return handler.postMessage(text).then((raw) => {
      const reply = typeof raw === 'string' ? JSON.parse(raw) : raw;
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

}  // namespace shell
