import { inLocale, type PageLocale } from '../../common/locale';
import { lessonSkillNames } from '../../common/skillNames';

// The main window's words, in each released language.
export interface MainTexts {
  readonly title: string;
  readonly offline: string;
  readonly pet: string;
  readonly petShown: string;
  readonly noPetYet: string;
  readonly petHidden: string;
  // The pet is out exploring (a Skill took it away) and comes back at the time given.
  readonly petAway: (time: string) => string;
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
  // What the reminders screen can truly say: whether a reminder account is active. The page
  // never syncs reminders with the service, so neither says they will sync.
  readonly remindersNoAccount: string;
  readonly remindersLocal: string;
  readonly askHeading: string;
  readonly openAsk: string;
  readonly askNeedsAccount: string;
  readonly accountHeading: string;
  readonly signedOut: string;
  readonly signedInAs: (name: string) => string;
  readonly signInWith: (provider: string) => string;
  readonly signingIn: string;
  readonly cancelSignIn: string;
  // The same control as a screen reader names it (another Cancel may stand on the page).
  readonly cancelSigningIn: string;
  // No browser could be opened: the address to open by hand follows.
  readonly copySignInAddress: string;
  readonly signOut: string;
  readonly signInFailed: (reason: string) => string;
  readonly accountNotices: Readonly<Record<'signInAgain' | 'revoked', string>>;
  readonly updatesHeading: string;
  readonly version: (version: string) => string;
  readonly checkForUpdates: string;
  // The check button while the check the user asked for runs.
  readonly checkingButton: string;
  readonly checking: string;
  readonly upToDate: string;
  readonly downloading: (percent: number | null) => string;
  readonly installingUpdate: string;
  readonly updateReady: (version: string) => string;
  readonly restart: string;
  readonly updateFailed: (reason: string) => string;
  readonly checkFailed: (reason: string) => string;
  readonly openWebsite: string;
  readonly failed: (reason: string) => string;
  readonly keptInTray: string;
  readonly gotIt: string;
}

const EN: MainTexts = {
  title: 'Pembly Nook',
  offline: 'The Pembly Nook service is not reachable from this build, so sign-in and pets from your account are unavailable.',
  pet: 'Your pet',
  petShown: 'Your pet is on the desktop.',
  noPetYet: 'You have no pet yet. Adopt a companion below and it will live on your desktop; you can show, hide and size it here.',
  petHidden: 'Your pet is hidden.',
  petAway: (time) => `Your pet is out exploring. It comes back at ${time}.`,
  showPet: 'Show Pet',
  hidePet: 'Hide Pet',
  petSize: 'Display size',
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
  remindersNoAccount: 'This version does not link reminders to your account yet, so there are no reminders to show or sync.',
  remindersLocal: 'Your reminders are kept on this computer; this version does not sync them with the service yet.',
  askHeading: 'Ask',
  openAsk: 'Open Ask',
  askNeedsAccount: 'Sign in to use Ask.',
  accountHeading: 'Account',
  signedOut: 'You are not signed in.',
  signedInAs: (name) => `Signed in as ${name}`,
  signInWith: (provider) => `Sign in with ${provider}`,
  signingIn: 'Finish signing in in your browser…',
  cancelSignIn: 'Cancel',
  cancelSigningIn: 'Cancel signing in',
  copySignInAddress: 'No browser could be opened. Copy this address into a browser to finish signing in:',
  signOut: 'Sign out',
  signInFailed: (reason) => `Sign-in failed. ${reason}`,
  accountNotices: {
    signInAgain: 'Sign in again so Ask and the assistant can reach this computer.',
    revoked: 'You were signed out. Sign in again to continue.',
  },
  updatesHeading: 'Updates',
  version: (version) => `Version ${version}`,
  checkForUpdates: 'Check for updates',
  checkingButton: 'Checking…',
  checking: 'Checking for updates…',
  upToDate: 'You have the latest version.',
  downloading: (percent) => (percent === null ? 'Downloading the update…' : `Downloading the update… ${percent}%`),
  installingUpdate: 'Installing the update…',
  updateReady: (version) => `Version ${version} is ready. Restart to use it.`,
  restart: 'Restart now',
  updateFailed: (reason) => `The update could not be installed. ${reason}`,
  checkFailed: (reason) => `Could not check for updates. ${reason}`,
  openWebsite: 'Get it from the website',
  failed: (reason) => reason,
  keptInTray: 'Pembly Nook keeps running in the tray with your pet when you close this window. Open it again with “Open Pemblynook” in the tray’s menu; to quit, choose “Exit” there or press Ctrl+Q.',
  gotIt: 'Got it',
};

