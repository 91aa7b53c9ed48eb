// The assistant's service API, spoken here and nowhere else (docs/assistant-api.md), so
// that another service's API replaces this one file. Every request goes to the service
// base URL with the signed-in account's token; answers are checked field by field.
import { DeltaTextReader } from './deltaText';
import { EventStreamParser, type StreamEvent } from './eventStream';
import { isRecord } from '../common/records';
import { browserTimers, type Timers } from '../common/timers';
import { errorText } from '../common/errorText';

export interface AnswerLink {
  readonly url: string;
  readonly title: string;
}

export interface AnswerFile {
  readonly name: string;
  readonly dataBase64: string;
}

export interface AnswerReport {
  readonly title: string;
  readonly fileName: string;
  readonly html: string;
  readonly sourcePath: string;
}

export interface AssistantMessage {
  readonly role: 'user' | 'assistant';
  readonly text: string;
  readonly links: readonly AnswerLink[];
  readonly files: readonly AnswerFile[];
  readonly reports: readonly AnswerReport[];
}

export type TurnEvent =
  | { readonly kind: 'delta'; readonly text: string }
  | { readonly kind: 'link'; readonly link: AnswerLink }
  | { readonly kind: 'file'; readonly file: AnswerFile }
  | { readonly kind: 'report'; readonly report: AnswerReport }
  | { readonly kind: 'location_request'; readonly turnId: string }
  | { readonly kind: 'done'; readonly turnId: string }
  | { readonly kind: 'error'; readonly message: string };

// What the service is sent for a turn's location request (see askLocation.ts).
export type LocationReply = Readonly<Record<string, unknown>>;

// Why a request failed: the service could not be reached, it refused the account's
// token, it answered with a failure of its own, or the assistant ended the answer with
// a message for the user (the error's message). An answer also ends when it stalls or
// runs past its time (`timedOut`), when the user stops it (`stopped`), and when it
// grows past what the page takes (`tooLarge`).
export type AssistantFailure = 'unreachable' | 'unauthorized' | 'failed' | 'refused' | 'timedOut' | 'stopped' | 'tooLarge';

const MiB = 1024 * 1024;
// An answer that sends nothing, not even a keep-alive comment, for this long has stalled.
export const TURN_IDLE_MS = 2 * 60 * 1000;
// No answer runs longer than this, however busy its stream keeps.
export const TURN_LIMIT_MS = 15 * 60 * 1000;
// The most text one answer's stream may carry, all its events together.
export const MAX_TURN_CHARS = 64 * MiB;
// The most of the answer's bytes handled in one task. The network hands on megabytes at
// once; they are read in slices, and the other windows' pages, which share this page's
// process, get their turn between two.
export const SLICE_BYTES = 256 * 1024;

export class AssistantError extends Error {
  constructor(
    readonly reason: AssistantFailure,
    message: string,
  ) {
    super(message);
    this.name = 'AssistantError';
  }
}

export interface AssistantClient {
  conversation(): Promise<AssistantMessage[]>;
  clearConversation(): Promise<void>;
  // Sends the user's text and hands each event of the answer to `onEvent` as it arrives;
  // resolves after "done", rejects on "error", a broken, stalled, overlong or oversized
  // stream, a refused request, or once `stop` is aborted.
  sendTurn(text: string, timeZone: string, onEvent: (event: TurnEvent) => void, stop?: AbortSignal): Promise<void>;
  answerLocation(turnId: string, reply: LocationReply): Promise<void>;
}

export type Fetch = (url: string, init: RequestInit) => Promise<Response>;

export interface ServiceClientOptions {
  readonly baseUrl: string;
  readonly token: string;
  readonly fetch?: Fetch;
  // The answer's deadlines run on these.
  readonly timers?: Timers;
}

// Watches one answer: it fails the turn when no bytes came for TURN_IDLE_MS, when the
// turn ran TURN_LIMIT_MS, or when the user stopped it, and then aborts the request, so
// neither a silent nor an endless stream keeps the turn open. `race` ends any wait of the
// turn at that moment, whether or not the network side notices the abort.
class TurnWatch {
  readonly controller = new AbortController();
  private readonly ended: Promise<never>;
  private fail: (error: AssistantError) => void = () => undefined;
  private idle: unknown = null;
  private readonly overall: unknown;
  private readonly stopped = () => this.end(new AssistantError('stopped', 'the answer was stopped'));

  constructor(
    private readonly timers: Timers,
    private readonly stop: AbortSignal | undefined,
  ) {
    this.ended = new Promise<never>((_, reject) => {
      this.fail = reject;
    });
    // Each wait races against it; nobody else listens.
    this.ended.catch(() => undefined);
    this.overall = timers.setTimeout(() => this.end(new AssistantError('timedOut', `the answer ran past ${TURN_LIMIT_MS} ms`)), TURN_LIMIT_MS);
    this.activity();
    if (stop?.aborted) this.stopped();
    else stop?.addEventListener('abort', this.stopped);
  }

