import { inLocale, type PageLocale } from '../common/locale';

// The Ask panel's own words, in each released language.
export interface AskTexts {
  readonly title: string;
  readonly placeholder: string;
  readonly messageLabel: string;
  readonly send: string;
  readonly expand: string;
  readonly restore: string;
  readonly close: string;
  readonly newChat: string;
  readonly waiting: string;
  readonly signedOut: string;
  readonly signInAgain: string;
  readonly checking: string;
  readonly unreachable: string;
  readonly unavailable: string;
  readonly petPicture: (name: string) => string;
  readonly tryAgain: string;
  readonly empty: string;
  readonly you: string;
  readonly assistant: string;
  readonly thinking: string;
  readonly answerFailed: string;
  readonly answerTimedOut: string;
  readonly answerStopped: string;
  readonly answerTooLarge: string;
  // A long answer shows its beginning; the rest is saved as a file.
  readonly answerTooLongToShow: string;
  readonly saveAnswer: string;
  readonly stop: string;
  readonly download: string;
  readonly saved: (path: string) => string;
  readonly downloadFailed: string;
  readonly openReport: string;
  readonly reportFailed: string;
  readonly linkFailed: string;
  readonly clearFailed: string;
  readonly closeFailed: string;
  readonly locationAsk: string;
  readonly locationShare: string;
  readonly locationDecline: string;
  readonly locationShared: string;
  // Not shared, with why: the user said no, the computer refuses location access, or it
  // could not tell where it is.
  readonly locationDeclined: string;
  readonly locationDenied: string;
  readonly locationUnavailable: string;
  readonly locationFailed: string;
  readonly newReply: string;
}

const EN: AskTexts = {
  title: 'Ask',
  placeholder: 'Ask anything',
  messageLabel: 'Message',
  send: 'Send',
  expand: 'Expand',
  restore: 'Restore',
  close: 'Close',
  newChat: 'New chat',
  waiting: 'Getting ready…',
  signedOut: 'Sign in from the main window to talk to your assistant.',
  signInAgain: 'Sign in again from the main window to keep talking to your assistant.',
  checking: 'Connecting…',
  unreachable: 'Your assistant can’t be reached right now. Check your connection.',
  unavailable: 'Ask isn’t available for this account right now.',
  petPicture: (name) => `${name}, your pet`,
  tryAgain: 'Try again',
  empty: 'Ask a question to start.',
  you: 'You',
  assistant: 'Assistant',
  thinking: 'Thinking…',
  answerFailed: 'No answer came through. Please try again.',
  answerTimedOut: 'The answer stopped coming. Please try again.',
  answerStopped: 'You stopped this answer.',
  answerTooLarge: 'This answer was too long to show, so it was stopped.',
  answerTooLongToShow: 'The rest of this answer is too long to show here.',
  saveAnswer: 'Save the whole answer',
  stop: 'Stop',
  download: 'Download',
  saved: (path) => `Saved to ${path}`,
  downloadFailed: 'Unable to download this file. Please try again.',
  openReport: 'Open report',
  reportFailed: 'Unable to open this report. Please try again.',
  linkFailed: 'Unable to open this link.',
  clearFailed: 'The chat could not be cleared. Please try again.',
  closeFailed: 'The panel could not be closed. Please try again.',
  locationAsk: 'Your assistant would like your approximate location for this answer.',
  locationShare: 'Share',
  locationDecline: 'Not now',
  locationShared: 'Location shared.',
  locationDeclined: 'Location not shared, as you chose.',
  locationDenied: 'Location not shared: this computer does not allow access to its location.',
  locationUnavailable: 'Location not shared: this computer could not tell where it is.',
  locationFailed: 'Your location could not be sent.',
  newReply: 'New reply',
};

