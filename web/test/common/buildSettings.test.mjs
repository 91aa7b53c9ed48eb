import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { DEVICE_RELAY_URL, GOOGLE_OAUTH, SERVICE_BASE_URL } from '../../.test-build/common/buildSettings.mjs';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

async function* sources(folder) {
  for (const entry of await readdir(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) yield* sources(full);
    else yield full;
  }
}

test('tests build the pages with empty settings', () => {
  assert.deepEqual(GOOGLE_OAUTH, { clientId: '', clientSecret: '' });
  assert.equal(SERVICE_BASE_URL, '');
  assert.equal(DEVICE_RELAY_URL, '');
});

test('no sign-in client id or secret is written into the page sources', async () => {
  const secretLike = [/GOCSPX-[A-Za-z0-9_-]{8,}/, /\d{6,}-[a-z0-9]{16,}\.apps\.googleusercontent\.com/];
  const files = [path.join(web, 'index.html'), path.join(web, 'build.mjs')];
  for await (const file of sources(path.join(web, 'src'))) files.push(file);
  for (const file of files) {
    const text = await readFile(file, 'utf8');
    for (const pattern of secretLike) assert.doesNotMatch(text, pattern, file);
  }
});
