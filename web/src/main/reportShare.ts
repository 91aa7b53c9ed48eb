// The main window shares reports for the report window: it holds the account and may
// reach the service, which keeps the report and answers its link.
import type { Native } from '../common/native';
import { REPORT_SHARE_REQUEST_EVENT, REPORT_SHARE_RESULT_EVENT, shareLinkOf, shareRequestOf, type ShareRequest } from '../report/share';
import type { SessionSnapshot } from '../common/session';
import type { Fetcher } from './pets/adoption';
import { errorText } from '../common/errorText';

export interface ReportShareServiceOptions {
  readonly native: Native;
  readonly serviceBaseUrl: string;
  readonly fetcher: Fetcher;
  readonly session: () => SessionSnapshot;
}

export class ReportShareService {
  constructor(private readonly options: ReportShareServiceOptions) {}

  async listen(): Promise<void> {
    try {
      await this.options.native.listen(REPORT_SHARE_REQUEST_EVENT, ({ payload }) => void this.handle(payload));
    } catch (error) {
      console.warn('[report] listening for share requests failed', error);
    }
  }

  async handle(payload: unknown): Promise<void> {
    const request = shareRequestOf(payload);
    if (!request) {
      console.warn('[report] refused a share request of the wrong shape');
      return;
    }
    let answer: Record<string, string>;
    try {
      answer = { requestId: request.requestId, url: await this.share(request) };
    } catch (error) {
      console.warn('[report] sharing a report failed', error);
      answer = { requestId: request.requestId, error: errorText(error) };
    }
    try {
      await this.options.native.emitTo('report', REPORT_SHARE_RESULT_EVENT, answer);
    } catch (error) {
      console.warn('[report] answering the report window failed', error);
    }
  }

  private async share(request: ShareRequest): Promise<string> {
    if (this.options.serviceBaseUrl === '') throw new Error('sharing needs the service, which this build cannot reach');
    const session = this.options.session();
    // A report is shared only by the account it was made for.
    if (session.accountUid === null || session.idToken === null) throw new Error('sign in to share this report');
    if (session.accountUid !== request.accountId) throw new Error('this report belongs to another account');
    const response = await this.options.fetcher(`${this.options.serviceBaseUrl}/api/reports/share`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${session.idToken}` },
      body: JSON.stringify({ title: request.title, fileName: request.fileName, html: request.html }),
    });
    if (!response.ok) throw new Error(`the service answered ${response.status}`);
    const body = (await response.json()) as Record<string, unknown> | null;
    const url = shareLinkOf(body?.['url']);
    if (!url) throw new Error('the service answered no share link');
    return url;
  }
}
