// Typed face of the bridge the program injects as window.__native. Outside the program
// there is no bridge, and the page must notice that instead of failing on first use.
// A command is named by its entry in the generated table of the program's commands
// (src/generated/commands.ts, from the native command index), so a misspelt name fails
// the type check.
import type { CommandName } from '../generated/commands';

export type { CommandName };

export interface NativeEvent<T = unknown> {
  readonly event: string;
  readonly payload: T;
}

export type Unlisten = () => void;

export interface NativeChannel {
  readonly id: number;
}

export interface Native {
  // Rejects with the native side's error text.
  invoke<T = unknown>(command: CommandName, args?: Record<string, unknown>): Promise<T>;
  // Resolves once the native side routes the event to this window.
  listen<T = unknown>(event: string, handler: (event: NativeEvent<T>) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(target: string, event: string, payload?: unknown): Promise<void>;
  // A channel passed inside invoke arguments carries a command's progress messages.
  channel<T = unknown>(onMessage: (message: T) => void): NativeChannel;
}

export interface RawBridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: NativeEvent) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<unknown>;
  emitTo(target: string, event: string, payload?: unknown): Promise<unknown>;
  Channel: new (onMessage: (message: unknown) => void) => NativeChannel;
}

function isRawBridge(value: unknown): value is RawBridge {
  if (typeof value !== 'object' || value === null) return false;
  const bridge = value as Record<string, unknown>;
  return ['invoke', 'listen', 'emit', 'emitTo', 'Channel'].every(
    (name) => typeof bridge[name] === 'function',
  );
}

export function nativeFrom(host: unknown): Native | null {
  if (typeof host !== 'object' || host === null) return null;
  const raw = (host as { __native?: unknown }).__native;
  if (!isRawBridge(raw)) return null;
  return {
    invoke: <T>(command: CommandName, args?: Record<string, unknown>) =>
      raw.invoke(command, args) as Promise<T>,
    listen: <T>(event: string, handler: (event: NativeEvent<T>) => void) =>
      raw.listen(event, handler as (event: NativeEvent) => void),
    emit: (event, payload) => raw.emit(event, payload).then(() => undefined),
    emitTo: (target, event, payload) => raw.emitTo(target, event, payload).then(() => undefined),
    channel: <T>(onMessage: (message: T) => void) =>
      new raw.Channel(onMessage as (message: unknown) => void),
  };
}
