import { inLocale, type PageLocale } from '../common/locale';
import { userErrorText, type KnownFailure } from '../common/errorText';

// The report window's own words, in each released language.
export interface ReportTexts {
  readonly save: string;
  readonly saving: string;
  readonly savedTo: (path: string) => string;
  // `reason`: the failure's kind in short words, or '' when it has none worth saying.
  readonly saveFailed: (reason: string) => string;
  readonly unsupportedLink: string;
  readonly downloadUnreadable: string;
  readonly linkFailed: (reason: string) => string;
  readonly empty: string;
  readonly unreadable: string;
  readonly frameTitle: string;
  readonly share: string;
  readonly sharing: string;
  readonly shared: (url: string) => string;
  readonly shareFailed: (details: string) => string;
  readonly copyLink: string;
  readonly copyDetails: string;
  readonly copied: string;
  readonly copyFailed: string;
}

const EN: ReportTexts = {
  save: 'Save report',
  saving: 'Saving…',
  savedTo: (path) => `Saved to ${path}`,
  saveFailed: (reason) => `Could not save the report.${reason ? ` ${reason}` : ''}`,
  unsupportedLink: 'This link cannot be opened from a report.',
  downloadUnreadable: 'This file could not be read from the report.',
  linkFailed: (reason) => `Could not open the link.${reason ? ` ${reason}` : ''}`,
  empty: 'No report to show yet.',
  unreadable: 'This report could not be read.',
  frameTitle: 'Report',
  share: 'Share',
  sharing: 'Sharing…',
  shared: (url) => `Share link: ${url}`,
  shareFailed: (details) => `Could not share: ${details}`,
  copyLink: 'Copy link',
  copyDetails: 'Copy details',
  copied: 'Copied.',
  copyFailed: 'Could not copy.',
};

const JA: ReportTexts = {
  save: 'レポートを保存',
  saving: '保存中…',
  savedTo: (path) => `保存しました：${path}`,
  saveFailed: (reason) => `レポートを保存できませんでした。${reason}`,
  unsupportedLink: 'このリンクはレポートから開けません。',
  downloadUnreadable: 'このファイルをレポートから読み込めませんでした。',
  linkFailed: (reason) => `リンクを開けませんでした。${reason}`,
  empty: '表示するレポートはまだありません。',
  unreadable: 'このレポートを読み込めませんでした。',
  frameTitle: 'レポート',
  share: '共有',
  sharing: '共有しています…',
  shared: (url) => `共有リンク：${url}`,
  shareFailed: (details) => `共有できませんでした：${details}`,
  copyLink: 'リンクをコピー',
  copyDetails: '詳細をコピー',
  copied: 'コピーしました。',
  copyFailed: 'コピーできませんでした。',
};

const KO: ReportTexts = {
  save: '보고서 저장',
  saving: '저장 중…',
  savedTo: (path) => `저장됨: ${path}`,
  saveFailed: (reason) => `보고서를 저장하지 못했어요.${reason ? ` ${reason}` : ''}`,
  unsupportedLink: '이 링크는 보고서에서 열 수 없어요.',
  downloadUnreadable: '이 파일을 보고서에서 읽을 수 없어요.',
  linkFailed: (reason) => `링크를 열지 못했어요.${reason ? ` ${reason}` : ''}`,
  empty: '아직 표시할 보고서가 없어요.',
  unreadable: '이 보고서를 읽을 수 없어요.',
  frameTitle: '보고서',
  share: '공유',
  sharing: '공유하는 중…',
  shared: (url) => `공유 링크: ${url}`,
  shareFailed: (details) => `공유하지 못했어요: ${details}`,
  copyLink: '링크 복사',
  copyDetails: '자세한 내용 복사',
  copied: '복사했어요.',
  copyFailed: '복사하지 못했어요.',
};

export function reportTexts(locale: PageLocale): ReportTexts {
  return inLocale(locale, { en: EN, ja: JA, ko: KO });
}

// The kinds of failure a save or an open may have, in the user's words; the failure's own
// text goes to the log only.
const SAVE_REASONS: readonly KnownFailure[] = [
  {
    text: /Permission denied|EACCES|read-only|not permitted/i,
    says: {
      en: 'That folder cannot be written to.',
      ja: 'そのフォルダーには書き込めません。',
      ko: '그 폴더에는 쓸 수 없어요.',
    },
  },
  {
    text: /No space left|ENOSPC|disk (?:is )?full|quota/i,
    says: { en: 'The disk is full.', ja: 'ディスクがいっぱいです。', ko: '디스크가 가득 찼어요.' },
  },
];

const LINK_REASONS: readonly KnownFailure[] = [
  {
    text: /no handler|No application is registered|not supported|Failed to open url/i,
    says: {
      en: 'No browser could be opened.',
      ja: 'ブラウザーを開けませんでした。',
      ko: '브라우저를 열지 못했어요.',
    },
  },
];

export function failureReason(action: 'save' | 'link', error: unknown, locale: PageLocale): string {
  return userErrorText(error, locale, action === 'save' ? SAVE_REASONS : LINK_REASONS, () => '');
}
