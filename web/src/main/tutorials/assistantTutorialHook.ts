// The assistant tutorial as the main window drives it: offering it once per account,
// starting and replaying it for the desktop pet, following the run's state, stopping a
// run whose account, pet or Ask access went away, and the keyboard-shortcut permission
// the tutorial relies on. The tutorial's own window draws the run.
import type { Native, Unlisten } from '../../common/native';
import { isFinal, mergeSnapshot, sendRunAction, snapshotOf, type Snapshot, type Target } from '../../assistantTutorial/tutorialSession';
import type { ActivePet } from './skills';
import { errorText } from '../../common/errorText';
import type { Timers } from '../../common/timers';

export const PERMISSION_POLL_MS = 1000;

// The pose of the pet the tutorial shows in each corner: the cached file whose name
// says it, else the first of its kind, so a pet with fewer poses still plays.
function poseOf(paths: readonly string[], words: readonly string[]): string {
  const baseName = (path: string) => path.slice(path.lastIndexOf('/') + 1).toLowerCase();
  return paths.find((path) => words.some((word) => baseName(path).includes(word))) ?? paths[0] ?? '';
}

export function tutorialTargetFor(accountId: string, pet: ActivePet): Target {
  return {
    accountId,
    petId: pet.petId,
    petName: pet.name,
    petPronoun: pet.pronoun,
    sittingImage: poseOf(pet.imagePaths, ['sitting', 'sit']),
    frontImage: poseOf(pet.imagePaths, ['front']),
    lowerLeftImage: poseOf(pet.imagePaths, ['lower-left', 'lower_left', 'lowerleft']),
    sittingVideo: poseOf(pet.videoPaths, ['sitting', 'sit']),
    frontVideo: poseOf(pet.videoPaths, ['front']),
    lowerLeftVideo: poseOf(pet.videoPaths, ['lower-left', 'lower_left', 'lowerleft']),
  };
}

// What a running tutorial depends on; a change of any of them interrupts the run.
export interface TutorialContext {
  readonly accountId: string | null;
  readonly petId: string | null;
  readonly askAvailable: boolean;
}

export interface AssistantTutorialHookOptions {
  readonly native: Native;
  readonly timers: Timers;
  // The signed-in account's run completed: the window goes back to the pet list.
  readonly onCompleted: () => void;
  readonly onChange: () => void;
}

export class AssistantTutorialHook {
  snapshot: Snapshot | null = null;
  // Whether the tutorial was already offered to the account of `context`.
  shown: boolean | null = null;
  problem: string | null = null;
  permissionPromptOpen = false;
  shortcutPermitted: boolean | null = null;
  private context: TutorialContext = { accountId: null, petId: null, askAvailable: false };
  private unlisten: Unlisten[] = [];
  private stopped = false;
  private completedRun: string | null = null;
  private pollTimer: unknown = null;
  private shownQuery = 0;

  constructor(private readonly options: AssistantTutorialHookOptions) {}

  get running(): boolean {
    return this.snapshot !== null && !isFinal(this.snapshot.step);
  }

  async start(): Promise<void> {
    const { native } = this.options;
    const keep = async (event: string, handler: (payload: unknown) => void) => {
      try {
        const unlisten = await native.listen(event, ({ payload }) => handler(payload));
        if (this.stopped) unlisten();
        else this.unlisten.push(unlisten);
      } catch (error) {
        console.warn(`[assistant-tutorial] listening to ${event} failed`, error);
      }
    };
    // The snapshot's query goes right behind the listener: the bridge takes calls in the
    // order they are made, so no change in between is lost, and the window's start waits
    // one round trip here instead of two.
    const listening = keep('assistant-tutorial://state', (payload) => this.take(payload));
    const reading = this.stopped ? null : this.readSnapshot();
    await listening;
    if (this.stopped || !reading) return;
    const answer = await reading;
    if (answer.ok) this.take(answer.value);
  }

  // The snapshot's answer, or its failure said in the log.
  private async readSnapshot(): Promise<{ ok: true; value: unknown } | { ok: false }> {
    try {
      return { ok: true, value: await this.options.native.invoke('get_assistant_tutorial') };
    } catch (error) {
      console.warn('[assistant-tutorial] get_assistant_tutorial failed', error);
      return { ok: false };
    }
  }

  private async refresh(): Promise<void> {
    const answer = await this.readSnapshot();
    if (answer.ok) this.take(answer.value);
  }

  take(value: unknown): void {
    const incoming = snapshotOf(value);
    if (!incoming) {
      if (value !== null && value !== undefined) console.warn('[assistant-tutorial] refused a snapshot of the wrong shape');
      return;
    }
    const merged = mergeSnapshot(this.snapshot, incoming);
    if (merged === this.snapshot) return;
    this.snapshot = merged;
    if (
      merged.step === 'completed' &&
      merged.target.accountId === this.context.accountId &&
      this.completedRun !== merged.runId
    ) {
      this.completedRun = merged.runId;
      this.options.onCompleted();
    }
    this.options.onChange();
  }

