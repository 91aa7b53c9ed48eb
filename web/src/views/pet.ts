import type { Native } from '../native';
import { DragGesture } from '../pet/drag';
import type { StageBox } from '../pet/layout';
import { PetPresenter, type ActivePet } from '../pet/petPresenter';
import { startPetReminders } from '../pet/reminders';
import { mountPetVideo } from '../pet/video';
import { startAccountMedia } from '../pet/accountMedia';
import { followPageVisibility } from '../pageVisibility';
import { documentSurfaceSource, startPetWindowBoundary } from '../pet/petWindowBoundary';
import type { PageElement, ViewContext } from '../viewTypes';

// The pet on its transparent stage. Until the pet's own videos are drawn here, a
// breathing figure of our own stands in for it.
function placeStage(stage: PageElement, box: StageBox, pet: ActivePet | null): void {
  stage.setAttribute(
    'style',
    `left:${box.left}px;top:${box.top}px;width:${box.size}px;height:${box.size}px;` +
      `display:${pet ? 'block' : 'none'}`,
  );
}

function nextPaint(draw: () => void): void {
  // Two frames: the first lays out, the second is on screen.
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => requestAnimationFrame(() => draw()));
  else setTimeout(draw, 0);
}

function wireDrag(stage: PageElement, native: Native): void {
  const gesture = new DragGesture(native);
  stage.addEventListener('pointerdown', (event) => gesture.down(event as PointerEvent));
  stage.addEventListener('pointermove', (event) => void gesture.move(event as PointerEvent));
  stage.addEventListener('pointerup', () => gesture.up());
  stage.addEventListener('pointercancel', () => void gesture.cancel());
}

export async function render(context: ViewContext): Promise<void> {
  const { document, root, native, settings } = context;
  const stage = document.createElement('div');
  stage.className = 'pet-stage';
  // The surface the window's probes measure.
  stage.setAttribute('data-pet-surface', 'pet');
  const figure = document.createElement('div');
  figure.className = 'pet-placeholder';
  stage.appendChild(figure);
  root.appendChild(stage);

  // Moving the stage asks the surface probes to look again, once they run.
  let stageMoved = () => {};
  const presenter = new PetPresenter(native, nextPaint, (box, pet) => {
    placeStage(stage, box, pet);
    stageMoved();
  });
  if (typeof stage.addEventListener === 'function') wireDrag(stage, native);
  await presenter.inputMounted();
  settings.subscribe((next) => void presenter.settingsChanged(next));
  await presenter.settingsChanged(settings.current);
  // The pet's own video plays on the stage over the stand-in figure once one is ready.
  // The account's pets and the revisions of their cached media decide which video plays.
  const account = startAccountMedia({ native, label: 'pet', settings });
  followPageVisibility((visible) => account.setVisible(visible));
  mountPetVideo({ native, document, root, settings, stage: { element: stage, placeholder: figure }, account: account.feed });
  void startPetReminders(native);
  startSurfaceBoundary(context, presenter, (relayout) => (stageMoved = relayout));
}

function startSurfaceBoundary(
  context: ViewContext,
  presenter: PetPresenter,
  onStageMoved: (relayout: () => void) => void,
): void {
  // The window's side of the page runs only in a real page (not under the tests' stand-in).
  if (typeof window === 'undefined' || typeof document === 'undefined') return;
  void startPetWindowBoundary({
    native: context.native,
    // The probes describe the attempt whose frame is on screen; none until one is.
    identity: () => presenter.presented(),
    source: documentSurfaceSource(document, window),
    viewport: () => ({ width: window.innerWidth, height: window.innerHeight, dpr: window.devicePixelRatio }),
  }).then((boundary) => {
    presenter.onPresented = () => boundary.layoutChanged();
    onStageMoved(() => boundary.layoutChanged());
    if (presenter.presented()) boundary.layoutChanged();
    document.addEventListener('visibilitychange', () => boundary.setVisible(document.visibilityState === 'visible'));
  });
}
