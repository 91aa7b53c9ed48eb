// The reminder card: the shown reminders, "Okay" and "Remind in 5 mins", and the pet
// peeking in when the native side hands it over.
import { dateFormat } from '../common/dateFormats';
import { builder } from '../common/elementBuilder';
import { errorText } from '../common/errorText';
import { followPageVisibility } from '../common/pageVisibility';
import { browserTimers } from '../common/timers';
import { ReminderDelivery, type DeliveryPresentation } from './reminderDelivery';
import { CardTutorial } from './reminderCardTutorial';
import type { Snapshot } from '../assistantTutorial/tutorialSession';
import type { PageElement, ViewContext } from '../viewTypes';
import { playLocalVideo, probeLocalVideo, type LocalPlayback } from '../common/localVideo';

function reducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

// What the card needs before a tutorial run may show it: the run's front video decoded
// and the card's fonts loaded.
async function prepareForRun(doc: ViewContext['document'], run: Snapshot): Promise<void> {
  const fonts = (globalThis.document as Document | undefined)?.fonts;
  await Promise.all([probeLocalVideo(doc, run.target.frontVideo), fonts ? fonts.ready : Promise.resolve()]);
}

function on(element: PageElement, event: string, handler: () => void): void {
  if (typeof element.addEventListener === 'function') element.addEventListener(event, handler);
}

function timeOf(triggerAt: string): string {
  const at = new Date(triggerAt);
  if (Number.isNaN(at.getTime())) return '';
  return dateFormat(undefined, { hour: '2-digit', minute: '2-digit' }).format(at);
}

export function render(context: ViewContext): void {
  const { document: doc, root } = context;
  const el = builder(doc);
  const card = el('section', { class: 'reminder-card' });
  root.appendChild(card);

  let delivery: ReminderDelivery;
  let clip: HTMLVideoElement | null = null;
  let clipKey = '';
  let playback: LocalPlayback | null = null;

  const measure = (): void => {
    if (typeof card.getBoundingClientRect !== 'function') return;
    delivery.reportHeight(card.getBoundingClientRect().height);
  };

  const showClip = (presentation: DeliveryPresentation | null): void => {
    const artwork = presentation?.petArtwork ?? null;
    if (!artwork) {
      playback?.stop();
      playback = null;
      clip = null;
      clipKey = '';
      delivery.petShown(false);
      return;
    }
    if (artwork.key !== clipKey) {
      clipKey = artwork.key;
      playback?.stop();
      clip = el('video', { class: 'reminder-pet' });
      playback = playLocalVideo(clip, artwork.source, { repeat: true });
      const key = artwork.key;
      // The clip is loaded hidden first; only a playable clip takes the pet away.
      playback.ready.then(
        () => {
          if (clipKey === key) void delivery.artworkReady(key);
        },
        (error: unknown) => console.warn(`[reminders] ${errorText(error)}`),
      );
    }
    if (clip) {
      clip.hidden = !presentation?.withPet;
      card.appendChild(clip);
      if (presentation?.withPet && typeof clip.play === 'function') void clip.play().catch(() => undefined);
    }
    delivery.petShown(!!presentation?.withPet && !presentation.tutorial);
  };

  const draw = (presentation: DeliveryPresentation | null): void => {
    card.textContent = '';
    if (!presentation) {
      measure();
      return;
    }
    showClip(presentation);
    const list = el('ul', { class: 'reminder-list' });
    for (const reminder of presentation.reminders) {
      const item = el('li');
      const content = el('p', { class: 'reminder-content' }, reminder.content);
      const time = el('time', { datetime: reminder.triggerAt }, timeOf(reminder.triggerAt));
      item.appendChild(content);
      item.appendChild(time);
      list.appendChild(item);
    }
    card.appendChild(list);
    const actions = el('div', { class: 'reminder-actions' });
    const okay = el('button', {}, 'Okay');
    on(okay, 'click', () => void delivery.answer('ok'));
    actions.appendChild(okay);
    if (!presentation.tutorial) {
      const snooze = el('button', {}, 'Remind in 5 mins');
      on(snooze, 'click', () => void delivery.answer('snooze'));
      actions.appendChild(snooze);
    }
    card.appendChild(actions);
    measure();
  };

  const tutorial = new CardTutorial(context.native, { prepare: (run) => prepareForRun(doc, run) });
  delivery = new ReminderDelivery(context.native, {
    timers: browserTimers,
    tutorial,
    onChange: draw,
    reducedMotion,
    onLeave: (ms) =>
      new Promise((resolve) => {
        card.className = ms > 0 ? 'reminder-card leaving' : 'reminder-card';
        browserTimers.setTimeout(() => {
          card.className = 'reminder-card';
          resolve();
        }, ms);
      }),
  });
  if (typeof ResizeObserver === 'function') new ResizeObserver(measure).observe(card);
  root.ownerDocument?.addEventListener('keydown', (event: KeyboardEvent) => {
    if (event.key === 'Escape') void delivery.escape();
  });
  void delivery.start();
  // The shown card's slow refresh rests while the card's window is hidden.
  followPageVisibility((visible) => delivery.setVisible(visible));
}
