// The relay, the bridge's half in a script world of its own that the page's scripts, and
// every frame inside the page, cannot see: it takes the port the page's half offers and
// passes the page's calls to the native message handler (see pageHalf.ts for how the two
// speak). Only the top document of our origin gets it.
import { BRIDGE_HANDLER, CALL_EVENT, HELLO_EVENT, RELAY_EVENT, REPLY_EVENT, type MessageHandlers, type ReplyHandler } from './protocol';

// What the relay takes from the window it runs in.
export type RelayWindow = Pick<typeof globalThis, 'document' | 'EventTarget' | 'CustomEvent' | 'Event' | 'Text'> &
  MessageHandlers<ReplyHandler> & { readonly top: unknown };

export function installRelay(world: RelayWindow): void {
  if (world.top !== world) return;
  const handlers = world.webkit && world.webkit.messageHandlers;
  const handler = handlers && handlers[BRIDGE_HANDLER];
  if (!handler) return;
  const doc = world.document;
  const dispatch = world.EventTarget.prototype.dispatchEvent;
  const initReply = world.CustomEvent.prototype.initCustomEvent;
  const replyEvent = new world.CustomEvent(REPLY_EVENT);
  let port: Text | null = null;
  let nextCall = 0;
  // One reply event serves every reply: each is sent from its own promise reaction,
  // never while another is being dispatched, and the page's half reads the text
  // before anything else can run.
  const answer = (answered: number, text: string) => {
    port!.data = text;
    initReply.call(replyEvent, REPLY_EVENT, false, false, answered);
    dispatch.call(port!, replyEvent);
  };
  const onCall = (event: Event) => {
    const text: unknown = (event as CustomEvent).detail;
    if (typeof text !== 'string') return;
    event.preventDefault();
    const id = nextCall++;
    handler.postMessage(text).then(
      (reply) => answer(id, typeof reply === 'string' ? reply : ''),
      (error) => answer(-1 - id, String(error && error.message !== undefined ? error.message : error)),
    );
  };
  const onHello = (event: Event) => {
    const offered = (event as MouseEvent).relatedTarget;
    if (port !== null || !(offered instanceof world.Text) || offered.isConnected) return;
    port = offered;
    event.preventDefault();
    doc.removeEventListener(HELLO_EVENT, onHello);
    port.addEventListener(CALL_EVENT, onCall);
  };
  doc.addEventListener(HELLO_EVENT, onHello);
  doc.dispatchEvent(new world.Event(RELAY_EVENT));
}
