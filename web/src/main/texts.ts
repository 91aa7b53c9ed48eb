import type { PageLocale } from '../locale';

// The main window's words, in each released language.
export interface MainTexts {
  readonly title: string;
  readonly offline: string;
  readonly pet: string;
  readonly petShown: string;
  readonly petShownWithoutPet: string;
  readonly petHidden: string;
  readonly showPet: string;
  readonly hidePet: string;
  readonly petSize: string;
  readonly petsHeading: string;
  readonly noPets: string;
  readonly activePet: string;
  readonly choosePet: string;
  readonly settingsHeading: string;
  readonly language: string;
  readonly launchAtLogin: string;
  readonly wellness: string;
  readonly wellnessFrequency: string;
  readonly frequencies: Readonly<Record<'less' | 'balanced' | 'more', string>>;
  readonly remindersHeading: string;
  readonly openReminders: string;
  readonly remindersOffline: string;
  readonly askHeading: string;
  readonly openAsk: string;
  readonly askNeedsAccount: string;
  readonly accountHeading: string;
  readonly signedOut: string;
  readonly signedInAs: (name: string) => string;
  readonly signInWith: (provider: string) => string;
  readonly signingIn: string;
  readonly signOut: string;
  readonly signInFailed: (error: string) => string;
  readonly updatesHeading: string;
  readonly version: (version: string) => string;
  readonly checkForUpdates: string;
  readonly checking: string;
  readonly upToDate: string;
  readonly downloading: (percent: number | null) => string;
  readonly installingUpdate: string;
  readonly updateReady: (version: string) => string;
  readonly restart: string;
  readonly updateFailed: (error: string) => string;
  readonly openWebsite: string;
  readonly failed: (error: string) => string;
}

const EN: MainTexts = {
  title: 'Pembly Nook',
  offline: 'The Pembly Nook service is not reachable from this build, so sign-in, pets from your account and reminders sync are unavailable.',
  pet: 'Your pet',
  petShown: 'Your pet is on the desktop.',
  petShownWithoutPet: 'Your pet will appear on the desktop once you have one.',
  petHidden: 'Your pet is hidden.',
  showPet: 'Show pet',
  hidePet: 'Hide pet',
  petSize: 'Size',
  petsHeading: 'Pets',
  noPets: 'No pets yet.',
  activePet: 'Active',
  choosePet: 'Choose',
  settingsHeading: 'Settings',
  language: 'Language',
  launchAtLogin: 'Start when I log in',
  wellness: 'Wellness breaks',
  wellnessFrequency: 'How often',
  frequencies: { less: 'Less often', balanced: 'Balanced', more: 'More often' },
  remindersHeading: 'Reminders',
  openReminders: 'Open reminders',
  remindersOffline: 'Reminders need the service; they will sync when it is reachable.',
  askHeading: 'Ask',
  openAsk: 'Open Ask',
  askNeedsAccount: 'Sign in to use Ask.',
  accountHeading: 'Account',
  signedOut: 'You are not signed in.',
  signedInAs: (name) => `Signed in as ${name}`,
  signInWith: (provider) => `Sign in with ${provider}`,
  signingIn: 'Finish signing in in your browser…',
  signOut: 'Sign out',
  signInFailed: (error) => `Sign-in failed: ${error}`,
  updatesHeading: 'Updates',
  version: (version) => `Version ${version}`,
  checkForUpdates: 'Check for updates',
  checking: 'Checking for updates…',
  upToDate: 'You have the latest version.',
  downloading: (percent) => (percent === null ? 'Downloading the update…' : `Downloading the update… ${percent}%`),
  installingUpdate: 'Installing the update…',
  updateReady: (version) => `Version ${version} is ready. Restart to use it.`,
  restart: 'Restart now',
  updateFailed: (error) => `The update failed: ${error}`,
  openWebsite: 'Get it from the website',
  failed: (error) => `That did not work: ${error}`,
};

