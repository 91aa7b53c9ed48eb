import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { builder } from '../../.test-build/common/elementBuilder.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';

// The pages make their elements through one builder and say a failure through one
// errorText, so every view draws and words the same way. The scripts the program injects
// (src/bridge/) are no part of the page and import nothing of it.

const src = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src');

async function pageSources(dir = src) {
  const files = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (!['bridge', 'generated'].includes(entry.name)) files.push(...(await pageSources(file)));
    } else if (entry.name.endsWith('.ts') && !entry.name.endsWith('.d.ts')) {
      files.push(file);
    }
  }
  return files;
}

test('no page code makes an element or words a failure past its door', async () => {
  const doors = [
    [/\.createElement\(/, 'common/elementBuilder.ts'],
    [/String\((error|err|e|lastError|rejection|reason)\)/, 'common/errorText.ts'],
  ];
  const strays = [];
  for (const file of await pageSources()) {
    const name = path.relative(src, file).split(path.sep).join('/');
    const lines = (await readFile(file, 'utf8')).split('\n');
    lines.forEach((line, at) => {
      if (line.trim().startsWith('//')) return;
      for (const [pattern, door] of doors) {
        if (name !== door && pattern.test(line)) strays.push(`${name}:${at + 1}: ${line.trim()}`);
      }
    });
  }
  assert.deepEqual(strays, []);
});

test('the builder sets the attributes in the order written, then the text', () => {
  const el = builder(new FakeDocument());
  const button = el('button', { class: 'a b', 'data-action': 'go', disabled: '' }, 'Go');
  assert.equal(button.tagName, 'BUTTON');
  assert.deepEqual([...button.attributes.keys()], ['class', 'data-action', 'disabled']);
  assert.equal(button.className, 'a b');
  assert.equal(button.textContent, 'Go');
  assert.equal(el('p').textContent, '');
});
