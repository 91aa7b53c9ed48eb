// The Ask window: a bar with the composer that grows into the panel with the
// conversation once the first message is sent. The page draws its own frame (the
// window is frameless and transparent) with eight resize handles.
import {
  AskSession,
  EDGES,
  FrameSender,
  frameOf,
  resizedFrame,
  type AskFrame,
  type DraftStore,
  type Edge,
  type PanelMode,
} from './askSession';
import { AskChat, type ChatState, type Notice, type ShownMessage } from './askChat';
import { serviceAssistantClient, type AssistantClient } from './assistantClient';
import { localTimeZone } from './askLocation';
import { PetPortrait, type Portrait } from './petPortrait';
import { DRAWN_PER_FRAME_CHARS, TextBlocks, shownLength } from './answerText';
import { askTexts, type AskTexts } from './texts';
import { SERVICE_BASE_URL } from '../common/buildSettings';
import { builder, type Build } from '../common/elementBuilder';
import { localeFromSettings } from '../common/locale';
import type { Native } from '../common/native';
import { SESSION_REQUEST_EVENT, SESSION_STATE_EVENT, type SessionSnapshot } from '../common/session';
import { ASK_GATE_EVENT, ASK_GATE_REQUEST_EVENT, askGateSnapshotOf, type AskGateSnapshot } from '../common/askGate';
import { assetUrl } from '../common/localVideo';
import { browserTimers, type Timers } from '../common/timers';
import type { PageElement, ViewContext } from '../viewTypes';

const DRAFT_KEY = 'ask.draft';

function draftStore(): DraftStore {
  const storage = (globalThis as { localStorage?: Storage }).localStorage;
  return {
    save: (draft) => {
      try {
        storage?.setItem(DRAFT_KEY, draft);
      } catch {
        // A full or missing store only costs the draft.
      }
    },
    load: () => {
      try {
        return storage?.getItem(DRAFT_KEY) ?? '';
      } catch {
        return '';
      }
    },
  };
}

// What the view needs beyond the window's context; tests hand in their own.
export interface AskViewOptions {
  readonly timers?: Timers;
  readonly drafts?: DraftStore;
  readonly clientFor?: (session: SessionSnapshot) => AssistantClient | null;
  readonly timeZone?: () => string;
}

// Null when the account has no token the service would take.
function serviceClientFor(session: SessionSnapshot, timers: Timers): AssistantClient | null {
  if (!session.idToken) return null;
  return serviceAssistantClient({ baseUrl: SERVICE_BASE_URL, token: session.idToken, timers });
}

// An answer's text redraws at most this often, however finely it streams in.
export const STREAM_FRAME_MS = 16;

function noticeText(texts: AskTexts, notice: Notice): string {
  return notice.kind === 'saved' ? texts.saved(notice.path) : texts[notice.kind];
}

function availabilityText(texts: AskTexts, state: ChatState): string {
  switch (state.availability) {
    case 'waiting':
      return texts.waiting;
    case 'signedOut':
      return texts.signedOut;
    case 'signInAgain':
      return texts.signInAgain;
    case 'checking':
      return texts.checking;
    case 'unreachable':
      return texts.unreachable;
    case 'ready':
      return state.messages.length === 0 ? texts.empty : '';
  }
}

// One message as drawn: its text grows by appending, and what came with it (links,
// files, reports, why it broke off) is drawn anew when the message's revision moves.
interface DrawnMessage {
  readonly node: PageElement;
  readonly texts: AskTexts;
  readonly extras: PageElement;
  revision: number;
  // The text's paragraph, or the "thinking" line while nothing came.
  body: PageElement | null;
  blocks: TextBlocks | null;
  // The line that says the rest of a long answer is not shown, with its save button.
  tooLong: PageElement | null;
}

// What one frame may still draw of the messages' texts.
interface DrawBudget {
  chars: number;
  // Some text to show was left for a later frame.
  behind: boolean;
}

