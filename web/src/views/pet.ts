import { showSettings } from '../panel';
import { mountPetVideo } from '../pet/video';
import type { ViewContext } from '../viewTypes';

export function render(context: ViewContext): void {
  showSettings(context, 'Pet');
  mountPetVideo(context);
}
