// What a click inside a report may do: open a web or mail address in the user's
// browser, or save a file the report carries. Everything else is refused.

const OPENABLE_SCHEMES = new Set(['http:', 'https:', 'mailto:']);

// The address to open, or null for one the report may not open: another scheme
// (javascript:, file:, our own origin), a relative address, or one that carries a
// user name or password (a classic way to disguise where a link goes).
export function openableLink(href: unknown): string | null {
  if (typeof href !== 'string') return null;
  let url: URL;
  try {
    url = new URL(href.trim());
  } catch {
    return null;
  }
  if (!OPENABLE_SCHEMES.has(url.protocol)) return null;
  if (url.username !== '' || url.password !== '') return null;
  if (url.protocol !== 'mailto:' && url.hostname === '') return null;
  return url.href;
}

const BASE64_TEXT = /^[A-Za-z0-9+/]*={0,2}$/;

function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  const step = 0x8000;
  for (let at = 0; at < bytes.length; at += step) {
    binary += String.fromCharCode(...bytes.subarray(at, at + step));
  }
  return btoa(binary);
}

export function textToBase64(text: string): string {
  return bytesToBase64(new TextEncoder().encode(text));
}

// "%HH" escapes become their byte; other characters their UTF-8 bytes.
function percentDecodedBytes(text: string): Uint8Array {
  const out: number[] = [];
  const encoder = new TextEncoder();
  for (let at = 0; at < text.length; ) {
    const char = text[at] ?? '';
    const hex = text.slice(at + 1, at + 3);
    if (char === '%' && /^[0-9A-Fa-f]{2}$/.test(hex)) {
      out.push(parseInt(hex, 16));
      at += 3;
      continue;
    }
    const codePoint = text.codePointAt(at) ?? 0;
    const whole = String.fromCodePoint(codePoint);
    for (const byte of encoder.encode(whole)) out.push(byte);
    at += whole.length;
  }
  return Uint8Array.from(out);
}

// The contents of a data: address as Base64, or null when it is not a well-formed one.
export function dataUrlBase64(href: unknown): string | null {
  if (typeof href !== 'string' || !/^data:/i.test(href)) return null;
  const comma = href.indexOf(',');
  if (comma < 0) return null;
  const meta = href.slice(5, comma);
  const body = href.slice(comma + 1);
  if (/;base64$/i.test(meta)) {
    const compact = body.replace(/%([0-9A-Fa-f]{2})/g, (_, hex: string) => String.fromCharCode(parseInt(hex, 16)))
      .replace(/\s+/g, '');
    if (!BASE64_TEXT.test(compact) || compact.length % 4 === 1) return null;
    try {
      return bytesToBase64(Uint8Array.from(atob(compact), (c) => c.charCodeAt(0)));
    } catch {
      return null;
    }
  }
  return bytesToBase64(percentDecodedBytes(body));
}

const FALLBACK_NAME = 'download';

// A file name to suggest in the save dialog: the last part of what the report
// named, without control characters, at most 200 characters.
export function suggestedFileName(name: unknown): string {
  if (typeof name !== 'string') return FALLBACK_NAME;
  const last = name.split(/[\\/]/).pop() ?? '';
  const cleaned = last.replace(/[\u0000-\u001f\u007f]/g, '').trim().slice(0, 200);
  return cleaned === '' || cleaned === '.' || cleaned === '..' ? FALLBACK_NAME : cleaned;
}
