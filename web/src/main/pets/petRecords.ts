// The account's pets as the page sees them: the user pet cache of a settings snapshot
// (the service's pet records, the local overrides per pet, the active pet), and the
// service's own pet list turned into the records the native cache stores.
import { remoteAssetOf, type RemoteAsset } from './assetCaching';
import { isRecord } from '../../common/records';

export const MAX_PET_PHOTOS = 8;

// The service's description of one pet, in the form set_user_pets stores.
export interface ServerPet {
  readonly serverId: string;
  readonly name: string;
  readonly species: string | null;
  readonly breed: string | null;
  readonly ageYears: number | null;
  readonly sex: string | null;
  readonly updatedAt: string;
  readonly generationStatus: string | null;
  readonly source: string;
  readonly companionId: string | null;
  readonly residentId: string | null;
  readonly moveInDate: string | null;
  readonly displayImageUrl: string | null;
  readonly homeDenImageUrl: string | null;
  readonly referenceImageUrls: readonly string[];
}

// The user's own changes to one pet; every key is sent whole when it is saved.
export interface PetOverride {
  sex: string;
  breed: string;
  temperament: string;
  ageGroup: string;
  birthday: string;
  mealTimes: string[];
  sleepWindow: string[];
  playPreference: number;
  attentionSeeking: number;
  sourcePhotoPaths: string[];
  referenceSelection: unknown;
  generatedImagePaths: string[];
  generatedVideoPaths: string[];
  petVideoPath: string | null;
  companionId: string | null;
  residentId: string | null;
  moveInDate: string | null;
}

export function defaultOverride(): PetOverride {
  return {
    sex: 'unknown',
    breed: '',
    temperament: 'balanced',
    ageGroup: 'adult',
    birthday: '',
    mealTimes: ['08:30', '18:30'],
    sleepWindow: ['23:30', '07:00'],
    playPreference: 0.5,
    attentionSeeking: 0.45,
    sourcePhotoPaths: [],
    referenceSelection: null,
    generatedImagePaths: [],
    generatedVideoPaths: [],
    petVideoPath: null,
    companionId: null,
    residentId: null,
    moveInDate: null,
  };
}

export interface AccountPet extends ServerPet {
  readonly override: PetOverride;
}

export interface PetCacheView {
  readonly accountUid: string | null;
  readonly pets: readonly AccountPet[];
  readonly activePetId: string | null;
}

const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);
const texts = (value: unknown): string[] | null =>
  Array.isArray(value) && value.every((item) => typeof item === 'string') ? [...(value as string[])] : null;
const I32_MIN = -2147483648;
const I32_MAX = 2147483647;

// A service pet record in the stored form, or null without a usable id. Fields of the
// wrong type are dropped rather than sent on: the native side refuses the whole list
// for one bad field.
export function serverPetOf(value: unknown): ServerPet | null {
  if (!isRecord(value)) return null;
  const serverId = text(value['serverId']) ?? text(value['id']);
  if (serverId === null || serverId.trim() === '') return null;
  const age = value['ageYears'];
  return {
    serverId,
    name: text(value['name']) ?? '',
    species: text(value['species']),
    breed: text(value['breed']),
    ageYears: Number.isInteger(age) && (age as number) >= I32_MIN && (age as number) <= I32_MAX ? (age as number) : null,
    sex: text(value['sex']),
    updatedAt: text(value['updatedAt']) ?? '',
    generationStatus: text(value['generationStatus']),
    source: text(value['source']) ?? 'user',
    companionId: text(value['companionId']),
    residentId: text(value['residentId']),
    moveInDate: text(value['moveInDate']),
    displayImageUrl: text(value['displayImageUrl']),
    homeDenImageUrl: text(value['homeDenImageUrl']),
    referenceImageUrls: texts(value['referenceImageUrls']) ?? [],
  };
}