const JA: MainTexts = {
  title: 'Pembly Nook',
  offline: 'このビルドからは Pembly Nook のサービスに接続できないため、サインインとアカウントのペットは使えません。',
  pet: 'あなたのペット',
  petShown: 'ペットはデスクトップにいます。',
  noPetYet: 'まだペットがいません。下でなかまを迎えると、デスクトップで暮らし始めます。表示やサイズはここで変えられます。',
  petHidden: 'ペットは非表示です。',
  petAway: (time) => `ペットは探検に出かけています。${time} に戻ってきます。`,
  showPet: 'ペットを表示',
  hidePet: 'ペットを非表示にする',
  petSize: '表示サイズ',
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
  remindersNoAccount: 'このバージョンではリマインダーをまだアカウントに連携しないため、表示や同期するリマインダーはありません。',
  remindersLocal: 'リマインダーはこのコンピューターに保存されます。このバージョンではまだサービスと同期しません。',
  askHeading: '質問',
  openAsk: '質問を開く',
  askNeedsAccount: '質問するにはサインインしてください。',
  accountHeading: 'アカウント',
  signedOut: 'サインインしていません。',
  signedInAs: (name) => `${name} としてサインイン中`,
  signInWith: (provider) => `${provider} でサインイン`,
  signingIn: 'ブラウザーでサインインを完了してください…',
  cancelSignIn: 'キャンセル',
  cancelSigningIn: 'キャンセル: サインイン',
  copySignInAddress: 'ブラウザーを開けませんでした。このアドレスをブラウザーにコピーしてサインインを完了してください：',
  signOut: 'サインアウト',
  signInFailed: (reason) => `サインインできませんでした。${reason}`,
  accountNotices: {
    signInAgain: 'Ask とアシスタントがこのパソコンを使えるよう、もう一度サインインしてください。',
    revoked: 'サインアウトされました。続けるにはもう一度サインインしてください。',
  },
  updatesHeading: 'アップデート',
  version: (version) => `バージョン ${version}`,
  checkForUpdates: 'アップデートを確認',
  checkingButton: '確認中…',
  checking: 'アップデートを確認しています…',
  upToDate: '最新のバージョンです。',
  downloading: (percent) => (percent === null ? 'アップデートをダウンロードしています…' : `アップデートをダウンロードしています… ${percent}%`),
  installingUpdate: 'アップデートをインストールしています…',
  updateReady: (version) => `バージョン ${version} の準備ができました。再起動すると使えます。`,
  restart: '今すぐ再起動',
  updateFailed: (reason) => `アップデートをインストールできませんでした。${reason}`,
  checkFailed: (reason) => `アップデートを確認できませんでした。${reason}`,
  openWebsite: 'ウェブサイトから入手',
  failed: (reason) => reason,
  keptInTray: 'このウィンドウを閉じても、Pembly Nook はペットと一緒にトレイで動き続けます。トレイのメニューの「アプリを開く」からまた開けます。終了するには、そこで「終了」を選ぶか Ctrl+Q を押してください。',
  gotIt: 'わかりました',
};

