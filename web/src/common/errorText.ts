// What a failure says. A command the native side refuses rejects with its error text, a
// device tool's or a media cache's refusal is a record with a "message", and the page's
// own failures are Errors.
import { inLocale, type Catalogue, type PageLocale } from './locale';
import { isRecord } from './records';

// The failure's own text, for the log and for the detail a message quotes.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (isRecord(error) && typeof error['message'] === 'string') return error['message'];
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// A failure the user is told about in words of our own: the native texts that name it,
// and what to say in each language.
export interface KnownFailure {
  readonly text: RegExp;
  readonly says: Catalogue<string>;
}

// The short text the user reads for a failure, in their language: the words of the
// first known failure whose text matches, else `otherwise` with the failure's own text.
export function userErrorText(
  error: unknown,
  locale: PageLocale,
  known: readonly KnownFailure[],
  otherwise: (detail: string) => string,
): string {
  const detail = errorText(error);
  const match = known.find((failure) => failure.text.test(detail));
  return match ? inLocale(locale, match.says) : otherwise(detail);
}
