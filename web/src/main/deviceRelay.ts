// The main page's device-tool relay: a live WebSocket to the service on which the
// assistant's tool calls arrive. Each call is checked against the tool's argument
// rules, handed to the matching native device command, and answered on the same
// connection. Only the main window runs it.
import type { Native } from '../common/native';
import type { Timers } from '../common/timers';
import { isRecord } from '../common/records';

// ---- Argument rules ---------------------------------------------------------------

type Rule =
  | { kind: 'path'; optional?: boolean }
  | { kind: 'text'; optional?: boolean; nonEmpty?: boolean; pattern?: RegExp; fallback?: string }
  | { kind: 'int'; min: number; max: number; fallback?: number; optional?: boolean }
  | { kind: 'bool'; fallback?: boolean; optional?: boolean }
  | { kind: 'number'; optional?: boolean }
  | { kind: 'texts'; optional?: boolean }
  | { kind: 'url'; optional?: boolean };

type Schema = Record<string, Rule>;

const MiB = 1024 * 1024;
const path: Rule = { kind: 'path' };
const optionalPath: Rule = { kind: 'path', optional: true };
const flag = (fallback: boolean): Rule => ({ kind: 'bool', fallback });
const count = (fallback: number, max: number, min = 1): Rule => ({ kind: 'int', min, max, fallback });
const optionalInt = (min: number, max: number): Rule => ({ kind: 'int', min, max, optional: true });
const optionalText: Rule = { kind: 'text', optional: true };
const nonEmpty: Rule = { kind: 'text', nonEmpty: true };

const browserRead: Schema = {
  app: optionalText,
  window: optionalInt(1, 2 ** 31),
  tab: optionalInt(1, 2 ** 31),
  url: { kind: 'url', optional: true },
  newTab: flag(true),
  waitSecs: count(10, 60, 0),
  maxChars: count(100000, 2000000),
};

interface Capability {
  command?: string;
  schema: Schema;
  // Which of the relay's own keys go with "args".
  roots?: boolean;
  noArgs?: boolean;
}

