// What the pet's chat notification bubble hears: the Ask window's native state, which
// the main page reads and hands on, and the Ask page's word that a reply came in.
import { isRecord } from './records';

// Pet page to main page: send the Ask window's state again.
export const ASK_STATE_REQUEST_EVENT = 'assistant-chat-bubble://visibility-request';
// Main page to pet page: the Ask window's native state.
export const ASK_STATE_EVENT = 'assistant-chat-bubble://native-state';
// Ask page to pet page: an answer finished while the panel was not on screen.
export const REPLY_ARRIVED_EVENT = 'assistant-chat-bubble://reply-arrived';
// The bubble's click asks every window for the Ask panel.
export const ASK_SHORTCUT_EVENT = 'ask://shortcut-requested';
export const NEW_REPLY_METHOD = 'new_reply_notification';

export interface AskNativeState {
  readonly petReady: boolean;
  readonly askVisible: boolean;
}

// Exactly {"petReady", "askVisible"}, both booleans; anything else is null.
export function askNativeStateOf(value: unknown): AskNativeState | null {
  if (!isRecord(value)) return null;
  const keys = Object.keys(value).sort();
  if (keys.length !== 2 || keys[0] !== 'askVisible' || keys[1] !== 'petReady') return null;
  const { petReady, askVisible } = value;
  if (typeof petReady !== 'boolean' || typeof askVisible !== 'boolean') return null;
  return { petReady, askVisible };
}
