// The one check for a JSON object from the native side or another page: an object that
// is not an array. Its fields are then read one by one, each checked for its own kind.
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Whether two JSON values hold the same data, whatever the order of their keys.
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((item, i) => sameJson(item, b[i]));
  }
  if (!isRecord(a) || !isRecord(b)) return false;
  const keys = Object.keys(a);
  const has = (key: string) => Object.prototype.hasOwnProperty.call(b, key);
  return keys.length === Object.keys(b).length && keys.every((key) => has(key) && sameJson(a[key], b[key]));
}