const KO: MainTexts = {
  title: 'Pembly Nook',
  offline: '이 빌드에서는 Pembly Nook 서비스에 연결할 수 없어 로그인과 계정의 펫을 사용할 수 없어요.',
  pet: '내 펫',
  petShown: '펫이 바탕화면에 있어요.',
  noPetYet: '아직 펫이 없어요. 아래에서 친구를 입양하면 바탕화면에서 지내요. 보이기와 크기는 여기에서 바꿀 수 있어요.',
  petHidden: '펫이 숨겨져 있어요.',
  petAway: (time) => `펫이 탐험하러 나갔어요. ${time}에 돌아와요.`,
  showPet: '펫 표시',
  hidePet: '펫 숨기기',
  petSize: '표시 크기',
  petsHeading: '펫',
  noPets: '아직 펫이 없어요.',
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
  remindersNoAccount: '이 버전은 아직 리마인더를 계정에 연결하지 않으므로 표시하거나 동기화할 리마인더가 없어요.',
  remindersLocal: '리마인더는 이 컴퓨터에 보관돼요. 이 버전은 아직 서비스와 동기화하지 않아요.',
  askHeading: 'Ask',
  openAsk: 'Ask 열기',
  askNeedsAccount: 'Ask를 사용하려면 로그인하세요.',
  accountHeading: '계정',
  signedOut: '로그인하지 않았어요.',
  signedInAs: (name) => `${name}(으)로 로그인됨`,
  signInWith: (provider) => `${provider}(으)로 로그인`,
  signingIn: '브라우저에서 로그인을 완료하세요…',
  cancelSignIn: '취소',
  cancelSigningIn: '취소: 로그인',
  copySignInAddress: '브라우저를 열지 못했어요. 이 주소를 브라우저에 복사해 로그인을 완료하세요:',
  signOut: '로그아웃',
  signInFailed: (reason) => `로그인하지 못했어요. ${reason}`,
  accountNotices: {
    signInAgain: 'Ask와 어시스턴트가 이 컴퓨터를 쓸 수 있도록 다시 로그인해 주세요.',
    revoked: '로그아웃되었어요. 계속하려면 다시 로그인해 주세요.',
  },
  updatesHeading: '업데이트',
  version: (version) => `버전 ${version}`,
  checkForUpdates: '업데이트 확인',
  checkingButton: '확인하는 중…',
  checking: '업데이트를 확인하는 중…',
  upToDate: '최신 버전이에요.',
  downloading: (percent) => (percent === null ? '업데이트를 다운로드하는 중…' : `업데이트를 다운로드하는 중… ${percent}%`),
  installingUpdate: '업데이트를 설치하는 중…',
  updateReady: (version) => `버전 ${version}이(가) 준비되었어요. 다시 시작하면 사용할 수 있어요.`,
  restart: '지금 다시 시작',
  updateFailed: (reason) => `업데이트를 설치하지 못했어요. ${reason}`,
  checkFailed: (reason) => `업데이트를 확인하지 못했어요. ${reason}`,
  openWebsite: '웹사이트에서 받기',
  failed: (reason) => reason,
  keptInTray: '이 창을 닫아도 Pembly Nook은 펫과 함께 트레이에서 계속 실행돼요. 트레이 메뉴의 \'앱 열기\'로 다시 열 수 있고, 종료하려면 거기서 \'종료\'를 고르거나 Ctrl+Q를 누르세요.',
  gotIt: '알겠어요',
};

export function mainTexts(locale: PageLocale): MainTexts {
  return inLocale(locale, { en: EN, ja: JA, ko: KO });
}

// Each language by its own name, as the language menu lists them.
export const LANGUAGE_NAMES: ReadonlyArray<readonly [PageLocale, string]> = [
  ['en', 'English'],
  ['ja', '日本語'],
  ['ko', '한국어'],
];

// The pet list's and pet profiles' words live in their own part of the catalogue.
export { petTexts, type PetTexts } from './petTexts';
// ---- Skills, adoption, the welcome and the tutorials ----

