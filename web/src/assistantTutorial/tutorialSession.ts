// The assistant tutorial as its page follows it: the run's snapshot as the native side
// sends it, merged so that late or repeated events never move the page backwards, and
// the actions the page sends back. The drawing lives in assistantTutorialView.ts.
import { sendUsageRecord } from '../common/usageRecords';
import type { Native } from '../common/native';
import { isRecord, sameJson } from '../common/records';

export const STEPS = [
  'preparing',
  'summon',
  'ask-typing',
  'ask-input',
  'thinking',
  'answer',
  'next',
  'guide',
  'reminder-typing',
  'reminder-input',
  'reminder',
  'returning',
  'complete',
  'completed',
  'skipped',
] as const;
export type Step = (typeof STEPS)[number];

export type Action =
  | 'ready'
  | 'got-it'
  | 'summon'
  | 'typed'
  | 'enter'
  | 'next'
  | 'skip'
  | 'escape'
  | 'interrupted';

const TARGET_KEYS = [
  'accountId',
  'petId',
  'petName',
  'petPronoun',
  'sittingImage',
  'frontImage',
  'lowerLeftImage',
  'sittingVideo',
  'frontVideo',
  'lowerLeftVideo',
] as const;

export interface Target {
  accountId: string;
  petId: string;
  petName: string;
  petPronoun: 'he' | 'she' | 'they';
  sittingImage: string;
  frontImage: string;
  lowerLeftImage: string;
  sittingVideo: string;
  frontVideo: string;
  lowerLeftVideo: string;
}

export interface Snapshot {
  version: 1;
  runEpoch: number;
  runId: string;
  step: Step;
  target: Target;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export function snapshotOf(value: unknown): Snapshot | null {
  if (!isRecord(value)) return null;
  const record = value;
  if (record['version'] !== 1) return null;
  const epoch = record['runEpoch'];
  if (typeof epoch !== 'number' || !Number.isSafeInteger(epoch) || epoch < 1) return null;
  if (typeof record['runId'] !== 'string' || !UUID.test(record['runId'])) return null;
  if (!STEPS.includes(record['step'] as Step)) return null;
  const target = record['target'];
  if (!isRecord(target)) return null;
  const fields = target;
  if (!TARGET_KEYS.every((key) => typeof fields[key] === 'string')) return null;
  if (!['he', 'she', 'they'].includes(fields['petPronoun'] as string)) return null;
  return value as unknown as Snapshot;
}

export function stepIndex(step: Step): number {
  return STEPS.indexOf(step);
}

// A snapshot of the same run replaces the kept one unless its step comes earlier; a
// snapshot of another run replaces it only when its epoch is higher. The kept one is
// the answer to the same snapshot again (the state event and a read of one step), so
// a page takes each step once.
export function mergeSnapshot(kept: Snapshot | null, incoming: Snapshot): Snapshot {
  if (!kept) return incoming;
  if (sameJson(incoming, kept)) return kept;
  if (incoming.runId === kept.runId) return stepIndex(incoming.step) < stepIndex(kept.step) ? kept : incoming;
  return incoming.runEpoch > kept.runEpoch ? incoming : kept;
}

// What a window may ask of a run: the tutorial window's actions, and the reminder
// card's word that it is ready.
export type RunAction = Action | 'reminder-ready';

// Asks the native side to move the run on from the step the window shows: true when it
// moved. Rejects with the native side's refusal.
export async function sendRunAction(native: Native, run: Snapshot, action: RunAction): Promise<boolean> {
  const moved = await native.invoke<unknown>('assistant_tutorial_action', { runId: run.runId, step: run.step, action });
  return moved === true;
}

export function isFinal(step: Step): boolean {
  return step === 'completed' || step === 'skipped';
}

// What the page asks of the user at each step, and what its main control sends.
export interface StepCopy {
  title: string;
  body: string;
  control: { label: string; action: Action } | null;
}

export function stepCopy(step: Step, petName: string): StepCopy {
  switch (step) {
    case 'preparing':
      return { title: '', body: '', control: null };
    case 'summon':
      return {
        title: `Call ${petName}`,
        body: `Double-click ${petName}, or press Shift twice quickly, to open Ask.`,
        control: null,
      };
    case 'ask-typing':
    case 'ask-input':
      return { title: 'Ask anything', body: 'Press Enter to send your question.', control: { label: 'Send', action: 'enter' } };
    case 'thinking':
      return { title: `${petName} is thinking…`, body: '', control: null };
    case 'answer':
      return { title: 'Here is the answer', body: '', control: null };
    case 'next':
      return { title: 'That is Ask', body: 'Ask about your files, your day or anything else.', control: { label: 'Next', action: 'next' } };
    case 'guide':
      return {
        title: 'Any time you need it',
        body: `Press Shift twice, or choose Ask from the tray, and ${petName} will be there.`,
        control: { label: 'Next', action: 'next' },
      };
    case 'complete':
      return { title: 'You are all set', body: '', control: { label: 'Got it', action: 'got-it' } };
    default:
      return { title: '', body: '', control: null };
  }
}

export const SAMPLE_QUESTION = 'What can you help me with today?';
export const TYPING_INTERVAL_MS = 30;

// How much of `text` the typing effect shows after `elapsed` milliseconds: one character
// every 30 ms, or 100 characters at a time with reduced motion.
export function typedLength(text: string, elapsedMs: number, reducedMotion: boolean): number {
  const ticks = Math.floor(Math.max(elapsedMs, 0) / TYPING_INTERVAL_MS);
  return Math.min(text.length, reducedMotion ? (ticks + 1) * 100 : ticks);
}

export const GOT_IT_FAILED = 'Something went wrong. Please try again.';

export interface TutorialEvents {
  changed(snapshot: Snapshot | null): void;
  // A failed "got-it" shows a message and offers the control again.
  gotItFailed(message: string): void;
}

export class TutorialSession {
  snapshot: Snapshot | null = null;
  private readonly native: Native;
  private readonly events: TutorialEvents;
  private gotItSent = '';
  private readySent = '';

