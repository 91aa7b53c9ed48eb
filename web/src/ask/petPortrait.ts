// The pet beside the Ask panel: the picture of the account's active pet, taken from the
// pet's cached media. A picture the service lists is shown only once the cache holds it
// at the listed version; a local pet's own pictures are its files and need no check.
import type { AskGatePet } from '../common/askGate';
import { assetReadiness, type Requirement } from '../common/assetReadiness';
import { getPetCachedSkillAssets } from '../common/cachedSkillAssets';
import { errorText } from '../common/errorText';
import type { Native } from '../common/native';
import type { Timers } from '../common/timers';

export interface Portrait {
  readonly petId: string;
  readonly name: string;
  // The file to show, or null when no picture can be shown yet.
  readonly imagePath: string | null;
}

const baseName = (path: string) => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

// A cached picture lives in the pet's generated-images folder as <slot>.<extension>;
// any other file is not from the cache and has no slot.
export function cachedPoseSlot(path: string): string | null {
  const parts = path.split(/[\\/]/);
  if (parts.length < 2 || parts[parts.length - 2] !== 'generated-images') return null;
  const name = parts[parts.length - 1] ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : null;
}

// The pose that shows the pet best in a small frame: facing us, else sitting, else the first.
export function preferredPose(paths: readonly string[]): string | null {
  for (const words of [['front'], ['sitting', 'sit']]) {
    const found = paths.find((path) => words.some((word) => baseName(path).toLowerCase().includes(word)));
    if (found) return found;
  }
  return paths[0] ?? null;
}

export interface PetPortraitOptions {
  readonly native: Native;
  readonly timers: Timers;
  readonly changed: () => void;
}

export class PetPortrait {
  current: Portrait | null = null;
  private pet: AskGatePet | null = null;
  // Each look belongs to the pet of its time; a later one wins.
  private generation = 0;

  constructor(private readonly options: PetPortraitOptions) {}

  // The gate named the account's pet (or none). True when it is another pet than before.
  petTold(pet: AskGatePet | null): boolean {
    const same = this.pet?.petId === pet?.petId && JSON.stringify(this.pet?.poses) === JSON.stringify(pet?.poses);
    this.pet = pet;
    if (same) return false;
    this.generation += 1;
    if (pet === null || this.current?.petId !== pet.petId) {
      this.current = pet && { petId: pet.petId, name: pet.name, imagePath: null };
      this.options.changed();
    }
    return true;
  }

  // Looks up the pet's cached pictures and takes the best one the cache has ready.
  async load(): Promise<void> {
    const pet = this.pet;
    if (pet === null) return;
    const generation = ++this.generation;
    let imagePath: string | null = null;
    try {
      const assets = await getPetCachedSkillAssets(this.options.native, pet.petId);
      const usable = await this.usable(pet, assets.generatedImagePaths);
      imagePath = preferredPose(usable);
    } catch (error) {
      console.warn('[ask] the pet picture could not be read', errorText(error));
    }
    if (generation !== this.generation) return;
    this.current = { petId: pet.petId, name: pet.name, imagePath };
    this.options.changed();
  }

  // The pictures that may be shown: the pet's own files, and the cached ones whose slot
  // the cache reports ready at the version the service lists.
  private async usable(pet: AskGatePet, paths: readonly string[]): Promise<string[]> {
    const listed = new Map(pet.poses.map((pose) => [pose.slot, pose]));
    const asked: Requirement[] = [];
    for (const path of paths) {
      const pose = listed.get(cachedPoseSlot(path) ?? '');
      if (pose && !asked.includes(pose)) asked.push(pose);
    }
    const ready = new Set<string>();
    if (asked.length > 0) {
      const answers = await assetReadiness(this.options.native, this.options.timers, pet.petId, asked);
      for (const answer of answers) if (answer.status === 'ready') ready.add(answer.slot);
    }
    return paths.filter((path) => {
      const slot = cachedPoseSlot(path);
      // With no listed versions (a local pet, or the service's list not read this run)
      // there is nothing to hold the files against.
      if (slot === null || listed.size === 0) return true;
      return ready.has(slot);
    });
  }
}
