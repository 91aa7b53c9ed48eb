// The pet page's side of the pet window: which pet to draw, telling the native side
// how far the drawing got (so the window shows only with a pet in it), where the pet
// takes clicks, and that input is ready.
import type { Native } from '../common/native';
import type { SettingsRecord } from '../common/settings';
import { assetStateId, assetStateInputsOf } from '../common/assetStateId';
import { PET_DISPLAY_ATTEMPT_EVENT, PET_DISPLAY_COMPLETE_EVENT } from '../common/petDisplay';
import { stageBox, type StageBox } from './layout';
import { RendererReports } from './rendererReports';
import { verifyPetDisplay } from './displayVerification';
import type { DisplayClassification } from '../common/displayState';
import { browserTimers } from '../common/timers';
import { errorText } from '../common/errorText';

export interface ActivePet {
  readonly petId: string;
  readonly assetStateId: string;
}

// Signed out, the active pet is the settings' local profile named by activePetId.
// The pet the settings make active, with the id of its look (the same id the main
// page's display watchdog computes); `videoRevision` is the pet's newest media revision.
export function activePetOf(
  settings: SettingsRecord | null,
  videoRevision: (petId: string) => number = () => 0,
): ActivePet | null {
  if (!settings) return null;
  const id = settings['activePetId'];
  if (typeof id !== 'string' || id.trim() === '') return null;
  const inputs = assetStateInputsOf(settings, id, videoRevision(id));
  return inputs ? { petId: id, assetStateId: assetStateId(inputs) } : null;
}

export interface HintRegion {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
}

// The most input regions the window takes at once.
export const MAX_HINT_REGIONS = 32;

export type FrameScheduler = (draw: () => void) => void;

export interface PresentedPet {
  readonly petId: string;
  readonly assetStateId: string;
  readonly generation: number;
}

export class PetPresenter {
  private generation = 0;
  private shown: ActivePet | null = null;
  // The attempt whose frame is on screen, once it is; what the surface probes describe.
  private onScreen: PresentedPet | null = null;
  // Told each time a new attempt's frame is on screen.
  onPresented: () => void = () => {};
  private box: StageBox = stageBox(1);
  // The parts of the stage the pet shows itself on, in page pixels; null while they are
  // not known, when the whole stage takes clicks.
  private shape: readonly HintRegion[] | null = null;
  // Input regions beyond the stage (a bubble over the pet), in page pixels, by who shows them.
  private readonly extraHints = new Map<string, readonly HintRegion[]>();
  // The regions last sent, so an unchanged list is not sent again.
  private sentHints: string | null = null;

  constructor(
    private readonly native: Native,
    private readonly nextFrame: FrameScheduler,
    private readonly onStage: (box: StageBox, pet: ActivePet | null) => void,
    // Readiness reports go through one queue, one after another.
    readonly reports: RendererReports = new RendererReports(native),
    // Reads back whether the window shows the attempt's pet.
    private readonly verify: (pet: PresentedPet) => Promise<DisplayClassification> = (pet) =>
      verifyPetDisplay(native, browserTimers, pet),
    private readonly log: (message: string) => void = (message) => console.warn(message),
  ) {}

  presented(): PresentedPet | null {
    return this.onScreen;
  }

  // Input handling is mounted: the window may take clicks on the pet.
  async inputMounted(): Promise<void> {
    await this.native.invoke('set_pet_input_ready', { ready: true });
  }

  // The newest media revision of a pet; a new one makes a new look of the pet.
  videoRevision: (petId: string) => number = () => 0;

  async settingsChanged(settings: SettingsRecord | null): Promise<void> {
    const box = stageBox(settings?.['petScale']);
    const pet = activePetOf(settings, this.videoRevision);
    const boxChanged = box.size !== this.box.size || box.left !== this.box.left || box.top !== this.box.top;
    const petChanged = pet?.petId !== this.shown?.petId || pet?.assetStateId !== this.shown?.assetStateId;
    this.box = box;
    if (boxChanged || petChanged) this.onStage(box, pet);
    // A stage moved or resized drops the outline until it is read again there.
    if (boxChanged) this.shape = null;
    if (boxChanged || petChanged) await this.reportHints(pet ? box : null);
    if (petChanged) {
      this.shown = pet;
      if (pet) await this.draw(pet, this.generation > 0);
    }
  }

