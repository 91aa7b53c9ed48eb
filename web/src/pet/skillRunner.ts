// Running the pet's skills, one at a time. A skill either performs on the stage (its
// clip when the pet has one), turns the pointer into its own cursor, sends the pet
// away for a while, or watches the pointer until the user presses the primary button.
// While a skill runs the pet is out of its daily behaviour.
import type { Native } from '../common/native';
import { bringPetBack, nextCursorGeneration, readReturnDue, sendPetAway } from './presentations';
import { primaryButtonDown } from './pointerInput';
import type { Timers } from '../common/timers';
import { isRecord } from '../common/records';
import { errorText } from '../common/errorText';

export type SkillKind = 'perform' | 'cursor' | 'away' | 'watch';
export type SkillCursorKind = 'wand' | 'snack';

export interface SkillDefinition {
  readonly id: string;
  readonly kind: SkillKind;
  // How long the skill lasts at most (perform, cursor and watch).
  readonly durationMs: number;
  readonly awaySec?: number;
  readonly cursor?: SkillCursorKind;
  // Only pets of this species know the skill.
  readonly species?: string;
}

export const SKILLS: readonly SkillDefinition[] = [
  { id: 'wave', kind: 'perform', durationMs: 4000 },
  { id: 'magic', kind: 'cursor', cursor: 'wand', durationMs: 20_000 },
  { id: 'snack', kind: 'cursor', cursor: 'snack', durationMs: 20_000, species: 'dog' },
  { id: 'watch', kind: 'watch', durationMs: 30_000 },
  { id: 'explore', kind: 'away', awaySec: 60, durationMs: 60_000 },
];

// The skills a pet of this species knows, in menu order.
export function skillsFor(species: string | null | undefined): readonly SkillDefinition[] {
  const own = (species ?? '').trim().toLowerCase();
  return SKILLS.filter((skill) => skill.species === undefined || skill.species === own);
}

export const WATCH_SAMPLE_MS = 100;
// A return that the native side did not announce in this time after the away time is
// asked for by the page.
export const AWAY_RETURN_GRACE_MS = 5000;
export const WATCH_INTERRUPTED_BY_ASK = 'Watch was interrupted by Ask.';
export const ALREADY_RUNNING = 'another skill is running';

export type SkillOutcome = 'completed' | 'stopped';

// Why the pet is out of its daily behaviour.
export type SkillBusyReason = 'skill' | 'pointer-watch' | 'away' | 'menu' | 'lesson';

export interface BusyFlag {
  setBusy(reason: SkillBusyReason, on: boolean): unknown;
}

const BUSY_REASONS: Readonly<Record<SkillKind, SkillBusyReason>> = {
  perform: 'skill',
  cursor: 'skill',
  watch: 'pointer-watch',
  away: 'away',
};

export interface CachedSkillAssets {
  readonly generatedImagePaths: readonly string[];
  readonly generatedVideoPaths: readonly string[];
}

export interface SkillRunnerHost {
  readonly native: Native;
  readonly timers: Timers;
  readonly busy?: BusyFlag;
  // Plays a performing skill: its clip path when the pet has one. Resolves when done.
  perform?(skill: SkillDefinition, clip: string | null, stopped: Promise<void>): Promise<void>;
  // The pet came back from an away skill.
  returned?(skill: SkillDefinition): void;
  // Tells the page which skill runs (null when none), e.g. for the stage's look.
  onChange?(skillId: string | null): void;
  newRequestId?(): string;
  log?(line: string): void;
}

// "ask://presented" is taken only in its exact form.
export function isAskPresented(payload: unknown): boolean {
  if (!isRecord(payload)) return false;
  const keys = Object.keys(payload).sort();
  if (keys.length !== 2 || keys[0] !== 'presentationId' || keys[1] !== 'version') return false;
  const { presentationId, version } = payload as { presentationId: unknown; version: unknown };
  return typeof presentationId === 'number' && Number.isSafeInteger(presentationId) && presentationId > 0 && version === 1;
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : [];
}

export function readCachedSkillAssets(value: unknown, petId: string): CachedSkillAssets | null {
  if (!isRecord(value)) return null;
  const record = value;
  if (record['petId'] !== petId) return null;
  return { generatedImagePaths: texts(record['generatedImagePaths']), generatedVideoPaths: texts(record['generatedVideoPaths']) };
}

