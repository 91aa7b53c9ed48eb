// Playing the program's local video files in a page. The web engine's media player
// streams only from http(s) and blob addresses, so a file is read through the asset
// scheme and played from a blob of its bytes; the pet window, its skills and the
// fullscreen overlay all play their videos this way.

import { browserTimers, type Timers } from './timers';
import { builder } from './elementBuilder';
import { errorText } from './errorText';

// The page reaches local media through the program's asset scheme.
export function assetUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

// A keyed video of the media cache lives in a keyed-videos folder as <slot>.webm; the
// slot is what a failed file is reported under. Any other path has none.
export function keyedVideoSlot(path: string): string | null {
  const parts = path.split(/[\\/]/);
  if (parts.length < 2 || parts[parts.length - 2] !== 'keyed-videos') return null;
  const name = parts[parts.length - 1] ?? '';
  return name.toLowerCase().endsWith('.webm') ? name.slice(0, -'.webm'.length) : null;
}

export interface MediaLoader {
  // Turns an asset URL into an address a video element can play.
  open(url: string): Promise<string>;
  // Gives that address back once nothing plays it.
  close(playable: string): void;
}

function videoTypeOf(url: string): string {
  const lower = url.toLowerCase();
  if (lower.endsWith('.mp4')) return 'video/mp4';
  if (lower.endsWith('.mov')) return 'video/quicktime';
  return 'video/webm';
}

export const blobMediaLoader: MediaLoader = {
  async open(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`could not read ${url}: ${response.status}`);
    const bytes = await response.blob();
    return URL.createObjectURL(bytes.type ? bytes : new Blob([bytes], { type: videoTypeOf(url) }));
  },
  close(playable) {
    URL.revokeObjectURL(playable);
  },
};

type VideoElement = HTMLElement & {
  readonly currentTime?: number;
  readonly duration?: number;
  readonly paused?: boolean;
  play?: () => Promise<void> | void;
  pause?: () => void;
  load?: () => void;
};

// Plays a clip again from its start each time it ends. The engine's own "loop" seeks
// back, and a seek while a clip with alpha decodes can lock up the web process every
// page shares; loading the same blob anew does not. The engine also at times stops on a
// clip's last frame without saying it ended: a clip still playing past its length (and
// a moment's grace) is loaded anew as well. Answers a function that stops it.
export const END_GRACE_MS = 1000;

export function replayAtEnd(
  element: HTMLElement,
  address: string,
  paused: () => boolean = () => false,
  timers: Timers = browserTimers,
): () => void {
  const video = element as VideoElement;
  let watch: unknown = null;
  const disarm = () => {
    if (watch !== null) timers.clearTimeout(watch);
    watch = null;
  };
  const ended = () => {
    disarm();
    video.setAttribute('src', address);
    if (paused()) video.pause?.();
    else void Promise.resolve(video.play?.()).catch(() => undefined);
  };
  // Set when the clip starts (or goes on) playing, for when it should have ended.
  const arm = () => {
    disarm();
    const left = (video.duration ?? Number.NaN) - (video.currentTime ?? 0);
    if (!Number.isFinite(left)) return;
    watch = timers.setTimeout(
      () => {
        watch = null;
        if (paused() || video.paused) return;
        if ((video.currentTime ?? 0) >= (video.duration ?? Number.POSITIVE_INFINITY) - 0.05) ended();
        else arm();
      },
      Math.max(0, left) * 1000 + END_GRACE_MS,
    );
  };
  video.addEventListener('ended', ended);
  video.addEventListener('playing', arm);
  video.addEventListener('pause', disarm);
  return () => {
    disarm();
    video.removeEventListener('ended', ended);
    video.removeEventListener('playing', arm);
    video.removeEventListener('pause', disarm);
  };
}

// Calls `gone` once an element that was in its document has left it; answers a
// function that stops watching. One observer serves every watched element of a page.
export type RemovalWatch = (element: HTMLElement, gone: () => void) => () => void;

interface Watched {
  readonly element: HTMLElement;
  seen: boolean;
  readonly gone: () => void;
}

