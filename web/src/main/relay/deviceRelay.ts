// The main page's device-tool relay: a live WebSocket to the service on which the
// assistant's tool calls arrive. Each call is checked against the tool's argument
// rules, handed to the matching native device command, and answered on the same
// connection. Only the main window runs it.
import type { CommandName, Native } from '../../common/native';
import type { Timers } from '../../common/timers';
import { isRecord } from '../../common/records';
import { errorText } from '../../common/errorText';

// ---- Argument rules ---------------------------------------------------------------

type Rule =
  | { kind: 'path'; optional?: boolean }
  | { kind: 'text'; optional?: boolean; nonEmpty?: boolean; pattern?: RegExp; fallback?: string }
  | { kind: 'int'; min: number; max: number; fallback?: number; optional?: boolean }
  | { kind: 'bool'; fallback?: boolean; optional?: boolean }
  | { kind: 'number'; optional?: boolean }
  | { kind: 'texts'; optional?: boolean; nonEmpty?: boolean }
  | { kind: 'url'; optional?: boolean }
  | { kind: 'dateTime'; optional?: boolean };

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
  command?: CommandName;
  schema: Schema;
  // Which of the relay's own keys go with "args".
  roots?: boolean;
  noArgs?: boolean;
  // The command takes {"action": the capability, "params": the checked arguments}.
  action?: boolean;
}

// The table's own entry, never one an object inherits ("constructor", "__proto__", ...).
function own<T>(table: Readonly<Record<string, T>>, key: string): T | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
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

// Mail, calendar and reminders all go to one command, each checked by its own rules first.
const PIM_COMMAND = 'device_pim';
const id: Rule = nonEmpty;
const ids: Rule = { kind: 'texts', nonEmpty: true };
const recipients: Rule = { kind: 'texts', nonEmpty: true };
const optionalTexts: Rule = { kind: 'texts', optional: true };
const optionalFlag: Rule = { kind: 'bool', optional: true };
const optionalTitle: Rule = { kind: 'text', optional: true, nonEmpty: true };
const when: Rule = { kind: 'dateTime' };
const optionalWhen: Rule = { kind: 'dateTime', optional: true };
const anyText: Rule = { kind: 'text' };

const PIM_SCHEMAS: Record<string, Schema> = {
  'mail.accounts.list': {},
  'mail.mailboxes.list': { account: optionalText },
  'mail.messages.list': { account: optionalText, mailbox: optionalText, unreadOnly: flag(false), limit: count(50, 500) },
  'mail.messages.find': { query: nonEmpty, account: optionalText, mailbox: optionalText, limit: count(50, 500) },
  'mail.messages.get': { id, maxChars: count(100000, 2000000) },
  'mail.messages.contentPreview.get': { id, maxChars: count(2000, 100000) },
  'mail.messages.mark': { ids, read: optionalFlag, flagged: optionalFlag },
  'mail.messages.move': { ids, mailbox: nonEmpty, account: optionalText },
  'mail.messages.delete': { ids },
  'mail.send': { to: recipients, cc: optionalTexts, bcc: optionalTexts, subject: anyText, body: anyText, account: optionalText },
  'mail.reply': { id, body: anyText, replyAll: flag(false) },
  'mail.forward': { id, to: recipients, body: optionalText },
  'calendar.list': {},
  'calendar.events.list': { calendar: optionalText, start: optionalWhen, end: optionalWhen, limit: count(100, 1000) },
  'calendar.events.get': { id },
  'calendar.events.create': { calendar: optionalText, title: nonEmpty, start: when, end: when, allDay: flag(false), location: optionalText, notes: optionalText },
  'calendar.events.update': { id, title: optionalTitle, start: optionalWhen, end: optionalWhen, allDay: optionalFlag, location: optionalText, notes: optionalText },
  'calendar.events.delete': { id },
  'calendar.events.export': { id },
  'reminders.lists': {},
  'reminders.list': { list: optionalText, includeCompleted: flag(false), limit: count(100, 1000) },
  'reminders.get': { id },
  'reminders.create': { title: nonEmpty, list: optionalText, due: optionalWhen, notes: optionalText, priority: optionalInt(0, 9) },
  'reminders.update': { id, title: optionalTitle, list: optionalText, due: optionalWhen, notes: optionalText, priority: optionalInt(0, 9) },
  'reminders.complete': { id, completed: flag(true) },
  'reminders.delete': { id },
};

