// The page's half of the bridge, `window.__native`: the page's only road to the native
// side. It runs in the page's own world at document start, in the top document of our
// origin only, before any page script.
//
// The two halves speak over a text node of their own that is in no document, so the
// events on it reach only them: no page script can listen in, answer a call or make one
// there. This half makes the node and hands it over once, at document start: a
// HELLO_EVENT on the document carrying the node as its related target, which the relay
// cancels to say it took it. Whichever of the two starts second begins that handshake
// (the relay announces itself with RELAY_EVENT), and the relay takes only the first node
// offered.
//
// On the node, this half sends CALL_EVENT with the message text and the relay cancels it
// to say it took the call. Both sides number the calls the relay took in the same order,
// so a call carries nothing but its text. The relay answers by putting the reply in the
// node's text (a JSON text, or empty for null) and sending REPLY_EVENT with the call's
// number, or with -1 - number when the text is an error. Strings and numbers cross
// script worlds as they are; nothing else needs to.
//
// Messages travel as JSON text both ways (cheaper than structured values). Arguments
// pass through JSON so a Channel becomes CHANNEL_PREFIX + its id.
import type { NativeEvent, RawBridge, Unlisten } from '../common/native';
import {
  CALL_EVENT,
  CHANNEL_PREFIX,
  HELLO_EVENT,
  RELAY_EVENT,
  REPLY_EVENT,
  type BridgeMessage,
} from './protocol';

// What the page's half takes from the window it runs in.
export type PageWindow = Pick<
  typeof globalThis,
  'document' | 'EventTarget' | 'CustomEvent' | 'CharacterData' | 'MouseEvent'
> & { readonly top: unknown; __native?: unknown };

type Listener = (event: NativeEvent) => void;

export function installNativeBridge(page: PageWindow): void {
  if (page.__native || page.top !== page) return;
  // Taken now, before any page code could replace them.
  const doc = page.document;
  const dispatch = page.EventTarget.prototype.dispatchEvent;
  const addListener = page.EventTarget.prototype.addEventListener;
  const removeListener = page.EventTarget.prototype.removeEventListener;
  const NativeCall = page.CustomEvent;
  const initCall = page.CustomEvent.prototype.initCustomEvent;
  const detailOf = Object.getOwnPropertyDescriptor(page.CustomEvent.prototype, 'detail')!.get!;
  const textOf = Object.getOwnPropertyDescriptor(page.CharacterData.prototype, 'data')!.get!;
  const Handshake = page.MouseEvent;
  const parse = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;

  const port = doc.createTextNode('');
  // Call number -> what settles the call; no prototype, so page code cannot reach in.
  const waiting: Record<number, (answered: boolean, text: string) => void> = Object.create(null);
  let nextCall = 0;

  addListener.call(port, REPLY_EVENT, (event) => {
    const answered: unknown = detailOf.call(event);
    if (typeof answered !== 'number') return;
    const id = answered < 0 ? -1 - answered : answered;
    const settle = waiting[id];
    if (settle === undefined) return;
    delete waiting[id];
    settle(answered >= 0, textOf.call(port));
  });

  const hello = () => {
    const taken = !dispatch.call(doc, new Handshake(HELLO_EVENT, { relatedTarget: port, cancelable: true }));
    if (taken) removeListener.call(doc, RELAY_EVENT, hello);
  };
  addListener.call(doc, RELAY_EVENT, hello);
  hello();

  // One call event serves every call: re-initialising it costs far less than a new
  // event, whose wrappers both worlds would have to build. Only the relay listens on
  // the node, and it runs no page code, so a call never starts while another's event
  // is being dispatched.
  const callEvent = new NativeCall(CALL_EVENT);
  // Sends a message text; the promise settles with what `read` makes of the reply
  // (the parsed JSON, or null), or fails with the relay's error.
  const send = <T>(text: string, read: (reply: unknown) => T) =>
    new Promise<T>((resolve, reject) => {
      initCall.call(callEvent, CALL_EVENT, false, true, text);
      if (dispatch.call(port, callEvent)) {
        reject(new Error('the native bridge is not available'));
        return;
      }
      waiting[nextCall++] = (answered, replyText) => {
        if (!answered) {
          reject(new Error(replyText));
          return;
        }
        try {
          resolve(read(replyText === '' ? null : parse(replyText)));
        } catch (error) {
          reject(error);
        }
      };
    });
  const asIs = (reply: unknown) => reply;
  const post = (message: BridgeMessage) => send(JSON.stringify(message), asIs);
  const outcome = (reply: unknown): unknown => {
    if (reply && hasOwn.call(reply, 'ok')) return (reply as { ok: unknown }).ok;
    throw reply && hasOwn.call(reply, 'err') ? (reply as { err: unknown }).err : 'no reply';
  };

  const listeners = new Map<string, Set<Listener>>();
  const channels = new Map<number, Channel>();
  let nextChannel = 1;

  class Channel {
    readonly id: number;
    onmessage: (message: unknown) => void;
    constructor(onmessage: unknown) {
      this.id = nextChannel++;
      this.onmessage = typeof onmessage === 'function' ? (onmessage as (message: unknown) => void) : () => {};
      channels.set(this.id, this);
    }
    toJSON() {
      return `${CHANNEL_PREFIX}${this.id}`;
    }
  }

  function invoke(cmd: string, args?: unknown): Promise<unknown> {
    let text: string;
    try {
      text = JSON.stringify({ kind: 'invoke', cmd: String(cmd), payload: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(String(error));
    }
    return send(text, outcome);
  }

  function listen(event: string, callback: Listener): Promise<Unlisten> {
    const name = String(event);
    let set = listeners.get(name);
    const first = !set;
    if (!set) {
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

  function emit(event: string, payload?: unknown): Promise<void> {
    return post({ kind: 'emit', event: String(event), payload }).then(() => undefined);
  }

  function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
    return post({ kind: 'emit', target: String(target), event: String(event), payload }).then(() => undefined);
  }

  function deliverEvent(event: string, payload: unknown) {
    const set = listeners.get(event);
    if (!set) return;
    for (const callback of Array.from(set)) {
      try {
        callback({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  function deliverChannel(id: number, message: unknown) {
    const channel = channels.get(id);
    if (channel) channel.onmessage(message);
  }

  const api: RawBridge = { invoke, listen, emit, emitTo, Channel };
  Object.defineProperty(api, '__event', { value: deliverEvent });
  Object.defineProperty(api, '__channel', { value: deliverChannel });
  Object.defineProperty(page, '__native', { value: Object.freeze(api) });
}
