// The skill menu around the pet. Opening or closing it changes what the pet window
// catches (the whole surface while open), so each switch is one numbered layout
// generation: wait for any video hand-over, offer the native side a prelayout and
// confirm it once the menu has painted, switch the window, then finish its resize.
// A newer switch supersedes an older one at any step.
import type { Native } from '../common/native';
import type { PageDocument, PageElement } from '../viewTypes';
import { builder, type Build } from '../common/elementBuilder';
import { waitForLeaseRelease } from './surfaceEvidence';
import type { Timers } from '../common/timers';
import { errorText } from '../common/errorText';

export const PRELAYOUT_NOT_PAINTED = 'Windows Skill Menu target viewport did not paint before its prelayout lease expired';
// How long a prepared layout may wait for its confirmation.
export const PRELAYOUT_LEASE_MS = 1000;
export const PRELAYOUT_ATTEMPTS = 2;
// The native side releases the menu's resize lease within this time.
export const MENU_LEASE_WAIT_MS = 1000;

export type MenuSwitchOutcome = 'applied' | 'superseded';

export interface VideoHandoffGate {
  // Whether a video hand-over holds the pet window now.
  running(): boolean;
  // Resolves once no hand-over runs.
  idle(): Promise<void>;
}

export interface SkillMenuLayoutHost {
  readonly native: Native;
  readonly timers: Timers;
  // Resolves on the next animation frame.
  nextFrame(): Promise<void>;
  // Resolves once the menu's images have painted.
  imagesPainted(): Promise<void>;
  readonly handoff?: VideoHandoffGate;
  // Polls the native side until it holds no skill-menu lease for the generation.
  waitForLease?(generation: number, totalMs: number): Promise<boolean>;
  // Told once a switch is in force (the composition checks follow the menu state).
  onApplied?(open: boolean): void;
  log?(line: string): void;
}

class Superseded extends Error {}

function positiveInteger(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value > 0;
}

export class SkillMenuLayout {
  private generation = 0;
  private readonly newer = new Set<() => void>();

  constructor(private readonly host: SkillMenuLayoutHost) {}

  get currentGeneration(): number {
    return this.generation;
  }

  // Switches the window for an open or closed menu. Rejects with the failure's text;
  // answers "superseded" when a newer switch took over.
  async switchTo(open: boolean): Promise<MenuSwitchOutcome> {
    const generation = ++this.generation;
    for (const wake of this.newer) wake();
    this.newer.clear();
    const traceId = `skill-menu-${generation}-${Math.floor(this.host.timers.now())}`;
    try {
      await this.waitForHandoff(generation);
      const prepared = await this.prelayout(open, generation);
      return await this.applySwitch(open, generation, traceId, prepared);
    } catch (error) {
      if (error instanceof Superseded) return 'superseded';
      throw error;
    }
  }

  private current(generation: number): void {
    if (generation !== this.generation) throw new Superseded();
  }

  // Resolves when `wait` settles or a newer generation starts, whichever is first.
  private untilNewer<T>(generation: number, wait: Promise<T>): Promise<T> {
    this.current(generation);
    return new Promise<T>((resolve, reject) => {
      const wake = () => reject(new Superseded());
      this.newer.add(wake);
      wait.then(
        (value) => {
          this.newer.delete(wake);
          resolve(value);
        },
        (error: unknown) => {
          this.newer.delete(wake);
          reject(error);
        },
      );
    });
  }

  private async waitForHandoff(generation: number): Promise<void> {
    const handoff = this.host.handoff;
    while (handoff?.running()) await this.untilNewer(generation, handoff.idle());
    this.current(generation);
  }

  private async cancel(generation: number): Promise<void> {
    await this.host.native.invoke('cancel_windows_pet_skill_menu_layout', { layoutGeneration: generation }).catch(() => undefined);
  }

  private async confirm(generation: number): Promise<boolean> {
    try {
      return (await this.host.native.invoke('confirm_windows_pet_skill_menu_layout', { layoutGeneration: generation })) === true;
    } catch (error) {
      this.log(`confirm failed: ${errorText(error)}`);
      return false;
    }
  }

  // Polls the confirmation once per frame until it holds or the lease time runs out.
  private async confirmEachFrame(generation: number): Promise<boolean> {
    const deadline = this.host.timers.now() + PRELAYOUT_LEASE_MS;
    for (;;) {
      const confirmed = await this.confirm(generation);
      this.current(generation);
      if (confirmed) return true;
      if (this.host.timers.now() >= deadline) return false;
      await this.untilNewer(generation, this.host.nextFrame());
    }
  }

