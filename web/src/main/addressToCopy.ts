// An address the user takes over by hand where the desktop could not open it (no browser
// for the sign-in, no mail program for feedback): shown whole and selected when focused,
// with a Copy button that says whether the copy went through.
import { builder, type Build } from '../common/elementBuilder';
import { inLocale, type Catalogue, type PageLocale } from '../common/locale';
import type { PageElement } from '../viewTypes';

// The last copy the user asked for: which text, and whether the clipboard took it.
export interface CopyOutcome {
  readonly text: string;
  readonly copied: boolean;
}

// Puts text on the clipboard; rejects when it could not.
export type Copier = (text: string) => Promise<void>;

// Which address it is: the sign-in's or the feedback's.
export type AddressKind = 'sign-in' | 'feedback';

interface CopyTexts {
  readonly copy: string;
  readonly copied: string;
  readonly notCopied: string;
  // What a screen reader calls the field and its button (the two addresses may stand on
  // the page together).
  readonly field: Readonly<Record<AddressKind, string>>;
  readonly copyField: Readonly<Record<AddressKind, string>>;
}

const COPY_TEXTS: Catalogue<CopyTexts> = {
  en: {
    copy: 'Copy',
    copied: 'Copied.',
    notCopied: 'Could not copy. Select the address and press Ctrl+C.',
    field: { 'sign-in': 'Sign-in address', feedback: 'Feedback address' },
    copyField: { 'sign-in': 'Copy the sign-in address', feedback: 'Copy the feedback address' },
  },
  ja: {
    copy: 'コピー',
    copied: 'コピーしました。',
    notCopied: 'コピーできませんでした。アドレスを選んで Ctrl+C を押してください。',
    field: { 'sign-in': 'サインイン用のアドレス', feedback: 'フィードバックの送り先' },
    copyField: { 'sign-in': 'コピー: サインイン用のアドレス', feedback: 'コピー: フィードバックの送り先' },
  },
  ko: {
    copy: '복사',
    copied: '복사했어요.',
    notCopied: '복사하지 못했어요. 주소를 선택하고 Ctrl+C를 누르세요.',
    field: { 'sign-in': '로그인 주소', feedback: '의견 보낼 주소' },
    copyField: { 'sign-in': '복사: 로그인 주소', feedback: '복사: 의견 보낼 주소' },
  },
};

export interface AddressToCopy {
  readonly address: string;
  // The outcome of the last copy of this address; null when it was not copied.
  readonly copied: boolean | null;
  copy(): void;
}

export function copiedState(outcome: CopyOutcome | null, address: string): boolean | null {
  return outcome !== null && outcome.text === address ? outcome.copied : null;
}

// The address's field carries data-<kind>-address; the button, `action`.
export function drawAddressToCopy(el: Build, box: PageElement, locale: PageLocale, target: AddressToCopy, kind: AddressKind, action: string): void {
  const t = inLocale(locale, COPY_TEXTS);
  const row = el('div', { class: 'address-to-copy' });
  const address = el('input', { type: 'text', readonly: '', [`data-${kind}-address`]: '', 'aria-label': t.field[kind], value: target.address });
  (address as unknown as { value: string }).value = target.address;
  address.addEventListener('focus', () => (address as unknown as { select?: () => void }).select?.());
  row.appendChild(address);
  const copy = el('button', { type: 'button', 'data-action': action, 'aria-label': t.copyField[kind] }, t.copy);
  copy.addEventListener('click', () => target.copy());
  row.appendChild(copy);
  box.appendChild(row);
  if (target.copied !== null) {
    box.appendChild(el('p', { role: 'status', 'data-copied': action }, target.copied ? t.copied : t.notCopied));
  }
}

// The page's own clipboard: the asynchronous one, else the editing command on a field
// made for it (both need the click that asked for the copy).
export const pageCopier: Copier = async (text) => {
  const scope = globalThis as { navigator?: Navigator; document?: Document };
  const clipboard = scope.navigator?.clipboard;
  if (clipboard && typeof clipboard.writeText === 'function') {
    try {
      await clipboard.writeText(text);
      return;
    } catch (error) {
      console.warn('[main] the clipboard refused the text; trying the copy command', error);
    }
  }
  const doc = scope.document;
  if (!doc?.body) throw new Error('no clipboard in this page');
  const field = builder(doc)('textarea', { readonly: '', style: 'position: fixed; opacity: 0' });
  field.value = text;
  doc.body.appendChild(field);
  field.select();
  const copied = doc.execCommand('copy');
  field.remove();
  if (!copied) throw new Error('the copy command was refused');
};
