import { showSettings } from '../panel';
import { startPetReminders } from '../pet/reminders';
import type { ViewContext } from '../viewTypes';

export function render(context: ViewContext): void {
  showSettings(context, 'Pet');
  void startPetReminders(context.native);
}