function newMessage(el: Build, texts: AskTexts, chat: AskChat, message: ShownMessage, budget: DrawBudget): DrawnMessage {
  const node = el('article', { class: `ask-message ask-${message.role}`, 'data-message': String(message.id) });
  node.appendChild(el('h2', { class: 'ask-speaker' }, message.role === 'user' ? texts.you : texts.assistant));
  const extras = el('div', { class: 'ask-extras' });
  node.appendChild(extras);
  const drawn: DrawnMessage = { node, texts, extras, revision: -1, body: null, blocks: null, tooLong: null };
  updateMessage(el, chat, drawn, message, budget);
  return drawn;
}

function updateMessage(el: Build, chat: AskChat, drawn: DrawnMessage, message: ShownMessage, budget: DrawBudget): void {
  drawBody(el, drawn, message, budget);
  if (drawn.tooLong === null && drawn.blocks?.complete) {
    const { texts } = drawn;
    const line = el('p', { class: 'ask-too-long' }, texts.answerTooLongToShow);
    const save = el('button', { type: 'button', class: 'ask-save-answer' }, texts.saveAnswer);
    save.addEventListener('click', () => void chat.saveAnswer(message));
    line.appendChild(save);
    drawn.node.insertBefore(line, drawn.extras);
    drawn.tooLong = line;
  }
  if (drawn.revision !== message.revision) {
    drawn.revision = message.revision;
    drawExtras(el, drawn.texts, chat, drawn.extras, message);
  }
}

// The text as far as it is shown, appending only what came since the last draw, as much
// as the frame's budget takes.
function drawBody(el: Build, drawn: DrawnMessage, message: ShownMessage, budget: DrawBudget): void {
  const thinking = message.text.length === 0 && message.streaming;
  if (thinking || message.text.length === 0) {
    if (drawn.body !== null && (!thinking || drawn.blocks !== null)) {
      drawn.body.remove();
      drawn.body = null;
      drawn.blocks = null;
    }
    if (thinking && drawn.body === null) {
      drawn.body = el('p', { class: 'ask-text ask-thinking' }, drawn.texts.thinking);
      drawn.node.insertBefore(drawn.body, drawn.tooLong ?? drawn.extras);
    }
    return;
  }
  if (drawn.blocks === null) {
    drawn.body?.remove();
    drawn.body = el('p', { class: 'ask-text' });
    drawn.blocks = new TextBlocks(el, drawn.body);
    drawn.node.insertBefore(drawn.body, drawn.tooLong ?? drawn.extras);
  }
  // Only the text's head is read: its shown part is the whole text's.
  if (drawn.blocks.complete || message.text.length === drawn.blocks.drawn) return;
  const shown = shownLength(message.head);
  const from = drawn.blocks.drawn;
  if (from < shown) {
    const target = from + budget.chars;
    const end = target >= shown ? shown : shownLength(message.head, target);
    if (end <= from) {
      budget.behind = true;
      return;
    }
    drawn.blocks.append(message.head.slice(from, end));
    budget.chars -= end - from;
    if (end < shown) {
      budget.behind = true;
      return;
    }
  }
  if (shown < message.text.length) drawn.blocks.complete = true;
}

// What came with the message: its links, files and reports, and why it broke off.
function drawExtras(el: Build, texts: AskTexts, chat: AskChat, extras: PageElement, message: ShownMessage): void {
  extras.textContent = '';
  if (message.links.length > 0) {
    const links = el('ul', { class: 'ask-links' });
    for (const link of message.links) {
      const item = el('li');
      const anchor = el('a', { href: link.url, class: 'ask-link', title: link.url }, link.title);
      anchor.addEventListener('click', (event: Event) => {
        event.preventDefault();
        void chat.openLink(link);
      });
      item.appendChild(anchor);
      links.appendChild(item);
    }
    extras.appendChild(links);
  }
  const actions = el('div', { class: 'ask-attachments' });
  for (const file of message.files) {
    const button = el('button', { type: 'button', class: 'ask-download', 'data-file': file.name }, `${texts.download}: ${file.name}`);
    button.addEventListener('click', () => void chat.download(file));
    actions.appendChild(button);
  }
  for (const report of message.reports) {
    const button = el('button', { type: 'button', class: 'ask-report', 'data-report': report.fileName }, `${texts.openReport}: ${report.title}`);
    button.addEventListener('click', () => void chat.openReport(report));
    actions.appendChild(button);
  }
  if (message.files.length + message.reports.length > 0) extras.appendChild(actions);
  if (message.failure !== null) {
    const said = typeof message.failure === 'string' ? texts[message.failure] : message.failure.said;
    extras.appendChild(el('p', { class: 'ask-answer-failed', role: 'alert' }, said));
  }
}