export interface CompanionTexts {
  readonly skillsHeading: string;
  readonly skillsNeedPet: string;
  readonly skillNames: Readonly<Record<string, string>>;
  readonly skillAbout: Readonly<Record<string, string>>;
  readonly skillDetails: string;
  // The names a screen reader reads for controls that repeat for each skill or
  // companion, or that stand beside one alike: each begins with the label it shows.
  readonly skillDetailsOf: (skill: string) => string;
  readonly previewOf: (companion: string) => string;
  readonly meetOf: (companion: string) => string;
  readonly backToSkills: string;
  readonly closeCertificate: string;
  readonly closeShortcut: string;
  readonly learnSkill: string;
  readonly lessonReady: string;
  readonly startLesson: string;
  readonly lessonPresenting: string;
  readonly lessonPresented: (pet: string) => string;
  readonly lessonHandedOff: (pet: string) => string;
  readonly lessonFailed: (reason: string) => string;
  readonly noSkillVideo: string;
  readonly back: string;
  readonly adoptHeading: string;
  readonly adoptOffline: string;
  readonly adoptLoading: string;
  readonly adoptFailed: (reason: string) => string;
  readonly tryAgain: string;
  readonly tryingAgain: string;
  readonly noCompanions: string;
  readonly preview: string;
  readonly meet: string;
  readonly certificateHeading: (name: string) => string;
  readonly certificateBody: (name: string) => string;
  readonly adopt: string;
  readonly adopting: string;
  readonly adoptProblem: (reason: string) => string;
  readonly close: string;
  readonly welcomeHeading: string;
  readonly welcomeSteps: Readonly<Record<'welcome' | 'pet' | 'account', string>>;
  readonly next: string;
  readonly skip: string;
  readonly done: string;
  readonly tutorialsHeading: string;
  readonly tourOffer: (pet: string) => string;
  readonly takeTour: string;
  readonly notNow: string;
  readonly replayTour: string;
  readonly tourNeedsAsk: string;
  readonly tourRunning: string;
  readonly tourProblem: (reason: string) => string;
  readonly shortcut: string;
  readonly shortcutAllowed: string;
  readonly shortcutNotAllowed: string;
  readonly enableShortcut: string;
  readonly practiseReminder: string;
  readonly practiseNeedsAccount: string;
  readonly practiseNeedsReminderAccount: string;
  readonly adoptNeedsAccount: string;
  readonly reminderStarting: string;
  readonly reminderRetrying: string;
  readonly reminderPractising: string;
  readonly reminderDone: string;
  readonly stop: string;
}

