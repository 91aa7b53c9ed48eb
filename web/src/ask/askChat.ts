// The account's conversation with the assistant as the panel shows it: whether it can
// be used (signed out, the service unreachable, ready), the messages with the answer
// that is streaming in, the location question of a turn, and what the user does with
// an answer (download a file, open a link or a report). DOM-free: askView.ts draws
// `state` each time `changed` is called.
import {
  AssistantError,
  type AnswerFile,
  type AnswerLink,
  type AnswerReport,
  type AssistantClient,
  type AssistantMessage,
  type TurnEvent,
} from './assistantClient';
import { SHOWN_ANSWER_CHARS } from './answerText';
import { TurnMemory, locationReply } from './askLocation';
import { saveDownload, saveTextInPieces, type SaveOutcome } from './askSession';
import { REPLY_ARRIVED_EVENT } from '../common/askBubble';
import type { Native } from '../common/native';
import { sessionSnapshotOf, type SessionSnapshot } from '../common/session';
import type { Timers } from '../common/timers';
import { errorText } from '../common/errorText';

export const NETWORK_RECHECK_MS = 300;
export const ANALYTICS_EVENT = 'superpower://analytics';
// The name the save dialog proposes for a whole answer.
export const ANSWER_FILE_NAME = 'answer.txt';

// Where the panel stands with the account: nothing known yet, nobody signed in, signed
// in without a token the service takes, the first load running, the service out of
// reach, or ready to talk.
export type Availability = 'waiting' | 'signedOut' | 'signInAgain' | 'checking' | 'unreachable' | 'ready';

export interface ShownMessage {
  readonly id: number;
  readonly role: 'user' | 'assistant';
  text: string;
  // The text's first SHOWN_ANSWER_CHARS and one more: all the view reads of it. The text
  // grows by joining pieces, and reading into it would copy all of it, frame after frame.
  head: string;
  links: AnswerLink[];
  files: AnswerFile[];
  reports: AnswerReport[];
  // Still arriving.
  streaming: boolean;
  // The answer broke off: what the user is told.
  failure: AnswerFailure | { readonly said: string } | null;
  // Counts the changes to all but the text, so the view draws them again only when they
  // changed. The text only ever grows: the view draws what it has not drawn yet.
  revision: number;
}

// Why an answer ended without "done", as texts.ts words it: it did not come through, it
// stalled or ran too long, the user stopped it, or it grew past what the panel takes.
export type AnswerFailure = 'answerFailed' | 'answerTimedOut' | 'answerStopped' | 'answerTooLarge';

function failureOf(error: unknown): ShownMessage['failure'] {
  if (!(error instanceof AssistantError)) return 'answerFailed';
  switch (error.reason) {
    case 'refused':
      return { said: error.message };
    case 'timedOut':
      return 'answerTimedOut';
    case 'stopped':
      return 'answerStopped';
    case 'tooLarge':
      return 'answerTooLarge';
    default:
      return 'answerFailed';
  }
}

export interface LocationPrompt {
  readonly turnId: string;
  // Not shared: 'declined' by the user, 'denied' by the computer, or 'unavailable'.
  state: 'asking' | 'sending' | 'shared' | 'declined' | 'denied' | 'unavailable' | 'failed';
}

// A short line under the conversation: a text of texts.ts, or one with a path.
export type Notice =
  | { readonly kind: 'downloadFailed' | 'reportFailed' | 'linkFailed' | 'clearFailed' | 'closeFailed' }
  | { readonly kind: 'saved'; readonly path: string };

export interface ChatState {
  availability: Availability;
  messages: ShownMessage[];
  sending: boolean;
  notice: Notice | null;
  location: LocationPrompt | null;
}

export interface AskChatOptions {
  readonly native: Native;
  readonly timers: Timers;
  // The assistant client for the signed-in account, or null when it has no token.
  readonly clientFor: (session: SessionSnapshot) => AssistantClient | null;
  readonly timeZone: () => string;
  readonly changed: () => void;
  // Only the text of the answer arriving grew: the view may wait for its next frame.
  readonly streamed: () => void;
  // Whether the panel is on screen now (a reply that comes in while it is not is
  // announced to the pet).
  readonly panelShown: () => boolean;
  // The first message from the bar: the page's mode after it.
  readonly messageSentFromBar: () => Promise<void>;
}

