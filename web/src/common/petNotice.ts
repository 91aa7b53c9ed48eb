// A short line the pet says over itself when something the user asked of it cannot be
// done now. The main page decides and tells the pet; the pet says it in its language.
import { isRecord } from './records';

// Main page to pet page: {"notice"}, one of PET_NOTICES.
export const PET_NOTICE_EVENT = 'pet://notice';

export const PET_NOTICES = ['askNeedsSignIn'] as const;
export type PetNotice = (typeof PET_NOTICES)[number];

export function petNoticeOf(payload: unknown): PetNotice | null {
  if (!isRecord(payload)) return null;
  const notice = payload['notice'];
  return (PET_NOTICES as readonly unknown[]).includes(notice) ? (notice as PetNotice) : null;
}
