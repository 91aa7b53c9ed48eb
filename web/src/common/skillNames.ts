// The names of the skills a pet learns in a lesson, in each language: the main window's
// skill screens and the lesson the pet shows on the desktop say the same.
import { inLocale, type Catalogue, type PageLocale } from './locale';

const LESSON_SKILL_NAMES: Catalogue<Readonly<Record<string, string>>> = {
  en: {
    sit: 'Sit',
    beg: 'Beg',
    'high-five': 'High five',
    'wand-watch': 'Wand watch',
    'snack-watch': 'Snack watch',
    'walk-off-screen': 'Walk off screen',
  },
  ja: {
    sit: 'おすわり',
    beg: 'ちんちん',
    'high-five': 'ハイタッチ',
    'wand-watch': 'じゃらし',
    'snack-watch': 'おやつ',
    'walk-off-screen': 'おさんぽ',
  },
  ko: {
    sit: '앉아',
    beg: '부탁해',
    'high-five': '하이파이브',
    'wand-watch': '낚싯대 놀이',
    'snack-watch': '간식 지켜보기',
    'walk-off-screen': '산책 다녀오기',
  },
};

export function lessonSkillNames(locale: PageLocale): Readonly<Record<string, string>> {
  return inLocale(locale, LESSON_SKILL_NAMES);
}

// A skill no catalogue names yet is written from its id as a title: "high-five" reads
// "High five", never the bare id.
export function skillTitleFromId(id: string): string {
  const words = id.split(/[-_\s]+/).filter((word) => word !== '').join(' ');
  return words === '' ? id : words.charAt(0).toUpperCase() + words.slice(1);
}
