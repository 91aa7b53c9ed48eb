// What the main window tells the user about a failure: a short sentence in their language
// for each kind of failure it knows, never the failure's own text. The native and network
// texts stay as they are in the log, where the failure was caught.
import { userErrorText, type KnownFailure } from '../../common/errorText';
import { inLocale, type Catalogue, type PageLocale } from '../../common/locale';
import { isRecord } from '../../common/records';

const NETWORK: Catalogue<string> = {
  en: 'The service could not be reached. Check your internet connection.',
  ja: 'サービスに接続できませんでした。インターネット接続を確認してください。',
  ko: '서비스에 연결하지 못했어요. 인터넷 연결을 확인해 주세요.',
};

const TOOK_TOO_LONG: Catalogue<string> = {
  en: 'That took too long. Try again in a moment.',
  ja: '時間がかかりすぎました。少ししてからもう一度お試しください。',
  ko: '시간이 너무 오래 걸렸어요. 잠시 후 다시 시도해 주세요.',
};

// The kinds of failure the native side names beside its text ("kind"), where they
// happened: these are chosen by kind, whatever words the network library used. A kind
// not here (an answer's status, a refused address) is told by its text.
const BY_KIND: ReadonlyMap<string, Catalogue<string>> = new Map([
  ['resolve', NETWORK],
  ['connect', NETWORK],
  ['proxy', NETWORK],
  ['tls', NETWORK],
  ['connection', NETWORK],
  ['timeout', TOOK_TOO_LONG],
]);

// The kind a failure carries, when the native side named one.
export function failureKind(error: unknown): string | null {
  return isRecord(error) && typeof error['kind'] === 'string' ? error['kind'] : null;
}

// In order: the first whose pattern matches the failure's text speaks for it.
const KNOWN: readonly KnownFailure[] = [
  {
    text: /OAuth is not configured|not configured in this build|which this build cannot reach/i,
    says: {
      en: 'This is not available in this version of the app.',
      ja: 'このバージョンのアプリでは使えません。',
      ko: '이 버전의 앱에서는 사용할 수 없어요.',
    },
  },
  {
    text: /is not the active desktop pet/,
    says: {
      en: 'This is for another pet than the one on your desktop.',
      ja: 'いまデスクトップにいるペットとは別のペットのものです。',
      ko: '지금 바탕화면에 있는 펫과 다른 펫의 것이에요.',
    },
  },
  {
    text: /presentation is no longer current|belongs to a stale main presentation|main window is not visible/,
    says: {
      en: 'The window changed while this was starting. Try again.',
      ja: '開始中にウィンドウが変わりました。もう一度お試しください。',
      ko: '시작하는 동안 창이 바뀌었어요. 다시 시도해 주세요.',
    },
  },
  {
    text: /stable cover is unavailable|monitor not found|button anchor/,
    says: {
      en: 'Your pet could not find room on the screen for this. Try again.',
      ja: 'ペットが画面に場所を見つけられませんでした。もう一度お試しください。',
      ko: '펫이 화면에서 자리를 찾지 못했어요. 다시 시도해 주세요.',
    },
  },
  {
    text: /no active pet|pet is (?:hidden|disabled)|pet window is not visible/i,
    says: {
      en: 'Your pet needs to be on the desktop for this.',
      ja: 'ペットがデスクトップにいる必要があります。',
      ko: '펫이 바탕화면에 있어야 해요.',
    },
  },
  {
    text: /Failed to open the system browser/,
    says: {
      en: 'No browser could be opened. Set a default web browser and try again.',
      ja: 'ブラウザーを開けませんでした。既定のブラウザーを設定してから、もう一度お試しください。',
      ko: '브라우저를 열지 못했어요. 기본 웹 브라우저를 설정한 뒤 다시 시도해 주세요.',
    },
  },
  {
    text: /did not return an? (?:id|access) token|the sign-in answered|named no account/i,
    says: {
      en: 'Signing in did not finish. Try again.',
      ja: 'サインインを完了できませんでした。もう一度お試しください。',
      ko: '로그인을 완료하지 못했어요. 다시 시도해 주세요.',
    },
  },
  {
    text: /sign in (?:again|to)|answered 40[13]\b/i,
    says: {
      en: 'Your sign-in has ended. Sign in again.',
      ja: 'サインインの有効期限が切れました。もう一度サインインしてください。',
      ko: '로그인이 만료되었어요. 다시 로그인해 주세요.',
    },
  },
  {
    text: /timed out|time-out|timeout|Timeout was reached/i,
    says: TOOK_TOO_LONG,
  },
  {
    text: /resolve host|Error resolving|connect to (?:the )?server|Failed to connect|Could not connect|Connection refused|Load failed|Failed to fetch|NetworkError|Network request failed|network connection|hostname could not be found|SSL|TLS|certificate|offline/i,
    says: NETWORK,
  },
  {
    text: /answered 5\d\d\b|answered 429\b/,
    says: {
      en: 'The service is having trouble. Try again later.',
      ja: 'サービスに問題が起きています。しばらくしてからお試しください。',
      ko: '서비스에 문제가 있어요. 나중에 다시 시도해 주세요.',
    },
  },
  {
    text: /does not exist|No such file|not_found/i,
    says: {
      en: 'That file is no longer on this computer.',
      ja: 'そのファイルはこのパソコンにもうありません。',
      ko: '그 파일은 이 컴퓨터에 더 이상 없어요.',
    },
  },
  {
    text: /is not available on this desktop|macOS only|unsupported/i,
    says: {
      en: 'This is not available on this computer.',
      ja: 'このパソコンでは使えません。',
      ko: '이 컴퓨터에서는 사용할 수 없어요.',
    },
  },
];

const OTHERWISE: Catalogue<string> = {
  en: 'Something went wrong. Try again.',
  ja: '問題が起きました。もう一度お試しください。',
  ko: '문제가 발생했어요. 다시 시도해 주세요.',
};

// The sentence a failure is shown as: by the kind the failure carries (or `kind`, for a
// failure kept apart from its text), else by its text's words, for senders that name none.
export function failureWords(error: unknown, locale: PageLocale, kind: string | null = failureKind(error)): string {
  const byKind = kind !== null ? BY_KIND.get(kind) : undefined;
  if (byKind) return inLocale(locale, byKind);
  return userErrorText(error, locale, KNOWN, () => OTHERWISE[locale]);
}
