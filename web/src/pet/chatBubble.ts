// The pet's chat notification bubble: when the assistant's reply comes in while the
// Ask panel is not on screen, a small "New reply" bubble shows over the pet; clicking
// it asks every window for the Ask panel, and the panel coming up puts it away.
import {
  ASK_SHORTCUT_EVENT,
  ASK_STATE_EVENT,
  ASK_STATE_REQUEST_EVENT,
  NEW_REPLY_METHOD,
  REPLY_ARRIVED_EVENT,
  askNativeStateOf,
  type AskNativeState,
} from '../common/askBubble';
import { builder } from '../common/elementBuilder';
import { errorText } from '../common/errorText';
import { inLocale, localeFromSettings, type Catalogue } from '../common/locale';
import type { Native } from '../common/native';
import type { SettingsFeed } from '../common/settings';
import type { PageDocument, PageElement } from '../viewTypes';
import type { StageBox } from './layout';

const NEW_REPLY: Catalogue<string> = { en: 'New reply', ja: '新しい返信', ko: '새 답장' };

export interface ChatBubbleOptions {
  readonly native: Native;
  readonly document: PageDocument;
  readonly root: PageElement;
  readonly settings: SettingsFeed;
  // Where the pet stands: the bubble sits at the top of its stage, where the window
  // already takes clicks.
  readonly stage: () => StageBox;
}

export class ChatBubble {
  private state: AskNativeState = { petReady: false, askVisible: false };
  private shown: PageElement | null = null;

  constructor(private readonly options: ChatBubbleOptions) {}

  get visible(): boolean {
    return this.shown !== null;
  }

  async start(): Promise<void> {
    const { native } = this.options;
    await Promise.all([
      native.listen(ASK_STATE_EVENT, ({ payload }) => this.stateTold(payload)),
      native.listen(REPLY_ARRIVED_EVENT, () => this.replyArrived()),
    ]);
    try {
      await native.emitTo('main', ASK_STATE_REQUEST_EVENT, null);
    } catch (error) {
      console.warn('[pet] asking for the Ask state failed', errorText(error));
    }
  }

  stateTold(payload: unknown): void {
    const state = askNativeStateOf(payload);
    if (state === null) return console.warn('[pet] ignored an Ask state of the wrong shape');
    this.state = state;
    if (state.askVisible || !state.petReady) this.hide();
  }

  // A reply the user has not seen: shown while the panel is away and the pet is on screen.
  replyArrived(): void {
    if (this.state.askVisible || !this.state.petReady) return;
    this.show();
  }

  private show(): void {
    this.hide();
    const { document, root, settings, native } = this.options;
    const el = builder(document);
    const box = this.options.stage();
    const bubble = el(
      'button',
      { type: 'button', class: 'pet-chat-bubble', style: `left:${box.left + box.size / 2}px;top:${box.top + 8}px` },
      inLocale(localeFromSettings(settings.current), NEW_REPLY),
    );
    bubble.addEventListener('click', () => {
      this.hide();
      void native.emit(ASK_SHORTCUT_EVENT, { method: NEW_REPLY_METHOD }).catch((error: unknown) => {
        console.warn('[pet] asking for the Ask panel failed', errorText(error));
      });
    });
    root.appendChild(bubble);
    this.shown = bubble;
  }

  private hide(): void {
    this.shown?.remove();
    this.shown = null;
  }
}