const JA: MainTexts = {
  title: 'Pembly Nook',
  offline: 'このビルドからは Pembly Nook のサービスに接続できないため、サインイン、アカウントのペット、リマインダーの同期は使えません。',
  pet: 'あなたのペット',
  petShown: 'ペットはデスクトップにいます。',
  petShownWithoutPet: 'ペットができると、デスクトップに現れます。',
  petHidden: 'ペットは非表示です。',
  showPet: 'ペットを表示',
  hidePet: 'ペットを隠す',
  petSize: 'サイズ',
  petsHeading: 'ペット',
  noPets: 'まだペットがいません。',
  activePet: '表示中',
  choosePet: '選ぶ',
  settingsHeading: '設定',
  language: '言語',
  launchAtLogin: 'ログイン時に起動',
  wellness: 'ウェルネス休憩',
  wellnessFrequency: '頻度',
  frequencies: { less: '少なめ', balanced: 'ふつう', more: '多め' },
  remindersHeading: 'リマインダー',
  openReminders: 'リマインダーを開く',
  remindersOffline: 'リマインダーにはサービスが必要です。接続できると同期されます。',
  askHeading: 'Ask',
  openAsk: 'Ask を開く',
  askNeedsAccount: 'Ask を使うにはサインインしてください。',
  accountHeading: 'アカウント',
  signedOut: 'サインインしていません。',
  signedInAs: (name) => `${name} としてサインイン中`,
  signInWith: (provider) => `${provider} でサインイン`,
  signingIn: 'ブラウザーでサインインを完了してください…',
  signOut: 'サインアウト',
  signInFailed: (error) => `サインインできませんでした：${error}`,
  updatesHeading: 'アップデート',
  version: (version) => `バージョン ${version}`,
  checkForUpdates: 'アップデートを確認',
  checking: 'アップデートを確認しています…',
  upToDate: '最新のバージョンです。',
  downloading: (percent) => (percent === null ? 'アップデートをダウンロードしています…' : `アップデートをダウンロードしています… ${percent}%`),
  installingUpdate: 'アップデートをインストールしています…',
  updateReady: (version) => `バージョン ${version} の準備ができました。再起動すると使えます。`,
  restart: '今すぐ再起動',
  updateFailed: (error) => `アップデートに失敗しました：${error}`,
  openWebsite: 'ウェブサイトから入手',
  failed: (error) => `うまくいきませんでした：${error}`,
};

const KO: MainTexts = {
  title: 'Pembly Nook',
  offline: '이 빌드에서는 Pembly Nook 서비스에 연결할 수 없어 로그인, 계정의 펫, 리마인더 동기화를 사용할 수 없습니다.',
  pet: '내 펫',
  petShown: '펫이 바탕화면에 있습니다.',
  petShownWithoutPet: '펫이 생기면 바탕화면에 나타납니다.',
  petHidden: '펫이 숨겨져 있습니다.',
  showPet: '펫 보이기',
  hidePet: '펫 숨기기',
  petSize: '크기',
  petsHeading: '펫',
  noPets: '아직 펫이 없습니다.',
  activePet: '활성',
  choosePet: '선택',
  settingsHeading: '설정',
  language: '언어',
  launchAtLogin: '로그인할 때 시작',
  wellness: '웰니스 휴식',
  wellnessFrequency: '빈도',
  frequencies: { less: '적게', balanced: '보통', more: '자주' },
  remindersHeading: '리마인더',
  openReminders: '리마인더 열기',
  remindersOffline: '리마인더에는 서비스가 필요합니다. 연결되면 동기화됩니다.',
  askHeading: 'Ask',
  openAsk: 'Ask 열기',
  askNeedsAccount: 'Ask를 사용하려면 로그인하세요.',
  accountHeading: '계정',
  signedOut: '로그인하지 않았습니다.',
  signedInAs: (name) => `${name}(으)로 로그인됨`,
  signInWith: (provider) => `${provider}(으)로 로그인`,
  signingIn: '브라우저에서 로그인을 완료하세요…',
  signOut: '로그아웃',
  signInFailed: (error) => `로그인하지 못했습니다: ${error}`,
  updatesHeading: '업데이트',
  version: (version) => `버전 ${version}`,
  checkForUpdates: '업데이트 확인',
  checking: '업데이트를 확인하는 중…',
  upToDate: '최신 버전입니다.',
  downloading: (percent) => (percent === null ? '업데이트를 다운로드하는 중…' : `업데이트를 다운로드하는 중… ${percent}%`),
  installingUpdate: '업데이트를 설치하는 중…',
  updateReady: (version) => `버전 ${version}이(가) 준비되었습니다. 다시 시작하면 사용할 수 있습니다.`,
  restart: '지금 다시 시작',
  updateFailed: (error) => `업데이트하지 못했습니다: ${error}`,
  openWebsite: '웹사이트에서 받기',
  failed: (error) => `실패했습니다: ${error}`,
};

export function mainTexts(locale: PageLocale): MainTexts {
  return locale === 'ja' ? JA : locale === 'ko' ? KO : EN;
}

// Each language by its own name, as the language menu lists them.
export const LANGUAGE_NAMES: ReadonlyArray<readonly [PageLocale, string]> = [
  ['en', 'English'],
  ['ja', '日本語'],
  ['ko', '한국어'],
];

// The pet's wellness invitation and the break it opens, in each released language.
export type WellnessActivity = 'drink-water' | 'co-breathe' | 'stretch';

export interface WellnessTexts {
  readonly activities: Readonly<Record<WellnessActivity, { readonly title: string; readonly description: string }>>;
  // The pet's very first break introduces the pet by name.
  readonly firstTitle: (name: string) => string;
  readonly firstDescription: (name: string) => string;
  readonly somePet: string;
  readonly accept: string;
  readonly dismiss: string;
}