const CAPABILITIES: Record<string, Capability> = {
  'fs.list': { command: 'device_fs_list', roots: true, schema: { path, recursive: flag(false), showHidden: flag(false), maxEntries: count(2000, 5000) } },
  'fs.stat': { command: 'device_fs_stat', roots: true, schema: { path } },
  'fs.read': { command: 'device_fs_read', roots: true, schema: { path, maxBytes: count(MiB, 8 * MiB) } },
  'fs.write': { command: 'device_fs_write', roots: true, schema: { path, content: optionalText, base64: optionalText, overwrite: flag(false), createParents: flag(false) } },
  'fs.copy': { command: 'device_fs_copy', roots: true, schema: { src: path, dst: path, overwrite: flag(false) } },
  'fs.move': { command: 'device_fs_move', roots: true, schema: { src: path, dst: path, overwrite: flag(false) } },
  'fs.find': { command: 'device_fs_find', roots: true, schema: { path, pattern: nonEmpty, maxResults: count(500, 5000), includeDirs: flag(false) } },
  'fs.grep': { command: 'device_fs_grep', roots: true, schema: { path, pattern: nonEmpty, glob: optionalText, ignoreCase: flag(false), maxMatches: count(200, 5000) } },
  'fs.mkdir': { command: 'device_fs_mkdir', roots: true, schema: { path } },
  'fs.patch': { command: 'device_fs_patch', roots: true, schema: { path, oldString: nonEmpty, newString: { kind: 'text' }, replaceAll: flag(false) } },
  'fs.trash': { command: 'device_fs_trash', roots: true, schema: { path } },
  'fs.ocr': { command: 'device_fs_ocr', roots: true, schema: { path, maxPages: count(30, 200) } },
  'fs.tags': { command: 'device_fs_tags', roots: true, schema: { path, set: { kind: 'texts', optional: true } } },
  'fs.xattr': { command: 'device_fs_xattr', roots: true, schema: { path, name: optionalText, value: optionalText, remove: flag(false) } },
  'fs.upload': { command: 'device_fs_upload', roots: true, schema: { path, folder: { kind: 'text', pattern: /^[A-Za-z0-9_-]+$/, fallback: 'agent-inbox' }, maxBytes: count(50 * MiB, 200 * MiB) } },
  'script.shell': { command: 'device_script_shell', roots: true, schema: { script: nonEmpty, cwd: optionalPath, timeoutSecs: count(60, 600), stdin: optionalText } },
  'script.jxa': { command: 'device_script_jxa', roots: true, schema: { script: nonEmpty, cwd: optionalPath, timeoutSecs: count(60, 600), stdin: optionalText } },
  'sdef.get': { command: 'device_sdef_get', schema: { app: nonEmpty, maxChars: count(200000, 2000000) } },
  'clipboard.read': { command: 'device_clipboard_read', schema: { maxChars: count(100000, 2000000) } },
  'clipboard.write': { command: 'device_clipboard_write', schema: { text: { kind: 'text' } } },
  'battery.get': { command: 'device_battery_get', schema: {}, noArgs: true },
  'location.get': { command: 'device_location_get', schema: {}, noArgs: true },
  'location.geocode': { command: 'device_location_geocode', schema: { query: { kind: 'text', optional: true, nonEmpty: true }, latitude: { kind: 'number', optional: true }, longitude: { kind: 'number', optional: true }, limit: count(5, 20) } },
  'browser.tabs': { command: 'device_browser_tabs', schema: { app: optionalText } },
  'browser.open': { command: 'device_browser_open', schema: { app: optionalText, url: { kind: 'url' }, newTab: flag(true), waitSecs: count(10, 60, 0) } },
  'browser.read': { command: 'device_browser_read', schema: browserRead },
  'browser.eval': { command: 'device_browser_eval', schema: { ...browserRead, js: nonEmpty } },
  'browser.close': { command: 'device_browser_close', schema: { app: optionalText, window: optionalInt(1, 2 ** 31), tab: optionalInt(1, 2 ** 31) } },
  'browser.screenshot': { command: 'device_browser_screenshot', schema: { app: optionalText, url: { kind: 'url', optional: true }, newTab: flag(true), waitSecs: count(10, 60, 0), maxWidth: count(1280, 4000, 320) } },
  'device.info': { schema: {} },
};

const PIM_PREFIXES = ['mail.', 'calendar.', 'reminders.'];
const PIM_COMMAND = 'device_pim';

// Every native command the relay can reach, so the main window's list of commands can
// be held against what the relay really calls.
export function relayDeviceCommands(): string[] {
  const names = new Set([PIM_COMMAND]);
  for (const capability of Object.values(CAPABILITIES)) if (capability.command) names.add(capability.command);
  return [...names].sort();
}

export const ERROR_CODES = new Set([
  'permission_required', 'not_found', 'not_a_file', 'not_a_dir', 'already_exists', 'too_large',
  'unsupported', 'capability_not_allowed', 'invalid_args', 'timeout', 'internal',
]);

export interface ToolError {
  code: string;
  message: string;
}

export type ToolOutcome = { success: true; data: unknown } | { success: false; error: ToolError };

function hasParentSegment(text: string): boolean {
  return text.split(/[\\/]/).includes('..');
}

function checkValue(rule: Rule, value: unknown): string | null {
  switch (rule.kind) {
    case 'path':
      if (typeof value !== 'string' || value.length === 0) return 'expected a non-empty path';
      return hasParentSegment(value) ? "path must not contain '..'" : null;
    case 'text':
      if (typeof value !== 'string') return 'expected text';
      if (rule.nonEmpty && value.length === 0) return 'must not be empty';
      if (rule.pattern && !rule.pattern.test(value)) return `must match ${rule.pattern.source}`;
      return null;
    case 'int':
      if (typeof value !== 'number' || !Number.isInteger(value)) return 'expected an integer';
      return value < rule.min || value > rule.max ? `must be between ${rule.min} and ${rule.max}` : null;
    case 'bool':
      return typeof value === 'boolean' ? null : 'expected true or false';
    case 'number':
      return typeof value === 'number' && Number.isFinite(value) ? null : 'expected a number';
    case 'texts':
      return Array.isArray(value) && value.every((item) => typeof item === 'string') ? null : 'expected a list of texts';
    case 'url':
      try {
        new URL(String(value));
        return typeof value === 'string' ? null : 'expected a URL';
      } catch {
        return 'expected a URL';
      }
  }
}

