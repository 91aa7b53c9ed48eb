import type { View } from './routing';
import type { ViewModule } from './viewTypes';

// One literal import per view so the bundler splits each view into its own module that
// is fetched only when the routing picks it.
export function loadViewModule(view: View): Promise<ViewModule> {
  switch (view) {
    case 'main':
      return import('./views/main');
    case 'pet':
      return import('./views/pet');
    case 'screensaver':
      return import('./views/screensaver');
    case 'ask':
      return import('./views/ask');
    case 'reminder':
      return import('./views/reminder');
    case 'report':
      return import('./views/report');
    case 'assistant-tutorial':
      return import('./views/assistantTutorial');
  }
}