for (const [name, schema] of Object.entries(PIM_SCHEMAS)) {
  CAPABILITIES[name] = { command: PIM_COMMAND, schema, action: true };
}

// Every native command the relay can reach, so the main window's list of commands can
// be held against what the relay really calls.
export function relayDeviceCommands(): string[] {
  const names = new Set<string>();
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

// A calendar date, or a date and time with an optional offset, that names a real moment.
const DATE_TIME = /^\d{4}-\d{2}-\d{2}(?:[T ]\d{2}:\d{2}(?::\d{2}(?:\.\d{1,9})?)?(?:Z|[+-]\d{2}:?\d{2})?)?$/;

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
      if (!Array.isArray(value) || !value.every((item) => typeof item === 'string')) return 'expected a list of texts';
      if (rule.nonEmpty && (value.length === 0 || value.some((item) => item === ''))) return 'expected at least one non-empty text';
      return null;
    case 'dateTime':
      return typeof value === 'string' && DATE_TIME.test(value) && !Number.isNaN(Date.parse(value))
        ? null
        : 'expected a date and time (ISO 8601)';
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
    const value = own(given, key);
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
  if (capabilityId === 'mail.messages.mark' && result.read === undefined && result.flagged === undefined) {
    problems.push('read: read or flagged required');
  }
  const { start, end } = result;
  if (typeof start === 'string' && typeof end === 'string' && Date.parse(end) < Date.parse(start)) {
    problems.push('end: must not be before start');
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

const MAX_REJECTION_TEXT = 2000;

// What a rejection says (its own message, else the record as JSON), a record written
// out whole cut at MAX_REJECTION_TEXT.
function rejectionText(rejection: unknown): string {
  const text = errorText(rejection);
  return isRecord(rejection) && typeof rejection.message !== 'string' ? text.slice(0, MAX_REJECTION_TEXT) : text;
}

function rejectionToError(rejection: unknown): ToolError {
  if (isRecord(rejection)) {
    const { code, message } = rejection;
    if (typeof code === 'string' && ERROR_CODES.has(code) && typeof message === 'string') return { code, message };
  }
  return { code: 'internal', message: rejectionText(rejection) };
}

async function call(context: RelayContext, command: CommandName, args?: Record<string, unknown>): Promise<ToolOutcome> {
  try {
    return { success: true, data: await context.native.invoke(command, args) };
  } catch (rejection) {
    return { success: false, error: rejectionToError(rejection) };
  }
}

const fail = (code: string, message: string): ToolOutcome => ({ success: false, error: { code, message } });

// Never rejects: whatever goes wrong on the way becomes an "internal" result.
export async function runCapability(context: RelayContext, capabilityId: string, rawArgs: unknown): Promise<ToolOutcome> {
  try {
    return await runChecked(context, capabilityId, rawArgs);
  } catch (rejection) {
    return { success: false, error: { code: 'internal', message: rejectionText(rejection) } };
  }
}

async function runChecked(context: RelayContext, capabilityId: string, rawArgs: unknown): Promise<ToolOutcome> {
  const capability = own(CAPABILITIES, capabilityId);
  if (!capability) return fail('unsupported', `${capabilityId} not implemented on device yet`);
  const checked = validateArgs(capabilityId, capability.schema, rawArgs);
  if (!checked.ok) return fail('invalid_args', checked.message);
  if (capabilityId === 'device.info') return { success: true, data: await context.deviceInfo() };
  if (capability.action) return call(context, capability.command!, { args: { action: capabilityId, params: checked.args } });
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

// The time limit a request gets when it names none, and the longest the relay grants:
// a longer one (up to 2^31 ms and beyond, where a timer would fire at once) is cut to it.
export const DEFAULT_TIMEOUT_MS = 120000;
export const MAX_TIMEOUT_MS = 60 * 60 * 1000;

export function invocationTimeout(requested: unknown): number {
  if (typeof requested !== 'number' || !(requested > 0)) return DEFAULT_TIMEOUT_MS;
  return Math.min(requested, MAX_TIMEOUT_MS);
}

// The capability raced against the request's time limit; a late answer is dropped, and a
// rejection is an "internal" result.
export function runWithTimeout(
  work: Promise<ToolOutcome>,
  timeoutMs: number,
  timers: Timers,
): Promise<ToolOutcome> {
  return new Promise((resolve) => {
    const timer = timers.setTimeout(() => resolve(fail('timeout', `invocation exceeded ${timeoutMs}ms`)), timeoutMs);
    work.then(
      (outcome) => {
        timers.clearTimeout(timer);
        resolve(outcome);
      },
      (rejection: unknown) => {
        timers.clearTimeout(timer);
        resolve(fail('internal', rejectionText(rejection)));
      },
    );
  });
}

// At most `maxRunning` calls run at once and `maxWaiting` more wait their turn; a slot
// frees when its call really ends, a call past its time-out included, so the native
// side never has more than `maxRunning` tool calls of the relay at once.
export class CallLimiter {
  private running = 0;
  private readonly waiting: (() => void)[] = [];

  constructor(
    private readonly maxRunning: number,
    private readonly maxWaiting: number,
  ) {}

  get load(): number {
    return this.running + this.waiting.length;
  }

  // The call's outcome, or null (nothing runs) when the queue is full.
  run(work: () => Promise<ToolOutcome>): Promise<ToolOutcome> | null {
    if (this.running < this.maxRunning) return this.start(work);
    if (this.waiting.length >= this.maxWaiting) return null;
    return new Promise((resolve) => this.waiting.push(() => void this.start(work).then(resolve)));
  }

  private start(work: () => Promise<ToolOutcome>): Promise<ToolOutcome> {
    this.running += 1;
    let outcome: Promise<ToolOutcome>;
    try {
      outcome = work();
    } catch (rejection) {
      outcome = Promise.reject(rejection);
    }
    const settled = outcome.catch((rejection: unknown) => fail('internal', rejectionText(rejection)));
    void settled.then(() => {
      this.running -= 1;
      this.waiting.shift()?.();
    });
    return settled;
  }
}

// ---- Seen frames ------------------------------------------------------------------------

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

const SEEN_KEY = 'deviceSocket.seenIds';
const SEEN_TTL_MS = 10 * 60 * 1000;
const SEEN_MAX = 2000;
// Ids seen within this long go to storage in one write.
export const SEEN_WRITE_MS = 250;

// The ids of the frames handled in the last ten minutes (at most 2000), held in memory
// and written to storage once per burst, read from it once.
export class SeenFrames {
  private ids: Map<string, number> | null = null;
  private writeTimer: unknown = null;

  constructor(
    private readonly store: KeyValueStore,
    private readonly timers: Timers,
  ) {}

  // True when the id was already handled in the last ten minutes; records it otherwise.
  check(id: string, now: number): boolean {
    const ids = this.loaded();
    // Oldest first: the entries past their time are at the front.
    for (const [seenId, at] of ids) {
      if (now - at < SEEN_TTL_MS) break;
      ids.delete(seenId);
    }
    const at = ids.get(id);
    if (at !== undefined && now - at < SEEN_TTL_MS) return true;
    ids.delete(id);
    ids.set(id, now);
    if (ids.size > SEEN_MAX) ids.delete(ids.keys().next().value as string);
    if (this.writeTimer === null) this.writeTimer = this.timers.setTimeout(() => this.flush(), SEEN_WRITE_MS);
    return false;
  }

  // Writes what is waiting now.
  flush(): void {
    if (this.writeTimer !== null) this.timers.clearTimeout(this.writeTimer);
    this.writeTimer = null;
    if (this.ids === null) return;
    try {
      this.store.setItem(SEEN_KEY, JSON.stringify([...this.ids]));
    } catch {
      // A full store forgets the ids once the page goes; the memory keeps them meanwhile.
    }
  }

  private loaded(): Map<string, number> {
    if (this.ids !== null) return this.ids;
    const entries: [string, number][] = [];
    try {
      const parsed: unknown = JSON.parse(this.store.getItem(SEEN_KEY) ?? '[]');
      if (Array.isArray(parsed)) {
        for (const entry of parsed) {
          if (Array.isArray(entry) && typeof entry[0] === 'string' && Number.isFinite(entry[1])) entries.push([entry[0], entry[1]]);
        }
      }
    } catch {
      // An unreadable list starts empty.
    }
    entries.sort((a, b) => a[1] - b[1]);
    this.ids = new Map(entries.slice(-SEEN_MAX));
    return this.ids;
  }
}

// A frame's id as the relay keys it: text, or a finite number written as text; null for
// anything else, which could not be told apart from another frame's.
export function frameIdOf(value: unknown): string | null {
  if (typeof value === 'string' && value !== '') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return null;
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
// Tool calls the relay runs at once, and how many more may wait; past that a request is
// answered at once with an error, and the service may send it again later.
export const MAX_RUNNING_CALLS = 8;
export const MAX_WAITING_CALLS = 64;
// Invocations whose result the service has not acknowledged yet, kept at most.
const PENDING_MAX = 1000;
// The outcome of a queued call that never started; nothing is sent for it.
const NOT_STARTED: ToolOutcome = { success: false, error: { code: 'internal', message: 'not started' } };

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
  // The invocations of this connection whose result the service has not acknowledged.
  readonly pending = new Set<string>();
  private readonly calls = new CallLimiter(MAX_RUNNING_CALLS, MAX_WAITING_CALLS);
  private readonly seen: SeenFrames;

  constructor(private readonly options: RelayOptions) {
    this.seen = new SeenFrames(options.store, options.timers);
  }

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
    this.seen.flush();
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
      this.options.log(`[device-socket] no token: ${errorText(error)}`);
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
      this.pending.clear();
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
    // The service sends again what it still needs once a connection is back.
    this.pending.clear();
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
      case 'cloud.result_ack': {
        const invocationId = frameIdOf(frame.invocationId);
        if (invocationId !== null) this.pending.delete(invocationId);
        return;
      }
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

  private handleInvocation(frame: Record<string, unknown>): void {
    const invocationId = frameIdOf(frame.invocationId);
    const frameId = frameIdOf(frame.id);
    if (invocationId === null) {
      this.options.log('[device-socket] dropped an invocation request whose invocationId is not text or a number');
      return;
    }
    if (frameId === null) {
      this.options.log(`[device-socket] refused invocation ${invocationId}: its frame id is not text or a number`);
      this.sendResult(invocationId, fail('invalid_args', 'the request frame id must be text or a number'));
      return;
    }
    this.receipt(frame, 'invocation.request');
    if (this.seen.check(frameId, this.options.timers.now())) return;
    this.pending.add(invocationId);
    if (this.pending.size > PENDING_MAX) this.pending.delete(this.pending.values().next().value as string);
    this.send(this.frame('invocation.ack', { invocationId }));
    const timeoutMs = invocationTimeout(frame.timeoutMs);
    const socket = this.socket;
    const deadline = this.options.timers.now() + timeoutMs;
    // A call that waited past its time, or whose connection is gone, does not start: its
    // answer has been given, or the service asks again on the next connection.
    const work = this.calls.run(() =>
      this.socket !== socket || this.options.timers.now() >= deadline
        ? Promise.resolve(NOT_STARTED)
        : runCapability(this.options, String(frame.capabilityId), frame.args),
    );
    if (work === null) {
      const busy = `the device is busy with ${this.calls.load} tool calls; try again once they end`;
      this.sendResult(invocationId, fail('internal', busy));
      return;
    }
    void runWithTimeout(work, timeoutMs, this.options.timers).then((outcome) => {
      if (outcome !== NOT_STARTED) this.sendResult(invocationId, outcome);
    });
  }

  private sendResult(invocationId: string, outcome: ToolOutcome): void {
    try {
      this.send(this.frame('invocation.result', { invocationId, success: outcome.success, data: outcome }));
    } catch (error) {
      this.options.log(`[device-socket] sending the result of ${invocationId} failed: ${rejectionText(error)}`);
    }
  }
}
