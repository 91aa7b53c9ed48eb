// The fullscreen overlay: a wellness break or the screensaver. The presentation logic
// is in overlayController.ts, the drawing in overlaySurface.ts.
import { OverlayController } from './overlayController';
import { overlaySurface } from './overlaySurface';
import { OVERLAY_TEXTS } from './texts';
import { browserTimers } from '../common/timers';
import { blobMediaLoader } from '../common/localVideo';
import { inLocale, localeFromSettings } from '../common/locale';
import { startAccountMedia } from '../pet/accountMedia';
import { choosePetVideo } from '../pet/video';
import { followPageVisibility } from '../common/pageVisibility';
import type { ViewContext } from '../viewTypes';

export async function render(context: ViewContext): Promise<void> {
  const { native, document, root, settings } = context;
  // The account's pets and their cached media are followed here as in the pet window.
  const account = startAccountMedia({ native, label: 'screensaver', settings });
  followPageVisibility((visible) => account.setVisible(visible));
  let controller: OverlayController | null = null;
  const surface = overlaySurface({
    native,
    document,
    root,
    timers: browserTimers,
    media: blobMediaLoader,
    texts: () => inLocale(localeFromSettings(settings.current), OVERLAY_TEXTS),
    locale: () => localeFromSettings(settings.current),
    petVideo: () => choosePetVideo(settings.current, account.feed.petCache()),
    nextFrame: (done) => requestAnimationFrame(() => done()),
    leave: () => void controller?.dismiss(),
    log: (line) => console.warn(line),
  });
  controller = new OverlayController(native, browserTimers, surface);
  globalThis.addEventListener?.('keydown', (event: Event) => surface.keyPressed((event as KeyboardEvent).key));
  await controller.start();
}
