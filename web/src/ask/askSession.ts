// The Ask panel's dealings with the native side: which presentation it shows, the
// close hand-shake, its frame while the user drags an edge, and saving files the
// assistant produced. The DOM lives in askView.ts; everything here runs under
// Node's test runner with a fake bridge.
import type { Native } from '../common/native';
import { presentationIdOf } from '../common/askPresentation';
import { isRecord } from '../common/records';

export type PanelMode = 'bar' | 'panel';

export function panelModeOf(answer: unknown): PanelMode | null {
  return answer === 'bar' || answer === 'panel' ? answer : null;
}

export { presentationIdOf } from '../common/askPresentation';

export interface AskFrame {
  x: number;
  y: number;
  width: number;
  height: number;
  min_width: number;
  min_height: number;
}

export function frameOf(answer: unknown): AskFrame | null {
  if (!isRecord(answer)) return null;
  const record = answer;
  const keys = ['x', 'y', 'width', 'height', 'min_width', 'min_height'];
  if (!keys.every((key) => typeof record[key] === 'number' && Number.isFinite(record[key] as number))) return null;
  return answer as unknown as AskFrame;
}

export type Edge =
  | 'north'
  | 'south'
  | 'east'
  | 'west'
  | 'north-east'
  | 'north-west'
  | 'south-east'
  | 'south-west';

export const EDGES: readonly Edge[] = [
  'north',
  'south',
  'east',
  'west',
  'north-east',
  'north-west',
  'south-east',
  'south-west',
];

export type FrameRequest = Pick<AskFrame, 'x' | 'y' | 'width' | 'height'>;

// The frame after the pointer moved (dx, dy) from where the handle was pressed. The edge
// opposite the dragged one stays put, and the size never goes under the minimum.
export function resizedFrame(start: AskFrame, edge: Edge, dx: number, dy: number): FrameRequest {
  let { x, y, width, height } = start;
  if (edge.includes('east')) width = Math.max(start.min_width, start.width + dx);
  if (edge.includes('west')) {
    width = Math.max(start.min_width, start.width - dx);
    x = start.x + start.width - width;
  }
  if (edge.startsWith('south')) height = Math.max(start.min_height, start.height + dy);
  if (edge.startsWith('north')) {
    height = Math.max(start.min_height, start.height - dy);
    y = start.y + start.height - height;
  }
  return { x, y, width, height };
}

// One set_ask_window_frame in flight at a time; frames asked for meanwhile are merged
// into the latest one and sent when the call returns.
export class FrameSender {
  private pending: FrameRequest | null = null;
  private busy = false;
  private readonly native: Native;

  constructor(native: Native) {
    this.native = native;
  }

  send(frame: FrameRequest): Promise<void> {
    this.pending = frame;
    return this.busy ? Promise.resolve() : this.drain();
  }

  private async drain(): Promise<void> {
    this.busy = true;
    try {
      while (this.pending) {
        const frame = this.pending;
        this.pending = null;
        try {
          await this.native.invoke('set_ask_window_frame', { ...frame });
        } catch (error) {
          console.warn('[ask] set_ask_window_frame failed', error);
        }
      }
    } finally {
      this.busy = false;
    }
  }
}

export type SaveOutcome = { kind: 'saved'; path: string } | { kind: 'cancelled' } | { kind: 'failed'; message: string };

export const DOWNLOAD_FAILED = 'Unable to download this file. Please try again.';

// The most characters one message of a piecewise save carries. As JSON a character
// takes at most six bytes (a control character's escape), so a piece stays far below
// what the bridge takes in one message (64 MiB), and each call is short work for the
// web process every window shares.
export const SAVE_PIECE_CHARS = 1024 * 1024;

function highSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

// The text of `parts` (one after the other) again in pieces of at most `limit`
// characters (two at least), never cut between the two halves of a character.
export function* piecesOf(parts: Iterable<string>, limit = SAVE_PIECE_CHARS): Generator<string> {
  let held: string[] = [];
  let heldChars = 0;
  for (let part of parts) {
    while (part.length > 0) {
      let take = Math.min(part.length, limit - heldChars);
      if (take > 0 && take < part.length && highSurrogate(part.charCodeAt(take - 1))) take -= 1;
      if (take > 0) {
        held.push(take === part.length ? part : part.slice(0, take));
        heldChars += take;
        part = part.slice(take);
      }
      if (take === 0 || heldChars === limit) {
        yield held.join('');
        held = [];
        heldChars = 0;
      }
    }
  }
  if (heldChars > 0) yield held.join('');
}

// A half of a character without its other half cannot travel as JSON text the native
// side reads: it is saved as U+FFFD, as an encoder into UTF-8 writes it.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

export function wellFormed(text: string): string {
  return text.replace(LONE_SURROGATE, '\uFFFD');
}

// Saves text of any length through the save dialog: the native side stages what comes,
// piece by piece, and puts the whole file in the chosen place only once it has it all,
// so a failure half-way leaves that place as it was.
export async function saveTextInPieces(native: Native, name: string, parts: Iterable<string>): Promise<SaveOutcome> {
  let save: unknown;
  try {
    save = await native.invoke<unknown>('begin_assistant_answer_save', { name });
  } catch (error) {
    console.warn('[ask] begin_assistant_answer_save failed', error);
    return { kind: 'failed', message: DOWNLOAD_FAILED };
  }
  if (save === null) return { kind: 'cancelled' };
  if (typeof save !== 'number') return { kind: 'failed', message: DOWNLOAD_FAILED };
  try {
    for (const piece of piecesOf(parts)) {
      await native.invoke('append_assistant_answer_save', { save, text: wellFormed(piece) });
    }
    const path = await native.invoke<unknown>('commit_assistant_answer_save', { save });
    if (typeof path === 'string') return { kind: 'saved', path };
  } catch (error) {
    console.warn('[ask] saving the answer failed', error);
  }
  void native.invoke('abandon_assistant_answer_save', { save }).catch((error: unknown) => {
    console.warn('[ask] abandon_assistant_answer_save failed', error);
  });
  return { kind: 'failed', message: DOWNLOAD_FAILED };
}

