import assert from 'node:assert/strict';
import { test } from 'node:test';
import { contextMenuAllowed, installContextMenuRule } from '../.test-build/contextMenu.mjs';
import { element, FakeDocument, FakeTextNode } from '../test_support/fakeDom.mjs';

const editable = element('div', { editable: true });
const cases = [
  ['main', element('input'), true],
  ['main', element('input', { type: 'search' }), true],
  ['main', element('input', { type: 'checkbox' }), false],
  ['main', element('input', { type: 'BUTTON' }), false],
  ['ask', element('textarea'), true],
  ['report', editable, true],
  ['report', new FakeTextNode(editable, 'typed text'), true],
  ['main', new FakeTextNode(element('p'), 'label'), false],
  ['main', element('div'), false],
  ['main', null, false],
  ['pet', element('input'), false],
  ['screensaver', element('textarea'), false],
  ['reminder', editable, false],
  ['assistant-tutorial', element('input'), false],
];

test('the context menu stays only over editable text in the main, Ask and report views', () => {
  for (const [view, target, allowed] of cases) {
    const where = `${view} over ${target?.tagName ?? (target ? 'text' : 'nothing')}`;
    assert.equal(contextMenuAllowed(view, target), allowed, where);
  }
});

test('the installed rule suppresses the menu exactly where it is not allowed', () => {
  for (const [view, target, allowed] of cases) {
    const doc = new FakeDocument();
    installContextMenuRule(doc, view);
    assert.equal(doc.contextMenuOver(target), !allowed, `${view} over ${target?.tagName}`);
  }
});
