// The main page reads the Ask window's native state at load and whenever the pet page
// asks, follows its changes, and hands each state on to the pet page, whose chat
// notification bubble depends on it.
import { ASK_STATE_EVENT, ASK_STATE_REQUEST_EVENT, askNativeStateOf } from '../../common/askBubble';
import type { Native } from '../../common/native';
import { errorText } from '../../common/errorText';

export async function relayAskNativeState(native: Native): Promise<void> {
  const forward = async (value: unknown) => {
    const state = askNativeStateOf(value);
    if (state === null) return console.warn('[ask] ignored an Ask state of the wrong shape');
    try {
      await native.emitTo('pet', ASK_STATE_EVENT, state);
    } catch (error) {
      console.warn('[ask] handing the Ask state to the pet failed', errorText(error));
    }
  };
  const read = async () => {
    try {
      await forward(await native.invoke('get_ask_native_state'));
    } catch (error) {
      console.warn('[ask] get_ask_native_state failed', errorText(error));
    }
  };
  const listen = async (event: string, handler: (payload: unknown) => void) => {
    try {
      await native.listen(event, ({ payload }) => handler(payload));
    } catch (error) {
      console.warn(`[ask] listening to ${event} failed`, errorText(error));
    }
  };
  // The state is read right behind the listeners: the bridge takes calls in the order
  // they are made, so a change after the read is still followed.
  await Promise.all([
    listen('ask://native-state-changed', (payload) => void forward(payload)),
    listen(ASK_STATE_REQUEST_EVENT, () => void read()),
    read(),
  ]);
}
