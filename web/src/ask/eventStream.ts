// Reads a `text/event-stream` body as it arrives: text comes in pieces cut anywhere (in
// the middle of a line, between "\r" and "\n"), and each blank line ends one event.
// Each piece is scanned once, so an event costs time in proportion to its size however
// finely the network cuts it, and a line or an event past its limit stops the reader
// instead of growing without end.
export interface StreamEvent {
  readonly event: string;
  readonly data: string;
}

const MiB = 1024 * 1024;
// The most text one event may carry: room for a file of some 20 MB in base64.
export const MAX_EVENT_CHARS = 32 * MiB;
// The most text one line may hold before it ends (a data line of the largest event, with
// its field name).
export const MAX_LINE_CHARS = MAX_EVENT_CHARS + 64;

export interface StreamLimits {
  readonly maxEventChars: number;
  readonly maxLineChars: number;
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

  constructor(limits: Partial<StreamLimits> = {}) {
    this.limits = { maxEventChars: limits.maxEventChars ?? MAX_EVENT_CHARS, maxLineChars: limits.maxLineChars ?? MAX_LINE_CHARS };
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
      if (line === null) return events;
      start = end + 1;
      if (piece[end] === '\r') {
        if (start === piece.length) this.pendingCarriageReturn = true;
        else if (piece[start] === '\n') start += 1;
      }
      const event = this.line(line);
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
  }

  private stop(overflow: StreamOverflow): void {
    this.finish();
    this.stopped = overflow;
  }

  // Keeps the piece's unended tail for the next piece.
  private hold(piece: string, start: number): void {
    if (start >= piece.length) return;
    this.partialChars += piece.length - start;
    if (this.partialChars > this.limits.maxLineChars) return this.stop('line');
    this.partial.push(start === 0 ? piece : piece.slice(start));
  }

  // The whole line that ends at `end` in the piece; null when it is past the limit.
  private completeLine(piece: string, start: number, end: number): string | null {
    if (this.partialChars + end - start > this.limits.maxLineChars) {
      this.stop('line');
      return null;
    }
    const tail = piece.slice(start, end);
    if (this.partial.length === 0) return tail;
    this.partial.push(tail);
    const line = this.partial.join('');
    this.partial = [];
    this.partialChars = 0;
    return line;
  }

  private line(line: string): StreamEvent | null {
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
}
