// A random (version 4) UUID for correlation and operation ids. Pages served from the
// program's own scheme may lack crypto.randomUUID (not a secure context), rarely
// getRandomValues too; these ids only need to be unique, not secret.
export function randomUuid(): string {
  const scope = globalThis as { crypto?: Crypto };
  if (typeof scope.crypto?.randomUUID === 'function') return scope.crypto.randomUUID();
  const bytes = new Uint8Array(16);
  if (typeof scope.crypto?.getRandomValues === 'function') scope.crypto.getRandomValues(bytes);
  else for (let i = 0; i < 16; i += 1) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
