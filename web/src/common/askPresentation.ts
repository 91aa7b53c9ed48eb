// The payload the Ask panel's presentation events carry: exactly
// {presentationId (a positive integer), version: 1}; anything else is null.
import { isRecord } from './records';

export function presentationIdOf(payload: unknown): number | null {
  if (!isRecord(payload)) return null;
  const keys = Object.keys(payload).sort();
  if (keys.length !== 2 || keys[0] !== 'presentationId' || keys[1] !== 'version') return null;
  if (payload['version'] !== 1) return null;
  const id = payload['presentationId'];
  if (typeof id !== 'number' || !Number.isSafeInteger(id) || id < 1) return null;
  return id;
}
