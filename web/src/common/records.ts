// The one check for a JSON object from the native side or another page: an object that
// is not an array. Its fields are then read one by one, each checked for its own kind.
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
