// Date formatters the pages keep instead of making one for every text. The engine gives
// each formatter some 50 kB of locale tables outside its script heap, which its collector
// does not count, so a clock that made two a minute grew the web process by that much each
// time until a rare full collection. One is kept per language and form, and they are made
// again when the offset from UTC moves (a new time zone or summer time), since a formatter
// keeps the zone it was made in.
const kept = new Map<string, Intl.DateTimeFormat>();
let keptOffset: number | null = null;

export function dateFormat(
  locale: string | undefined,
  options: Intl.DateTimeFormatOptions,
  offsetNow: () => number = () => new Date().getTimezoneOffset(),
): Intl.DateTimeFormat {
  const offset = offsetNow();
  if (offset !== keptOffset) {
    kept.clear();
    keptOffset = offset;
  }
  const key = `${locale ?? ''}|${JSON.stringify(options)}`;
  let format = kept.get(key);
  if (format === undefined) {
    format = new Intl.DateTimeFormat(locale, options);
    kept.set(key, format);
  }
  return format;
}
