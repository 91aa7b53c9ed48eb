// A pet's cached skill media: the generated images and videos the native side holds
// for it (the account's record and the local profile together).
import type { Native } from '../common/native';
import { isRecord } from '../common/records';

export interface CachedSkillAssets {
  readonly petId: string;
  readonly generatedImagePaths: readonly string[];
  readonly generatedVideoPaths: readonly string[];
}

function pathList(value: unknown): string[] | null {
  return Array.isArray(value) && value.every((item) => typeof item === 'string') ? (value as string[]) : null;
}

export function cachedSkillAssetsOf(value: unknown, petId: string): CachedSkillAssets | null {
  if (!isRecord(value)) return null;
  const record = value;
  const images = pathList(record['generatedImagePaths']);
  const videos = pathList(record['generatedVideoPaths']);
  if (record['petId'] !== petId || !images || !videos) return null;
  return { petId, generatedImagePaths: images, generatedVideoPaths: videos };
}

// Rejects with the native side's text, or when the answer is not the asked pet's record.
export async function getPetCachedSkillAssets(native: Native, petId: string): Promise<CachedSkillAssets> {
  const answer = await native.invoke('get_pet_cached_skill_assets', { petId });
  const assets = cachedSkillAssetsOf(answer, petId);
  if (!assets) throw new Error(`cached skill assets of ${petId} have the wrong shape`);
  return assets;
}
