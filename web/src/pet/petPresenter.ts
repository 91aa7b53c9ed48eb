// The pet page's side of the pet window: which pet to draw, telling the native side
// how far the drawing got (so the window shows only with a pet in it), where the pet
// takes clicks, and that input is ready.
import type { Native } from '../common/native';
import type { SettingsRecord } from '../common/settings';
import { assetStateId, assetStateInputsOf } from '../common/assetStateId';
import { stageBox, type StageBox } from './layout';
import { RendererReports } from './rendererReports';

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
  // Input regions beyond the stage (a bubble over the pet), in page pixels.
  private extraHints: readonly HintRegion[] = [];

  constructor(
    private readonly native: Native,
    private readonly nextFrame: FrameScheduler,
    private readonly onStage: (box: StageBox, pet: ActivePet | null) => void,
    // Readiness reports go through one queue, one after another.
    readonly reports: RendererReports = new RendererReports(native),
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
    if (boxChanged || petChanged) await this.reportHints(pet ? box : null);
    if (petChanged) {
      this.shown = pet;
      if (pet) await this.draw(pet, this.generation > 0);
    }
  }

  stage(): StageBox {
    return this.box;
  }

  async setExtraHintRegions(regions: readonly HintRegion[]): Promise<void> {
    this.extraHints = regions;
    await this.reportHints(this.shown ? this.box : null);
  }

  private async reportHints(box: StageBox | null): Promise<void> {
    const regions = box ? [{ x: box.left, y: box.top, width: box.size, height: box.size }, ...this.extraHints] : null;
    await this.native.invoke('set_pet_hint_input_regions', { regions });
  }

  // A new target, then decoded (the figure is built: the window may show, click-through),
  // then presented once a frame is on screen. A hidden window paints nothing, so the
  // decoded report is what brings the window up. Switching pets keeps the earlier frame
  // on the native side so the pet does not blink away meanwhile.
  private async draw(pet: ActivePet, preserve: boolean): Promise<void> {
    const generation = ++this.generation;
    const base = { petId: pet.petId, assetStateId: pet.assetStateId, generation };
    this.onScreen = null;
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
    await this.reports.send({
      ...base,
      ready: true,
      stage: 'presented',
      preservePresentedFrame: false,
    });
    if (generation !== this.generation) return;
    this.onScreen = base;
    this.onPresented();
  }
}