// The arguments with their defaults filled in, or every problem found.
export function validateArgs(
  capabilityId: string,
  schema: Schema,
  args: unknown,
): { ok: true; args: Record<string, unknown> } | { ok: false; message: string } {
  const given = isRecord(args) ? args : {};
  const problems: string[] = [];
  const result: Record<string, unknown> = {};
  for (const [key, rule] of Object.entries(schema)) {
    const value = given[key];
    if (value === undefined || value === null) {
      if ('fallback' in rule && rule.fallback !== undefined) result[key] = rule.fallback;
      else if (!rule.optional) problems.push(`${key}: required`);
      continue;
    }
    const problem = checkValue(rule, value);
    if (problem) problems.push(`${key}: ${problem}`);
    else result[key] = value;
  }
  if (capabilityId === 'location.geocode' && result.query === undefined &&
      (result.latitude === undefined || result.longitude === undefined)) {
    problems.push('query: query or latitude+longitude required');
  }
  return problems.length ? { ok: false, message: problems.join('; ') } : { ok: true, args: result };
}

// ---- One invocation -----------------------------------------------------------------

export interface RelayIdentity {
  uid: string;
  idToken: string;
}

export interface RelayContext {
  native: Native;
  grantedRoots: () => string[];
  deviceInfo: () => Promise<unknown>;
  // The signed-in account with a current token; null when nobody is signed in or no
  // token can be had. `fresh` asks for a new token even when one is held (the service
  // said the held one expired).
  identity: (fresh?: boolean) => Promise<RelayIdentity | null>;
  storageBucket: string;
}

function rejectionToError(rejection: unknown): ToolError {
  if (isRecord(rejection)) {
    const { code, message } = rejection as { code?: unknown; message?: unknown };
    if (typeof code === 'string' && ERROR_CODES.has(code) && typeof message === 'string') return { code, message };
    if (rejection instanceof Error) return { code: 'internal', message: rejection.message };
  }
  if (typeof rejection === 'string') return { code: 'internal', message: rejection };
  return { code: 'internal', message: String(rejection) };
}

async function call(context: RelayContext, command: string, args?: Record<string, unknown>): Promise<ToolOutcome> {
  try {
    return { success: true, data: await context.native.invoke(command, args) };
  } catch (rejection) {
    return { success: false, error: rejectionToError(rejection) };
  }
}

const fail = (code: string, message: string): ToolOutcome => ({ success: false, error: { code, message } });

export async function runCapability(context: RelayContext, capabilityId: string, rawArgs: unknown): Promise<ToolOutcome> {
  if (PIM_PREFIXES.some((prefix) => capabilityId.startsWith(prefix))) {
    const params = typeof rawArgs === 'object' && rawArgs !== null ? rawArgs : {};
    return call(context, PIM_COMMAND, { args: { action: capabilityId, params } });
  }
  const capability = CAPABILITIES[capabilityId];
  if (!capability) return fail('unsupported', `${capabilityId} not implemented on device yet`);
  const checked = validateArgs(capabilityId, capability.schema, rawArgs);
  if (!checked.ok) return fail('invalid_args', checked.message);
  if (capabilityId === 'device.info') return { success: true, data: await context.deviceInfo() };
  if (capability.noArgs) return call(context, capability.command!);
  const args: Record<string, unknown> = { args: checked.args };
  if (capability.roots) args.grantedRoots = context.grantedRoots();
  if (capabilityId === 'fs.upload') {
    const identity = await context.identity();
    if (!identity || !identity.idToken || !context.storageBucket) {
      return fail('unsupported', 'fs.upload needs a signed-in Firebase user and a storage bucket');
    }
    Object.assign(args, { bucket: context.storageBucket, uid: identity.uid, idToken: identity.idToken });
  }
  return call(context, capability.command!, args);
}

