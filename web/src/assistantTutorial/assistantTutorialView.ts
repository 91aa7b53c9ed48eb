import {
  SAMPLE_QUESTION,
  TYPING_INTERVAL_MS,
  TutorialSession,
  stepCopy,
  typedLength,
  type Snapshot,
} from './tutorialSession';
import type { ViewContext } from '../viewTypes';
import { builder } from '../common/elementBuilder';
import { playLocalVideo, probeLocalVideo, type LocalPlayback } from '../common/localVideo';

function reducedMotion(): boolean {
  return globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
}

export async function render(context: ViewContext): Promise<void> {
  const el = builder(context.document);
  const stage = el('div', { class: 'tutorial-stage' });
  const pet = el('div', { class: 'tutorial-pet' });
  const card = el('div', { class: 'tutorial-card' });
  const title = el('h1');
  const body = el('p');
  const typed = el('p', { class: 'tutorial-typed' });
  const message = el('p', { class: 'tutorial-message', role: 'alert' });
  const control = el('button', { class: 'tutorial-control' });
  const skip = el('button', { class: 'tutorial-skip' }, 'Skip');
  card.append(title, body, typed, message, control, skip);
  stage.append(pet, card);
  context.root.appendChild(stage);

  let preparedRun = '';
  let shown: LocalPlayback | null = null;
  let typingTimer: ReturnType<typeof setInterval> | undefined;

  const session: TutorialSession = new TutorialSession(context.native, {
    changed: (snapshot) => draw(snapshot),
    gotItFailed: (text) => {
      message.textContent = text;
      control.disabled = false;
    },
  });

  const prepare = async (run: Snapshot) => {
    if (preparedRun === run.runId) return;
    preparedRun = run.runId;
    const { sittingVideo, frontVideo, lowerLeftVideo } = run.target;
    try {
      // The sitting pet shows at once; the other two only have to be playable.
      shown?.stop();
      const video = el('video');
      shown = playLocalVideo(video, sittingVideo, { repeat: true });
      await Promise.all([shown.ready, ...[frontVideo, lowerLeftVideo].map((path) => probeLocalVideo(context.document, path))]);
      pet.replaceChildren(video);
      await session.act('ready');
    } catch (error) {
      console.warn('[assistant-tutorial] videos failed', error);
      shown?.stop();
      shown = null;
      await session.act('interrupted');
    }
  };

  const startTyping = () => {
    clearInterval(typingTimer);
    const began = Date.now();
    const reduced = reducedMotion();
    typingTimer = setInterval(() => {
      const length = typedLength(SAMPLE_QUESTION, Date.now() - began, reduced);
      typed.textContent = SAMPLE_QUESTION.slice(0, length);
      if (length >= SAMPLE_QUESTION.length) {
        clearInterval(typingTimer);
        void session.act('typed');
      }
    }, TYPING_INTERVAL_MS);
  };

  function draw(run: Snapshot | null): void {
    stage.hidden = !run || run.step === 'preparing';
    if (!run) return;
    if (run.step === 'preparing') void prepare(run);
    const copy = stepCopy(run.step, run.target.petName);
    title.textContent = copy.title;
    body.textContent = copy.body;
    message.textContent = '';
    control.hidden = copy.control === null;
    control.disabled = false;
    control.textContent = copy.control?.label ?? '';
    skip.hidden = run.step === 'complete' || run.step === 'completed' || run.step === 'skipped';
    if (run.step === 'ask-typing') startTyping();
    if (run.step === 'ask-input') typed.textContent = SAMPLE_QUESTION;
    if (run.step !== 'ask-typing' && run.step !== 'ask-input') typed.textContent = '';
  }

  control.addEventListener('click', () => {
    const action = session.snapshot ? stepCopy(session.snapshot.step, '').control?.action : undefined;
    if (!action) return;
    if (action === 'got-it') control.disabled = true;
    void session.act(action);
  });
  skip.addEventListener('click', () => void session.act('skip'));
  pet.addEventListener('dblclick', () => {
    if (session.snapshot?.step === 'summon') void session.act('summon');
  });
  context.root.ownerDocument?.addEventListener('keydown', (event: KeyboardEvent) => {
    const step = session.snapshot?.step;
    if (event.key === 'Escape' && step !== 'complete') void session.act('escape');
    if (event.key === 'Enter' && (step === 'ask-input' || step === 'reminder-input')) void session.act('enter');
  });

  await session.start();
}
