import type { StageBox } from './layout';
import { PetPresenter, type ActivePet } from './petPresenter';
import { startPetReminders } from './reminders';
import { mountPetVideo } from './video';
import { startPetSkills } from './petSkills';
import { DailyBehaviour } from './dailyBehaviour';
import { mountPetWellness } from './wellnessInvitation';
import { startAccountMedia } from './accountMedia';
import { followPageVisibility } from '../common/pageVisibility';
import { documentSurfaceSource, startPetWindowBoundary } from './petWindowBoundary';
import { wirePetBoundary, type PetBoundaryWiring } from './boundaryWiring';
import { onPetSingleClick } from './clicks';
import { ChatBubble } from './chatBubble';
import { compositionCheck } from './compositionChecks';
import { PetHitSampler, parseTransform, type FrameReader, type StageVideo } from './hitSampler';
import { startPetNotices } from './petNotice';
import { BREATH_POSES, FigureBreath } from './figureBreath';
import { browserTimers } from '../common/timers';
import type { PageElement, ViewContext } from '../viewTypes';
import type { Native } from '../common/native';
import { builder } from '../common/elementBuilder';

// The pet on its transparent stage. Until the pet's own videos are drawn here, a
// breathing figure of our own stands in for it.
function placeStage(stage: PageElement, box: StageBox, pet: ActivePet | null): void {
  stage.setAttribute(
    'style',
    `left:${box.left}px;top:${box.top}px;width:${box.size}px;height:${box.size}px;` +
      `display:${pet ? 'block' : 'none'}`,
  );
}

// Reads a frame through a small canvas of its own.
function canvasReader(): FrameReader {
  let context: CanvasRenderingContext2D | null = null;
  return (video, columns, rows) => {
    if (!context) {
      const canvas = builder(document)('canvas', { width: String(columns), height: String(rows) });
      context = canvas.getContext('2d', { willReadFrequently: true });
      if (!context) return null;
    }
    context.clearRect(0, 0, columns, rows);
    context.drawImage(video as unknown as HTMLVideoElement, 0, 0, columns, rows);
    return context.getImageData(0, 0, columns, rows).data;
  };
}

// Whether a compositing manager blends the pet window (then its shape only takes
// clicks), as the window last said; null until it has.
function followComposition(native: Native): { layered: () => boolean | null; read: () => void } {
  let layered: boolean | null = null;
  const read = () => {
    void native
      .invoke('get_windows_pet_composition')
      .then((record) => {
        const value = (record as { layered?: unknown } | null)?.layered;
        layered = typeof value === 'boolean' ? value : null;
      })
      .catch(() => (layered = null));
  };
  return { layered: () => layered, read };
}

// The window takes clicks only where the pet shows (a real page only).
function followPetOutline(
  stage: PageElement,
  figure: PageElement,
  presenter: PetPresenter,
  composition: { layered: () => boolean | null; read: () => void },
): void {
  if (typeof window === 'undefined' || typeof document === 'undefined') return;
  const sampler = new PetHitSampler({
    timers: browserTimers,
    stage: () => presenter.stage(),
    // A skill's clip plays over the pet's own video while it lasts.
    video: () => (stage.querySelector('video.pet-skill-video') ?? stage.querySelector('video.pet-video')) as StageVideo | null,
    figureShown: () => figure.getAttribute('style') !== 'display:none',
    figureTransform: () => parseTransform(getComputedStyle(figure as unknown as Element).transform),
    // A skill animates the figure while the stage names it (see the data-skill rules in styles.css).
    figureMoving: () => stage.getAttribute('data-skill') !== null,
    breathPoses: BREATH_POSES,
    shapeCutsWindow: () => composition.layered() !== true,
    read: canvasReader(),
    report: (regions) => {
      void presenter.setShape(regions).catch((error: unknown) => console.warn('[pet-window] outline regions', error));
    },
    // The stage moves (its style), a video comes or goes (children), the figure hides (its
    // style), breathes (its breath step) or starts a skill's moves (the stage's skill).
    changes: (wake) => {
      const observer = new MutationObserver(() => wake());
      observer.observe(stage as unknown as Node, {
        childList: true,
        subtree: true,
        attributes: true,
        attributeFilter: ['style', 'data-breath', 'data-skill'],
      });
      return () => observer.disconnect();
    },
  });
  sampler.start();
  followPageVisibility((visible) => sampler.setVisible(visible));
}

function nextPaint(draw: () => void): void {
  // Two frames: the first lays out, the second is on screen.
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => requestAnimationFrame(() => draw()));
  else setTimeout(draw, 0);
}

