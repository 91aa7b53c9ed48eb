// The overlay page's side of a presentation: it follows "screensaver://state", shows a
// break or the screensaver once its first frame is ready, reports that frame, and ends
// the presentation when the activity finishes or the user leaves it.
import { sendUsageRecord } from '../common/usageRecords';
import type { Native } from '../common/native';
import type { Timers } from '../common/timers';
import { type OverlayState, readOverlayState, runPresentationCommand } from './presentationCommands';
import { errorText } from '../common/errorText';

export interface OverlaySurface {
  // Puts the presentation's texts and first video (or the clock) in place; resolves
  // once its first frame is ready to be shown.
  prepare(state: OverlayState): Promise<void>;
  // Resolves once that frame is visible on screen.
  frameVisible(state: OverlayState): Promise<void>;
  // Resolves when the presentation finishes by itself (the activity's end).
  finished(state: OverlayState): Promise<void>;
  // A seen break has ended and the pet is on its way back beneath the overlay, which
  // stays on screen until the pet is back.
  leaving(): void;
  // The overlay closed: drop what is shown.
  clear(): void;
  log(line: string): void;
}

const SUCCESS = new Set(['accepted', 'already_started', 'already_acknowledged', 'already_hidden']);

export class OverlayController {
  private state: OverlayState | null = null;
  private readonly started = new Set<string>();
  private readonly ended = new Set<number>();

  constructor(
    private readonly native: Native,
    private readonly timers: Timers,
    private readonly surface: OverlaySurface,
  ) {}

  async start(): Promise<void> {
    await this.native.listen('screensaver://state', (event) => this.accept(event.payload));
    try {
      this.accept(await this.native.invoke('get_screensaver_state'));
    } catch (error) {
      this.surface.log(`[screensaver] failed to read the overlay state: ${errorText(error)}`);
    }
  }

  current(): OverlayState | null {
    return this.state;
  }

  // A state from the native side; an older generation than the one kept is ignored.
  accept(value: unknown): void {
    const next = readOverlayState(value);
    if (!next) return;
    if (this.state && next.generation < this.state.generation) return;
    this.state = next;
    if (!next.isShowing) {
      if (next.mode === 'wellness' && next.wellnessPresented) this.surface.leaving();
      else this.surface.clear();
      return;
    }
    const key = `${next.mode}:${next.generation}`;
    if (this.started.has(key)) return;
    if (next.mode === 'wellness') {
      // The pet page releases the break once the pet has walked off.
      if (!next.wellnessPresentationReleased) return;
      this.started.add(key);
      void this.runBreak(next).catch((error) => this.surface.log(`[wellness] ${errorText(error)}`));
    } else {
      this.started.add(key);
      void this.runScreensaver(next).catch((error) => this.surface.log(`[screensaver] ${errorText(error)}`));
    }
  }

  // The user leaves (Escape): ends what shows now.
  async dismiss(): Promise<void> {
    const s = this.state;
    if (!s || (!s.isShowing && !s.screensaverPetRetired)) return;
    await this.end(s);
  }

  private isCurrent(s: OverlayState): boolean {
    return this.state !== null && this.state.generation === s.generation && this.state.isShowing && this.state.mode === s.mode;
  }

  // Puts the presentation in place and has the native side present it: true when it
  // did, false when the state moved on or the presentation was not accepted.
  private async present(s: OverlayState, command: 'present_wellness' | 'present_screensaver'): Promise<boolean> {
    await this.surface.prepare(s);
    if (!this.isCurrent(s)) return false;
    const presented = await runPresentationCommand(this.native, this.timers, command, s.generation);
    if (SUCCESS.has(presented)) return true;
    this.surface.log(`[${s.mode === 'wellness' ? 'wellness' : 'screensaver'}] presentation was not accepted: ${presented}`);
    return false;
  }

  private async runBreak(s: OverlayState): Promise<void> {
    if (!(await this.present(s, 'present_wellness'))) return;
    sendUsageRecord(this.native, 'screensaver', 'wellness_break_started', { eventId: s.eventId });
    await this.surface.frameVisible(s);
    if (!this.isCurrent(s)) throw new Error('Wellness visible-frame acknowledgement is stale');
    const acknowledged = await runPresentationCommand(
      this.native,
      this.timers,
      'acknowledge_wellness_visible_frame',
      s.generation,
    );
    if (!SUCCESS.has(acknowledged)) {
      this.surface.log(`[wellness] visible frame was not acknowledged: ${acknowledged}`);
      return;
    }
    await this.surface.finished(s);
    if (!this.isCurrent(s)) return;
    sendUsageRecord(this.native, 'screensaver', 'wellness_break_completed', { eventId: s.eventId });
    await this.end(s);
  }

  private async runScreensaver(s: OverlayState): Promise<void> {
    if (!(await this.present(s, 'present_screensaver'))) return;
    sendUsageRecord(this.native, 'screensaver', 'screensaver_presented');
    await this.surface.finished(s);
    if (this.isCurrent(s)) await this.end(s);
  }

  // Up to two attempts; "accepted" and "already_hidden" end it.
  private async end(s: OverlayState): Promise<void> {
    if (this.ended.has(s.generation)) return;
    this.ended.add(s.generation);
    const command = s.mode === 'wellness' ? 'hide_wellness' : 'hide_screensaver';
    let last: unknown = null;
    for (let attempt = 0; attempt < 2; attempt += 1) {
      try {
        const outcome = await runPresentationCommand(this.native, this.timers, command, s.generation);
        if (outcome === 'accepted' || outcome === 'already_hidden') return;
        last = outcome;
      } catch (error) {
        last = error;
      }
    }
    this.ended.delete(s.generation);
    this.surface.log(`[${s.mode === 'wellness' ? 'wellness' : 'screensaver'}] ${command} failed: ${errorText(last)}`);
  }
}
