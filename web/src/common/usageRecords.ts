// How a window other than the main one records usage: it sends the record to the main
// page, which keeps the program's records and sends them to the service.
import type { ForwardedUsageEvent, ForwardingView } from './analytics';
import type { Native } from './native';
import { errorText } from './errorText';

// A window's usage record, to the main page that keeps them. Nothing waits for it; a
// failure is logged.
export function sendUsageRecord<V extends ForwardingView>(
  native: Native,
  _view: V,
  event: ForwardedUsageEvent<V>,
  properties: Readonly<Record<string, unknown>> = {},
): void {
  void native.emitTo('main', 'superpower://analytics', { event, properties }).catch((error: unknown) => {
    console.warn(`[analytics] sending the usage record ${event} failed: ${errorText(error)}`);
  });
}
