// The fullscreen overlay: the pet's break activity or the screensaver clock over a
// transparent page. The presentation logic is in overlayController.ts.
import { OverlayController, type OverlaySurface } from './overlayController';
import type { OverlayState } from './presentationCommands';
import { browserTimers } from '../common/timers';
import { startAccountMedia } from '../pet/accountMedia';
import { followPageVisibility } from '../common/pageVisibility';
import type { ViewContext } from '../viewTypes';

// Local videos are served through the asset protocol.
function assetUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

function domSurface(context: ViewContext): OverlaySurface {
  const { document, root } = context;
  let finishing: (() => void) | null = null;
  const clear = () => {
    while (root.firstChild) root.removeChild(root.firstChild);
  };
  const frame = (video: HTMLVideoElement | null) =>
    new Promise<void>((resolve) => {
      if (!video) return resolve();
      if (video.readyState >= 2) return resolve();
      video.addEventListener('loadeddata', () => resolve(), { once: true });
      video.addEventListener('error', () => resolve(), { once: true });
    });
  let current: HTMLVideoElement | null = null;
  return {
    async prepare(state: OverlayState) {
      clear();
      const panel = document.createElement('div');
      panel.className = 'overlay-panel';
      if (state.mode === 'wellness') {
        const title = document.createElement('h1');
        title.textContent = state.title;
        const description = document.createElement('p');
        description.textContent = state.description;
        panel.appendChild(title);
        panel.appendChild(description);
      } else {
        const clock = document.createElement('div');
        clock.className = 'overlay-clock';
        clock.textContent = new Date().toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
        panel.appendChild(clock);
      }
      current = null;
      if (state.videoPaths.length > 0) {
        const video = document.createElement('video') as HTMLVideoElement;
        let index = 0;
        video.muted = true;
        video.autoplay = true;
        video.setAttribute('playsinline', '');
        video.src = assetUrl(state.videoPaths[0]);
        video.addEventListener('ended', () => {
          index += 1;
          if (index < state.videoPaths.length) video.src = assetUrl(state.videoPaths[index]);
          else finishing?.();
        });
        panel.appendChild(video);
        current = video;
      }
      root.appendChild(panel);
      await frame(current);
    },
    frameVisible: () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())),
    finished: (state: OverlayState) =>
      new Promise<void>((resolve) => {
        finishing = resolve;
        // Without videos the break lasts its nominal length.
        if (state.videoPaths.length === 0 && state.mode === 'wellness') {
          browserTimers.setTimeout(resolve, state.durationSeconds * 1000);
        }
      }),
    clear,
    log: (line: string) => console.warn(line),
  };
}

export async function render(context: ViewContext): Promise<void> {
  // The account's pets and their cached media are followed here as in the pet window.
  const account = startAccountMedia({ native: context.native, label: 'screensaver', settings: context.settings });
  followPageVisibility((visible) => account.setVisible(visible));
  const controller = new OverlayController(context.native, browserTimers, domSurface(context));
  globalThis.addEventListener?.('keydown', (event: Event) => {
    if ((event as KeyboardEvent).key === 'Escape') void controller.dismiss();
  });
  await controller.start();
}