// A skill's clip is a generated video whose file name names the skill as a word
// ("skill-wave.webm", "12-wave-front.webm").
export function skillClip(assets: CachedSkillAssets | null, skillId: string): string | null {
  if (!assets) return null;
  const word = new RegExp(`(^|[^a-z0-9])${skillId.toLowerCase()}([^a-z0-9]|$)`);
  for (const path of assets.generatedVideoPaths) {
    const name = (path.split(/[\\/]/).pop() ?? '').toLowerCase().replace(/\.[a-z0-9]+$/, '');
    if (word.test(name)) return path;
  }
  return null;
}

function randomRequestId(): string {
  return globalThis.crypto.randomUUID();
}

// One running skill: how it ends from outside.
interface Execution {
  readonly skill: SkillDefinition;
  // Ends the skill early; the returned promise settles once it has wound down.
  stop(): void;
  returnDue?(payload: unknown): void;
  askPresented?(): void;
  petClicked?(): void;
}

export class SkillRunner {
  private execution: Execution | null = null;
  private cursorGeneration = 0;

  constructor(private readonly host: SkillRunnerHost) {}

  running(): string | null {
    return this.execution?.skill.id ?? null;
  }

  // Runs the skill for the pet. Rejects with the failure's text; a second skill while
  // one runs is refused.
  async run(skill: SkillDefinition, petId: string): Promise<SkillOutcome> {
    if (this.execution) throw new Error(ALREADY_RUNNING);
    const reason = BUSY_REASONS[skill.kind];
    let stopRequested: () => void = () => {};
    const stopped = new Promise<void>((resolve) => (stopRequested = resolve));
    const execution: Execution = { skill, stop: () => stopRequested() };
    this.execution = execution;
    this.host.busy?.setBusy(reason, true);
    this.host.onChange?.(skill.id);
    try {
      return await this.start(skill, petId, execution, stopped);
    } finally {
      this.execution = null;
      this.host.busy?.setBusy(reason, false);
      this.host.onChange?.(null);
    }
  }

  private start(skill: SkillDefinition, petId: string, execution: Execution, stopped: Promise<void>): Promise<SkillOutcome> {
    switch (skill.kind) {
      case 'perform':
        return this.perform(skill, petId, stopped);
      case 'cursor':
        return this.withCursor(skill, execution, stopped);
      case 'away':
        return this.away(skill, execution, stopped);
      case 'watch':
        return this.watch(skill, execution, stopped);
    }
  }

  stop(): void {
    this.execution?.stop();
  }

  // "skills://timed-away-return-due" from the native side.
  returnDue(payload: unknown): void {
    this.execution?.returnDue?.(payload);
  }

  // "ask://presented": the assistant took the user's attention.
  askPresented(payload: unknown): void {
    if (!isAskPresented(payload)) return;
    this.execution?.askPresented?.();
  }

  // The user clicked the pet: answers whether the running skill took the click (a
  // cursor skill is answered by it).
  petClicked(): boolean {
    const answer = this.execution?.petClicked;
    answer?.();
    return answer !== undefined;
  }

  private log(line: string): void {
    (this.host.log ?? ((text: string) => console.warn(text)))(`[pet] ${line}`);
  }

  private async perform(skill: SkillDefinition, petId: string, stopped: Promise<void>): Promise<SkillOutcome> {
    let assets: CachedSkillAssets | null = null;
    try {
      assets = readCachedSkillAssets(await this.host.native.invoke('get_pet_cached_skill_assets', { petId }), petId);
    } catch (error) {
      this.log(`skill media unavailable: ${errorText(error)}`);
    }
    const clip = skillClip(assets, skill.id);
    let wasStopped = false;
    const stopping = stopped.then(() => {
      wasStopped = true;
    });
    const play = this.host.perform ? this.host.perform(skill, clip, stopped) : this.wait(skill.durationMs);
    await Promise.race([play, stopping]);
    return wasStopped ? 'stopped' : 'completed';
  }

  private wait(ms: number): Promise<void> {
    return new Promise((resolve) => this.host.timers.setTimeout(resolve, ms));
  }

  private async setCursor(kind: SkillCursorKind | null): Promise<boolean> {
    this.cursorGeneration = nextCursorGeneration(this.cursorGeneration, this.host.timers.now());
    try {
      return (await this.host.native.invoke('set_pet_skill_cursor', { generation: this.cursorGeneration, kind })) === true;
    } catch (error) {
      this.log(`skill cursor failed: ${errorText(error)}`);
      return false;
    }
  }