// The capability raced against the request's time limit; a late answer is dropped.
export function runWithTimeout(
  work: Promise<ToolOutcome>,
  timeoutMs: number,
  timers: Timers,
): Promise<ToolOutcome> {
  return new Promise((resolve) => {
    const timer = timers.setTimeout(() => resolve(fail('timeout', `invocation exceeded ${timeoutMs}ms`)), timeoutMs);
    work.then((outcome) => {
      timers.clearTimeout(timer);
      resolve(outcome);
    });
  });
}

// ---- Seen frames ------------------------------------------------------------------------

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

const SEEN_KEY = 'deviceSocket.seenIds';
const SEEN_TTL_MS = 10 * 60 * 1000;
const SEEN_MAX = 2000;

// True when the id was already handled in the last ten minutes; records it otherwise.
export function markSeen(store: KeyValueStore, id: string, now: number): boolean {
  let seen: [string, number][] = [];
  try {
    const parsed = JSON.parse(store.getItem(SEEN_KEY) ?? '[]');
    if (Array.isArray(parsed)) seen = parsed.filter((entry) => Array.isArray(entry) && typeof entry[0] === 'string');
  } catch {
    seen = [];
  }
  seen = seen.filter(([, at]) => now - Number(at) < SEEN_TTL_MS);
  if (seen.some(([seenId]) => seenId === id)) return true;
  seen.push([id, now]);
  store.setItem(SEEN_KEY, JSON.stringify(seen.slice(-SEEN_MAX)));
  return false;
}

export function grantedRootsFrom(store: KeyValueStore): string[] {
  try {
    const parsed = JSON.parse(store.getItem('deviceSocket.grantedRoots') ?? 'null');
    if (Array.isArray(parsed) && parsed.every((item) => typeof item === 'string')) return parsed;
  } catch {
    // fall through to the default folders
  }
  return ['Desktop', 'Documents', 'Downloads'];
}

export function deviceIdFrom(store: KeyValueStore | null, uuid: () => string): string {
  if (!store) return 'd_ephemeral';
  const existing = store.getItem('deviceSocket.deviceId');
  if (existing) return existing;
  const id = `d_${uuid().replace(/-/g, '')}`;
  store.setItem('deviceSocket.deviceId', id);
  return id;
}

// ---- The connection -------------------------------------------------------------------

export interface SocketLike {
  readyState: number;
  send(text: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
}

export interface RelayOptions extends RelayContext {
  url: string;
  openSocket: (url: string) => SocketLike;
  store: KeyValueStore;
  timers: Timers;
  uuid: () => string;
  random: () => number;
  deviceId: string;
  platform: string;
  appVersion: string;
  log: (text: string) => void;
  // Sign the user out after the service revoked the token.
  onTokenRevoked?: () => void;
  // Whether anyone is signed in (yes when not told). Signed out, there is no token to
  // wait for: the relay rests until an account signs in (accountChanged) instead of
  // asking again every few seconds for as long as the program runs.
  signedIn?: () => boolean;
  // An event the service pushed ("event.push"), by its name, after its receipt went out.
  onPush?: (event: string, payload: unknown) => void;
}

export type RelayState = 'idle' | 'connecting' | 'handshaking' | 'online' | 'reconnecting' | 'closed';

// Why the relay holds no connection: the network is gone, or the machine sleeps.
export type SuspendReason = 'offline' | 'sleeping';

const HEARTBEAT_MS = 30000;
const WATCHDOG_MS = 90000;
const NO_TOKEN_WAIT_MS = 5000;

export class DeviceRelay {
  state: RelayState = 'idle';
  private socket: SocketLike | null = null;
  private failures = 0;
  private heartbeat: unknown = null;
  private watchdog: unknown = null;
  private reconnectTimer: unknown = null;
  private readonly suspendedFor = new Set<SuspendReason>();
  private stopped = false;
  // Numbers the connection attempts: an attempt that finds a newer one begun (the account
  // changed, the relay was suspended) while it waited for a token gives up.
  private attempt = 0;
  // The account the connection speaks for, and whether the next attempt needs a new token.
  private connectedUid: string | null = null;
  private waitingForToken = false;
  private freshTokenNext = false;
  readonly pending = new Set<string>();

