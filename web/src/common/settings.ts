// The page sees settings in two shapes: get_settings answers the record itself, while
// "settings://changed" and the commands that change settings carry a snapshot with the
// record under "settings".
import { isRecord, sameJson } from './records';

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

// The page's one copy of the settings, and the one way they reach its views: the answer
// of the first get_settings, "settings://changed", and the snapshots the page's own
// commands answer all come in here. A change mostly arrives twice (a command's answer
// and the event carry the same snapshot), so a record equal to the one held is not
// passed on again: each change is applied once, whichever way came first.
export class SettingsFeed {
  private value: SettingsRecord | null = null;
  private settled = false;
  private changedSeen = false;
  private readonly listeners = new Set<SettingsListener>();

  get current(): SettingsRecord | null {
    return this.value;
  }

  // The settings are this computer's, not an account's: a change is taken whatever
  // account its snapshot names (or none), so a language or pet size chosen while another
  // account was signed in still applies. Only the account's pets, the snapshot's pet
  // cache, are kept per account (main/pets/petList.ts, pet/petSession.ts).
  fromChangeEvent(payload: unknown): void {
    const next = settingsRecordOf(payload);
    if (!next) return console.warn('[settings] refused a settings change of the wrong shape');
    this.changedSeen = true;
    this.offer(next);
  }

  // An event is always newer than the answer of a get_settings that was already in
  // flight, so a late answer must not undo it. A failed query settles the page with no
  // settings.
  fromQueryAnswer(answer: unknown): void {
    if (this.changedSeen) return;
    this.settled = true;
    this.publish(settingsRecordOf(answer));
  }

  // A snapshot a command answered; true when it changed the settings.
  fromReply(snapshot: unknown): boolean {
    const next = settingsRecordOf(snapshot);
    if (!next) {
      if (snapshot !== null && snapshot !== undefined) console.warn('[settings] refused a settings value of the wrong shape');
      return false;
    }
    return this.offer(next);
  }

  subscribe(listener: SettingsListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private offer(next: SettingsRecord): boolean {
    if (this.settled && sameJson(next, this.value)) return false;
    this.settled = true;
    this.publish(next);
    return true;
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
