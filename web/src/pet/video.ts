// The pet's video on the transparent pet window: the user's own video of the
// active pet when it has one, else its first keyed (transparent) WebM, else a
// placeholder. A cached video that fails to load or play is not tried again
// until its path changes; the placeholder shows meanwhile.
import { isRecord } from '../common/records';
import type { SettingsFeed, SettingsRecord } from '../common/settings';
import type { PageDocument, PageElement } from '../viewTypes';
import { builder } from '../common/elementBuilder';
import { assetUrl, blobMediaLoader, keyedVideoSlot, replayAtEnd, type MediaLoader } from '../common/localVideo';

type Json = Record<string, unknown>;

export interface PetVideoSource {
  readonly petId: string;
  readonly path: string;
  // The cache slot of a keyed video (its file stem); none for the user's own video.
  readonly slot: string | null;
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value : null;
}

function chooseFrom(petId: string, record: Json): PetVideoSource | null {
  const own = text(record['petVideoPath']);
  if (own) return { petId, path: own, slot: null };
  const generated = Array.isArray(record['generatedVideoPaths']) ? record['generatedVideoPaths'] : [];
  for (const entry of generated) {
    const path = text(entry);
    const slot = path ? keyedVideoSlot(path) : null;
    if (path && slot) return { petId, path, slot };
  }
  return null;
}

// Picks the video from the settings record and the account's pet cache (the
// "userPetCache" of a settings snapshot). An account pet is looked up in the
// cache's overrides, a local pet in the settings' "pets".
export function choosePetVideo(settings: SettingsRecord | null, userPetCache: unknown): PetVideoSource | null {
  const cache = isRecord(userPetCache) ? userPetCache : null;
  const accountPetId = cache ? text(cache['activePetId']) : null;
  if (cache && accountPetId) {
    const overrides = isRecord(cache['userPetOverrides']) ? cache['userPetOverrides'] : {};
    const entry = overrides[accountPetId];
    return isRecord(entry) ? chooseFrom(accountPetId, entry) : null;
  }
  const localPetId = settings ? text(settings['activePetId']) : null;
  const pets = settings && Array.isArray(settings['pets']) ? settings['pets'] : [];
  for (const pet of pets) {
    if (isRecord(pet) && localPetId && pet['id'] === localPetId) return chooseFrom(localPetId, pet);
  }
  return null;
}

export interface PetVideoContext {
  readonly document: PageDocument;
  readonly settings: SettingsFeed;
  // Turns an asset URL into an address the video element can play, and gives
  // it back when done.
  readonly media?: MediaLoader;
  // The pet window's stage and its stand-in figure, which show while no video plays.
  readonly stage: { readonly element: PageElement; readonly placeholder: PageElement };
  // Told when a video went onto the stage (with its hand-over generation) and when one
  // could not play.
  readonly events?: PetVideoEvents;
  // The account's pet cache and media revisions as the window follows them.
  readonly account: AccountMediaFeed;
}

export interface AccountMediaFeed {
  readonly petCache: () => unknown;
  // The newest video revision of a pet: a higher one means its files were replaced.
  readonly videoRevision: (petId: string) => number;
  // Told when the pet cache or a revision changed.
  readonly subscribe: (listener: () => void) => () => void;
}

export interface PetVideoEvents {
  swapped?(generation: number): void;
  failed?(source: PetVideoSource): void;
}

export interface PetVideo {
  readonly current: () => PetVideoSource | null;
  // The video element reports a playback error (also wired to its "error" event).
  readonly failed: () => Promise<void>;
  readonly unmount: () => void;
  // Pauses the video while the system sleeps, and plays it again on wake.
  readonly setSuspended: (suspended: boolean) => void;
  // Pauses the video while the window is hidden: nobody sees its frames.
  readonly setHidden: (hidden: boolean) => void;
}

type Playable = PageElement & { pause?: () => void; play?: () => Promise<void> | void };

function pauseOrPlay(element: PageElement | null, suspended: boolean): void {
  const video = element as Playable | null;
  if (!video) return;
  if (suspended) video.pause?.();
  else void Promise.resolve(video.play?.()).catch(() => undefined);
}

