// Playing the program's local video files in a page. The web engine's media player
// streams only from http(s) and blob addresses, so a file is read through the asset
// scheme and played from a blob of its bytes; the pet window, its skills and the
// fullscreen overlay all play their videos this way.

// The page reaches local media through the program's asset scheme.
export function assetUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

// A keyed video of the media cache lives in a keyed-videos folder as <slot>.webm; the
// slot is what a failed file is reported under. Any other path has none.
export function keyedVideoSlot(path: string): string | null {
  const parts = path.split(/[\\/]/);
  if (parts.length < 2 || parts[parts.length - 2] !== 'keyed-videos') return null;
  const name = parts[parts.length - 1] ?? '';
  return name.toLowerCase().endsWith('.webm') ? name.slice(0, -'.webm'.length) : null;
}

export interface MediaLoader {
  // Turns an asset URL into an address a video element can play.
  open(url: string): Promise<string>;
  // Gives that address back once nothing plays it.
  close(playable: string): void;
}

function videoTypeOf(url: string): string {
  const lower = url.toLowerCase();
  if (lower.endsWith('.mp4')) return 'video/mp4';
  if (lower.endsWith('.mov')) return 'video/quicktime';
  return 'video/webm';
}

export const blobMediaLoader: MediaLoader = {
  async open(url) {
    const response = await fetch(url);
    if (!response.ok) throw new Error(`could not read ${url}: ${response.status}`);
    const bytes = await response.blob();
    return URL.createObjectURL(bytes.type ? bytes : new Blob([bytes], { type: videoTypeOf(url) }));
  },
  close(playable) {
    URL.revokeObjectURL(playable);
  },
};