// The panel's elements, made once; drawing only changes their texts and flags.
interface PanelParts {
  readonly shell: PageElement;
  readonly petPicture: PageElement;
  readonly title: PageElement;
  readonly newChat: PageElement;
  readonly expand: PageElement;
  readonly close: PageElement;
  readonly conversation: PageElement;
  readonly status: PageElement;
  readonly statusText: PageElement;
  readonly retry: PageElement;
  readonly messages: PageElement;
  readonly location: PageElement;
  readonly notice: PageElement;
  readonly form: PageElement;
  readonly composer: HTMLTextAreaElement;
  readonly send: HTMLButtonElement;
  readonly stop: PageElement;
}

function buildPanel(el: Build): PanelParts {
  const shell = el('div', { class: 'ask-shell ask-bar' });
  const header = el('header', { class: 'ask-header' });
  const petPicture = el('img', { class: 'ask-pet', hidden: '' });
  const title = el('h1', { class: 'ask-title' });
  const newChat = el('button', { type: 'button', class: 'ask-new-chat' });
  const expand = el('button', { type: 'button', class: 'ask-expand' });
  const close = el('button', { type: 'button', class: 'ask-close' });
  header.append(petPicture, title, newChat, expand, close);
  const conversation = el('section', { class: 'ask-conversation', role: 'log', 'aria-live': 'polite' });
  const status = el('div', { class: 'ask-status', role: 'status' });
  const statusText = el('p', { class: 'ask-notice' });
  const retry = el('button', { type: 'button', class: 'ask-retry' });
  status.append(statusText, retry);
  const messages = el('div', { class: 'ask-messages' });
  const location = el('div', { class: 'ask-location', role: 'group' });
  conversation.append(status, messages, location);
  const notice = el('p', { class: 'ask-note', role: 'status' });
  const form = el('form', { class: 'ask-form' });
  const composer = el('textarea', { class: 'ask-composer', rows: '2' }) as HTMLTextAreaElement;
  const send = el('button', { type: 'submit', class: 'ask-send' }) as HTMLButtonElement;
  const stop = el('button', { type: 'button', class: 'ask-stop', hidden: '' });
  form.append(composer, send, stop);
  shell.append(header, conversation, notice, form);
  return { shell, petPicture, title, newChat, expand, close, conversation, status, statusText, retry, messages, location, notice, form, composer, send, stop };
}

// Each draw sets the panel's words and flags as they should be, many times a second
// while an answer streams; an element is touched only where they differ, so an unchanged
// panel makes the engine no new text nodes to lay out and collect.
function setText(element: PageElement, text: string): void {
  if (element.textContent !== text) element.textContent = text;
}