const watched = new Set<Watched>();
let observer: MutationObserver | null = null;

function sweep(): void {
  for (const entry of [...watched]) {
    if (entry.element.isConnected) entry.seen = true;
    else if (entry.seen) {
      watched.delete(entry);
      entry.gone();
    }
  }
  if (watched.size === 0) {
    observer?.disconnect();
    observer = null;
  }
}

export const documentRemovalWatch: RemovalWatch = (element, gone) => {
  const root = element.ownerDocument?.documentElement;
  if (typeof MutationObserver !== 'function' || !root) return () => undefined;
  const entry: Watched = { element, seen: element.isConnected, gone };
  watched.add(entry);
  if (!observer) {
    observer = new MutationObserver(sweep);
    observer.observe(root, { childList: true, subtree: true });
  }
  return () => {
    watched.delete(entry);
    if (watched.size === 0) sweep();
  };
};

export interface LocalVideoOptions {
  readonly media?: MediaLoader;
  // Plays the clip again each time it ends, as "loop" would.
  readonly repeat?: boolean;
  readonly removal?: RemovalWatch;
}

export interface LocalPlayback {
  // Settles once the first frame is there: rejects when the file cannot be read or
  // decoded.
  readonly ready: Promise<void>;
  // Stops the clip and gives its blob back; also done once the element leaves the page.
  readonly stop: () => void;
}

// Plays a local file in a video element from a blob of its bytes, muted and inline so
// it may start on its own. Everything the element needs is set here; the caller only
// places it.
export function playLocalVideo(element: HTMLElement, path: string, options: LocalVideoOptions = {}): LocalPlayback {
  const video = element as VideoElement;
  const media = options.media ?? blobMediaLoader;
  for (const flag of ['autoplay', 'muted', 'playsinline']) video.setAttribute(flag, '');
  // The attribute only sets the default; a muted element may start without a gesture.
  if ('muted' in video) (video as { muted: boolean }).muted = true;
  video.setAttribute('data-path', path);
  let address: string | null = null;
  let stopped = false;
  let unreplay: (() => void) | null = null;
  let settle: { resolve: () => void; reject: (error: Error) => void } | null = null;
  const ready = new Promise<void>((resolve, reject) => (settle = { resolve, reject }));
  // Nobody may wait for it; an unread failure is not an unhandled one.
  ready.catch(() => undefined);
  const finish = (error: Error | null) => {
    const waiting = settle;
    settle = null;
    if (error) waiting?.reject(error);
    else waiting?.resolve();
  };
  const loaded = () => finish(null);
  const failed = () => finish(new Error(`video could not play: ${path}`));
  video.addEventListener('loadeddata', loaded);
  video.addEventListener('error', failed);
  let unwatch: () => void = () => undefined;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    unwatch();
    unreplay?.();
    video.removeEventListener('loadeddata', loaded);
    video.removeEventListener('error', failed);
    finish(new Error(`video stopped: ${path}`));
    if (address === null) return;
    video.pause?.();
    video.removeAttribute('src');
    media.close(address);
    address = null;
  };
  unwatch = (options.removal ?? documentRemovalWatch)(video, stop);
  media.open(assetUrl(path)).then(
    (playable) => {
      if (stopped) return media.close(playable);
      address = playable;
      if (options.repeat) unreplay = replayAtEnd(video, playable);
      video.setAttribute('src', playable);
      void Promise.resolve(video.play?.()).catch(() => undefined);
    },
    (error: unknown) => finish(error instanceof Error ? error : new Error(errorText(error))),
  );
  return { ready, stop };
}

// Whether a local clip can show its first frame: decoded once in an element nobody
// sees, then given back.
export async function probeLocalVideo(document: Pick<Document, 'createElement'>, path: string, media?: MediaLoader): Promise<void> {
  const element = builder(document)('video', { preload: 'auto' });
  const playback = playLocalVideo(element, path, media ? { media } : {});
  try {
    await playback.ready;
  } finally {
    playback.stop();
  }
}
