import { inLocale, type Catalogue, type PageLocale } from '../common/locale';
import type { PetNotice } from '../common/petNotice';

// The pet window's own words, in each released language: its wellness invitation and
// the break it opens, its skill menu, its skills and the skill lessons shown on it.

export type WellnessActivity = 'drink-water' | 'co-breathe' | 'stretch';

export interface WellnessTexts {
  // An activity's invitation asks (its title); the break then names it (its
  // break title) and says what to do (its description).
  readonly activities: Readonly<
    Record<WellnessActivity, { readonly title: string; readonly breakTitle: string; readonly description: string }>
  >;
  // The pet's very first break introduces the pet by name.
  readonly firstTitle: (name: string) => string;
  readonly firstDescription: (name: string) => string;
  readonly somePet: string;
  readonly accept: string;
  readonly dismiss: string;
}

const WELLNESS_EN: WellnessTexts = {
  activities: {
    'drink-water': { title: 'Time for some water?', breakTitle: 'Water break', description: 'Let’s both have a glass of water.' },
    'co-breathe': { title: 'Breathe with me?', breakTitle: 'Breathing together', description: 'Three slow, deep breaths together.' },
    stretch: { title: 'Stretch break?', breakTitle: 'Stretch break', description: 'Stand up and stretch your arms and back with me.' },
  },
  firstTitle: (name) => `${name} wants to take a break with you`,
  firstDescription: (name) => `Now and then ${name} will invite you to a short pause. Shall we start?`,
  somePet: 'Your pet',
  accept: 'Let’s go',
  dismiss: 'Not now',
};

const WELLNESS_JA: WellnessTexts = {
  activities: {
    'drink-water': { title: 'お水を飲みませんか？', breakTitle: 'お水の時間', description: '一緒にお水を一杯飲みましょう。' },
    'co-breathe': { title: '一緒に深呼吸しませんか？', breakTitle: '一緒に深呼吸', description: 'ゆっくり深呼吸を三回しましょう。' },
    stretch: { title: 'ストレッチしませんか？', breakTitle: 'ストレッチの時間', description: '立ち上がって、腕と背中を伸ばしましょう。' },
  },
  firstTitle: (name) => `${name}が一緒に休憩したがっています`,
  firstDescription: (name) => `ときどき${name}が短い休憩に誘います。始めましょうか？`,
  somePet: 'あなたのペット',
  accept: 'やってみる',
  dismiss: 'あとで',
};

const WELLNESS_KO: WellnessTexts = {
  activities: {
    'drink-water': { title: '물 한잔 할까요?', breakTitle: '물 마시는 시간', description: '함께 물 한 잔 마셔요.' },
    'co-breathe': { title: '함께 숨 쉬어 볼까요?', breakTitle: '함께 숨 쉬기', description: '천천히 깊게 세 번 숨 쉬어요.' },
    stretch: { title: '스트레칭할까요?', breakTitle: '스트레칭 시간', description: '일어나서 팔과 등을 쭉 펴 봐요.' },
  },
  firstTitle: (name) => `${name}이(가) 함께 쉬고 싶어 해요`,
  firstDescription: (name) => `가끔 ${name}이(가) 짧은 휴식에 초대할 거예요. 시작할까요?`,
  somePet: '내 펫',
  accept: '좋아요',
  dismiss: '나중에',
};

export function wellnessTexts(locale: PageLocale): WellnessTexts {
  return inLocale(locale, { en: WELLNESS_EN, ja: WELLNESS_JA, ko: WELLNESS_KO });
}

// The pet's skill menu, its skills and the skill lessons shown on the pet.
export interface SkillTexts {
  // What a screen reader calls the pet on the desktop: whose it is and what a click does.
  readonly petLabel: (pet: string) => string;
  readonly somePet: string;
  readonly menuHeading: string;
  readonly stop: string;
  readonly skills: Readonly<Record<string, string>>;
  readonly lessonTitle: (skill: string) => string;
  readonly lessonHint: string;
  readonly learnMore: string;
  readonly close: string;
  readonly back: string;
}

const SKILLS_EN: SkillTexts = {
  petLabel: (pet) => `${pet}, your pet. Click for its skills; double-click to open Ask.`,
  somePet: 'Your pet',
  menuHeading: 'Skills',
  stop: 'Stop',
  skills: { wave: 'Wave', magic: 'Magic wand', snack: 'Snack time', watch: 'Watch the pointer', explore: 'Go exploring' },
  lessonTitle: (skill) => `Let's learn: ${skill}`,
  lessonHint: 'Your pet is ready to practise this skill with you.',
  learnMore: 'Show me how',
  close: 'Not now',
  back: "I'm back!",
};

const SKILLS_JA: SkillTexts = {
  petLabel: (pet) => `あなたのペット、${pet}。クリックするとスキル、ダブルクリックすると質問が開きます。`,
  somePet: 'あなたのペット',
  menuHeading: 'スキル',
  stop: 'やめる',
  skills: { wave: '手をふる', magic: '魔法の杖', snack: 'おやつの時間', watch: 'ポインターを見つめる', explore: '探検に行く' },
  lessonTitle: (skill) => `スキルを覚えましょう: ${skill}`,
  lessonHint: 'ペットはこのスキルを一緒に練習する準備ができています。',
  learnMore: 'やり方を見る',
  close: 'あとで',
  back: 'ただいま!',
};

const SKILLS_KO: SkillTexts = {
  petLabel: (pet) => `내 펫 ${pet}. 클릭하면 스킬이, 두 번 클릭하면 Ask가 열려요.`,
  somePet: '내 펫',
  menuHeading: '스킬',
  stop: '그만하기',
  skills: { wave: '손 흔들기', magic: '마법 지팡이', snack: '간식 시간', watch: '포인터 지켜보기', explore: '탐험하기' },
  lessonTitle: (skill) => `스킬 배우기: ${skill}`,
  lessonHint: '펫이 이 스킬을 함께 연습할 준비가 되었어요.',
  learnMore: '방법 보기',
  close: '나중에',
  back: '다녀왔어요!',
};

export function skillTexts(locale: PageLocale): SkillTexts {
  return inLocale(locale, { en: SKILLS_EN, ja: SKILLS_JA, ko: SKILLS_KO });
}

// What the pet says when the main page tells it a notice (common/petNotice.ts).
export const PET_NOTICE_TEXTS: Catalogue<Readonly<Record<PetNotice, string>>> = {
  en: { askNeedsSignIn: 'Sign in to use Ask. Open the app and choose Account.' },
  ja: { askNeedsSignIn: 'Ask を使うにはサインインしてください。アプリを開いて「アカウント」からサインインできます。' },
  ko: { askNeedsSignIn: 'Ask를 쓰려면 로그인하세요. 앱을 열고 \'계정\'에서 할 수 있어요.' },
};