  constructor(private readonly options: RelayOptions) {}

  get suspended(): boolean {
    return this.suspendedFor.size > 0;
  }

  start(): void {
    this.stopped = false;
    void this.connect();
  }

  stop(): void {
    this.stopped = true;
    this.attempt += 1;
    this.teardown(1000, 'stopped');
    this.state = 'closed';
  }

  // Offline or asleep: no connection and no reconnecting until every reason is gone.
  suspend(reason: SuspendReason, on: boolean): void {
    const was = this.suspended;
    if (on) this.suspendedFor.add(reason);
    else this.suspendedFor.delete(reason);
    if (this.suspended === was) return;
    if (this.suspended) {
      this.attempt += 1;
      this.teardown(1000, 'suspended');
      this.state = 'closed';
    } else if (!this.stopped) {
      this.failures = 0;
      void this.connect();
    }
  }

  // The signed-in account changed (or got its first token): the connection speaks for
  // the account that is signed in now, at once.
  accountChanged(uid: string | null): void {
    if (this.stopped || this.suspended) return;
    if (uid === this.connectedUid && !this.waitingForToken) return;
    this.attempt += 1;
    this.teardown(1000, 'account changed');
    this.failures = 0;
    void this.connect();
  }

  private frame(type: string, fields: Record<string, unknown>): Record<string, unknown> {
    return { type, id: this.options.uuid(), timestamp: new Date(this.options.timers.now()).toISOString(), ...fields };
  }

  private send(frame: Record<string, unknown>): void {
    if (!this.socket || this.socket.readyState !== 1) {
      // Nothing is queued: the service resends what it still needs once we are back.
      this.scheduleReconnect(0);
      return;
    }
    this.socket.send(JSON.stringify(frame));
  }

  private async connect(): Promise<void> {
    if (this.stopped || this.suspended) return;
    this.clearTimer('reconnectTimer');
    const attempt = (this.attempt += 1);
    this.state = 'connecting';
    const fresh = this.freshTokenNext;
    let identity: RelayIdentity | null = null;
    try {
      identity = await this.options.identity(fresh);
    } catch (error) {
      this.options.log(`[device-socket] no token: ${error instanceof Error ? error.message : String(error)}`);
    }
    if (attempt !== this.attempt || this.stopped || this.suspended) return;
    if (!identity) {
      this.waitingForToken = true;
      if (this.options.signedIn?.() === false) {
        this.state = 'idle';
        return;
      }
      this.state = 'reconnecting';
      this.reconnectTimer = this.options.timers.setTimeout(() => {
        this.reconnectTimer = null;
        void this.connect();
      }, NO_TOKEN_WAIT_MS);
      return;
    }
    this.waitingForToken = false;
    this.freshTokenNext = false;
    this.connectedUid = identity.uid;
    let socket: SocketLike;
    try {
      socket = this.options.openSocket(this.options.url);
    } catch {
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (this.socket !== socket) return;
      this.state = 'handshaking';
      socket.send(JSON.stringify({ type: 'client.authenticate', token: identity.idToken }));
      this.send(this.frame('device.hello', {
        deviceId: this.options.deviceId,
        protocol: 'canonical-v1',
        platform: this.options.platform,
        appVersion: this.options.appVersion,
        grantedRoots: this.options.grantedRoots(),
        usageNotifications: true,
      }));
      this.sendHeartbeat();
      this.armWatchdog();
    };
    socket.onmessage = (event) => {
      if (this.socket === socket) this.receive(event.data);
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.clearTimer('heartbeat');
      this.clearTimer('watchdog');
      this.scheduleReconnect();
    };
    socket.onerror = () => undefined;
  }