  // Bytes came: the idle deadline starts again.
  activity(): void {
    if (this.idle !== null) this.timers.clearTimeout(this.idle);
    this.idle = this.timers.setTimeout(() => this.end(new AssistantError('timedOut', `the answer sent nothing for ${TURN_IDLE_MS} ms`)), TURN_IDLE_MS);
  }

  race<T>(work: Promise<T>): Promise<T> {
    return Promise.race([work, this.ended]);
  }

  // The turn is over: with `error` it fails with it, and the request is abandoned.
  end(error?: AssistantError): void {
    if (this.idle !== null) this.timers.clearTimeout(this.idle);
    this.idle = null;
    this.timers.clearTimeout(this.overall);
    this.stop?.removeEventListener('abort', this.stopped);
    if (error === undefined) return;
    this.fail(error);
    this.controller.abort();
  }
}

function text(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

// Only web addresses are links: anything else in an answer is dropped, never opened.
function linkOf(value: unknown): AnswerLink | null {
  if (!isRecord(value)) return null;
  const url = text(value['url']);
  if (url === null || !/^https?:\/\//i.test(url)) return null;
  return { url, title: text(value['title']) || url };
}

function fileOf(value: unknown): AnswerFile | null {
  if (!isRecord(value)) return null;
  const name = text(value['name']);
  const dataBase64 = text(value['dataBase64']);
  return name !== null && dataBase64 !== null && dataBase64 !== '' ? { name, dataBase64 } : null;
}

function reportOf(value: unknown): AnswerReport | null {
  if (!isRecord(value)) return null;
  const html = text(value['html']);
  if (html === null || html === '') return null;
  return {
    title: text(value['title']) || 'Report',
    fileName: text(value['fileName']) || 'report',
    html,
    sourcePath: text(value['sourcePath']) ?? '',
  };
}

function listOf<T>(value: unknown, read: (item: unknown) => T | null): T[] {
  if (!Array.isArray(value)) return [];
  return value.map(read).filter((item): item is T => item !== null);
}

export function messageOf(value: unknown): AssistantMessage | null {
  if (!isRecord(value)) return null;
  const role = value['role'];
  const body = text(value['text']);
  if ((role !== 'user' && role !== 'assistant') || body === null) return null;
  return {
    role,
    text: body,
    links: listOf(value['links'], linkOf),
    files: listOf(value['files'], fileOf),
    reports: listOf(value['reports'], reportOf),
  };
}

// One event of the answer's stream; null for an event this page does not know or
// whose data is malformed (it is skipped, the answer goes on).
export function turnEventOf(name: string, data: string): TurnEvent | null {
  let value: unknown;
  try {
    value = JSON.parse(data);
  } catch {
    return null;
  }
  if (!isRecord(value)) return null;
  switch (name) {
    case 'delta': {
      const piece = text(value['text']);
      return piece === null ? null : { kind: 'delta', text: piece };
    }
    case 'link': {
      const link = linkOf(value);
      return link && { kind: 'link', link };
    }
    case 'file': {
      const file = fileOf(value);
      return file && { kind: 'file', file };
    }
    case 'report': {
      const report = reportOf(value);
      return report && { kind: 'report', report };
    }
    case 'location_request':
    case 'done': {
      const turnId = text(value['turnId']);
      return turnId === null || turnId === '' ? null : { kind: name, turnId };
    }
    case 'error':
      return { kind: 'error', message: text(value['message']) || 'The assistant could not answer.' };
    default:
      return null;
  }
}

export function serviceAssistantClient(options: ServiceClientOptions): AssistantClient {
  // A build without a service shows the assistant as out of reach.
  if (options.baseUrl === '') return offlineClient();
  const base = options.baseUrl.replace(/\/+$/, '');
  const fetcher: Fetch = options.fetch ?? ((url, init) => fetch(url, init));
  const timers = options.timers ?? browserTimers;

  const request = async (method: string, path: string, body?: unknown, signal?: AbortSignal): Promise<Response> => {
    const headers: Record<string, string> = { Authorization: `Bearer ${options.token}` };
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    let response: Response;
    try {
      response = await fetcher(`${base}${path}`, {
        method,
        headers,
        ...(body === undefined ? {} : { body: JSON.stringify(body) }),
        ...(signal === undefined ? {} : { signal }),
      });
    } catch (error) {
      throw new AssistantError('unreachable', `the assistant service could not be reached: ${errorText(error)}`);
    }
    if (response.status === 401 || response.status === 403) {
      throw new AssistantError('unauthorized', `the assistant service refused the account (${response.status})`);
    }
    if (response.status >= 500) {
      throw new AssistantError('unreachable', `the assistant service is unavailable (${response.status})`);
    }
    if (!response.ok) throw new AssistantError('failed', `the assistant service answered ${response.status}`);
    return response;
  };

  return {
    async conversation() {
      const response = await request('GET', '/api/assistant/conversation');
      let value: unknown;
      try {
        value = await response.json();
      } catch {
        throw new AssistantError('failed', 'the conversation is not JSON');
      }
      if (!isRecord(value) || !Array.isArray(value['messages'])) {
        throw new AssistantError('failed', 'the conversation has no messages list');
      }
      return listOf(value['messages'], messageOf);
    },

    async clearConversation() {
      await request('DELETE', '/api/assistant/conversation');
    },

    async sendTurn(userText, timeZone, onEvent, stop) {
      const watch = new TurnWatch(timers, stop);
      let reader: ReadableStreamDefaultReader<Uint8Array> | undefined;
      try {
        const response = await watch.race(
          request('POST', '/api/assistant/turns', { text: userText, timeZone }, watch.controller.signal),
        );
        reader = response.body?.getReader();
        if (!reader) throw new AssistantError('failed', 'the answer has no body');
        await readAnswer(reader, watch, timers, onEvent);
        watch.end();
      } catch (error) {
        watch.end(error instanceof AssistantError ? error : new AssistantError('failed', errorText(error)));
        throw error;
      } finally {
        void reader?.cancel().catch(() => undefined);
      }
    },

    async answerLocation(turnId, reply) {
      await request('POST', `/api/assistant/turns/${encodeURIComponent(turnId)}/location`, reply);
    },
  };
}

// A long event whose data comes in pieces: a "delta" of the usual form gives its text
// piece by piece; any other is kept and read whole at its end.
class PiecedEvent {
  private readonly delta: DeltaTextReader | null = null;
  private readonly kept: string[] = [];

  // Each call adds the events its piece completes to `found`.
  constructor(
    private readonly name: string,
    first: string,
    found: TurnEvent[],
  ) {
    const begun = name === 'delta' ? DeltaTextReader.begin(first) : null;
    if (begun === null) {
      this.kept.push(first);
      return;
    }
    this.delta = begun.reader;
    textOf(begun.text, found);
  }

  push(data: string, found: TurnEvent[]): void {
    if (this.delta === null) this.kept.push(data);
    else textOf(this.delta.push(data), found);
  }

  end(found: TurnEvent[]): void {
    if (this.delta === null) {
      const event = turnEventOf(this.name, this.kept.join(''));
      if (event !== null) found.push(event);
    } else if (!this.delta.end()) {
      console.warn('[ask] a long piece of the answer was malformed; what came of it stays');
    }
  }
}

function textOf(text: string, found: TurnEvent[]): void {
  if (text !== '') found.push({ kind: 'delta', text });
}

// The answer's events in the stream's events: a long one gives its text as it comes.
class AnswerEvents {
  private pieced: PiecedEvent | null = null;

  of(raw: StreamEvent): TurnEvent[] {
    if (raw.more === undefined) {
      const event = turnEventOf(raw.event, raw.data);
      return event === null ? [] : [event];
    }
    const found: TurnEvent[] = [];
    if (this.pieced === null) this.pieced = new PiecedEvent(raw.event, raw.data, found);
    else this.pieced.push(raw.data, found);
    if (!raw.more) {
      this.pieced.end(found);
      this.pieced = null;
    }
    return found;
  }
}

// Reads the answer's events until "done"; throws on "error", a broken or oversized stream.
async function readAnswer(
  reader: ReadableStreamDefaultReader<Uint8Array>,
  watch: TurnWatch,
  timers: Timers,
  onEvent: (event: TurnEvent) => void,
): Promise<void> {
  const decoder = new TextDecoder();
  const parser = new EventStreamParser();
  const answerEvents = new AnswerEvents();
  let received = 0;
  for (;;) {
    let chunk: ReadableStreamReadResult<Uint8Array>;
    try {
      chunk = await watch.race(reader.read());
    } catch (error) {
      if (error instanceof AssistantError) throw error;
      throw new AssistantError('unreachable', `the answer broke off: ${errorText(error)}`);
    }
    watch.activity();
    const bytes = chunk.done ? new Uint8Array(0) : chunk.value;
    for (let at = 0; ; at += SLICE_BYTES) {
      if (at > 0) await watch.race(new Promise<void>((resolve) => timers.setTimeout(() => resolve(), 0)));
      const last = at + SLICE_BYTES >= bytes.length;
      const slice = at === 0 && last ? bytes : bytes.subarray(at, at + SLICE_BYTES);
      const piece = chunk.done ? decoder.decode() : decoder.decode(slice, { stream: true });
      received += piece.length;
      if (received > MAX_TURN_CHARS) throw new AssistantError('tooLarge', `the answer passed ${MAX_TURN_CHARS} characters`);
      for (const raw of parser.push(piece)) {
        for (const event of answerEvents.of(raw)) {
          if (event.kind === 'error') throw new AssistantError('refused', event.message);
          onEvent(event);
          if (event.kind === 'done') return;
        }
      }
      if (parser.overflow !== null) throw new AssistantError('tooLarge', `an event of the answer passed its ${parser.overflow} limit`);
      if (last) break;
    }
    if (chunk.done) break;
  }
  parser.finish();
  throw new AssistantError('unreachable', 'the answer ended before it was done');
}

function offlineClient(): AssistantClient {
  const offline = () => Promise.reject(new AssistantError('unreachable', 'this build names no assistant service'));
  return { conversation: offline, clearConversation: offline, sendTurn: offline, answerLocation: offline };
}