  // The pointer wears the skill's cursor until the user clicks the pet, the time runs
  // out or the skill is stopped; the ordinary cursor comes back in every case.
  private async withCursor(skill: SkillDefinition, execution: Execution, stopped: Promise<void>): Promise<SkillOutcome> {
    const inForce = await this.setCursor(skill.cursor ?? 'wand');
    if (!inForce) {
      // A newer request overtook this one: the skill ends without its cursor.
      this.log(`skill cursor for ${skill.id} was stale`);
      return 'stopped';
    }
    let outcome: SkillOutcome = 'completed';
    await new Promise<void>((resolve) => {
      const timer = this.host.timers.setTimeout(resolve, skill.durationMs);
      const end = (how: SkillOutcome) => {
        this.host.timers.clearTimeout(timer);
        outcome = how;
        resolve();
      };
      Object.assign(execution, { petClicked: () => end('completed') });
      void stopped.then(() => end('stopped'));
    });
    await this.setCursor(null);
    return outcome;
  }

  // The pet leaves for the skill's away time. The native side brings it back and says
  // so; should that word not come, the page asks for the return itself.
  private async away(skill: SkillDefinition, execution: Execution, stopped: Promise<void>): Promise<SkillOutcome> {
    const requestId = (this.host.newRequestId ?? randomRequestId)();
    const seconds = skill.awaySec ?? 60;
    await sendPetAway(this.host.native, this.host.timers, requestId, seconds);
    type Ending = { kind: 'due'; restored: boolean } | { kind: 'late' } | { kind: 'stopped' };
    const ending = await new Promise<Ending>((resolve) => {
      const timer = this.host.timers.setTimeout(() => resolve({ kind: 'late' }), seconds * 1000 + AWAY_RETURN_GRACE_MS);
      const settle = (value: Ending) => {
        this.host.timers.clearTimeout(timer);
        resolve(value);
      };
      Object.assign(execution, {
        returnDue: (payload: unknown) => {
          try {
            if (readReturnDue(payload, requestId) === true) settle({ kind: 'due', restored: true });
          } catch {
            settle({ kind: 'due', restored: false });
          }
        },
      });
      void stopped.then(() => settle({ kind: 'stopped' }));
    });
    if (ending.kind === 'due' && ending.restored) {
      this.host.returned?.(skill);
      return 'completed';
    }
    if (ending.kind === 'due') {
      // The native return could not show the pet; ask once more so it is not left away.
      await bringPetBack(this.host.native, this.host.timers, requestId).catch(() => undefined);
      throw new Error('The pet window could not be prepared for the Return Phrase.');
    }
    await bringPetBack(this.host.native, this.host.timers, requestId);
    if (ending.kind === 'stopped') return 'stopped';
    this.host.returned?.(skill);
    return 'completed';
  }

  // The pet watches the pointer; the watch ends when the primary button goes down
  // anywhere, when its time runs out, or when Ask is presented.
  private async watch(skill: SkillDefinition, execution: Execution, stopped: Promise<void>): Promise<SkillOutcome> {
    return new Promise<SkillOutcome>((resolve, reject) => {
      let done = false;
      let sampleTimer: unknown = null;
      const finish = (how: SkillOutcome | Error) => {
        if (done) return;
        done = true;
        this.host.timers.clearTimeout(limit);
        if (sampleTimer !== null) this.host.timers.clearTimeout(sampleTimer);
        if (how instanceof Error) reject(how);
        else resolve(how);
      };
      const limit = this.host.timers.setTimeout(() => finish('completed'), skill.durationMs);
      const sample = () => {
        sampleTimer = null;
        void primaryButtonDown(this.host.native).then((pressed) => {
          if (done) return;
          if (pressed) finish('completed');
          else sampleTimer = this.host.timers.setTimeout(sample, WATCH_SAMPLE_MS);
        });
      };
      sampleTimer = this.host.timers.setTimeout(sample, WATCH_SAMPLE_MS);
      Object.assign(execution, { askPresented: () => finish(new Error(WATCH_INTERRUPTED_BY_ASK)) });
      void stopped.then(() => finish('stopped'));
    });
  }
}

