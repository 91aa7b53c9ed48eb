// Reads a `text/event-stream` body as it arrives: text comes in pieces cut anywhere (in
// the middle of a line, between "\r" and "\n"), and each blank line ends one event.
// Each piece is scanned once, so an event costs time in proportion to its size however
// finely the network cuts it, and a line or an event past its limit stops the reader
// instead of growing without end. An event whose first data line grows long comes out in
// pieces as its text arrives, so no one task of the page handles the whole of it.
export interface StreamEvent {
  readonly event: string;
  readonly data: string;
  // Only on the pieces of a long event: true on every piece but its last. The pieces'
  // data, one after the other, is the event's data.
  readonly more?: boolean;
}

const MiB = 1024 * 1024;
// The most text one event may carry: room for a file of some 20 MB in base64.
export const MAX_EVENT_CHARS = 32 * MiB;
// The most text one line may hold before it ends (a data line of the largest event, with
// its field name).
export const MAX_LINE_CHARS = MAX_EVENT_CHARS + 64;

// A first data line longer than this comes out in pieces.
export const PIECE_AFTER_CHARS = 64 * 1024;

export interface StreamLimits {
  readonly maxEventChars: number;
  readonly maxLineChars: number;
  readonly pieceAfterChars: number;
}

// What stopped the reader: a line or an event passed its limit.
export type StreamOverflow = 'line' | 'event';

const LINE_END = /[\r\n]/g;

export class EventStreamParser {
  // The line begun and not yet ended, in the pieces it came in.
  private partial: string[] = [];
  private partialChars = 0;
  private eventName = '';
  private dataLines: string[] = [];
  private dataChars = 0;
  // A "\r" at the end of a piece may be the first half of "\r\n".
  private pendingCarriageReturn = false;
  private stopped: StreamOverflow | null = null;
  private readonly limits: StreamLimits;
  // The event coming out in pieces, from its first data line on, and whether that line
  // has not ended yet.
  private pieced: string | null = null;
  private piecedLineOpen = false;
  // The line held now was looked at and is not one to hand on in pieces.
  private lineKept = false;
  // Where the events a piece completes go.
  private out: StreamEvent[] = [];

  constructor(limits: Partial<StreamLimits> = {}) {
    this.limits = {
      maxEventChars: limits.maxEventChars ?? MAX_EVENT_CHARS,
      maxLineChars: limits.maxLineChars ?? MAX_LINE_CHARS,
      pieceAfterChars: limits.pieceAfterChars ?? PIECE_AFTER_CHARS,
    };
  }

  // Null while the stream keeps to the limits; once it passed one, the reader holds
  // nothing more and takes no more text.
  get overflow(): StreamOverflow | null {
    return this.stopped;
  }

  // The events the piece completed, in order (those before an overflow included).
  push(piece: string): StreamEvent[] {
    const events: StreamEvent[] = [];
    if (this.stopped !== null || piece === '') return events;
    this.out = events;
    let start = 0;
    if (this.pendingCarriageReturn && piece[0] === '\n') start = 1;
    this.pendingCarriageReturn = false;
    for (;;) {
      LINE_END.lastIndex = start;
      const found = LINE_END.exec(piece);
      if (found === null) {
        this.hold(piece, start);
        return events;
      }
      const end = found.index;
      const line = this.completeLine(piece, start, end);
      if (this.stopped !== null) return events;
      start = end + 1;
      if (piece[end] === '\r') {
        if (start === piece.length) this.pendingCarriageReturn = true;
        else if (piece[start] === '\n') start += 1;
      }
      const event = line === null ? null : this.line(line);
      if (this.stopped !== null) return events;
      if (event) events.push(event);
    }
  }

  // The stream ended: an event without its closing blank line is dropped, as a browser does.
  finish(): void {
    this.partial = [];
    this.partialChars = 0;
    this.eventName = '';
    this.dataLines = [];
    this.dataChars = 0;
    this.pieced = null;
    this.piecedLineOpen = false;
    this.lineKept = false;
  }

  private stop(overflow: StreamOverflow): void {
    this.finish();
    this.stopped = overflow;
  }

  // Keeps the piece's unended tail for the next piece, or hands it on when it is part of
  // a long first data line.
  private hold(piece: string, start: number): void {
    if (start >= piece.length) return;
    this.partialChars += piece.length - start;
    if (this.partialChars > this.limits.maxLineChars) return this.stop('line');
    const rest = start === 0 ? piece : piece.slice(start);
    if (this.piecedLineOpen) return this.handOn(rest, true);
    this.partial.push(rest);
    if (this.partialChars > this.limits.pieceAfterChars && !this.lineKept && this.pieced === null && this.dataLines.length === 0) {
      this.beginPieces();
    }
  }

  // The first data line of an event passed the length past which it comes out in pieces.
  private beginPieces(): void {
    const line = this.partial.join('');
    if (!line.startsWith('data:')) {
      this.partial = [line];
      this.lineKept = true;
      return;
    }
    this.partial = [];
    this.pieced = this.eventName || 'message';
    this.piecedLineOpen = true;
    this.handOn(line.slice(line[5] === ' ' ? 6 : 5), true);
  }

  // A piece of the long event's data (its limit counted as a whole event's is).
  private handOn(data: string, more: boolean): void {
    this.dataChars += data.length;
    if (this.dataChars > this.limits.maxEventChars) return this.stop('event');
    if (data !== '' || !more) this.out.push({ event: this.pieced!, data, more });
  }

  // The whole line that ends at `end` in the piece; null when it is past the limit, or
  // when it ended a long data line that went out in pieces.
  private completeLine(piece: string, start: number, end: number): string | null {
    if (this.partialChars + end - start > this.limits.maxLineChars) {
      this.stop('line');
      return null;
    }
    if (this.piecedLineOpen) {
      this.partialChars = 0;
      this.piecedLineOpen = false;
      this.handOn(piece.slice(start, end), true);
      return null;
    }
    this.lineKept = false;
    const tail = piece.slice(start, end);
    if (this.partial.length === 0) return tail;
    this.partial.push(tail);
    const line = this.partial.join('');
    this.partial = [];
    this.partialChars = 0;
    return line;
  }

  private line(line: string): StreamEvent | null {
    if (this.pieced !== null) return this.piecedLine(line);
    if (line === '') {
      if (this.dataLines.length === 0) {
        this.eventName = '';
        return null;
      }
      const event = { event: this.eventName || 'message', data: this.dataLines.join('\n') };
      this.eventName = '';
      this.dataLines = [];
      this.dataChars = 0;
      return event;
    }
    if (line[0] === ':') return null;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value[0] === ' ') value = value.slice(1);
    if (field === 'event') this.eventName = value;
    else if (field === 'data') {
      this.dataChars += value.length + (this.dataLines.length > 0 ? 1 : 0);
      if (this.dataChars > this.limits.maxEventChars) {
        this.stop('event');
        return null;
      }
      this.dataLines.push(value);
    }
    return null;
  }

  // A line after the long first data line of an event that comes out in pieces: its data
  // lines go on in pieces, and the blank line ends it with a last piece.
  private piecedLine(line: string): StreamEvent | null {
    if (line === '') {
      this.handOn('', false);
      this.pieced = null;
      this.eventName = '';
      this.dataChars = 0;
      return null;
    }
    if (line.startsWith('data:')) this.handOn(`\n${line.slice(line[5] === ' ' ? 6 : 5)}`, true);
    return null;
  }
}