const COMPANION_EN: CompanionTexts = {
  skillsHeading: 'Skills',
  skillsNeedPet: 'Your pet learns skills once it lives on your desktop.',
  skillNames: lessonSkillNames('en'),
  skillAbout: {
    sit: 'Your pet sits down and waits for you.',
    beg: 'Your pet sits up and asks nicely.',
    'high-five': 'Raise a paw together.',
    'wand-watch': 'Your pet follows a toy wand around the screen.',
    'snack-watch': 'Your pet keeps an eye on a snack you hold.',
    'walk-off-screen': 'Your pet takes a walk and comes back later.',
  },
  skillDetails: 'Details',
  skillDetailsOf: (skill) => `Details about ${skill}`,
  previewOf: (companion) => `Preview ${companion}`,
  meetOf: (companion) => `Meet ${companion}`,
  backToSkills: 'Back to the skills',
  closeCertificate: 'Close the certificate',
  closeShortcut: 'Close the shortcut settings',
  learnSkill: 'Learn',
  lessonReady: 'A lesson is ready.',
  startLesson: 'Start the lesson on the desktop',
  lessonPresenting: 'Getting your pet ready…',
  lessonPresented: (pet) => `${pet} is showing the lesson on your desktop.`,
  lessonHandedOff: (pet) => `${pet} has taken over the lesson.`,
  lessonFailed: (reason) => `The lesson could not start. ${reason}`,
  noSkillVideo: 'The video of this skill is not on this computer yet.',
  back: 'Back',
  adoptHeading: 'Adopt a companion',
  adoptOffline: 'Companions come from the Pembly Nook service, which this build cannot reach.',
  adoptLoading: 'Looking for companions…',
  adoptFailed: (reason) => `Companions could not be loaded. ${reason}`,
  tryAgain: 'Try again',
  tryingAgain: 'Trying again…',
  noCompanions: 'No companions are looking for a home right now.',
  preview: 'Preview',
  meet: 'Meet',
  certificateHeading: (name) => `Adoption certificate: ${name}`,
  certificateBody: (name) => `${name} will move in on your desktop and become one of your pets.`,
  adopt: 'Adopt',
  adopting: 'Adopting…',
  adoptProblem: (reason) => `The adoption did not go through. ${reason}`,
  close: 'Close',
  welcomeHeading: 'Welcome',
  welcomeSteps: {
    welcome: 'Your pet lives on your desktop. It walks, naps and reminds you to take breaks.',
    pet: 'Show or hide your pet and change its size here at any time.',
    account: 'An account keeps your pets and lets you use Ask. You can sign in now or later under Account.',
  },
  next: 'Next',
  skip: 'Skip',
  done: 'Get started',
  tutorialsHeading: 'Learn with your pet',
  tourOffer: (pet) => `${pet} can show you how Ask works.`,
  takeTour: 'Take the tour',
  notNow: 'Not now',
  replayTour: 'Replay the Ask tour',
  tourNeedsAsk: 'The tour needs an account with Ask and a pet on the desktop.',
  tourRunning: 'The tour is running on your desktop.',
  tourProblem: (reason) => `The tour could not start. ${reason}`,
  shortcut: 'Keyboard shortcut for Ask',
  shortcutAllowed: 'The shortcut is allowed.',
  shortcutNotAllowed: 'The shortcut is not allowed yet.',
  enableShortcut: 'Allow the shortcut',
  practiseReminder: 'Practise a reminder',
  practiseNeedsAccount: 'Sign in to practise a reminder.',
  practiseNeedsReminderAccount: 'The practice needs reminders linked to your account, which this version does not do yet.',
  adoptNeedsAccount: 'Sign in to adopt a companion.',
  reminderStarting: 'Starting the reminder practice…',
  reminderRetrying: 'Still trying to start the practice…',
  reminderPractising: 'Your pet will bring you a practice reminder.',
  reminderDone: 'You finished the reminder practice.',
  stop: 'Stop',
};