export async function saveDownload(native: Native, name: string, dataBase64: string): Promise<SaveOutcome> {
  try {
    const path = await native.invoke<unknown>('save_assistant_download', { name, dataBase64 });
    if (path === null) return { kind: 'cancelled' };
    if (typeof path === 'string') return { kind: 'saved', path };
    return { kind: 'failed', message: DOWNLOAD_FAILED };
  } catch (error) {
    console.warn('[ask] save_assistant_download failed', error);
    return { kind: 'failed', message: DOWNLOAD_FAILED };
  }
}

// Where the page keeps what the user typed, so no close loses it.
export interface DraftStore {
  save(draft: string): void;
  load(): string;
}

export interface AskSessionEvents {
  // A presentation started (`resumed` false) or the panel of the same account, closed
  // before, came back as it was (`resumed` true): show it in `mode` and focus the composer.
  presented(id: number, mode: PanelMode, resumed: boolean): void;
  focusComposer(): void;
  // The close sequence begins: let go of the focus and show the latest message.
  closing(): void;
  // The panel was closed for its presentation.
  closed(): void;
  // The close failed; the panel stays open and says so.
  closeFailed(): void;
}

export class AskSession {
  presentationId = 0;
  closedId = 0;
  mode: PanelMode = 'bar';
  // The account whose panel was closed and waits to reopen, or undefined.
  private closedAccount: string | null | undefined = undefined;
  private readonly native: Native;
  private readonly events: AskSessionEvents;
  private readonly drafts: DraftStore;
  private readonly account: () => string | null;
  private readDraft: () => string = () => '';

  constructor(native: Native, events: AskSessionEvents, drafts: DraftStore, account: () => string | null = () => null) {
    this.native = native;
    this.events = events;
    this.drafts = drafts;
    this.account = account;
  }

  // The composer's current text, read when the panel closes.
  draftSource(read: () => string): void {
    this.readDraft = read;
  }

  // Whether the panel is on screen: a presentation that has not been closed.
  get shown(): boolean {
    return this.presentationId > 0 && this.closedId !== this.presentationId;
  }

  async start(): Promise<void> {
    await Promise.all([
      this.native.listen('ask://presented', (event) => void this.onPresented(event.payload)),
      this.native.listen('ask://close-requested', (event) => {
        const id = presentationIdOf(event.payload);
        if (id !== null && id === this.presentationId) void this.close();
      }),
      this.native.listen('ask://composer-focus-requested', (event) => {
        const id = presentationIdOf(event.payload);
        if (id !== null && id === this.presentationId) this.events.focusComposer();
      }),
    ]);
    // A presentation that began before this page loaded is the current one.
    try {
      const current = await this.native.invoke<unknown>('get_ask_window_presentation_id');
      if (typeof current === 'number' && Number.isSafeInteger(current) && current > 0 && this.presentationId === 0) {
        await this.onPresented({ presentationId: current, version: 1 });
      }
    } catch (error) {
      console.warn('[ask] get_ask_window_presentation_id failed', error);
    }
  }

  private async onPresented(payload: unknown): Promise<void> {
    const id = presentationIdOf(payload);
    if (id === null) return;
    const resumed = this.closedAccount !== undefined && this.closedAccount === this.account();
    this.closedAccount = undefined;
    this.presentationId = id;
    try {
      this.mode = panelModeOf(await this.native.invoke('get_ask_panel_mode')) ?? this.mode;
    } catch (error) {
      console.warn('[ask] get_ask_panel_mode failed', error);
    }
    if (this.presentationId === id) this.events.presented(id, this.mode, resumed);
  }

  // The close sequence: keep the draft, then ask the native side to close this presentation.
  async close(): Promise<boolean> {
    const id = this.presentationId;
    if (id === 0 || this.closedId === id) return false;
    const account = this.account();
    this.events.closing();
    this.drafts.save(this.readDraft());
    let closed: unknown;
    try {
      closed = await this.native.invoke('complete_ask_close', { presentationId: id });
    } catch (error) {
      console.warn('[ask] complete_ask_close failed', error);
      this.events.closeFailed();
      return false;
    }
    if (closed === true && this.presentationId === id) {
      this.closedId = id;
      this.closedAccount = account;
      this.events.closed();
      return true;
    }
    return false;
  }

  // The first message from the bar turns it into the panel.
  async messageSent(): Promise<void> {
    if (this.mode !== 'bar') return;
    try {
      this.mode = panelModeOf(await this.native.invoke('mark_ask_message_sent')) ?? this.mode;
    } catch (error) {
      console.warn('[ask] mark_ask_message_sent failed', error);
    }
  }

  async setExpanded(expanded: boolean): Promise<boolean> {
    try {
      await this.native.invoke('set_ask_window_expanded', { expanded });
      return true;
    } catch (error) {
      console.warn('[ask] set_ask_window_expanded failed', error);
      return false;
    }
  }
}