  private sendHeartbeat(): void {
    this.send(this.frame('device.heartbeat', { deviceId: this.options.deviceId }));
    this.clearTimer('heartbeat');
    this.heartbeat = this.options.timers.setTimeout(() => this.sendHeartbeat(), HEARTBEAT_MS);
  }

  private armWatchdog(): void {
    this.clearTimer('watchdog');
    this.watchdog = this.options.timers.setTimeout(() => this.socket?.close(4000, 'heartbeat timeout'), WATCHDOG_MS);
  }

  private clearTimer(name: 'heartbeat' | 'watchdog' | 'reconnectTimer'): void {
    if (this[name] !== null) this.options.timers.clearTimeout(this[name]);
    this[name] = null;
  }

  private teardown(code: number, reason: string): void {
    this.clearTimer('heartbeat');
    this.clearTimer('watchdog');
    this.clearTimer('reconnectTimer');
    this.waitingForToken = false;
    this.connectedUid = null;
    const socket = this.socket;
    this.socket = null;
    socket?.close(code, reason);
  }

  private scheduleReconnect(delay?: number): void {
    if (this.stopped || this.suspended || this.reconnectTimer !== null) return;
    this.state = 'reconnecting';
    const wait = delay ?? Math.min(30000, 1000 * 2 ** Math.min(this.failures, 10)) + Math.floor(this.options.random() * 500);
    this.failures = Math.min(this.failures + 1, 10);
    this.reconnectTimer = this.options.timers.setTimeout(() => {
      this.reconnectTimer = null;
      void this.connect();
    }, wait);
  }

  // The service ended the login: an expired token is replaced on the next attempt; a
  // revoked one signs the user out, and the relay waits for whoever signs in next.
  private authEnded(code: unknown): void {
    if (code === 'token-expired') this.freshTokenNext = true;
    this.options.log(`[device-socket] authentication ended: ${typeof code === 'string' ? code : 'unknown'}`);
    this.socket?.close(1000, 'Authentication ended');
    if (code === 'token-revoked') this.options.onTokenRevoked?.();
  }

  private receive(data: unknown): void {
    this.armWatchdog();
    let frame: Record<string, unknown>;
    try {
      frame = JSON.parse(String(data));
      if (!isRecord(frame) || typeof frame.type !== 'string') throw new Error('no type');
    } catch {
      this.options.log('[device-socket] dropped a frame that is not protocol JSON');
      return;
    }
    switch (frame.type) {
      case 'cloud.hello_ack':
        this.state = 'online';
        this.failures = 0;
        return;
      case 'cloud.auth_error':
        this.authEnded(frame.code);
        return;
      case 'cloud.result_ack':
        this.pending.delete(String(frame.invocationId));
        return;
      case 'cloud.test':
        this.send(this.frame('client.test', { inReplyTo: frame.id, message: 'hellofromclient' }));
        return;
      case 'invocation.request':
        void this.handleInvocation(frame);
        return;
      case 'event.push':
        this.receipt(frame, String(frame.event ?? frame.type));
        if (typeof frame.event === 'string') this.options.onPush?.(frame.event, frame.payload);
        return;
      default:
        return;
    }
  }

  private receipt(frame: Record<string, unknown>, originType: string): void {
    this.send(this.frame('client.received', { originId: frame.id, originType, originTimestamp: frame.timestamp }));
  }

  private async handleInvocation(frame: Record<string, unknown>): Promise<void> {
    this.receipt(frame, 'invocation.request');
    if (markSeen(this.options.store, String(frame.id), this.options.timers.now())) return;
    const invocationId = String(frame.invocationId);
    this.pending.add(invocationId);
    this.send(this.frame('invocation.ack', { invocationId }));
    const timeoutMs = typeof frame.timeoutMs === 'number' && frame.timeoutMs > 0 ? frame.timeoutMs : 120000;
    const outcome = await runWithTimeout(
      runCapability(this.options, String(frame.capabilityId), frame.args),
      timeoutMs,
      this.options.timers,
    );
    this.send(this.frame('invocation.result', { invocationId, success: outcome.success, data: outcome }));
  }
}
