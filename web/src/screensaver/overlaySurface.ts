// What the fullscreen overlay draws. A break covers the screen with its activity video
// large in the middle, its title and description, the time left and a control that
// ends it early as Escape does; it lasts its nominal length from its first visible
// frame while its videos play in turn. The screensaver covers the screen with the
// clock and the pet, and any key, click or clear move of the pointer ends it.
import { dateFormat } from '../common/dateFormats';
import { builder, type Build } from '../common/elementBuilder';
import { keyedVideoSlot, type MediaLoader } from '../common/localVideo';
import type { PageLocale } from '../common/locale';
import type { Native } from '../common/native';
import type { Timers } from '../common/timers';
import type { PetVideoSource } from '../pet/video';
import type { PageDocument, PageElement } from '../viewTypes';
import { ClipSequence } from './clipSequence';
import type { OverlaySurface } from './overlayController';
import type { OverlayState } from './presentationCommands';
import { minutesAndSeconds, type OverlayTexts } from './texts';
import { errorText } from '../common/errorText';

// A pointer that moves this far over the screensaver wakes it; a smaller move is the
// jitter a window appearing under a resting pointer can report.
export const SCREENSAVER_WAKE_DISTANCE_PX = 24;

export interface OverlaySurfaceOptions {
  readonly native: Native;
  readonly document: PageDocument;
  readonly root: PageElement;
  readonly timers: Timers;
  readonly media: MediaLoader;
  readonly texts: () => OverlayTexts;
  readonly locale: () => PageLocale;
  // The pet the screensaver shows: its video, when it has one.
  readonly petVideo: () => PetVideoSource | null;
  // Calls back once the next frame is on screen.
  readonly nextFrame: (done: () => void) => void;
  // The user leaves what shows, as with Escape.
  readonly leave: () => void;
  readonly log: (line: string) => void;
}

export interface DrawnOverlay extends OverlaySurface {
  // A key the user pressed over the overlay.
  keyPressed(key: string): void;
}

interface Shown {
  readonly state: OverlayState;
  readonly cover: PageElement;
  readonly clips: ClipSequence | null;
  // A break's time left and its bar.
  readonly countdown: { readonly time: PageElement; readonly fill: PageElement } | null;
  readonly cancel: Array<() => void>;
  finishing: (() => void) | null;
}

// Wall-clock time as the screensaver writes it.
function clockTexts(nowMs: number, locale: PageLocale): { time: string; date: string } {
  const at = new Date(nowMs);
  return {
    time: dateFormat(locale, { hour: '2-digit', minute: '2-digit' }).format(at),
    date: dateFormat(locale, { weekday: 'long', month: 'long', day: 'numeric' }).format(at),
  };
}

type Cancels = Array<() => void>;

// Runs `tick` after `delay()` and again while it answers true; its cancel goes on the list.
function repeat(timers: Timers, cancel: Cancels, delay: () => number, tick: () => boolean): void {
  let handle: unknown = null;
  const run = () => {
    if (!tick()) return;
    handle = timers.setTimeout(run, delay());
  };
  handle = timers.setTimeout(run, delay());
  cancel.push(() => timers.clearTimeout(handle));
}

// Tells the media cache of a keyed video that would not play, once per pet and slot in
// this page, so its next download replaces it.
function brokenClipReporter(native: Native, log: (line: string) => void) {
  // Files already reported as unplayable in this page, by pet and slot.
  const reported = new Set<string>();
  return (petId: string, path: string) => {
    const slot = keyedVideoSlot(path);
    log(`[wellness] video ${slot ?? path} could not play`);
    // Only the media cache's keyed videos can be fetched anew; the user's own video cannot.
    if (!slot || petId === '') return;
    const key = `${petId}/${slot}`;
    if (reported.has(key)) return;
    reported.add(key);
    void native
      .invoke('invalidate_cached_pet_asset', { kind: 'transition_video', reason: 'media_error', petId, slot })
      .catch((error: unknown) => log(`[wellness] could not invalidate ${key}: ${errorText(error)}`));
  };
}

// What drawing a cover needs from the surface.
interface Drawing {
  readonly el: Build;
  readonly options: OverlaySurfaceOptions;
  readonly reportBroken: (petId: string, path: string) => void;
}

// The stage holds the video, or a calm breathing figure when there is none.
function stageWith({ el, options, reportBroken }: Drawing, paths: readonly string[], petId: string) {
  const stage = el('div', { class: 'overlay-stage' });
  const standIn = el('div', { class: 'overlay-standin', 'aria-hidden': 'true' });
  if (paths.length === 0) {
    stage.appendChild(standIn);
    return { stage, clips: null };
  }
  const clips = new ClipSequence({
    document: options.document,
    media: options.media,
    timers: options.timers,
    paths,
    className: 'overlay-video',
    broken: (path) => reportBroken(petId, path),
    exhausted: () => stage.appendChild(standIn),
  });
  stage.appendChild(clips.element);
  return { stage, clips };
}

function drawBreak(drawing: Drawing, state: OverlayState, texts: OverlayTexts) {
  const { el, options } = drawing;
  const { stage, clips } = stageWith(drawing, state.videoPaths, state.petId);
  const time = el('p', { class: 'overlay-time' }, texts.timeLeft(minutesAndSeconds(state.durationSeconds)));
  const fill = el('div', { class: 'overlay-progress-fill', style: 'transform:scaleX(1)' });
  const progress = el('div', { class: 'overlay-progress', role: 'presentation' });
  progress.appendChild(fill);
  const end = el('button', { type: 'button', class: 'overlay-end', 'data-action': 'end-break' }, texts.endBreak);
  end.appendChild(el('kbd', {}, 'Esc'));
  end.addEventListener('click', () => options.leave());
  const panel = el('div', { class: 'overlay-break' });
  panel.append(
    stage,
    el('p', { class: 'overlay-kicker' }, texts.breakLabel),
    el('h1', { class: 'overlay-title' }, state.title),
    el('p', { class: 'overlay-description' }, state.description),
    progress,
    time,
    end,
  );
  return { panel, clips, time, fill };
}

