// The main window's help card: a mail to the service's feedback address, and the web
// page where the assistant's mail connector is signed in to. Both open outside the
// program, in the desktop's mail program or browser.
import type { Build } from '../common/elementBuilder';
import { inLocale, type Catalogue, type PageLocale } from '../common/locale';
import type { PageElement } from '../viewTypes';
import { drawAddressToCopy } from './addressToCopy';
import { failureWords } from './words/failureWords';
import { drawReason } from './reasons';

// The connector sign-in page, on the service (see docs/assistant-api.md).
export const MAIL_CONNECTOR_PATH = '/connectors/mail';

// The feedback mail, addressed and titled with the running version so a reply can tell
// which build it is about. Null when the build names no feedback address.
export function feedbackMailUrl(address: string, version: string | null): string | null {
  if (!/^[^\s@/?#]+@[^\s@/?#]+$/.test(address)) return null;
  const subject = `Pembly Nook feedback${version ? ` (${version})` : ''}`;
  return `mailto:${address}?subject=${encodeURIComponent(subject)}`;
}

// Null when the build names no service.
export function mailConnectorUrl(serviceBaseUrl: string): string | null {
  return serviceBaseUrl === '' ? null : `${serviceBaseUrl}${MAIL_CONNECTOR_PATH}`;
}

interface HelpTexts {
  readonly heading: string;
  readonly sendFeedback: string;
  readonly connectMail: string;
  readonly connectMailNeedsAccount: string;
  // Opening the feedback mail failed: the desktop has no program for mail addresses.
  readonly noMailProgram: string;
}

const HELP_TEXTS: Catalogue<HelpTexts> = {
  en: {
    heading: 'Help and feedback',
    sendFeedback: 'Send feedback',
    connectMail: 'Connect your mail to Ask',
    connectMailNeedsAccount: 'Sign in to connect your mail to Ask.',
    noMailProgram: 'No mail program is set up on this computer. Send your feedback from your mail to this address:',
  },
  ja: {
    heading: 'ヘルプとフィードバック',
    sendFeedback: 'フィードバックを送る',
    connectMail: 'メールを Ask に接続',
    connectMailNeedsAccount: 'メールを Ask に接続するにはサインインしてください。',
    noMailProgram: 'このコンピューターにはメールプログラムが設定されていません。お使いのメールから次のアドレスにフィードバックを送ってください:',
  },
  ko: {
    heading: '도움말 및 의견',
    sendFeedback: '의견 보내기',
    connectMail: '메일을 Ask에 연결',
    connectMailNeedsAccount: '메일을 Ask에 연결하려면 로그인하세요.',
    noMailProgram: '이 컴퓨터에 설정된 메일 프로그램이 없어요. 사용하는 메일에서 다음 주소로 의견을 보내 주세요:',
  },
};

export function helpTexts(locale: PageLocale): HelpTexts {
  return inLocale(locale, HELP_TEXTS);
}

export interface HelpView {
  readonly locale: PageLocale;
  readonly feedback: boolean;
  readonly connector: boolean;
  readonly signedIn: boolean;
  readonly problem: string | undefined;
  // Set when no mail program took the feedback mail.
  readonly feedbackAddress: string | null;
  readonly feedbackCopied: boolean | null;
}

export interface HelpActions {
  openFeedbackMail(): Promise<void>;
  openMailConnector(): Promise<void>;
  copyAddress(text: string): void;
}

export function drawHelp(el: Build, box: PageElement, view: HelpView, actions: HelpActions): void {
  const t = helpTexts(view.locale);
  box.appendChild(el('h2', {}, t.heading));
  if (view.feedback) {
    const feedback = el('button', { type: 'button', 'data-action': 'send-feedback' }, t.sendFeedback);
    feedback.addEventListener('click', () => void actions.openFeedbackMail());
    box.appendChild(feedback);
    const address = view.feedbackAddress;
    if (address !== null) {
      box.appendChild(el('p', { role: 'status', 'data-state': 'no-mail-program' }, t.noMailProgram));
      const target = { address, copied: view.feedbackCopied, copy: () => actions.copyAddress(address) };
      drawAddressToCopy(el, box, view.locale, target, 'feedback', 'copy-feedback-address');
    }
  }
  if (view.connector) {
    const connect = el('button', { type: 'button', 'data-action': 'open-mail-connector' }, t.connectMail);
    if (!view.signedIn) connect.setAttribute('disabled', '');
    connect.addEventListener('click', () => void actions.openMailConnector());
    box.appendChild(connect);
    if (!view.signedIn) drawReason(el, box, connect, 'open-mail-connector', t.connectMailNeedsAccount);
  }
  if (view.problem) {
    box.appendChild(el('p', { class: 'problem', role: 'alert', 'data-problem': 'help' }, failureWords(view.problem, view.locale)));
  }
}
