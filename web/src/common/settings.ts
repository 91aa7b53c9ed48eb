// The page sees settings in two shapes: get_settings answers the record itself, while
// "settings://changed" carries a snapshot with the record under "settings".
import { isRecord } from './records';

export type SettingsRecord = Readonly<Record<string, unknown>>;

export function settingsRecordOf(value: unknown): SettingsRecord | null {
  if (!isRecord(value)) return null;
  if (Object.prototype.hasOwnProperty.call(value, 'settings')) {
    const inner = value['settings'];
    return isRecord(inner) ? inner : null;
  }
  return value;
}

export type SettingsListener = (settings: SettingsRecord | null) => void;

// Holds the page's copy of the settings. An event is always newer than the answer of a
// get_settings that was already in flight, so a late answer must not undo it.
export class SettingsFeed {
  private value: SettingsRecord | null = null;
  private changedSeen = false;
  private readonly listeners = new Set<SettingsListener>();

  get current(): SettingsRecord | null {
    return this.value;
  }

  fromChangeEvent(payload: unknown): void {
    this.changedSeen = true;
    this.publish(settingsRecordOf(payload));
  }

  fromQueryAnswer(answer: unknown): void {
    if (this.changedSeen) return;
    this.publish(settingsRecordOf(answer));
  }

  subscribe(listener: SettingsListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private publish(next: SettingsRecord | null): void {
    this.value = next;
    for (const listener of Array.from(this.listeners)) {
      try {
        listener(next);
      } catch (error) {
        console.error('[settings] listener failed', error);
      }
    }
  }
}