  // Answers whether a prelayout is held for this generation; false when the native
  // side offers none. Two attempts that never confirm fail the switch.
  private async prelayout(open: boolean, generation: number): Promise<boolean> {
    for (let attempt = 0; attempt < PRELAYOUT_ATTEMPTS; attempt += 1) {
      this.current(generation);
      const prepared = await this.host.native.invoke('prepare_windows_pet_skill_menu_layout', { layoutGeneration: generation, open });
      if (prepared !== true) {
        this.current(generation);
        return false;
      }
      try {
        const first = await this.confirmEachFrame(generation);
        await this.untilNewer(generation, this.host.imagesPainted());
        const second = first && (await this.confirm(generation));
        this.current(generation);
        if (second) return true;
      } catch (error) {
        await this.cancel(generation);
        throw error;
      }
      await this.cancel(generation);
    }
    throw new Error(PRELAYOUT_NOT_PAINTED);
  }

  private async applySwitch(open: boolean, generation: number, traceId: string, prepared: boolean): Promise<MenuSwitchOutcome> {
    let snapshot: unknown;
    try {
      this.current(generation);
      await this.traceSurface(traceId, 'before-switch');
      this.current(generation);
      snapshot = await this.host.native.invoke('set_pet_skill_menu_open', { open, layoutGeneration: generation, traceId });
    } catch (error) {
      if (prepared) await this.cancel(generation);
      throw error;
    }
    void this.traceSurface(traceId, 'after-switch');
    if (positiveInteger(snapshot)) await this.finishResize(open, snapshot, traceId);
    this.host.onApplied?.(open);
    return 'applied';
  }

  // The resize held a surface lease: finish it, then let the native side release it.
  private async finishResize(open: boolean, snapshotGeneration: number, traceId: string): Promise<void> {
    try {
      await this.host.native.invoke('finish_pet_skill_menu_resize_transition', { open, snapshotGeneration, traceId });
    } catch (error) {
      this.log(`resize finish failed: ${errorText(error)}`);
    }
    const wait = this.host.waitForLease ?? ((g: number, total: number) => waitForLeaseRelease(this.host.native, this.host.timers, 'skill-menu', g, total));
    const released = await wait(snapshotGeneration, MENU_LEASE_WAIT_MS).catch(() => false);
    if (!released) this.log(`skill-menu lease ${snapshotGeneration} still active after ${MENU_LEASE_WAIT_MS} ms`);
  }

  // The compositor's view of the window around the switch, for the page's trace log.
  private async traceSurface(traceId: string, stage: string): Promise<void> {
    try {
      const bounds = await this.host.native.invoke('capture_pet_window_surface_bounds');
      const line = `[pet-window] skill menu trace_id=${traceId} stage=${stage} surface=${JSON.stringify(bounds)}`;
      (this.host.log ?? ((text: string) => console.debug(text)))(line);
    } catch {
      // A trace is never worth failing the switch.
    }
  }

  private log(line: string): void {
    (this.host.log ?? ((text: string) => console.warn(text)))(`[pet-window] skill menu ${line}`);
  }
}

// ---- The menu on the page ----------------------------------------------------------

export interface SkillMenuEntry {
  readonly id: string;
  readonly label: string;
  readonly icon: string;
}

export interface SkillMenuViewHost {
  readonly document: PageDocument;
  readonly root: PageElement;
  readonly layout: SkillMenuLayout;
  // The skills to list for the shown pet; none when no pet is shown.
  entries(): readonly SkillMenuEntry[];
  // The heading over the list.
  heading(): string;
  // Whether a skill runs now; the menu then offers to stop it.
  runningSkill(): string | null;
  stopLabel(): string;
  choose(skillId: string): void;
  stop(): void;
  // The menu appears or goes away (the pet leaves its daily behaviour while it is open).
  onOpenChanged?(open: boolean): void;
  log?(line: string): void;
}

// The list of skills on the pet. The menu shows before the window is switched (its
// images must paint for a prelayout to confirm) and goes away again when the switch
// fails; closing hides it first and then hands the window back.
//
// It is a desktop menu to the keyboard too: it opens with its first item focused, the
// arrow keys, Home and End move among the items that can be chosen (one Tab stop, the
// focused item), Enter or Space chooses, and Escape closes it (see petSkills.ts).
export class SkillMenuView {
  readonly element: PageElement;
  private readonly el: Build;
  private wantOpen = false;
  private items: PageElement[] = [];

