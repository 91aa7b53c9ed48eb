// An answer's text as the panel lays it out. The engine lays out one paragraph as a
// whole, and an unbroken word of megabytes takes it minutes, with every window of the
// program waiting (they share its one web process). So the text is drawn in blocks of
// at most TEXT_BLOCK_CHARS, new text goes into the last block only (a block once full is
// never touched again), and no more than SHOWN_ANSWER_CHARS of an answer are drawn at all:
// the rest is saved as a file on request. Even that much text laid out at once holds the
// process for a second or more, so a frame draws at most DRAWN_PER_FRAME_CHARS of it. A
// word with no place to break is wrapped anywhere, which costs its block time that grows
// with the square of the block's length: such a run goes in blocks of WORD_BLOCK_CHARS.
import type { Build } from '../common/elementBuilder';
import type { PageElement } from '../viewTypes';

export const SHOWN_ANSWER_CHARS = 256 * 1024;
export const TEXT_BLOCK_CHARS = 8 * 1024;
export const WORD_BLOCK_CHARS = 2 * 1024;
export const DRAWN_PER_FRAME_CHARS = 16 * 1024;

const BREAK = /\s/;

function highSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

// Where to end a block of `text` (longer than `limit`): after the last line end in its
// second half, so the lines read as they were written; else at the limit, never between
// the two halves of a character.
export function blockEnd(text: string, limit: number): number {
  const lineEnd = text.lastIndexOf('\n', limit - 1);
  if (lineEnd >= limit / 2) return lineEnd + 1;
  return highSurrogate(text.charCodeAt(limit - 1)) ? limit - 1 : limit;
}

// How much of an answer of `text` is drawn: the whole of it, or its first
// SHOWN_ANSWER_CHARS (one less when that would split a character).
export function shownLength(text: string, limit = SHOWN_ANSWER_CHARS): number {
  if (text.length <= limit) return text.length;
  return highSurrogate(text.charCodeAt(limit - 1)) ? limit - 1 : limit;
}

// The text blocks of one message, in `container`.
export class TextBlocks {
  // How much of the message's text the blocks hold, and whether that is all they will
  // hold (the rest is past what is shown).
  drawn = 0;
  complete = false;
  private open: PageElement | null = null;
  private openText = '';

  constructor(
    private readonly el: Build,
    private readonly container: PageElement,
    private readonly blockChars = TEXT_BLOCK_CHARS,
    private readonly wordChars = WORD_BLOCK_CHARS,
  ) {}

  // Draws the text that follows what is drawn.
  append(piece: string): void {
    if (piece === '') return;
    this.drawn += piece.length;
    let text = this.openText + piece;
    for (;;) {
      const limit = BREAK.test(text.slice(0, this.wordChars + 1)) ? this.blockChars : this.wordChars;
      if (text.length <= limit) break;
      const end = blockEnd(text, limit);
      this.write(text.slice(0, end));
      this.open = null;
      text = text.slice(end);
    }
    if (text !== '') this.write(text);
  }

  private write(text: string): void {
    if (this.open === null) {
      this.open = this.el('span', { class: 'ask-text-block' });
      this.container.appendChild(this.open);
    }
    this.open.textContent = text;
    this.openText = text;
  }
}
