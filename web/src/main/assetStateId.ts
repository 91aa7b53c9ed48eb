// The id of what the pet page is showing for a pet: when any of its inputs changes,
// the display watchdog and the pet page agree they are talking about a new display.

export interface AssetStateInputs {
  readonly revision: number;
  readonly legacyVideoPath: string | null;
  readonly petType: string | null;
  readonly generationStatus: string | null;
  readonly generatedVideoSlots: readonly string[];
}

// 32-bit FNV-1a over the UTF-8 bytes of the JSON array of the inputs, as 8 lower-case
// hexadecimal digits.
export function assetStateId(inputs: AssetStateInputs): string {
  const revision = Number.isInteger(inputs.revision) && inputs.revision >= 0 ? inputs.revision : 0;
  const text = JSON.stringify([
    revision,
    inputs.legacyVideoPath,
    inputs.petType,
    inputs.generationStatus,
    [...inputs.generatedVideoSlots].sort(),
  ]);
  let hash = 0x811c9dc5;
  for (const byte of new TextEncoder().encode(text)) {
    hash ^= byte;
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}
