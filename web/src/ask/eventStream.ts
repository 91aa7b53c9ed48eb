// Reads a `text/event-stream` body as it arrives: text comes in pieces cut anywhere (in
// the middle of a line, between "\r" and "\n"), and each blank line ends one event.
export interface StreamEvent {
  readonly event: string;
  readonly data: string;
}

export class EventStreamParser {
  private buffer = '';
  private eventName = '';
  private dataLines: string[] = [];
  // A "\r" at the end of a piece may be the first half of "\r\n".
  private pendingCarriageReturn = false;

  // The events the piece completed, in order.
  push(piece: string): StreamEvent[] {
    let text = piece;
    if (this.pendingCarriageReturn && text.startsWith('\n')) text = text.slice(1);
    this.pendingCarriageReturn = false;
    this.buffer += text;
    const events: StreamEvent[] = [];
    for (;;) {
      const end = this.buffer.search(/\r\n|\r|\n/);
      if (end < 0) break;
      const line = this.buffer.slice(0, end);
      let skip = 1;
      if (this.buffer[end] === '\r') {
        if (end + 1 === this.buffer.length) this.pendingCarriageReturn = true;
        else if (this.buffer[end + 1] === '\n') skip = 2;
      }
      this.buffer = this.buffer.slice(end + skip);
      const event = this.line(line);
      if (event) events.push(event);
    }
    return events;
  }

  // The stream ended: an event without its closing blank line is dropped, as a browser does.
  finish(): void {
    this.buffer = '';
    this.eventName = '';
    this.dataLines = [];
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
      return event;
    }
    if (line.startsWith(':')) return null;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') this.eventName = value;
    else if (field === 'data') this.dataLines.push(value);
    return null;
  }
}