  // The account, the pet or Ask access changed. A run in progress cannot go on for the
  // old ones; a new account is asked whether it has seen the tutorial.
  setContext(next: TutorialContext): void {
    const previous = this.context;
    this.context = next;
    const changed =
      previous.accountId !== next.accountId || previous.petId !== next.petId || previous.askAvailable !== next.askAvailable;
    if (changed && this.running) void this.interrupt();
    if (previous.accountId !== next.accountId) {
      this.shown = null;
      if (next.accountId !== null) void this.queryShown(next.accountId);
      else this.closePermissionPrompt();
    }
  }

  private async queryShown(accountId: string): Promise<void> {
    const query = ++this.shownQuery;
    try {
      const shown = await this.options.native.invoke('has_shown_assistant_tutorial', { accountId });
      if (query !== this.shownQuery) return;
      this.shown = shown === true;
    } catch (error) {
      console.warn('[assistant-tutorial] has_shown_assistant_tutorial failed', error);
      // Unknown: the window keeps the tutorial in its settings rather than pushing it.
      if (query === this.shownQuery) this.shown = true;
    }
    this.options.onChange();
  }

  // The introduction was put in front of the user: it is not offered again.
  async markShown(): Promise<void> {
    const accountId = this.context.accountId;
    if (accountId === null) return;
    this.shown = true;
    this.options.onChange();
    try {
      await this.options.native.invoke('mark_assistant_tutorial_shown', { accountId });
    } catch (error) {
      console.warn('[assistant-tutorial] mark_assistant_tutorial_shown failed', error);
    }
  }

  // Starts the tutorial, or replays it: the current run is read first, so a replay never
  // starts a second run over one that is still going.
  async begin(pet: ActivePet | null): Promise<boolean> {
    const accountId = this.context.accountId;
    if (accountId === null || pet === null || !this.context.askAvailable) return false;
    this.problem = null;
    await this.refresh();
    if (this.running) {
      this.options.onChange();
      return false;
    }
    try {
      const answer = await this.options.native.invoke('start_assistant_tutorial', {
        target: tutorialTargetFor(accountId, pet),
      });
      this.take(answer);
      if (this.shown !== true) await this.markShown();
      return true;
    } catch (error) {
      console.warn('[assistant-tutorial] start_assistant_tutorial failed', error);
      this.problem = errorText(error);
      this.options.onChange();
      return false;
    }
  }

  private async interrupt(): Promise<void> {
    const run = this.snapshot;
    if (!run || isFinal(run.step)) return;
    try {
      await sendRunAction(this.options.native, run, 'interrupted');
    } catch (error) {
      console.warn('[assistant-tutorial] interrupting the run failed', error);
    }
  }

  // The keyboard shortcut needs the desktop's permission: while the prompt is open the
  // window reads it every second, so granting it elsewhere shows up here.
  openPermissionPrompt(): void {
    if (this.permissionPromptOpen) return;
    this.permissionPromptOpen = true;
    this.options.onChange();
    void this.pollPermission();
  }

  closePermissionPrompt(): void {
    if (!this.permissionPromptOpen) return;
    this.permissionPromptOpen = false;
    if (this.pollTimer !== null) this.options.timers.clearTimeout(this.pollTimer);
    this.pollTimer = null;
    this.options.onChange();
  }

  private async pollPermission(): Promise<void> {
    this.pollTimer = null;
    if (!this.permissionPromptOpen) return;
    await this.readPermission(false);
    if (!this.permissionPromptOpen || this.pollTimer !== null) return;
    this.pollTimer = this.options.timers.setTimeout(() => void this.pollPermission(), PERMISSION_POLL_MS);
  }

  async enableShortcut(): Promise<void> {
    await this.readPermission(true);
  }

  private async readPermission(prompt: boolean): Promise<void> {
    try {
      const permitted = await this.options.native.invoke('get_ask_shortcut_permission', { prompt });
      const next = permitted === true;
      if (next !== this.shortcutPermitted) {
        this.shortcutPermitted = next;
        this.options.onChange();
      }
    } catch (error) {
      console.warn('[assistant-tutorial] get_ask_shortcut_permission failed', error);
    }
  }

  // The page goes away: a run in progress is interrupted and nothing keeps polling.
  async stop(): Promise<void> {
    this.stopped = true;
    for (const unlisten of this.unlisten.splice(0)) unlisten();
    this.closePermissionPrompt();
    await this.interrupt();
  }
}
