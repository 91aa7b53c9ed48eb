// Whether the window's page is on screen: a hidden window (unmapped, minimised or
// never shown) reports "hidden", and its background work can rest until it shows.
export type VisibilityListener = (visible: boolean) => void;

// Tells the listener the current state at once and every change after; nothing outside
// a real page (the page tests). Returns the way to stop following.
export function followPageVisibility(listener: VisibilityListener): () => void {
  if (typeof document === 'undefined' || typeof document.addEventListener !== 'function') return () => {};
  const tell = () => listener(document.visibilityState !== 'hidden');
  document.addEventListener('visibilitychange', tell);
  tell();
  return () => document.removeEventListener('visibilitychange', tell);
}
