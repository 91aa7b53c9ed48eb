// Closing the Ask window before signing out or restarting: ask it to close, then wait
// (up to 20 looks, 100 ms apart) until it is really gone.
import type { Native } from '../../common/native';
import { sleep, type Timers } from '../../common/timers';

export const ASK_CLOSE_LOOKS = 20;
export const ASK_CLOSE_SPACING_MS = 100;

// Whether the Ask window is closed at the end (true also when it never was open).
export async function closeAskWindow(native: Native, timers: Timers): Promise<boolean> {
  let closing: unknown;
  try {
    closing = await native.invoke('request_ask_close');
  } catch (error) {
    console.warn('[ask] request_ask_close failed', error);
    return false;
  }
  if (closing !== true) return true;
  for (let look = 0; look < ASK_CLOSE_LOOKS; look++) {
    try {
      if ((await native.invoke('is_ask_window_visible')) === false) return true;
    } catch (error) {
      console.warn('[ask] is_ask_window_visible failed', error);
    }
    if (look + 1 < ASK_CLOSE_LOOKS) await sleep(ASK_CLOSE_SPACING_MS, timers);
  }
  return false;
}