const COMPANION_JA: CompanionTexts = {
  skillsHeading: 'スキル',
  skillsNeedPet: 'ペットがデスクトップに来ると、スキルを覚えられます。',
  skillNames: lessonSkillNames('ja'),
  skillAbout: {
    sit: 'ペットがすわって待ちます。',
    beg: 'ペットが立ち上がっておねだりします。',
    'high-five': 'いっしょに手を合わせます。',
    'wand-watch': 'ペットが画面のじゃらしを追いかけます。',
    'snack-watch': 'ペットがおやつをじっと見つめます。',
    'walk-off-screen': 'ペットが散歩に出かけて、あとで戻ってきます。',
  },
  skillDetails: '詳しく',
  skillDetailsOf: (skill) => `詳しく: ${skill}`,
  previewOf: (companion) => `プレビュー: ${companion}`,
  meetOf: (companion) => `会ってみる: ${companion}`,
  backToSkills: '戻る: スキル一覧',
  closeCertificate: '閉じる: 里親証明書',
  closeShortcut: '閉じる: ショートカットの設定',
  learnSkill: '覚える',
  lessonReady: 'レッスンの準備ができました。',
  startLesson: 'デスクトップでレッスンを始める',
  lessonPresenting: 'ペットを準備しています…',
  lessonPresented: (pet) => `${pet} がデスクトップでレッスンを見せています。`,
  lessonHandedOff: (pet) => `${pet} がレッスンを引き継ぎました。`,
  lessonFailed: (reason) => `レッスンを始められませんでした。${reason}`,
  noSkillVideo: 'このスキルの動画はまだこのコンピューターにありません。',
  back: '戻る',
  adoptHeading: 'なかまを迎える',
  adoptOffline: 'なかまは Pembly Nook のサービスから届きますが、このビルドからは接続できません。',
  adoptLoading: 'なかまを探しています…',
  adoptFailed: (reason) => `なかまを読み込めませんでした。${reason}`,
  tryAgain: 'もう一度',
  tryingAgain: '再試行しています…',
  noCompanions: 'いまは新しい家を探しているなかまがいません。',
  preview: 'プレビュー',
  meet: '会ってみる',
  certificateHeading: (name) => `${name} の里親証明書`,
  certificateBody: (name) => `${name} があなたのデスクトップに引っ越してきて、ペットの仲間入りをします。`,
  adopt: '迎える',
  adopting: '手続き中…',
  adoptProblem: (reason) => `迎えられませんでした。${reason}`,
  close: '閉じる',
  welcomeHeading: 'ようこそ',
  welcomeSteps: {
    welcome: 'ペットはデスクトップで暮らし、歩いたり昼寝したり、休憩を教えてくれたりします。',
    pet: 'ここでいつでもペットの表示と大きさを変えられます。',
    account: 'アカウントがあると、ペットの保存と Ask が使えます。サインインは今でも、あとで「アカウント」からでもできます。',
  },
  next: '次へ',
  skip: 'スキップ',
  done: 'はじめる',
  tutorialsHeading: 'ペットと学ぶ',
  tourOffer: (pet) => `${pet} が Ask の使い方を案内できます。`,
  takeTour: 'ツアーを見る',
  notNow: 'あとで',
  replayTour: 'Ask のツアーをもう一度',
  tourNeedsAsk: 'ツアーには Ask が使えるアカウントとデスクトップのペットが必要です。',
  tourRunning: 'ツアーがデスクトップで進行中です。',
  tourProblem: (reason) => `ツアーを始められませんでした。${reason}`,
  shortcut: 'Ask のキーボードショートカット',
  shortcutAllowed: 'ショートカットは許可されています。',
  shortcutNotAllowed: 'ショートカットはまだ許可されていません。',
  enableShortcut: 'ショートカットを許可',
  practiseReminder: 'リマインダーを練習する',
  practiseNeedsAccount: 'リマインダーの練習にはサインインが必要です。',
  practiseNeedsReminderAccount: '練習にはアカウントに連携したリマインダーが必要ですが、このバージョンではまだ連携しません。',
  adoptNeedsAccount: 'なかまを迎えるにはサインインが必要です。',
  reminderStarting: 'リマインダーの練習を始めています…',
  reminderRetrying: '練習の開始を再試行しています…',
  reminderPractising: 'ペットが練習用のリマインダーを届けます。',
  reminderDone: 'リマインダーの練習が終わりました。',
  stop: 'やめる',
};

