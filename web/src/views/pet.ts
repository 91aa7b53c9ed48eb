import { showSettings } from '../panel';
import type { ViewContext } from '../viewTypes';

export function render(context: ViewContext): void {
  showSettings(context, 'Pet');
}