export function overrideOf(value: unknown): PetOverride {
  const base = defaultOverride();
  if (!isRecord(value)) return base;
  const number = (key: 'playPreference' | 'attentionSeeking') =>
    typeof value[key] === 'number' && Number.isFinite(value[key]) ? (value[key] as number) : base[key];
  return {
    sex: text(value['sex']) ?? base.sex,
    breed: text(value['breed']) ?? base.breed,
    temperament: text(value['temperament']) ?? base.temperament,
    ageGroup: text(value['ageGroup']) ?? base.ageGroup,
    birthday: text(value['birthday']) ?? base.birthday,
    mealTimes: texts(value['mealTimes']) ?? base.mealTimes,
    sleepWindow: texts(value['sleepWindow']) ?? base.sleepWindow,
    playPreference: number('playPreference'),
    attentionSeeking: number('attentionSeeking'),
    sourcePhotoPaths: texts(value['sourcePhotoPaths']) ?? [],
    referenceSelection: isRecord(value['referenceSelection']) || Array.isArray(value['referenceSelection']) ? value['referenceSelection'] : null,
    generatedImagePaths: texts(value['generatedImagePaths']) ?? [],
    generatedVideoPaths: texts(value['generatedVideoPaths']) ?? [],
    petVideoPath: text(value['petVideoPath']),
    companionId: text(value['companionId']),
    residentId: text(value['residentId']),
    moveInDate: text(value['moveInDate']),
  };
}

// The pet cache a settings snapshot carries ({"accountUid", "settings", "userPetCache"}),
// or undefined when the value is no such snapshot.
export function petCacheOf(snapshot: unknown): PetCacheView | undefined {
  if (!isRecord(snapshot) || !('userPetCache' in snapshot)) return undefined;
  const accountUid = text(snapshot['accountUid']);
  const cache = snapshot['userPetCache'];
  if (!isRecord(cache)) return { accountUid, pets: [], activePetId: null };
  const overrides = isRecord(cache['userPetOverrides']) ? cache['userPetOverrides'] : {};
  const pets: AccountPet[] = [];
  for (const value of Array.isArray(cache['userPets']) ? cache['userPets'] : []) {
    const pet = serverPetOf(value);
    if (pet) pets.push({ ...pet, override: overrideOf(overrides[pet.serverId]) });
  }
  return { accountUid, pets, activePetId: text(cache['activePetId']) };
}

export interface ServicePets {
  readonly pets: ServerPet[];
  // The generated media the service lists, per pet.
  readonly assets: ReadonlyMap<string, RemoteAsset[]>;
}

// The service's answer to the pet list: {"pets": [...]} or the list itself; each pet may
// carry its generated media under "assets".
export function servicePetsOf(body: unknown): ServicePets {
  const list = Array.isArray(body) ? body : isRecord(body) && Array.isArray(body['pets']) ? body['pets'] : null;
  if (!list) throw new Error('the service answered a pet list of an unknown shape');
  const pets: ServerPet[] = [];
  const assets = new Map<string, RemoteAsset[]>();
  for (const value of list) {
    const pet = serverPetOf(value);
    if (!pet) continue;
    pets.push(pet);
    const media = isRecord(value) && Array.isArray(value['assets']) ? value['assets'] : [];
    assets.set(
      pet.serverId,
      media.map(remoteAssetOf).filter((asset): asset is RemoteAsset => asset !== null),
    );
  }
  return { pets, assets };
}

export type PetFetcher = (uid: string, idToken: string | null) => Promise<ServicePets>;

// Reads the account's pets from the service; throws when the build names no service.
export function servicePetFetcher(serviceBaseUrl: string, fetcher: typeof fetch = fetch): PetFetcher {
  return async (uid, idToken) => {
    if (serviceBaseUrl === '') throw new Error('the service is not configured in this build');
    const headers: Record<string, string> = { Accept: 'application/json' };
    if (idToken) headers['Authorization'] = `Bearer ${idToken}`;
    const response = await fetcher(`${serviceBaseUrl}/api/users/${encodeURIComponent(uid)}/pets`, { headers });
    if (!response.ok) throw new Error(`the service answered ${response.status}`);
    return servicePetsOf(await response.json());
  };
}

export type PetUpdater = (
  uid: string,
  idToken: string | null,
  serverId: string,
  changes: { readonly name: string; readonly species: string | null },
) => Promise<void>;

// Gives a pet a new name or species at the service.
export function servicePetUpdater(serviceBaseUrl: string, fetcher: typeof fetch = fetch): PetUpdater {
  return async (uid, idToken, serverId, changes) => {
    if (serviceBaseUrl === '') throw new Error('the service is not configured in this build');
    const headers: Record<string, string> = { 'Content-Type': 'application/json' };
    if (idToken) headers['Authorization'] = `Bearer ${idToken}`;
    const response = await fetcher(
      `${serviceBaseUrl}/api/users/${encodeURIComponent(uid)}/pets/${encodeURIComponent(serverId)}`,
      { method: 'PATCH', headers, body: JSON.stringify(changes) },
    );
    if (!response.ok) throw new Error(`the service answered ${response.status}`);
  };
}
