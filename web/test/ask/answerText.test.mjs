import assert from 'node:assert/strict';
import { test } from 'node:test';
import { TextBlocks, blockEnd, shownLength } from '../../.test-build/ask/answerText.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { builder } from '../../.test-build/common/elementBuilder.mjs';

test('a block ends after its last line end in its second half, else at its size, never inside a character', () => {
  for (const [text, limit, end] of [
    ['abcd\nefghij', 8, 5],
    ['ab\ncdefghij', 8, 8],
    ['abcdefg\n', 8, 8],
    ['abcdefghij', 8, 8],
    ['abcdefg\u{1F600}', 8, 7],
  ]) {
    assert.equal(blockEnd(text, limit), end, JSON.stringify(text));
  }
  assert.equal(shownLength('short', 8), 5);
  assert.equal(shownLength('abcdefghij', 8), 8);
  assert.equal(shownLength('abcdefg\u{1F600}!', 8), 7);
});

test('text appended in pieces lands in blocks no larger than their size, and reads as it came', () => {
  const doc = new FakeDocument();
  const container = doc.createElement('p');
  const blocks = new TextBlocks(builder(doc), container, 8, 8);
  const pieces = ['one ', 'two\nthree ', '', 'fourfivesixseveneight', '\u{1F600}\u{1F600}\u{1F600}', 'end'];
  for (const piece of pieces) blocks.append(piece);
  assert.equal(container.textContent, pieces.join(''));
  assert.equal(blocks.drawn, pieces.join('').length);
  assert.ok(container.children.every((block) => block.textContent.length <= 8 && block.textContent !== ''));
  // No block starts with the second half of a character.
  assert.ok(container.children.every((block) => !/^[\uDC00-\uDFFF]/.test(block.textContent)));
  assert.deepEqual(container.children.slice(0, 2).map((block) => block.textContent), ['one two\n', 'three fo']);
});

test('a word with no place to break goes in short blocks, text with such places in full ones', () => {
  const doc = new FakeDocument();
  const container = doc.createElement('p');
  const blocks = new TextBlocks(builder(doc), container, 16, 4);
  const pieces = ['abcdefghij', 'klm no pqrstuvwxyz and on', '\nxyzxyzxyz'];
  for (const piece of pieces) blocks.append(piece);
  assert.equal(container.textContent, pieces.join(''));
  assert.deepEqual(
    container.children.map((block) => block.textContent),
    ['abcd', 'efgh', 'ijkl', 'm no pqrstuvwxyz', ' and on\nxyzxyzxy', 'z'],
  );
});