function setAttribute(element: PageElement, name: string, value: string): void {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

function shownIf(element: PageElement, shown: boolean): void {
  if (shown === element.hasAttribute('hidden')) {
    if (shown) element.removeAttribute('hidden');
    else element.setAttribute('hidden', '');
  }
}

// The panel's frame, labels and which controls show, for the chat's state.
function drawControls(parts: PanelParts, texts: AskTexts, state: ChatState, mode: PanelMode, expanded: boolean, closedGate: boolean): void {
  const { shell, title, newChat, expand, close, composer, send, stop, form, status, statusText, retry, notice } = parts;
  setAttribute(shell, 'class', `ask-shell ask-${mode} ask-${closedGate ? 'unavailable' : state.availability}`);
  setText(title, texts.title);
  setText(newChat, texts.newChat);
  setText(expand, expanded ? texts.restore : texts.expand);
  setText(close, texts.close);
  setAttribute(close, 'aria-label', texts.close);
  setAttribute(composer, 'placeholder', texts.placeholder);
  setAttribute(composer, 'aria-label', texts.messageLabel);
  setText(send, texts.send);
  setText(stop, texts.stop);
  shownIf(stop, state.sending);
  const ready = state.availability === 'ready' && !closedGate;
  // Signed out or out of reach, there is nothing to send and no way to try.
  shownIf(form, ready);
  shownIf(newChat, ready && state.messages.length > 0 && !state.sending);
  // While an answer arrives, Stop takes Send's place.
  shownIf(send, !state.sending);
  const said = closedGate ? texts.unavailable : availabilityText(texts, state);
  setText(statusText, said);
  shownIf(status, said !== '');
  setText(retry, texts.tryAgain);
  shownIf(retry, state.availability === 'unreachable' && !closedGate);
  setText(notice, state.notice ? noticeText(texts, state.notice) : '');
  // A failure is said in the failure colour; a saved file is good news.
  setAttribute(notice, 'class', state.notice && state.notice.kind !== 'saved' ? 'ask-note ask-note-failed' : 'ask-note');
}

// The pet beside the title, when there is one with a picture.
function drawPetPicture(picture: PageElement, texts: AskTexts, shown: Portrait | null): void {
  if (shown === null || shown.imagePath === null) {
    shownIf(picture, false);
    if (picture.hasAttribute('src')) picture.removeAttribute('src');
    return;
  }
  setAttribute(picture, 'src', assetUrl(shown.imagePath));
  setAttribute(picture, 'alt', texts.petPicture(shown.name));
  shownIf(picture, true);
}

// The composer: Enter or the Send button sends, Shift+Enter starts a new line; the
// draft is kept as it is typed.
function wireComposer(parts: PanelParts, drafts: DraftStore, chat: () => AskChat): void {
  const { form, composer } = parts;
  const submit = () => {
    const text = composer.value;
    if (!chat().canSend(text)) return;
    composer.value = '';
    drafts.save('');
    void chat().send(text);
  };
  form.addEventListener('submit', (event: Event) => {
    event.preventDefault();
    submit();
  });
  composer.addEventListener('keydown', (event: KeyboardEvent) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
      event.preventDefault();
      submit();
    }
  });
  composer.addEventListener('input', () => drafts.save(composer.value));
}

// The conversation's messages: a message is drawn once, then only what changed in it
// is drawn again, so a streaming answer costs the text that came and no more.
// Answers whether some text was left for a later frame.
function messageList(el: Build, container: PageElement, chat: () => AskChat) {
  const drawn = new Map<number, DrawnMessage>();
  return (texts: AskTexts, shown: readonly ShownMessage[]): boolean => {
    const budget: DrawBudget = { chars: DRAWN_PER_FRAME_CHARS, behind: false };
    const wanted = new Set(shown.map((message) => message.id));
    for (const [id, entry] of drawn) {
      if (!wanted.has(id)) {
        entry.node.remove();
        drawn.delete(id);
      }
    }
    for (const message of shown) {
      const entry = drawn.get(message.id);
      if (entry && entry.texts === texts) {
        updateMessage(el, chat(), entry, message, budget);
        continue;
      }
      const fresh = newMessage(el, texts, chat(), message, budget);
      if (entry) {
        container.insertBefore(fresh.node, entry.node);
        entry.node.remove();
      } else {
        container.appendChild(fresh.node);
      }
      drawn.set(message.id, fresh);
    }
    return budget.behind;
  };
}

// The location question under the conversation, or what became of it; drawn anew only
// when that or the words changed.
function locationDrawer(el: Build, location: PageElement) {
  let drawn: { readonly prompt: ChatState['location']; readonly state: string | null; readonly texts: AskTexts } | null = null;
  return (texts: AskTexts, state: ChatState, chat: AskChat): void => {
    const prompt = state.location;
    if (drawn !== null && drawn.prompt === prompt && drawn.state === (prompt?.state ?? null) && drawn.texts === texts) return;
    drawn = { prompt, state: prompt?.state ?? null, texts };
    drawLocation(el, location, texts, prompt, chat);
  };
}

