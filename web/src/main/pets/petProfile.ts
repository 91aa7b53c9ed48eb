// The profile of one account pet: the form's values, their checks, and the whole
// override that a save sends (every key, the paths and the photo result untouched).
import type { PetOverride } from './petRecords';

export const SEXES = ['boy', 'girl', 'unknown'] as const;
export const TEMPERAMENTS = ['lazy', 'balanced', 'active'] as const;
export const AGE_GROUPS = ['kitten', 'adult', 'senior'] as const;
export const MAX_MEAL_TIMES = 6;

export interface ProfileDraft {
  sex: string;
  breed: string;
  temperament: string;
  ageGroup: string;
  birthday: string;
  // As typed: times of day separated by commas.
  mealTimes: string;
  sleepFrom: string;
  sleepUntil: string;
  playPreference: string;
  attentionSeeking: string;
}

export type ProfileProblem = 'birthday' | 'mealTimes' | 'sleepWindow' | 'weights';

export function draftOf(override: PetOverride): ProfileDraft {
  return {
    sex: (SEXES as readonly string[]).includes(override.sex) ? override.sex : 'unknown',
    breed: override.breed,
    temperament: (TEMPERAMENTS as readonly string[]).includes(override.temperament) ? override.temperament : 'balanced',
    ageGroup: (AGE_GROUPS as readonly string[]).includes(override.ageGroup) ? override.ageGroup : 'adult',
    birthday: override.birthday,
    mealTimes: override.mealTimes.join(', '),
    sleepFrom: override.sleepWindow[0] ?? '23:30',
    sleepUntil: override.sleepWindow[1] ?? '07:00',
    playPreference: String(override.playPreference),
    attentionSeeking: String(override.attentionSeeking),
  };
}

// "8:05" and "08:05" are both read; the stored form always has two digits.
function timeOfDay(text: string): string | null {
  const match = /^(\d{1,2}):(\d{2})$/.exec(text.trim());
  if (!match) return null;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  if (hours > 23 || minutes > 59) return null;
  return `${String(hours).padStart(2, '0')}:${match[2]}`;
}

function birthdayOf(text: string, today: string): string | null {
  const value = text.trim();
  if (value === '') return '';
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(Date.UTC(year, month - 1, day));
  const real = date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
  return real && value <= today ? value : null;
}

function weightOf(text: string): number | null {
  if (text.trim() === '') return null;
  const value = Number(text);
  return Number.isFinite(value) && value >= 0 && value <= 1 ? value : null;
}

// The override to save, or the first thing wrong with the form. `today` is the local
// date as YYYY-MM-DD: a birthday cannot lie after it.
export function overrideFromDraft(
  base: PetOverride,
  draft: ProfileDraft,
  today: string,
): { override: PetOverride } | { problem: ProfileProblem } {
  const birthday = birthdayOf(draft.birthday, today);
  if (birthday === null) return { problem: 'birthday' };
  const meals = draft.mealTimes
    .split(/[,、，]/)
    .map((part) => part.trim())
    .filter((part) => part !== '');
  const mealTimes = meals.map(timeOfDay);
  if (mealTimes.length === 0 || mealTimes.length > MAX_MEAL_TIMES || mealTimes.some((time) => time === null)) {
    return { problem: 'mealTimes' };
  }
  const sleepFrom = timeOfDay(draft.sleepFrom);
  const sleepUntil = timeOfDay(draft.sleepUntil);
  if (sleepFrom === null || sleepUntil === null) return { problem: 'sleepWindow' };
  const playPreference = weightOf(draft.playPreference);
  const attentionSeeking = weightOf(draft.attentionSeeking);
  if (playPreference === null || attentionSeeking === null) return { problem: 'weights' };
  const pick = <T extends string>(value: string, allowed: readonly T[], fallback: T): T =>
    (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
  return {
    override: {
      ...base,
      sex: pick(draft.sex, SEXES, 'unknown'),
      breed: draft.breed.trim(),
      temperament: pick(draft.temperament, TEMPERAMENTS, 'balanced'),
      ageGroup: pick(draft.ageGroup, AGE_GROUPS, 'adult'),
      birthday,
      mealTimes: mealTimes as string[],
      sleepWindow: [sleepFrom, sleepUntil],
      playPreference,
      attentionSeeking,
    },
  };
}

// The override as save_user_pet_override takes it: all seventeen keys.
export function overrideArgument(override: PetOverride): Record<string, unknown> {
  return {
    sex: override.sex,
    breed: override.breed,
    temperament: override.temperament,
    ageGroup: override.ageGroup,
    birthday: override.birthday,
    mealTimes: [...override.mealTimes],
    sleepWindow: [...override.sleepWindow],
    playPreference: override.playPreference,
    attentionSeeking: override.attentionSeeking,
    sourcePhotoPaths: [...override.sourcePhotoPaths],
    referenceSelection: override.referenceSelection ?? null,
    generatedImagePaths: [...override.generatedImagePaths],
    generatedVideoPaths: [...override.generatedVideoPaths],
    petVideoPath: override.petVideoPath,
    companionId: override.companionId,
    residentId: override.residentId,
    moveInDate: override.moveInDate,
  };
}
