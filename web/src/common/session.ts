// The account session travels between pages as page-to-page events: the main page
// owns it (it signs in and out), every other view asks it with "session://request"
// and learns it, and every later change, from "session://state".
import { isRecord } from './records';

export const SESSION_REQUEST_EVENT = 'session://request';
export const SESSION_STATE_EVENT = 'session://state';

export interface SessionRequest {
  // The asking window's label, so the answer goes back to it alone.
  readonly from: string;
}

export interface SessionSnapshot {
  // False until the main page has read its stored session.
  readonly known: boolean;
  readonly accountUid: string | null;
  readonly displayName: string | null;
  readonly email: string | null;
  // The service's token: only the windows that call the service themselves get it.
  readonly idToken: string | null;
}

export const NO_SESSION: SessionSnapshot = {
  known: true,
  accountUid: null,
  displayName: null,
  email: null,
  idToken: null,
};

const LABEL = /^[a-z][a-z0-9-]{0,63}$/;

export function sessionRequestOf(payload: unknown): SessionRequest | null {
  if (!isRecord(payload)) return null;
  const from = (payload as { from?: unknown }).from;
  return typeof from === 'string' && LABEL.test(from) ? { from } : null;
}

function textOrNull(value: unknown): string | null | undefined {
  if (value === null || value === undefined) return null;
  return typeof value === 'string' ? value : undefined;
}

export function sessionSnapshotOf(payload: unknown): SessionSnapshot | null {
  if (!isRecord(payload)) return null;
  const record = payload;
  if (typeof record['known'] !== 'boolean') return null;
  const accountUid = textOrNull(record['accountUid']);
  const displayName = textOrNull(record['displayName']);
  const email = textOrNull(record['email']);
  const idToken = textOrNull(record['idToken']);
  if (accountUid === undefined || displayName === undefined || email === undefined || idToken === undefined) {
    return null;
  }
  if (accountUid === '') return null;
  return { known: record['known'], accountUid, displayName, email, idToken };
}
