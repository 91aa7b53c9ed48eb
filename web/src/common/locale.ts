import { settingsRecordOf } from './settings';

export type PageLocale = 'en' | 'ja' | 'ko';

// Only released message sets are offered; anything else falls back to English.
const RELEASED: readonly PageLocale[] = ['en', 'ja', 'ko'];

// A page's words in every released language.
export type Catalogue<T> = Readonly<Record<PageLocale, T>>;

export function inLocale<T>(locale: PageLocale, catalogue: Catalogue<T>): T {
  return catalogue[locale];
}

function isReleased(tag: string): tag is PageLocale {
  return (RELEASED as readonly string[]).includes(tag);
}

export function localeFromSettings(value: unknown): PageLocale {
  const locale = settingsRecordOf(value)?.['locale'];
  if (typeof locale !== 'string') return 'en';
  // Settings written by other platforms use "ja_JP"; only the language subtag matters here.
  const primary = locale.trim().replace(/_/g, '-').split('-')[0]?.toLowerCase() ?? '';
  return isReleased(primary) ? primary : 'en';
}

export interface LocaleTarget {
  setAttribute(name: string, value: string): void;
}

export function applyLocale(target: LocaleTarget, locale: PageLocale): void {
  target.setAttribute('lang', locale);
  target.setAttribute('data-locale', locale);
}
