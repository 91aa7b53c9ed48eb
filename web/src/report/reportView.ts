import { mountReport, type ReportHost } from './reportPage';
import type { ViewContext } from '../viewTypes';

function browserHost(): ReportHost {
  const scope = globalThis as Partial<Window & typeof globalThis>;
  return {
    userActive: () => scope.navigator?.userActivation?.isActive === true,
    now: () => scope.performance?.now() ?? Date.now(),
    onMessage: (listener) =>
      scope.addEventListener?.('message', (event: MessageEvent) =>
        listener({ source: event.source, data: event.data }),
      ),
    setTitle: (title) => {
      if (scope.document) scope.document.title = title;
    },
  };
}

export async function render(context: ViewContext): Promise<void> {
  await mountReport(context, browserHost());
}
