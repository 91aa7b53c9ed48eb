// Sharing a report. The report window holds untrusted documents and may reach nothing
// beyond the program itself, so it hands the report to the main window, which holds the
// account and talks to the service, and gets the share link or the failure back. The
// link, or the failure's details, can then be copied.
import type { Native } from '../common/native';
import { errorText } from '../common/errorText';
import { isRecord } from '../common/records';
import type { Timers } from '../common/timers';

export const REPORT_SHARE_REQUEST_EVENT = 'report://share-request';
export const REPORT_SHARE_RESULT_EVENT = 'report://share-result';
// The main window answers within this time or the share counts as failed.
export const SHARE_TIMEOUT_MS = 30_000;
// The largest report the service is asked to keep.
export const SHARE_MAX_HTML_CHARS = 5_000_000;

export interface ShareRequest {
  readonly requestId: string;
  readonly title: string;
  readonly fileName: string;
  readonly html: string;
  readonly accountId: string;
}

export type ShareResult =
  | { readonly requestId: string; readonly url: string }
  | { readonly requestId: string; readonly error: string };

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';

export function shareRequestOf(payload: unknown): ShareRequest | null {
  if (!isRecord(payload)) return null;
  const { requestId, title, fileName, html, accountId } = payload;
  if (!nonEmpty(requestId) || typeof title !== 'string' || typeof fileName !== 'string') return null;
  if (typeof html !== 'string' || html.length > SHARE_MAX_HTML_CHARS || !nonEmpty(accountId)) return null;
  return { requestId, title, fileName, html, accountId };
}

// Only an https link is shown and copied as the share link.
export function shareLinkOf(value: unknown): string | null {
  if (!nonEmpty(value)) return null;
  try {
    const url = new URL(value);
    return url.protocol === 'https:' && url.username === '' && url.password === '' ? url.href : null;
  } catch {
    return null;
  }
}

export function shareResultOf(payload: unknown): ShareResult | null {
  if (!isRecord(payload) || !nonEmpty(payload['requestId'])) return null;
  const requestId = payload['requestId'];
  if ('url' in payload) {
    const url = shareLinkOf(payload['url']);
    return url ? { requestId, url } : null;
  }
  return nonEmpty(payload['error']) ? { requestId, error: payload['error'] } : null;
}

export type ShareState =
  | { readonly kind: 'idle' }
  | { readonly kind: 'sharing' }
  | { readonly kind: 'shared'; readonly url: string }
  | { readonly kind: 'failed'; readonly details: string };

export interface ReportSharerOptions {
  readonly native: Native;
  readonly timers: Timers;
  readonly uuid: () => string;
  readonly onChange: () => void;
}

// The report window's side.
export class ReportSharer {
  state: ShareState = { kind: 'idle' };
  private pending: string | null = null;
  private timer: unknown = null;

  constructor(private readonly options: ReportSharerOptions) {}

  async listen(): Promise<void> {
    try {
      await this.options.native.listen(REPORT_SHARE_RESULT_EVENT, ({ payload }) => this.result(payload));
    } catch (error) {
      console.warn('[report] listening for share results failed', error);
    }
  }

  // A new report replaces whatever was shared of the old one.
  reset(): void {
    this.settle({ kind: 'idle' });
  }

  async share(report: { title: string; fileName: string; html: string; accountId: string | null }): Promise<void> {
    if (this.state.kind === 'sharing') return;
    if (!report.accountId) {
      this.settle({ kind: 'failed', details: 'this report belongs to no account' });
      return;
    }
    const requestId = this.options.uuid();
    this.pending = requestId;
    this.state = { kind: 'sharing' };
    this.options.onChange();
    this.timer = this.options.timers.setTimeout(() => {
      if (this.pending === requestId) this.settle({ kind: 'failed', details: 'the main window did not answer' });
    }, SHARE_TIMEOUT_MS);
    const request: ShareRequest = {
      requestId,
      title: report.title,
      fileName: report.fileName,
      html: report.html,
      accountId: report.accountId,
    };
    try {
      await this.options.native.emitTo('main', REPORT_SHARE_REQUEST_EVENT, request);
    } catch (error) {
      if (this.pending === requestId) this.settle({ kind: 'failed', details: errorText(error) });
    }
  }

  result(payload: unknown): void {
    const result = shareResultOf(payload);
    if (!result) {
      console.warn('[report] refused a share result of the wrong shape');
      return;
    }
    if (result.requestId !== this.pending) return;
    this.settle('url' in result ? { kind: 'shared', url: result.url } : { kind: 'failed', details: result.error });
  }

  private settle(state: ShareState): void {
    this.pending = null;
    if (this.timer !== null) this.options.timers.clearTimeout(this.timer);
    this.timer = null;
    this.state = state;
    this.options.onChange();
  }

  // Copies the link, or the failure's details; answers whether it was copied.
  async copy(): Promise<boolean> {
    const text = this.state.kind === 'shared' ? this.state.url : this.state.kind === 'failed' ? this.state.details : null;
    if (text === null) return false;
    try {
      await this.options.native.invoke('device_clipboard_write', { args: { text } });
      return true;
    } catch (error) {
      console.warn('[report] device_clipboard_write failed', error);
      return false;
    }
  }
}