function shown(id: number, message: AssistantMessage): ShownMessage {
  return {
    id,
    role: message.role,
    text: message.text,
    head: message.text.slice(0, SHOWN_ANSWER_CHARS + 1),
    links: [...message.links],
    files: [...message.files],
    reports: [...message.reports],
    streaming: false,
    failure: null,
    revision: 0,
  };
}

// The report window's file name: the report's name without an ".htm" or ".html"
// ending, then ".html".
export function reportFileName(name: string): string {
  return `${name.replace(/\.html?$/i, '')}.html`;
}

export class AskChat {
  readonly state: ChatState = { availability: 'waiting', messages: [], sending: false, notice: null, location: null };
  private session: SessionSnapshot | null = null;
  private client: AssistantClient | null = null;
  private nextId = 1;
  // Each load and each send belongs to the account of its time; a later one wins.
  private generation = 0;
  private recheck: unknown = null;
  // What the window was last told of the account's conversation since its session came;
  // null while nothing was.
  private reportedPresent: boolean | null = null;
  // The answer arriving and how to stop it; null when no answer is.
  private turn: { readonly answer: ShownMessage; readonly stop: AbortController } | null = null;
  private readonly askedTurns = new TurnMemory();

  constructor(private readonly options: AskChatOptions) {}

  get accountUid(): string | null {
    return this.session?.accountUid ?? null;
  }

  // The main page told the session (its answer to our request, or a change).
  sessionTold(payload: unknown): void {
    const session = sessionSnapshotOf(payload);
    if (session === null) return console.warn('[ask] ignored a session of the wrong shape');
    if (!session.known) return;
    const previous = this.session;
    if (previous && previous.accountUid === session.accountUid) {
      // The main page tells every window the session without the token and this one with
      // it; the copy without it says nothing new about the same account.
      if (session.idToken === null || session.idToken === previous.idToken) return;
    }
    this.session = session;
    this.generation += 1;
    this.reportedPresent = null;
    this.turn?.stop.abort();
    this.turn = null;
    this.client = session.accountUid === null ? null : this.options.clientFor(session);
    this.state.messages = [];
    this.state.sending = false;
    this.state.location = null;
    this.state.notice = null;
    if (session.accountUid === null) {
      this.state.availability = 'signedOut';
      this.options.changed();
      return;
    }
    if (this.client === null) {
      this.state.availability = 'signInAgain';
      this.options.changed();
      void this.reportPresent(false);
      return;
    }
    void this.load();
  }

  // Reads the account's conversation: the check that the service can be used.
  async load(): Promise<void> {
    const client = this.client;
    if (client === null) return;
    const generation = ++this.generation;
    if (this.state.availability !== 'ready') this.state.availability = 'checking';
    this.options.changed();
    try {
      const messages = await client.conversation();
      if (generation !== this.generation) return;
      this.state.messages = messages.map((message) => shown(this.nextId++, message));
      this.state.availability = 'ready';
      this.options.changed();
      await this.reportPresent(messages.length > 0);
    } catch (error) {
      if (generation !== this.generation) return;
      console.warn('[ask] loading the conversation failed', errorText(error));
      const unauthorized = error instanceof AssistantError && error.reason === 'unauthorized';
      this.state.availability = unauthorized ? 'signInAgain' : 'unreachable';
      this.options.changed();
      // Out of reach, the panel shows no conversation: the window hears so once, and
      // hears again when a later load finds one.
      if (this.reportedPresent === null) await this.reportPresent(false);
    }
  }

  // The network changed: look again shortly, unless an answer is arriving.
  networkChanged(): void {
    if (this.recheck !== null) this.options.timers.clearTimeout(this.recheck);
    this.recheck = this.options.timers.setTimeout(() => {
      this.recheck = null;
      if (!this.state.sending) void this.load();
    }, NETWORK_RECHECK_MS);
  }

