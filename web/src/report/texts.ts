import { inLocale, type PageLocale } from '../common/locale';

// The report window's own words, in each released language.
export interface ReportTexts {
  readonly save: string;
  readonly saving: string;
  readonly savedTo: (path: string) => string;
  readonly saveFailed: (error: string) => string;
  readonly unsupportedLink: string;
  readonly downloadUnreadable: string;
  readonly linkFailed: (error: string) => string;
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
  saveFailed: (error) => `Could not save: ${error}`,
  unsupportedLink: 'This link cannot be opened from a report.',
  downloadUnreadable: 'This file could not be read from the report.',
  linkFailed: (error) => `Could not open the link: ${error}`,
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
  saveFailed: (error) => `保存できませんでした：${error}`,
  unsupportedLink: 'このリンクはレポートから開けません。',
  downloadUnreadable: 'このファイルをレポートから読み込めませんでした。',
  linkFailed: (error) => `リンクを開けませんでした：${error}`,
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
  saveFailed: (error) => `저장하지 못했습니다: ${error}`,
  unsupportedLink: '이 링크는 보고서에서 열 수 없습니다.',
  downloadUnreadable: '이 파일을 보고서에서 읽을 수 없습니다.',
  linkFailed: (error) => `링크를 열지 못했습니다: ${error}`,
  empty: '아직 표시할 보고서가 없습니다.',
  unreadable: '이 보고서를 읽을 수 없습니다.',
  frameTitle: '보고서',
  share: '공유',
  sharing: '공유하는 중…',
  shared: (url) => `공유 링크: ${url}`,
  shareFailed: (details) => `공유하지 못했습니다: ${details}`,
  copyLink: '링크 복사',
  copyDetails: '자세한 내용 복사',
  copied: '복사했습니다.',
  copyFailed: '복사하지 못했습니다.',
};

export function reportTexts(locale: PageLocale): ReportTexts {
  return inLocale(locale, { en: EN, ja: JA, ko: KO });
}