  constructor(native: Native, events: TutorialEvents) {
    this.native = native;
    this.events = events;
  }

  async start(): Promise<void> {
    await this.native.listen('assistant-tutorial://state', (event) => this.take(event.payload));
    try {
      this.take(await this.native.invoke('get_assistant_tutorial'));
    } catch (error) {
      console.warn('[assistant-tutorial] get_assistant_tutorial failed', error);
    }
  }

  take(value: unknown): void {
    const incoming = snapshotOf(value);
    if (!incoming) return;
    const merged = mergeSnapshot(this.snapshot, incoming);
    if (merged === this.snapshot) return;
    this.snapshot = merged;
    this.events.changed(merged);
  }

  // Sends `action` for the step the page shows; answers whether the run moved.
  async act(action: Action): Promise<boolean> {
    const run = this.snapshot;
    if (!run || isFinal(run.step)) return false;
    if (action === 'escape' && run.step === 'complete') return false;
    if (action === 'got-it') {
      if (this.gotItSent === run.runId) return false;
      this.gotItSent = run.runId;
    }
    if (action === 'ready') {
      if (run.step !== 'preparing' || this.readySent === run.runId) return false;
      this.readySent = run.runId;
    }
    try {
      const moved = await sendRunAction(this.native, run, action);
      if (moved) this.recordUsage(run, action);
      return moved;
    } catch (error) {
      if (action === 'got-it') {
        // The run waits at "complete" again; the user may try once more.
        this.gotItSent = '';
        this.events.gotItFailed(GOT_IT_FAILED);
      } else {
        console.warn(`[assistant-tutorial] ${action} failed`, error);
      }
      return false;
    }
  }

  // The run's start, completion and leaving, as usage records of the main page.
  private recordUsage(run: Snapshot, action: Action): void {
    if (action === 'ready') sendUsageRecord(this.native, 'assistantTutorial', 'superpower_tutorial_started');
    else if (action === 'got-it') sendUsageRecord(this.native, 'assistantTutorial', 'superpower_tutorial_completed');
    else if (action === 'skip' || action === 'escape') {
      sendUsageRecord(this.native, 'assistantTutorial', 'superpower_tutorial_skipped', { step: run.step, action });
    }
  }
}