  canSend(text: string): boolean {
    return this.state.availability === 'ready' && !this.state.sending && text.trim() !== '';
  }

  // Sends the user's message and follows its answer. False when nothing was sent.
  async send(text: string): Promise<boolean> {
    const client = this.client;
    if (client === null || !this.canSend(text)) return false;
    // A conversation still loading was read before this turn: its list would put the
    // turn out of sight while its answer arrives.
    const generation = ++this.generation;
    const starting = this.state.messages.length === 0;
    this.state.notice = null;
    // The last turn's location note goes with it.
    this.state.location = null;
    this.state.sending = true;
    this.state.messages.push(shown(this.nextId++, { role: 'user', text: text.trim(), links: [], files: [], reports: [] }));
    const answer = shown(this.nextId++, { role: 'assistant', text: '', links: [], files: [], reports: [] });
    answer.streaming = true;
    this.state.messages.push(answer);
    const turn = { answer, stop: new AbortController() };
    this.turn = turn;
    this.options.changed();
    this.record('ask_message_sent', { length: text.length });
    await this.options.messageSentFromBar();
    if (starting) void this.reportPresent(true);
    // A turn the user stopped, or one of an account gone, says nothing more.
    const current = () => generation === this.generation && this.turn === turn;
    let failure: ShownMessage['failure'] = null;
    try {
      if (!current()) return true;
      await client.sendTurn(
        text.trim(),
        this.options.timeZone(),
        (event) => {
          if (current()) this.take(answer, event);
        },
        turn.stop.signal,
      );
    } catch (error) {
      if (!current()) return true;
      console.warn('[ask] the answer failed', errorText(error));
      failure = failureOf(error);
      if (error instanceof AssistantError && error.reason === 'unauthorized') this.state.availability = 'signInAgain';
    }
    if (!current()) return true;
    this.endTurn(failure);
    if (!this.options.panelShown()) void this.announceReply();
    return true;
  }

  // The user stops the answer arriving: what came stays, and the panel takes the next
  // message at once, whether or not the service noticed.
  stop(): void {
    const turn = this.turn;
    if (turn === null) return;
    turn.stop.abort();
    this.endTurn('answerStopped');
  }

  private endTurn(failure: ShownMessage['failure']): void {
    const answer = this.turn?.answer;
    this.turn = null;
    this.state.sending = false;
    // An ended answer waits for no location: sharing it now would send it for nothing.
    if (this.state.location?.state === 'asking') this.state.location = null;
    if (answer) {
      answer.streaming = false;
      answer.failure = failure;
      answer.revision += 1;
    }
    this.options.changed();
  }

  private take(answer: ShownMessage, event: TurnEvent): void {
    if (event.kind === 'delta') {
      answer.text += event.text;
      const room = SHOWN_ANSWER_CHARS + 1 - answer.head.length;
      if (room > 0) answer.head += room >= event.text.length ? event.text : event.text.slice(0, room);
      this.options.streamed();
      return;
    }
    answer.revision += 1;
    switch (event.kind) {
      case 'link':
        answer.links.push(event.link);
        break;
      case 'file':
        answer.files.push(event.file);
        break;
      case 'report':
        answer.reports.push(event.report);
        break;
      case 'location_request':
        // The user is asked once per turn; a repeated request of a turn is not asked again.
        if (!this.askedTurns.firstTime(event.turnId)) return;
        this.state.location = { turnId: event.turnId, state: 'asking' };
        break;
      case 'done':
        answer.streaming = false;
        break;
      case 'error':
        break;
    }
    this.options.changed();
  }

  // The user answered the location question of the turn shown.
  async answerLocation(share: boolean): Promise<void> {
    const prompt = this.state.location;
    const client = this.client;
    if (prompt === null || prompt.state !== 'asking' || client === null) return;
    prompt.state = 'sending';
    this.options.changed();
    let answer: unknown = { status: 'denied' };
    if (share) {
      try {
        answer = await this.options.native.invoke('get_assistant_location');
      } catch (error) {
        console.warn('[ask] get_assistant_location failed', errorText(error));
        answer = { status: 'unavailable' };
      }
    }
    const reply = locationReply(answer, this.options.timeZone());
    try {
      await client.answerLocation(prompt.turnId, reply);
      if (!share) prompt.state = 'declined';
      else if (reply['status'] === 'available') prompt.state = 'shared';
      else prompt.state = reply['status'] === 'denied' ? 'denied' : 'unavailable';
      this.record('ask_location_answered', { status: reply['status'] });
    } catch (error) {
      console.warn('[ask] sending the location failed', errorText(error));
      prompt.state = 'failed';
    }
    this.options.changed();
  }