  stage(): StageBox {
    return this.box;
  }

  // `source` names what shows the regions (a bubble, say); its earlier ones are replaced.
  async setExtraHintRegions(source: string, regions: readonly HintRegion[]): Promise<void> {
    if (regions.length === 0) this.extraHints.delete(source);
    else this.extraHints.set(source, regions);
    await this.reportHints(this.shown ? this.box : null);
  }

  // The parts of the stage that show the pet now (null: the whole stage).
  async setShape(regions: readonly HintRegion[] | null): Promise<void> {
    this.shape = regions;
    await this.reportHints(this.shown ? this.box : null);
  }

  private async reportHints(box: StageBox | null): Promise<void> {
    const extras = [...this.extraHints.values()].flat();
    const whole = box ? [{ x: box.left, y: box.top, width: box.size, height: box.size }] : [];
    // The window takes at most MAX_HINT_REGIONS; a shape that would not fit gives way to the stage.
    const shape = this.shape && this.shape.length + extras.length <= MAX_HINT_REGIONS ? this.shape : whole;
    const regions = box ? [...shape, ...extras] : null;
    const key = JSON.stringify(regions);
    if (key === this.sentHints) return;
    this.sentHints = key;
    try {
      await this.native.invoke('set_pet_hint_input_regions', { regions });
    } catch (error) {
      // The next change sends the list again.
      this.sentHints = null;
      throw error;
    }
  }

  // The main page's display watchdog waits for a display this page is working on, and
  // stops watching one this page completed (see common/petDisplay.ts).
  private tellMain(event: string, assetStateId: string): void {
    void this.native.emitTo('main', event, { assetStateId }).catch((error: unknown) => {
      console.warn(`[pet-window] telling the main window ${event} failed: ${errorText(error)}`);
    });
  }

  // A new target, then decoded (the figure is built: the window may show, click-through),
  // then presented once a frame is on screen. A hidden window paints nothing, so the
  // decoded report is what brings the window up. Switching pets keeps the earlier frame
  // on the native side so the pet does not blink away meanwhile.
  private async draw(pet: ActivePet, preserve: boolean): Promise<void> {
    const generation = ++this.generation;
    const base = { petId: pet.petId, assetStateId: pet.assetStateId, generation };
    this.onScreen = null;
    this.tellMain(PET_DISPLAY_ATTEMPT_EVENT, pet.assetStateId);
    await this.reports.send({
      ...base,
      ready: false,
      stage: 'target',
      preservePresentedFrame: preserve,
    });
    await this.reports.send({
      ...base,
      ready: false,
      stage: 'decoded',
      preservePresentedFrame: preserve,
    });
    await new Promise<void>((resolve) => this.nextFrame(resolve));
    if (generation !== this.generation) return;
    const presented = await this.reports.send({
      ...base,
      ready: true,
      stage: 'presented',
      preservePresentedFrame: false,
    });
    if (generation !== this.generation) return;
    if (presented) this.tellMain(PET_DISPLAY_COMPLETE_EVENT, pet.assetStateId);
    this.onScreen = base;
    this.onPresented();
    // The check runs on its own: nothing on the page waits for it.
    if (presented) void this.checkDisplay(base);
  }

  private async checkDisplay(attempt: PresentedPet): Promise<void> {
    const verdict = await this.verify(attempt);
    if (attempt.generation !== this.generation) return;
    if (verdict.outcome !== 'visible_expected') {
      this.log(`[pet-window] display of generation ${attempt.generation} not confirmed: ${verdict.outcome} (${verdict.reason})`);
    }
  }

  // The renderer goes away (the page unloads): a new target that keeps no frame tells
  // the native side that nothing drawn here stays on screen, and any attempt under
  // way stops counting.
  async rendererGone(): Promise<void> {
    const pet = this.shown;
    const generation = ++this.generation;
    this.onScreen = null;
    if (!pet) return;
    await this.reports.send({
      petId: pet.petId,
      assetStateId: pet.assetStateId,
      generation,
      ready: false,
      stage: 'target',
      preservePresentedFrame: false,
    });
  }
}