function drawScreensaver(drawing: Drawing, cancel: Cancels) {
  const { el, options } = drawing;
  const { timers } = options;
  const pet = options.petVideo();
  const { stage, clips } = stageWith(drawing, pet ? [pet.path] : [], pet?.petId ?? '');
  const now = clockTexts(timers.now(), options.locale());
  const time = el('div', { class: 'overlay-clock' }, now.time);
  const date = el('div', { class: 'overlay-date' }, now.date);
  const panel = el('div', { class: 'overlay-screensaver' });
  panel.append(time, date, stage, el('p', { class: 'overlay-hint' }, options.texts().screensaverHint));
  // The clock changes once a minute: it is redrawn on the minute and not in between.
  repeat(timers, cancel, () => 60_000 - (timers.now() % 60_000), () => {
    const next = clockTexts(timers.now(), options.locale());
    time.textContent = next.time;
    date.textContent = next.date;
    return true;
  });
  return { panel, clips };
}

// Any press, or a clear move of the pointer, wakes the screensaver.
function wakeOnPointer(cover: PageElement, cancel: Cancels, leave: () => void): void {
  let origin: { x: number; y: number } | null = null;
  const moved = (event: Event) => {
    const { clientX, clientY } = event as PointerEvent;
    if (typeof clientX !== 'number' || typeof clientY !== 'number') return;
    if (!origin) origin = { x: clientX, y: clientY };
    else if (Math.hypot(clientX - origin.x, clientY - origin.y) >= SCREENSAVER_WAKE_DISTANCE_PX) leave();
  };
  const pressed = () => leave();
  cover.addEventListener('pointermove', moved);
  cover.addEventListener('pointerdown', pressed);
  cancel.push(() => {
    cover.removeEventListener('pointermove', moved);
    cover.removeEventListener('pointerdown', pressed);
  });
}

// A break's time left and its bar, on each whole second until the break's length has
// passed; then `done`.
function countDown(options: OverlaySurfaceOptions, shown: Shown, durationSeconds: number, done: () => void): void {
  const { timers } = options;
  const drawn = shown.countdown;
  const length = Math.max(0, durationSeconds * 1000);
  const endsAt = timers.now() + length;
  const left = () => endsAt - timers.now();
  repeat(timers, shown.cancel, () => Math.min(1000, Math.max(0, left() % 1000 || 1000)), () => {
    const remaining = left();
    if (drawn) {
      drawn.time.textContent = options.texts().timeLeft(minutesAndSeconds(remaining / 1000));
      const share = length > 0 ? Math.max(0, remaining) / length : 0;
      drawn.fill.setAttribute('style', `transform:scaleX(${share.toFixed(3)})`);
    }
    if (remaining > 0) return true;
    done();
    return false;
  });
}

export function overlaySurface(options: OverlaySurfaceOptions): DrawnOverlay {
  const { document, root, native } = options;
  const el = builder(document);
  const drawing: Drawing = { el, options, reportBroken: brokenClipReporter(native, options.log) };
  let shown: Shown | null = null;

  const clear = () => {
    const old = shown;
    shown = null;
    if (old) {
      for (const cancel of old.cancel) cancel();
      old.clips?.stop();
      old.finishing?.();
    }
    old?.cover.remove();
  };

  return {
    async prepare(state) {
      clear();
      const texts = options.texts();
      const cancel: Array<() => void> = [];
      const wellness = state.mode === 'wellness';
      const cover = el('div', { class: 'overlay', 'data-mode': wellness ? 'wellness' : 'screensaver', 'data-phase': 'showing' });
      let clips: ClipSequence | null;
      let countdown: Shown['countdown'] = null;
      if (wellness) {
        const drawn = drawBreak(drawing, state, texts);
        cover.appendChild(drawn.panel);
        clips = drawn.clips;
        countdown = { time: drawn.time, fill: drawn.fill };
      } else {
        const drawn = drawScreensaver(drawing, cancel);
        cover.appendChild(drawn.panel);
        clips = drawn.clips;
        wakeOnPointer(cover, cancel, () => options.leave());
      }
      root.appendChild(cover);
      shown = { state, cover, clips, countdown, cancel, finishing: null };
      if (clips) await clips.start();
    },
    frameVisible: () => new Promise<void>((resolve) => options.nextFrame(() => options.nextFrame(resolve))),
    finished(state) {
      const current = shown;
      if (!current || current.state.generation !== state.generation) return Promise.resolve();
      return new Promise<void>((resolve) => {
        current.finishing = resolve;
        // The screensaver ends when the user comes back (or the native side ends it).
        if (state.mode !== 'wellness') return;
        countDown(options, current, state.durationSeconds, resolve);
      });
    },
    leaving() {
      const current = shown;
      if (!current) return;
      for (const cancel of current.cancel.splice(0)) cancel();
      current.clips?.stop();
      // The cover fades out while the pet walks back in beneath it.
      current.cover.setAttribute('data-phase', 'leaving');
    },
    keyPressed(key) {
      if (!shown) return;
      if (key === 'Escape' || shown.state.mode !== 'wellness') options.leave();
    },
    clear,
    log: options.log,
  };
}
