// What the bridge's two halves in a page say to each other and to the native side. The
// native end is src/shell/bridge_protocol.*; the backend registers the handlers under
// these names (kBridgeHandlerName, kPaintedHandlerName in src/shell/bridge_script.hpp).

// The message handler the relay posts a page's messages to, in the bridge's script world.
export const BRIDGE_HANDLER = 'native';
// The message handler the paint probe tells the shell through.
export const PAINTED_HANDLER = 'painted';

// On the page's document: the page's half offers its port; the relay announces itself.
export const HELLO_EVENT = '__native:hello';
export const RELAY_EVENT = '__native:relay';
// On the port: a call from the page's half; the relay's reply.
export const CALL_EVENT = 'call';
export const REPLY_EVENT = 'reply';

// What a channel passed in a call's arguments becomes in its JSON text.
export const CHANNEL_PREFIX = '__CHANNEL__:';

// The messages, as JSON text: an invoke is answered {ok} or {err}, the others null.
export type BridgeMessage =
  | { kind: 'invoke'; cmd: string; payload: unknown }
  | { kind: 'listen' | 'unlisten'; event: string }
  | { kind: 'emit'; event: string; payload: unknown; target?: string };

// What a native message handler offers a script of the world it was registered in: one
// registered with reply answers each message through the promise.
export interface MessageHandler {
  postMessage(message: string): unknown;
}
export interface ReplyHandler {
  postMessage(message: string): Promise<unknown>;
}

export interface MessageHandlers<H> {
  readonly webkit?: { readonly messageHandlers?: Readonly<Record<string, H | undefined>> };
}
