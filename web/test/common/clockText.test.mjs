import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { clockText } from '../../.test-build/common/clockText.mjs';
import { clockTime } from '../../.test-build/main/mainSections.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

test('a time of day reads as the tray writes it, in each language of the pages', async () => {
  // The native side's test reads the same cases.
  const cases = JSON.parse(await readFile(path.resolve(here, '../../../tests/data/texts/clock_times.json'), 'utf8'));
  const pageLanguages = cases.filter(({ locale }) => ['en', 'ja', 'ko'].includes(locale));
  assert.ok(pageLanguages.length > 0);
  for (const { locale, hour, minute, text } of pageLanguages) {
    assert.equal(clockText(locale, hour, minute), text, `${locale} ${hour}:${minute}`);
  }
  // The main window's time is the moment on the user's own clock.
  const at = new Date(2024, 5, 1, 12, 25).getTime();
  assert.deepEqual(['en', 'ja', 'ko'].map((locale) => clockTime(at, locale)), ['12:25 PM', '12:25', '오후 12:25']);
});