export async function render(context: ViewContext): Promise<void> {
  const { document, root, native, settings } = context;
  const el = builder(document);
  // The stage carries the surface the window's probes measure.
  const stage = el('div', { class: 'pet-stage', 'data-pet-surface': 'pet' });
  const figure = el('div', { class: 'pet-placeholder' });
  stage.appendChild(figure);
  root.appendChild(stage);

  // Moving the stage asks the surface probes to look again, once they run.
  let stageMoved = () => {};
  const presenter = new PetPresenter(native, nextPaint, (box, pet) => {
    placeStage(stage, box, pet);
    stageMoved();
  });
  // When the page goes, the native side learns that no frame drawn here stays on screen.
  if (typeof window !== 'undefined') window.addEventListener('pagehide', () => void presenter.rendererGone());
  // The pointer on the stage and the window's events.
  const boundary = await wirePetBoundary({ native, stage, presenter });
  await presenter.inputMounted();
  // The account's pets and the revisions of their cached media decide which video plays
  // and which look of the pet the window is told about.
  const account = startAccountMedia({ native, label: 'pet', settings });
  followPageVisibility((visible) => account.setVisible(visible));
  presenter.videoRevision = (petId) => account.feed.videoRevision(petId);
  account.feed.subscribe(() => void presenter.settingsChanged(settings.current));
  settings.subscribe((next) => void presenter.settingsChanged(next));
  await presenter.settingsChanged(settings.current);
  // The pet's own video plays on the stage over the stand-in figure once one is ready.
  const video = mountPetVideo({
    document,
    settings,
    stage: { element: stage, placeholder: figure },
    events: boundary.videoEvents,
    account: account.feed,
  });
  boundary.attachVideo(video);
  // A compositor that starts or stops is seen when the window shows again.
  const composition = followComposition(native);
  composition.read();
  followPetOutline(stage, figure, presenter, composition);
  // Nothing is drawn for a hidden window: the video pauses and the figure holds still,
  // as it does in a window cut to its outline (no compositor, or none known yet).
  const breath = new FigureBreath(
    figure,
    browserTimers,
    () => figure.getAttribute('style') !== 'display:none',
    () => composition.layered() === true,
  );
  const stillMotion = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  followPageVisibility((visible) => {
    if (visible) composition.read();
    video.setHidden(!visible);
    breath.setVisible(visible && !stillMotion);
  });
  // The pet's daily-behaviour mark (the reminders carry it; the pet's Skills, menu and
  // lessons hold it off with daily.setBusy) and its wellness breaks.
  const reminders = startPetReminders(native);
  const daily = new DailyBehaviour(reminders);
  void reminders.then(async (started) => {
    const wellness = await mountPetWellness({ native, document, root, settings, stage, presenter, reminders: started, daily });
    if (typeof window === 'undefined') return;
    window.addEventListener('pagehide', () => {
      wellness.timer.stop();
      void daily.stop().then(() => started.stop());
    });
    // The test build's script hook makes a break due without waiting out the minutes.
    window.document.addEventListener('pembly:wellness-due', () => wellness.timer.dueNow());
  });
  void startPetSkills({
    native,
    document,
    root,
    stage,
    settings,
    hints: presenter,
    busy: daily,
    handoff: boundary.handoff,
    onMenuApplied: (petId, open) => void (petId !== null && compositionCheck(petId, open)),
    onSingleClick: onPetSingleClick,
  });
  // What the main page has the pet say (why Ask did not open, say).
  void startPetNotices({ native, document, root, settings, timers: browserTimers }).catch((error: unknown) =>
    console.warn('[pet] the pet notices did not start', error),
  );
  // A reply that came in while the Ask panel was away shows as a bubble over the pet.
  void new ChatBubble({ native, document, root, settings, stage: () => presenter.stage() })
    .start()
    .catch((error: unknown) => console.warn('[pet] the chat bubble did not start', error));
  startSurfaceBoundary(context, presenter, (relayout) => (stageMoved = relayout), boundary);
}

function startSurfaceBoundary(
  context: ViewContext,
  presenter: PetPresenter,
  onStageMoved: (relayout: () => void) => void,
  wiring: PetBoundaryWiring,
): void {
  // The window's side of the page runs only in a real page (not under the tests' stand-in).
  if (typeof window === 'undefined' || typeof document === 'undefined') return;
  void startPetWindowBoundary({
    native: context.native,
    // The probes describe the attempt whose frame is on screen; none until one is.
    identity: () => presenter.presented(),
    source: documentSurfaceSource(document, window),
    viewport: () => ({ width: window.innerWidth, height: window.innerHeight, dpr: window.devicePixelRatio }),
    onMoveIn: (target) => wiring.moveIn.shown(target),
  }).then((boundary) => {
    presenter.onPresented = () => boundary.layoutChanged();
    onStageMoved(() => boundary.layoutChanged());
    if (presenter.presented()) boundary.layoutChanged();
    document.addEventListener('visibilitychange', () => boundary.setVisible(document.visibilityState === 'visible'));
  });
}
