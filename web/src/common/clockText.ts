// A time of day as the user's language writes it. The native side writes it by the same
// rule (src/core/clock_text.cpp), so the main window's time and the tray's "back at …"
// read alike, whatever time data the page's engine carries.
import type { PageLocale } from './locale';

// English: "12:25 PM", "12:05 AM"; Korean: "오후 12:25"; Japanese the 24-hour "13:07".
export function clockText(locale: PageLocale, hour: number, minute: number): string {
  const minutes = `:${String(minute).padStart(2, '0')}`;
  if (locale !== 'en' && locale !== 'ko') return `${hour}${minutes}`;
  const afternoon = hour >= 12;
  const twelve = hour % 12 === 0 ? 12 : hour % 12;
  if (locale === 'en') return `${twelve}${minutes} ${afternoon ? 'PM' : 'AM'}`;
  return `${afternoon ? '오후' : '오전'} ${twelve}${minutes}`;
}