  constructor(private readonly host: SkillMenuViewHost) {
    this.el = builder(host.document);
    this.element = this.el('div', { class: 'pet-skill-menu', 'data-open': 'false', role: 'menu' });
    this.element.addEventListener('keydown', (event: Event) => this.keyPressed(event as KeyboardEvent));
    host.root.appendChild(this.element);
  }

  get isOpen(): boolean {
    return this.wantOpen;
  }

  toggle(): Promise<void> {
    return this.wantOpen ? this.close() : this.open();
  }

  async open(): Promise<void> {
    const entries = this.host.entries();
    if (entries.length === 0) return;
    this.wantOpen = true;
    this.render(entries);
    this.element.setAttribute('data-open', 'true');
    this.focusItem(0);
    this.host.onOpenChanged?.(true);
    await this.switchWindow(true);
  }

  async close(): Promise<void> {
    if (!this.wantOpen) return;
    this.wantOpen = false;
    this.element.setAttribute('data-open', 'false');
    this.host.onOpenChanged?.(false);
    await this.switchWindow(false);
  }

  private async switchWindow(open: boolean): Promise<void> {
    try {
      await this.host.layout.switchTo(open);
    } catch (error) {
      (this.host.log ?? ((line: string) => console.warn(line)))(
        `[pet-window] skill menu ${open ? 'open' : 'close'} failed: ${errorText(error)}`,
      );
      // An open that failed leaves the window compact: the menu goes too.
      if (open && this.wantOpen) {
        this.wantOpen = false;
        this.element.setAttribute('data-open', 'false');
        this.host.onOpenChanged?.(false);
      }
    }
  }

  private render(entries: readonly SkillMenuEntry[]): void {
    this.element.textContent = '';
    this.items = [];
    // The menu is named by its heading; the heading itself is no item to move to.
    const heading = this.host.heading();
    this.element.setAttribute('aria-label', heading);
    this.element.appendChild(this.el('div', { class: 'pet-skill-menu-heading', 'aria-hidden': 'true' }, heading));
    const running = this.host.runningSkill();
    for (const entry of entries) {
      const button = this.el('button', {
        class: 'pet-skill-menu-item',
        role: 'menuitem',
        tabindex: '-1',
        'data-skill': entry.id,
        ...(running !== null ? { disabled: '' } : {}),
      });
      // The symbol is decoration: the item reads as the skill's name.
      button.appendChild(this.el('span', { class: 'pet-skill-menu-icon', 'aria-hidden': 'true' }, entry.icon));
      button.appendChild(this.el('span', {}, entry.label));
      button.addEventListener('click', () => {
        void this.close();
        this.host.choose(entry.id);
      });
      this.element.appendChild(button);
      if (running === null) this.items.push(button);
    }
    if (running !== null) {
      const stop = this.el('button', { class: 'pet-skill-menu-item pet-skill-menu-stop', role: 'menuitem', tabindex: '-1' }, this.host.stopLabel());
      stop.addEventListener('click', () => {
        void this.close();
        this.host.stop();
      });
      this.element.appendChild(stop);
      this.items.push(stop);
    }
  }

  // Moves the focus to the item at `index` (of those that can be chosen); it alone is in
  // the Tab order.
  private focusItem(index: number): void {
    const target = this.items[index];
    if (!target) return;
    for (const item of this.items) item.setAttribute('tabindex', item === target ? '0' : '-1');
    target.focus();
  }

  private focusedIndex(): number {
    const active = (this.host.document as { activeElement?: unknown }).activeElement;
    return this.items.findIndex((item) => item === active);
  }

  private keyPressed(event: KeyboardEvent): void {
    if (!this.wantOpen || this.items.length === 0) return;
    const last = this.items.length - 1;
    const at = this.focusedIndex();
    let next: number | null = null;
    switch (event.key) {
      case 'ArrowDown':
        next = at < 0 || at === last ? 0 : at + 1;
        break;
      case 'ArrowUp':
        next = at <= 0 ? last : at - 1;
        break;
      case 'Home':
        next = 0;
        break;
      case 'End':
        next = last;
        break;
      case 'Enter':
      case ' ':
        event.preventDefault();
        // The focused item's own click: the one road a pointer takes too.
        if (at >= 0) this.items[at]!.click();
        return;
      default:
        return;
    }
    event.preventDefault();
    this.focusItem(next);
  }
}
