// The id of what the pet page is showing for a pet. The main page's display watchdog
// and the pet page both derive it from the settings and the media revisions, so they
// agree on which display they are talking about; when any input changes, it is a new one.
import type { SettingsRecord } from './settings';
import { isRecord } from './records';

export interface AssetStateInputs {
  readonly revision: number;
  readonly legacyVideoPath: string | null;
  readonly petType: string | null;
  readonly generationStatus: string | null;
  readonly generatedVideoSlots: readonly string[];
}

export function fnv1a32Hex(text: string): string {
  let hash = 0x811c9dc5;
  for (const byte of new TextEncoder().encode(text)) {
    hash ^= byte;
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

// 32-bit FNV-1a over the UTF-8 bytes of the JSON array of the inputs, as 8 lower-case
// hexadecimal digits.
export function assetStateId(inputs: AssetStateInputs): string {
  const revision = Number.isInteger(inputs.revision) && inputs.revision >= 0 ? inputs.revision : 0;
  return fnv1a32Hex(
    JSON.stringify([
      revision,
      inputs.legacyVideoPath,
      inputs.petType,
      inputs.generationStatus,
      [...inputs.generatedVideoSlots].sort(),
    ]),
  );
}

// A path's last component without the part from its last dot on ("/a/05-idle.webm" is
// "05-idle"): the slot a generated file fills.
export function fileStem(path: string): string | null {
  const name = path.split(/[\\/]/).pop() ?? '';
  if (name === '' || name === '.' || name === '..') return null;
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

function recordsOf(value: unknown): Record<string, unknown>[] {
  return Array.isArray(value)
    ? value.filter((item): item is Record<string, unknown> => isRecord(item))
    : [];
}

function textOrNull(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value : null;
}

// The inputs for the pet `petId` of the settings, or null when the settings have no such pet.
export function assetStateInputsOf(
  settings: SettingsRecord | null,
  petId: string,
  videoRevision: number,
): AssetStateInputs | null {
  const pet = recordsOf(settings?.['pets']).find((profile) => profile['id'] === petId);
  if (!pet) return null;
  const serverId = textOrNull(pet['serverId']);
  const serverPet = serverId ? recordsOf(settings?.['userPets']).find((entry) => entry['serverId'] === serverId) : undefined;
  const videos = Array.isArray(pet['generatedVideoPaths']) ? (pet['generatedVideoPaths'] as unknown[]) : [];
  const slots = videos.flatMap((path) => {
    const stem = typeof path === 'string' ? fileStem(path) : null;
    return stem === null ? [] : [stem];
  });
  return {
    revision: videoRevision,
    legacyVideoPath: textOrNull(pet['petVideoPath']) ?? textOrNull(settings?.['petVideoPath']),
    petType: textOrNull(pet['species']),
    generationStatus: textOrNull(serverPet?.['generationStatus']),
    generatedVideoSlots: slots,
  };
}
