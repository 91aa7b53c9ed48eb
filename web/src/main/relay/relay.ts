// Starts the device-tool relay from the main page when this build names its socket,
// speaking for the account the main page's session holds, and keeps it in step with
// the machine: no connection while it is offline or asleep.
import {
  deviceIdFrom,
  DeviceRelay,
  grantedRootsFrom,
  type KeyValueStore,
  type RelayIdentity,
  type SocketLike,
} from './deviceRelay';
import type { Native } from '../../common/native';
import type { Timers } from '../../common/timers';
import { errorText } from '../../common/errorText';

// What the service is told when the shell cannot say which version runs.
export const UNKNOWN_APP_VERSION = '0.0.0-dev';
export const SYSTEM_STATE_EVENT = 'wellness://system-state-changed';
const PLATFORM = 'linux';

export interface RelayStart {
  readonly native: Native;
  readonly url: string;
  // The storage bucket uploads go to; empty: this build has none, and uploads are refused.
  readonly storageBucket: string;
  // The signed-in account with a current token (a new one when `fresh`), or null.
  readonly identity: (fresh: boolean) => Promise<RelayIdentity | null>;
  // Whether anyone is signed in: nobody signed in, the relay waits for a sign-in.
  readonly signedIn: () => boolean;
  // The service revoked the account's token: the page signs the user out.
  readonly onTokenRevoked: () => void;
  readonly store: KeyValueStore | null;
  readonly timers: Timers;
  readonly random: () => number;
  readonly uuid: () => string;
  readonly openSocket: (url: string) => SocketLike;
  // The running version as the shell reports it; null when it could not be read.
  readonly appVersion: string | null;
  readonly online: boolean;
  readonly log?: (text: string) => void;
  // An event the service pushed on the connection, by name.
  readonly onPush?: (event: string, payload: unknown) => void;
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

export async function startDeviceRelay(options: RelayStart): Promise<DeviceRelay | null> {
  const log = options.log ?? ((text: string) => console.warn(text));
  if (options.url === '') return null;
  if (!relayUrlAllowed(options.url)) {
    log('[device-socket] failed to start: the socket address is not a secure WebSocket URL');
    return null;
  }
  const memory = new Map<string, string>();
  const store: KeyValueStore = options.store ?? {
    getItem: (key) => memory.get(key) ?? null,
    setItem: (key, value) => void memory.set(key, value),
  };
  const deviceId = deviceIdFrom(options.store, options.uuid);
  const appVersion = options.appVersion || UNKNOWN_APP_VERSION;
  const grantedRoots = () => grantedRootsFrom(store);
  const relay = new DeviceRelay({
    native: options.native,
    url: options.url,
    openSocket: options.openSocket,
    store,
    timers: options.timers,
    uuid: options.uuid,
    random: options.random,
    deviceId,
    platform: PLATFORM,
    appVersion,
    storageBucket: options.storageBucket,
    grantedRoots,
    deviceInfo: async () => ({ deviceId, platform: PLATFORM, appVersion, grantedRoots: grantedRoots() }),
    identity: async (fresh) => options.identity(fresh === true),
    onTokenRevoked: options.onTokenRevoked,
    signedIn: options.signedIn,
    log,
    ...(options.onPush ? { onPush: options.onPush } : {}),
  });
  // The machine going to sleep closes the connection; waking (or a locked screen, which
  // still runs) brings it back. The listener is in place before the first connection.
  try {
    await options.native.listen(SYSTEM_STATE_EVENT, ({ payload }) => {
      if (payload === 'sleeping') relay.suspend('sleeping', true);
      else if (payload === 'active' || payload === 'locked') relay.suspend('sleeping', false);
    });
  } catch (error) {
    log(`[device-socket] listening to the system state failed: ${errorText(error)}`);
  }
  if (!options.online) relay.suspend('offline', true);
  relay.start();
  return relay;
}
