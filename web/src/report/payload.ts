// What take_report_payload answers: the report the Ask page handed over.
import { isRecord } from '../common/records';

export interface ReportPayload {
  readonly title: string;
  readonly fileName: string;
  readonly html: string;
  readonly sourcePath: string | null;
  readonly accountId: string | null;
}

function textOrNull(value: unknown): string | null | undefined {
  if (value === null || value === undefined) return null;
  return typeof value === 'string' ? value : undefined;
}

// Null when there is no report yet; an error text when the answer has the wrong shape.
export function reportPayloadOf(value: unknown): ReportPayload | null | string {
  if (value === null || value === undefined) return null;
  if (!isRecord(value)) return 'the report is not an object';
  const { title, fileName, html } = value;
  if (typeof title !== 'string' || typeof fileName !== 'string' || typeof html !== 'string') {
    return 'the report lacks its title, file name or html';
  }
  const sourcePath = textOrNull(value['sourcePath']);
  const accountId = textOrNull(value['accountId']);
  if (sourcePath === undefined || accountId === undefined) {
    return 'the report has a source path or account that is not text';
  }
  return { title, fileName, html, sourcePath, accountId };
}