function drawLocation(el: Build, location: PageElement, texts: AskTexts, prompt: ChatState['location'], chat: AskChat): void {
  location.textContent = '';
  if (prompt === null) return location.setAttribute('hidden', '');
  location.removeAttribute('hidden');
  if (prompt.state === 'asking' || prompt.state === 'sending') {
    location.appendChild(el('p', {}, texts.locationAsk));
    const share = el('button', { type: 'button', class: 'ask-location-share' }, texts.locationShare);
    const decline = el('button', { type: 'button', class: 'ask-location-decline' }, texts.locationDecline);
    if (prompt.state === 'sending') {
      share.setAttribute('disabled', '');
      decline.setAttribute('disabled', '');
    }
    share.addEventListener('click', () => void chat.answerLocation(true));
    decline.addEventListener('click', () => void chat.answerLocation(false));
    location.append(share, decline);
    return;
  }
  const said = {
    shared: texts.locationShared,
    declined: texts.locationDeclined,
    denied: texts.locationDenied,
    unavailable: texts.locationUnavailable,
    failed: texts.locationFailed,
  }[prompt.state];
  location.appendChild(el('p', { class: 'ask-location-done' }, said));
}

export async function render(context: ViewContext, options: AskViewOptions = {}): Promise<void> {
  const { native, root } = context;
  const el = builder(context.document);
  const timers = options.timers ?? browserTimers;
  const drafts = options.drafts ?? draftStore();
  let texts = askTexts(localeFromSettings(context.settings.current));

  const parts = buildPanel(el);
  const { shell, newChat, expand, close, conversation, retry, messages, location, composer, stop } = parts;
  root.appendChild(shell);
  composer.value = drafts.load();

  let mode: PanelMode = 'bar';
  let expanded = false;
  // The main window's word on Ask for the account; null until it spoke.
  let gate: AskGateSnapshot | null = null;
  const drawMessages = messageList(el, messages, () => chat);
  const drawLocationOf = locationDrawer(el, location);
  // The streaming text's redraw waiting for its frame, and when it last drew.
  let frameTimer: unknown = null;
  let streamDrawnAt = -Infinity;

  const scrollToLatest = () => {
    conversation.scrollTop = conversation.scrollHeight ?? 0;
  };

  // The gate closed for the account the panel talks for: nothing can be sent.
  const gateClosed = () => gate !== null && gate.accountUid !== null && gate.accountUid === chat.accountUid && !gate.available;

  const draw = () => {
    if (frameTimer !== null) {
      timers.clearTimeout(frameTimer);
      frameTimer = null;
    }
    const state = chat.state;
    drawControls(parts, texts, state, mode, expanded, gateClosed());
    // Only the pet of the account the panel talks for sits beside it.
    drawPetPicture(parts.petPicture, texts, gate?.accountUid === chat.accountUid ? portrait.current : null);
    const behind = drawMessages(texts, state.messages);
    drawLocationOf(texts, state, chat);
    scrollToLatest();
    // The rest of a long text shows in the frames that follow.
    if (behind) frameTimer = timers.setTimeout(drawFrame, STREAM_FRAME_MS);
  };

  // The answer's text grew: drawn now when the last such draw is a frame old, else once
  // at the end of that frame with all that came meanwhile.
  const drawFrame = () => {
    frameTimer = null;
    streamDrawnAt = timers.now();
    draw();
  };
  const drawStreamed = () => {
    if (frameTimer !== null) return;
    const wait = streamDrawnAt + STREAM_FRAME_MS - timers.now();
    if (wait <= 0) drawFrame();
    else frameTimer = timers.setTimeout(drawFrame, wait);
  };

  const session: AskSession = new AskSession(
    native,
    {
      presented: (_id, shownMode, resumed) => {
        mode = shownMode;
        expanded = false;
        if (chat.state.notice?.kind === 'closeFailed') chat.state.notice = null;
        // A new presentation looks at the service again; a resumed one shows what it had.
        if (!resumed && !chat.state.sending && chat.state.availability !== 'waiting') void chat.load();
        // The pet's picture is looked up each time the panel comes up anew: its cache may
        // have filled or changed since.
        if (!resumed) void portrait.load();
        draw();
        composer.focus();
        scrollToLatest();
      },
      focusComposer: () => composer.focus(),
      closing: () => {
        ((context.document as Document).activeElement as HTMLElement | null)?.blur?.();
        composer.blur();
        scrollToLatest();
      },
      closed: () => {
        if (chat.state.notice?.kind === 'closeFailed') chat.showNotice(null);
      },
      closeFailed: () => chat.showNotice({ kind: 'closeFailed' }),
    },
    drafts,
    () => chat.accountUid,
  );
  session.draftSource(() => composer.value);

  const chat: AskChat = new AskChat({
    native,
    timers,
    clientFor: options.clientFor ?? ((told) => serviceClientFor(told, timers)),
    timeZone: options.timeZone ?? localTimeZone,
    changed: draw,
    streamed: drawStreamed,
    panelShown: () => session.shown,
    messageSentFromBar: async () => {
      if (session.mode !== 'bar') return;
      await session.messageSent();
      mode = session.mode;
      draw();
    },
  });

  const portrait = new PetPortrait({ native, timers, changed: () => draw() });

  wireComposer(parts, drafts, () => chat);
  // Escape closes the panel from wherever the keyboard is in it; while an input method
  // composes, Escape is its own.
  root.ownerDocument?.addEventListener('keydown', (event: KeyboardEvent) => {
    if (event.key === 'Escape' && !event.isComposing) void session.close();
  });
  close.addEventListener('click', () => void session.close());
  newChat.addEventListener('click', () => void chat.clear());
  stop.addEventListener('click', () => chat.stop());
  retry.addEventListener('click', () => void chat.load());
  expand.addEventListener('click', () => {
    const next = !expanded;
    void session.setExpanded(next).then((done) => {
      // The page's state follows only a change the window really made.
      if (!done) return;
      expanded = next;
      draw();
    });
  });
  attachResizeHandles(el, native, shell, new FrameSender(native));
  context.settings.subscribe((settings) => {
    texts = askTexts(localeFromSettings(settings));
    draw();
  });
  draw();

  const gateTold = (payload: unknown) => {
    const told = askGateSnapshotOf(payload);
    if (told === null) return console.warn('[ask] ignored an Ask gate of the wrong shape');
    gate = told;
    // A new pet on screen is looked up at once; one told while the panel is away waits
    // for the next presentation.
    if (portrait.petTold(told.pet) && session.shown) void portrait.load();
    draw();
  };
  await Promise.all([
    native.listen(SESSION_STATE_EVENT, ({ payload }) => chat.sessionTold(payload)),
    native.listen(ASK_GATE_EVENT, ({ payload }) => gateTold(payload)),
    native.listen('desktop-network-changed', () => chat.networkChanged()),
  ]);
  const askMain = async (event: string, what: string) => {
    try {
      await native.emitTo('main', event, { from: 'ask' });
    } catch (error) {
      console.warn(`[ask] asking the main window for the ${what} failed`, error);
    }
  };
  await Promise.all([askMain(SESSION_REQUEST_EVENT, 'session'), askMain(ASK_GATE_REQUEST_EVENT, 'Ask gate')]);
  await session.start();
}