const COMPANION_KO: CompanionTexts = {
  skillsHeading: '스킬',
  skillsNeedPet: '펫이 바탕화면에 오면 스킬을 배울 수 있어요.',
  skillNames: lessonSkillNames('ko'),
  skillAbout: {
    sit: '펫이 앉아서 기다려요.',
    beg: '펫이 일어서서 공손히 부탁해요.',
    'high-five': '함께 손을 맞대요.',
    'wand-watch': '펫이 화면의 낚싯대 장난감을 따라가요.',
    'snack-watch': '펫이 들고 있는 간식을 지켜봐요.',
    'walk-off-screen': '펫이 산책을 나갔다가 나중에 돌아와요.',
  },
  skillDetails: '자세히',
  skillDetailsOf: (skill) => `자세히: ${skill}`,
  previewOf: (companion) => `미리 보기: ${companion}`,
  meetOf: (companion) => `만나 보기: ${companion}`,
  backToSkills: '뒤로: 스킬 목록',
  closeCertificate: '닫기: 입양 증명서',
  closeShortcut: '닫기: 단축키 설정',
  learnSkill: '배우기',
  lessonReady: '레슨이 준비되었어요.',
  startLesson: '바탕화면에서 레슨 시작',
  lessonPresenting: '펫을 준비하는 중…',
  lessonPresented: (pet) => `${pet}이(가) 바탕화면에서 레슨을 보여 주고 있어요.`,
  lessonHandedOff: (pet) => `${pet}이(가) 레슨을 이어받았어요.`,
  lessonFailed: (reason) => `레슨을 시작하지 못했어요. ${reason}`,
  noSkillVideo: '이 스킬의 영상이 아직 이 컴퓨터에 없어요.',
  back: '뒤로',
  adoptHeading: '친구 입양하기',
  adoptOffline: '친구는 Pembly Nook 서비스에서 오지만 이 빌드에서는 연결할 수 없어요.',
  adoptLoading: '친구를 찾는 중…',
  adoptFailed: (reason) => `친구를 불러오지 못했어요. ${reason}`,
  tryAgain: '다시 시도',
  tryingAgain: '다시 시도하는 중…',
  noCompanions: '지금은 새 집을 찾는 친구가 없어요.',
  preview: '미리 보기',
  meet: '만나 보기',
  certificateHeading: (name) => `${name} 입양 증명서`,
  certificateBody: (name) => `${name}이(가) 바탕화면으로 이사 와서 내 펫이 돼요.`,
  adopt: '입양하기',
  adopting: '입양하는 중…',
  adoptProblem: (reason) => `입양하지 못했어요. ${reason}`,
  close: '닫기',
  welcomeHeading: '환영해요',
  welcomeSteps: {
    welcome: '펫은 바탕화면에 살면서 걷고, 낮잠 자고, 쉬는 시간을 알려 줘요.',
    pet: '여기에서 언제든 펫을 보이거나 숨기고 크기를 바꿀 수 있어요.',
    account: '계정이 있으면 펫을 보관하고 Ask를 쓸 수 있어요. 지금 로그인하거나 나중에 \'계정\'에서 할 수 있어요.',
  },
  next: '다음',
  skip: '건너뛰기',
  done: '시작하기',
  tutorialsHeading: '펫과 함께 배우기',
  tourOffer: (pet) => `${pet}이(가) Ask 사용법을 보여 줄 수 있어요.`,
  takeTour: '둘러보기',
  notNow: '나중에',
  replayTour: 'Ask 둘러보기 다시 보기',
  tourNeedsAsk: '둘러보기에는 Ask를 쓸 수 있는 계정과 바탕화면의 펫이 필요해요.',
  tourRunning: '바탕화면에서 둘러보기가 진행 중이에요.',
  tourProblem: (reason) => `둘러보기를 시작하지 못했어요. ${reason}`,
  shortcut: 'Ask 키보드 단축키',
  shortcutAllowed: '단축키가 허용되었어요.',
  shortcutNotAllowed: '단축키가 아직 허용되지 않았어요.',
  enableShortcut: '단축키 허용',
  practiseReminder: '리마인더 연습하기',
  practiseNeedsAccount: '리마인더를 연습하려면 로그인하세요.',
  practiseNeedsReminderAccount: '연습에는 계정에 연결된 리마인더가 필요하지만 이 버전은 아직 연결하지 않아요.',
  adoptNeedsAccount: '친구를 입양하려면 로그인하세요.',
  reminderStarting: '리마인더 연습을 시작하는 중…',
  reminderRetrying: '연습 시작을 다시 시도하는 중…',
  reminderPractising: '펫이 연습용 리마인더를 가져다줘요.',
  reminderDone: '리마인더 연습을 마쳤어요.',
  stop: '그만하기',
};

export function companionTexts(locale: PageLocale): CompanionTexts {
  return inLocale(locale, { en: COMPANION_EN, ja: COMPANION_JA, ko: COMPANION_KO });
}