const WELLNESS_EN: WellnessTexts = {
  activities: {
    'drink-water': { title: 'Time for some water?', description: 'Let’s both have a glass of water.' },
    'co-breathe': { title: 'Breathe with me?', description: 'Three slow, deep breaths together.' },
    stretch: { title: 'Stretch break?', description: 'Stand up and stretch your arms and back with me.' },
  },
  firstTitle: (name) => `${name} wants to take a break with you`,
  firstDescription: (name) => `Now and then ${name} will invite you to a short pause. Shall we start?`,
  somePet: 'Your pet',
  accept: 'Let’s go',
  dismiss: 'Not now',
};

const WELLNESS_JA: WellnessTexts = {
  activities: {
    'drink-water': { title: 'お水を飲みませんか？', description: '一緒にお水を一杯飲みましょう。' },
    'co-breathe': { title: '一緒に深呼吸しませんか？', description: 'ゆっくり深呼吸を三回しましょう。' },
    stretch: { title: 'ストレッチしませんか？', description: '立ち上がって、腕と背中を伸ばしましょう。' },
  },
  firstTitle: (name) => `${name}が一緒に休憩したがっています`,
  firstDescription: (name) => `ときどき${name}が短い休憩に誘います。始めましょうか？`,
  somePet: 'あなたのペット',
  accept: 'やってみる',
  dismiss: 'あとで',
};

const WELLNESS_KO: WellnessTexts = {
  activities: {
    'drink-water': { title: '물 한잔 할까요?', description: '함께 물 한 잔 마셔요.' },
    'co-breathe': { title: '함께 숨 쉬어 볼까요?', description: '천천히 깊게 세 번 숨 쉬어요.' },
    stretch: { title: '스트레칭할까요?', description: '일어나서 팔과 등을 쭉 펴 봐요.' },
  },
  firstTitle: (name) => `${name}이(가) 함께 쉬고 싶어 해요`,
  firstDescription: (name) => `가끔 ${name}이(가) 짧은 휴식에 초대할 거예요. 시작할까요?`,
  somePet: '내 펫',
  accept: '좋아요',
  dismiss: '나중에',
};

export function wellnessTexts(locale: PageLocale): WellnessTexts {
  return locale === 'ja' ? WELLNESS_JA : locale === 'ko' ? WELLNESS_KO : WELLNESS_EN;
}

// The pet's skill menu, its skills and the skill lessons shown on the pet.
export interface SkillTexts {
  readonly menuHeading: string;
  readonly stop: string;
  readonly skills: Readonly<Record<string, string>>;
  readonly lessonTitle: (skill: string) => string;
  readonly lessonHint: string;
  readonly learnMore: string;
  readonly close: string;
  readonly readyTitle: (skill: string) => string;
  readonly readyAction: string;
  readonly back: string;
}

const SKILLS_EN: SkillTexts = {
  menuHeading: 'Skills',
  stop: 'Stop',
  skills: { wave: 'Wave', magic: 'Magic wand', snack: 'Snack time', watch: 'Watch the pointer', explore: 'Go exploring' },
  lessonTitle: (skill) => `Let's learn: ${skill}`,
  lessonHint: 'Your pet is ready to practise this skill with you.',
  learnMore: 'Show me how',
  close: 'Not now',
  readyTitle: (skill) => `${skill} is ready to learn`,
  readyAction: 'Start the lesson',
  back: "I'm back!",
};

const SKILLS_JA: SkillTexts = {
  menuHeading: 'スキル',
  stop: 'やめる',
  skills: { wave: '手をふる', magic: '魔法の杖', snack: 'おやつの時間', watch: 'ポインターを見つめる', explore: '探検に行く' },
  lessonTitle: (skill) => `スキルを覚えよう: ${skill}`,
  lessonHint: 'ペットはこのスキルを一緒に練習する準備ができています。',
  learnMore: 'やり方を見る',
  close: 'あとで',
  readyTitle: (skill) => `${skill}を覚える準備ができました`,
  readyAction: 'レッスンを始める',
  back: 'ただいま!',
};

const SKILLS_KO: SkillTexts = {
  menuHeading: '스킬',
  stop: '그만하기',
  skills: { wave: '손 흔들기', magic: '마법 지팡이', snack: '간식 시간', watch: '포인터 지켜보기', explore: '탐험하기' },
  lessonTitle: (skill) => `스킬 배우기: ${skill}`,
  lessonHint: '펫이 이 스킬을 함께 연습할 준비가 되었습니다.',
  learnMore: '방법 보기',
  close: '나중에',
  readyTitle: (skill) => `${skill}을(를) 배울 준비가 되었습니다`,
  readyAction: '레슨 시작',
  back: '다녀왔어요!',
};

export function skillTexts(locale: PageLocale): SkillTexts {
  return locale === 'ja' ? SKILLS_JA : locale === 'ko' ? SKILLS_KO : SKILLS_EN;
}