function attachResizeHandles(el: Build, native: Native, shell: PageElement, sender: FrameSender): void {
  for (const edge of EDGES) {
    const handle = el('div', { class: `ask-resize ask-resize-${edge}`, 'data-edge': edge });
    handle.addEventListener('pointerdown', (event: PointerEvent) => {
      if (event.button !== 0) return;
      void startResize(native, handle, edge, event, sender);
    });
    shell.appendChild(handle);
  }
}

async function startResize(native: Native, handle: PageElement, edge: Edge, down: PointerEvent, sender: FrameSender) {
  let start: AskFrame | null = null;
  try {
    start = frameOf(await native.invoke('get_ask_window_frame'));
  } catch (error) {
    console.warn('[ask] get_ask_window_frame failed', error);
  }
  if (!start) return;
  const frame = start;
  handle.setPointerCapture?.(down.pointerId);
  const move = (event: PointerEvent) => {
    void sender.send(resizedFrame(frame, edge, event.screenX - down.screenX, event.screenY - down.screenY));
  };
  const end = () => {
    handle.removeEventListener('pointermove', move);
    handle.removeEventListener('pointerup', end);
    handle.removeEventListener('pointercancel', end);
  };
  handle.addEventListener('pointermove', move);
  handle.addEventListener('pointerup', end);
  handle.addEventListener('pointercancel', end);
}
