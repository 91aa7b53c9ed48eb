// The shortcut (or the pet) asks for Ask: it opens while the account may use it, and each
// time it comes up counts as an Ask start.
import type { Native } from '../../common/native';
import type { PageAnalytics } from '../../common/analytics';
import { PET_NOTICE_EVENT } from '../../common/petNotice';
import { isRecord } from '../../common/records';
import { errorText } from '../../common/errorText';

// The usage record of an Ask window the shortcut (or the pet) brought up.
export const ASK_STARTED_EVENT = 'ask_opened';

export async function answerAskRequest(native: Native, signedIn: boolean, analytics: PageAnalytics, payload: unknown): Promise<void> {
  if (!signedIn) {
    // Signed out: the pet that was double-clicked, or that stands for the shortcut, says why.
    await native.emitTo('pet', PET_NOTICE_EVENT, { notice: 'askNeedsSignIn' }).catch((error: unknown) => {
      console.warn('[ask] telling the pet that Ask needs an account failed', errorText(error));
    });
    return;
  }
  let presented: unknown = null;
  try {
    presented = await native.invoke('present_ask_window');
  } catch (error) {
    console.warn('[ask] present_ask_window failed', error);
  }
  if (presented === true || (typeof presented === 'number' && presented > 0)) {
    const method = isRecord(payload) && typeof payload['method'] === 'string' ? payload['method'] : null;
    analytics.record(ASK_STARTED_EVENT, { method });
  }
}
