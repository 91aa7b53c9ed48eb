// Every window loads the same page; the query string's parameter names pick the view.

export type View =
  | 'report'
  | 'assistant-tutorial'
  | 'ask'
  | 'reminder'
  | 'pet'
  | 'screensaver'
  | 'main';

// Order matters: a window opened with several words shows the first one listed here.
const ROUTED_WORDS: readonly Exclude<View, 'main'>[] = [
  'report',
  'assistant-tutorial',
  'ask',
  'reminder',
  'pet',
  'screensaver',
];

export function viewFor(search: string): View {
  // Only the presence of a name counts, so "?pet=1" and "?pet" open the same view,
  // while a word that only appears as a value ("?x=pet") does not route.
  const params = new URLSearchParams(search);
  for (const word of ROUTED_WORDS) {
    if (params.has(word)) return word;
  }
  return 'main';
}
