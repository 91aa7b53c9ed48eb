// Which drawing of a pet the page is working towards: the 32-bit FNV-1a hash of what the
// pet's look depends on, as 8 lower-case hexadecimal digits.

export function fnv1a32Hex(text: string): string {
  let hash = 0x811c9dc5;
  const bytes = new TextEncoder().encode(text);
  for (const byte of bytes) {
    hash ^= byte;
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

export interface PetLook {
  readonly revision?: number;
  readonly petVideoPath?: string | null;
  readonly petType?: string | null;
  readonly generationStatus?: string | null;
  readonly videoSlots?: readonly string[];
}

export function petAssetStateId(look: PetLook): string {
  const slots = [...(look.videoSlots ?? [])].sort();
  return fnv1a32Hex(
    JSON.stringify([
      look.revision ?? 0,
      look.petVideoPath ?? null,
      look.petType ?? null,
      look.generationStatus ?? null,
      slots,
    ]),
  );
}