const VIDEO_STYLE =
  'position:absolute;inset:0;width:100%;height:100%;object-fit:contain;background:transparent;pointer-events:none';

export function mountPetVideo(context: PetVideoContext): PetVideo {
  const { document, settings, account } = context;
  const media = context.media ?? blobMediaLoader;
  const { element: stage, placeholder } = context.stage;

  let video: PageElement | null = null;
  let playable: string | null = null;
  let stopReplay: (() => void) | null = null;
  let shown: PetVideoSource | null = null;
  // Counts sources chosen, so a slow load never lands after a newer choice.
  let generation = 0;
  let suspended = false;
  let hidden = false;
  // Sources that failed to play in this page; never retried until the path or the
  // pet's video revision changes.
  const broken = new Set<string>();
  const revisionOf = (source: PetVideoSource) => account.videoRevision(source.petId);
  const keyOf = (source: PetVideoSource) => `${revisionOf(source)}:${source.path}`;
  let shownKey: string | null = null;

  const detachVideo = () => {
    stopReplay?.();
    stopReplay = null;
    video?.remove?.();
    video = null;
    if (playable !== null) media.close(playable);
    playable = null;
  };

  const failed = async () => {
    const source = shown;
    if (!source) return;
    broken.add(shownKey ?? keyOf(source));
    detachVideo();
    shown = null;
    shownKey = null;
    ++generation;
    placeholder.setAttribute('style', '');
    // The pet window only falls back to the placeholder: replacing a broken file is the
    // cache's work, which the main window starts once it hears of the failure (failed).
    console.warn(`[pet] video ${source.slot ?? 'own'} could not play; showing the placeholder`);
    context.events?.failed?.(source);
  };

  const refresh = () => {
    const chosen = choosePetVideo(settings.current, account.petCache());
    const key = chosen ? keyOf(chosen) : null;
    const next = chosen && key && !broken.has(key) ? chosen : null;
    // The same file at the same revision plays on; a new revision is a new file.
    if ((next ? key : null) === shownKey) return;
    detachVideo();
    shown = next;
    shownKey = next ? key : null;
    if (!next) {
      ++generation;
      placeholder.setAttribute('style', '');
      return;
    }
    const mine = ++generation;
    media.open(assetUrl(next.path)).then(
      (address) => {
        if (mine !== generation || shown !== next) {
          media.close(address);
          return;
        }
        placeholder.setAttribute('style', 'display:none');
        // No "loop": the clip that ended is loaded anew from its blob instead.
        const element = builder(document)('video', { class: 'pet-video', autoplay: '', muted: '', playsinline: '' });
        // The attribute only sets the default; a muted element may start without a gesture.
        // It is muted before it has a source.
        if ('muted' in element) (element as { muted: boolean }).muted = true;
        element.setAttribute('style', VIDEO_STYLE);
        element.setAttribute('data-path', next.path);
        element.setAttribute('src', address);
        element.addEventListener?.('error', () => void failed());
        stopReplay = replayAtEnd(element, address, () => suspended || hidden);
        stage.appendChild(element);
        video = element;
        playable = address;
        // "autoplay" alone may not start a clip that loads while the window is being
        // mapped; it is started here, and held while nobody can see it.
        pauseOrPlay(element, suspended || hidden);
        context.events?.swapped?.(mine);
      },
      () => {
        if (mine === generation && shown === next) void failed();
      },
    );
  };

  const unsubscribe = settings.subscribe(() => refresh());
  const unfollow = account.subscribe(() => refresh());
  refresh();

  return {
    current: () => shown,
    failed,
    unmount: () => {
      unsubscribe();
      unfollow();
      ++generation;
      detachVideo();
    },
    setSuspended: (next) => {
      if (next === suspended) return;
      suspended = next;
      pauseOrPlay(video, suspended || hidden);
    },
    setHidden: (next) => {
      if (next === hidden) return;
      hidden = next;
      pauseOrPlay(video, suspended || hidden);
    },
  };
}
