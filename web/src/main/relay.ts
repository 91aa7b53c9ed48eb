// Starts the device-tool relay from the main page when this build names its socket,
// taking the signed-in account from the main page's session.
import { deviceIdFrom, DeviceRelay, grantedRootsFrom, type KeyValueStore, type SocketLike } from './deviceRelay';
import type { Native } from '../common/native';
import type { SessionSnapshot } from '../common/session';
import type { Timers } from '../common/timers';

export interface RelayStart {
  readonly native: Native;
  readonly url: string;
  readonly session: () => SessionSnapshot;
  readonly store: KeyValueStore | null;
  readonly timers: Timers;
  readonly random: () => number;
  readonly uuid: () => string;
  readonly openSocket: (url: string) => SocketLike;
  readonly appVersion: string;
}

// Only a secure socket, or a plain one to this machine (a local stand-in in tests).
export function relayUrlAllowed(url: string): boolean {
  try {
    const parsed = new URL(url);
    if (parsed.protocol === 'wss:') return true;
    return parsed.protocol === 'ws:' && (parsed.hostname === '127.0.0.1' || parsed.hostname === 'localhost');
  } catch {
    return false;
  }
}

export function startDeviceRelay(options: RelayStart): DeviceRelay | null {
  if (options.url === '') return null;
  if (!relayUrlAllowed(options.url)) {
    console.warn('[device-socket] failed to start: the socket address is not a secure WebSocket URL');
    return null;
  }
  const memory = new Map<string, string>();
  const store: KeyValueStore = options.store ?? {
    getItem: (key) => memory.get(key) ?? null,
    setItem: (key, value) => void memory.set(key, value),
  };
  const relay = new DeviceRelay({
    native: options.native,
    url: options.url,
    openSocket: options.openSocket,
    store,
    timers: options.timers,
    uuid: options.uuid,
    random: options.random,
    deviceId: deviceIdFrom(options.store, options.uuid),
    platform: 'linux',
    appVersion: options.appVersion,
    storageBucket: '',
    grantedRoots: () => grantedRootsFrom(store),
    deviceInfo: async () => ({ platform: 'linux', appVersion: options.appVersion }),
    identity: async () => {
      const session = options.session();
      return session.accountUid && session.idToken ? { uid: session.accountUid, idToken: session.idToken } : null;
    },
    log: (text) => console.warn(text),
  });
  relay.start();
  return relay;
}