const JA: AskTexts = {
  title: 'Ask',
  placeholder: 'なんでも聞いてください',
  messageLabel: 'メッセージ',
  send: '送信',
  expand: '拡大',
  restore: '元に戻す',
  close: '閉じる',
  newChat: '新しいチャット',
  waiting: '準備中…',
  signedOut: 'メインウィンドウでサインインすると、アシスタントと話せます。',
  signInAgain: 'メインウィンドウでもう一度サインインしてください。',
  checking: '接続中…',
  unreachable: '現在アシスタントに接続できません。接続を確認してください。',
  unavailable: 'このアカウントでは現在 Ask を利用できません。',
  petPicture: (name) => `ペットの${name}`,
  tryAgain: '再試行',
  empty: '質問を入力して始めましょう。',
  you: 'あなた',
  assistant: 'アシスタント',
  thinking: '考え中…',
  answerFailed: '回答を受け取れませんでした。もう一度お試しください。',
  answerTimedOut: '回答が途中で止まりました。もう一度お試しください。',
  answerStopped: '回答を停止しました。',
  answerTooLarge: '回答が長すぎて表示できないため、停止しました。',
  answerTooLongToShow: 'この回答の続きは長すぎるため、ここには表示できません。',
  saveAnswer: '回答全体を保存',
  stop: '停止',
  download: 'ダウンロード',
  saved: (path) => `${path} に保存しました`,
  downloadFailed: 'このファイルをダウンロードできませんでした。もう一度お試しください。',
  openReport: 'レポートを開く',
  reportFailed: 'このレポートを開けませんでした。もう一度お試しください。',
  linkFailed: 'このリンクを開けませんでした。',
  clearFailed: 'チャットを消去できませんでした。もう一度お試しください。',
  closeFailed: 'パネルを閉じられませんでした。もう一度お試しください。',
  locationAsk: 'この回答のために、おおよその位置情報を共有しますか?',
  locationShare: '共有する',
  locationDecline: '今はしない',
  locationShared: '位置情報を共有しました。',
  locationDeclined: 'ご希望どおり、位置情報は共有していません。',
  locationDenied: '位置情報は共有されませんでした：このコンピューターでは位置情報へのアクセスが許可されていません。',
  locationUnavailable: '位置情報は共有されませんでした：このコンピューターの現在地がわかりませんでした。',
  locationFailed: '位置情報を送信できませんでした。',
  newReply: '新しい返信',
};

const KO: AskTexts = {
  title: 'Ask',
  placeholder: '무엇이든 물어보세요',
  messageLabel: '메시지',
  send: '보내기',
  expand: '확대',
  restore: '원래대로',
  close: '닫기',
  newChat: '새 채팅',
  waiting: '준비 중…',
  signedOut: '메인 창에서 로그인하면 어시스턴트와 대화할 수 있어요.',
  signInAgain: '메인 창에서 다시 로그인해 주세요.',
  checking: '연결 중…',
  unreachable: '지금은 어시스턴트에 연결할 수 없어요. 연결을 확인해 주세요.',
  unavailable: '지금은 이 계정으로 Ask를 사용할 수 없어요.',
  petPicture: (name) => `내 펫 ${name}`,
  tryAgain: '다시 시도',
  empty: '질문을 입력해 시작하세요.',
  you: '나',
  assistant: '어시스턴트',
  thinking: '생각 중…',
  answerFailed: '답변을 받지 못했어요. 다시 시도해 주세요.',
  answerTimedOut: '답변이 도중에 멈췄어요. 다시 시도해 주세요.',
  answerStopped: '답변을 중지했어요.',
  answerTooLarge: '답변이 너무 길어서 표시할 수 없어 중지했어요.',
  answerTooLongToShow: '이 답변의 나머지는 너무 길어서 여기에 표시할 수 없어요.',
  saveAnswer: '전체 답변 저장',
  stop: '중지',
  download: '다운로드',
  saved: (path) => `${path}에 저장했어요`,
  downloadFailed: '이 파일을 다운로드할 수 없어요. 다시 시도해 주세요.',
  openReport: '보고서 열기',
  reportFailed: '이 보고서를 열 수 없어요. 다시 시도해 주세요.',
  linkFailed: '이 링크를 열 수 없어요.',
  clearFailed: '채팅을 지울 수 없어요. 다시 시도해 주세요.',
  closeFailed: '패널을 닫을 수 없어요. 다시 시도해 주세요.',
  locationAsk: '이 답변을 위해 대략적인 위치를 공유할까요?',
  locationShare: '공유',
  locationDecline: '나중에',
  locationShared: '위치를 공유했어요.',
  locationDeclined: '원하신 대로 위치를 공유하지 않았어요.',
  locationDenied: '위치를 공유하지 못했어요: 이 컴퓨터에서 위치 접근이 허용되지 않았어요.',
  locationUnavailable: '위치를 공유하지 못했어요: 이 컴퓨터의 현재 위치를 알 수 없었어요.',
  locationFailed: '위치를 보낼 수 없어요.',
  newReply: '새 답장',
};

export function askTexts(locale: PageLocale): AskTexts {
  return inLocale(locale, { en: EN, ja: JA, ko: KO });
}
