// The text of a long "delta" event, read as its data arrives in pieces (eventStream.ts),
// so an answer of one event of megabytes shows, and costs the page, a piece at a time
// instead of one parse of the whole. Data of the usual form, {"text": "…"} with the text
// first, is decoded as it comes (assistantClient.ts reads any other form whole at its end,
// as it reads a short event).

// What may follow the opening of the text: the first data of the usual form.
const OPENING = /^[ \t\n\r]*\{[ \t\n\r]*"text"[ \t\n\r]*:[ \t\n\r]*"/;
// In a JSON string: its end, an escape, or a character JSON never leaves raw.
const STRING_STOP = /["\\\u0000-\u001f]/g;
const HEX4 = /^[0-9a-fA-F]{4}$/;
const ESCAPED: Readonly<Record<string, string>> = { '"': '"', '\\': '\\', '/': '/', b: '\b', f: '\f', n: '\n', r: '\r', t: '\t' };

export class DeltaTextReader {
  private state: 'text' | 'after' | 'broken' = 'text';
  // An escape cut by the end of a piece, read with the next one.
  private cut = '';
  // What follows the text: its closing brace, maybe other members.
  private after: string[] = [];

  // A reader for the event whose data begins with `first`, and the text that adds; null
  // when the data is not of the usual form.
  static begin(first: string): { reader: DeltaTextReader; text: string } | null {
    const opening = OPENING.exec(first);
    if (opening === null) return null;
    const reader = new DeltaTextReader();
    return { reader, text: reader.text(first, opening[0].length) };
  }

  // The text the next piece of data adds ('' when none).
  push(data: string): string {
    if (this.state === 'text') return this.text(data, 0);
    if (this.state === 'after') this.after.push(data);
    return '';
  }

  // The event's data ended: whether it was well formed (what it added stays either way: a
  // long answer shows as it arrives).
  end(): boolean {
    if (this.state !== 'after') return false;
    try {
      JSON.parse(`{"text":""${this.after.join('')}`);
      return true;
    } catch {
      return false;
    }
  }

  private text(data: string, from: number): string {
    let piece = data;
    let at = from;
    if (this.cut !== '') {
      piece = this.cut + data.slice(from);
      at = 0;
      this.cut = '';
    }
    const parts: string[] = [];
    for (;;) {
      STRING_STOP.lastIndex = at;
      const stop = STRING_STOP.exec(piece);
      if (stop === null) {
        parts.push(at === 0 ? piece : piece.slice(at));
        break;
      }
      const where = stop.index;
      if (where > at) parts.push(piece.slice(at, where));
      const found = piece[where];
      if (found === '"') {
        this.state = 'after';
        this.after.push(piece.slice(where + 1));
        break;
      }
      if (found !== '\\') return this.broke(parts);
      const kind = piece[where + 1];
      const length = kind === 'u' ? 6 : 2;
      if (where + length > piece.length) {
        this.cut = piece.slice(where);
        break;
      }
      if (kind === 'u') {
        const hex = piece.slice(where + 2, where + 6);
        if (!HEX4.test(hex)) return this.broke(parts);
        parts.push(String.fromCharCode(parseInt(hex, 16)));
      } else {
        const plain = ESCAPED[kind!];
        if (plain === undefined) return this.broke(parts);
        parts.push(plain);
      }
      at = where + length;
    }
    return parts.join('');
  }

  private broke(parts: string[]): string {
    this.state = 'broken';
    return parts.join('');
  }
}