  async clear(): Promise<void> {
    const client = this.client;
    if (client === null || this.state.sending || this.state.availability !== 'ready') return;
    try {
      await client.clearConversation();
    } catch (error) {
      console.warn('[ask] clearing the conversation failed', errorText(error));
      this.state.notice = { kind: 'clearFailed' };
      this.options.changed();
      return;
    }
    this.state.messages = [];
    this.state.location = null;
    this.state.notice = null;
    this.options.changed();
    this.record('ask_conversation_cleared');
    await this.reportPresent(false);
  }

  async download(file: AnswerFile): Promise<void> {
    if (await this.save(file.name, file.dataBase64)) this.record('ask_file_downloaded');
  }

  // An answer too long to show is saved whole, as a text file, through the same dialog;
  // one still arriving is saved as far as it came. It may be larger than one message to
  // the native side can be, so it goes in pieces.
  async saveAnswer(message: ShownMessage): Promise<void> {
    this.told(await saveTextInPieces(this.options.native, ANSWER_FILE_NAME, [message.text]));
  }

  // True when the file was saved; the line under the conversation says how it went.
  private async save(name: string, dataBase64: string): Promise<boolean> {
    return this.told(await saveDownload(this.options.native, name, dataBase64));
  }

  private told(outcome: SaveOutcome): boolean {
    if (outcome.kind === 'failed') this.state.notice = { kind: 'downloadFailed' };
    else if (outcome.kind === 'saved') this.state.notice = { kind: 'saved', path: outcome.path };
    this.options.changed();
    return outcome.kind === 'saved';
  }

  async openLink(link: AnswerLink): Promise<void> {
    try {
      await this.options.native.invoke('open_external_url', { url: link.url });
      this.record('ask_link_opened');
    } catch (error) {
      console.warn('[ask] open_external_url failed', errorText(error));
      this.state.notice = { kind: 'linkFailed' };
      this.options.changed();
    }
  }

  async openReport(report: AnswerReport): Promise<void> {
    const payload = {
      title: report.title,
      fileName: reportFileName(report.fileName),
      html: report.html,
      sourcePath: report.sourcePath,
      accountId: this.accountUid,
    };
    try {
      await this.options.native.invoke('open_report_window', { payload });
      this.record('ask_report_opened');
    } catch (error) {
      console.warn('[ask] open_report_window failed', errorText(error));
      this.state.notice = { kind: 'reportFailed' };
      this.options.changed();
    }
  }

  // The panel's own failures (the close) show in the same line.
  showNotice(notice: Notice | null): void {
    this.state.notice = notice;
    this.options.changed();
  }

  // Tells the window whether the account has a conversation, when that changed.
  private async reportPresent(present: boolean): Promise<void> {
    if (this.reportedPresent === present) return;
    this.reportedPresent = present;
    try {
      await this.options.native.invoke('set_ask_conversation_present', { present });
    } catch (error) {
      console.warn('[ask] set_ask_conversation_present failed', errorText(error));
    }
  }

  private async announceReply(): Promise<void> {
    try {
      await this.options.native.emitTo('pet', REPLY_ARRIVED_EVENT, { accountUid: this.accountUid });
    } catch (error) {
      console.warn('[ask] telling the pet of the reply failed', errorText(error));
    }
  }

  // Usage records go to the main page, which keeps the program's records.
  private record(event: string, properties: Record<string, unknown> = {}): void {
    void this.options.native.emitTo('main', ANALYTICS_EVENT, { event, properties }).catch((error: unknown) => {
      console.warn('[ask] sending a usage record failed', errorText(error));
    });
  }
}
