import assert from 'node:assert/strict';
import { test } from 'node:test';
import { preloadViewChunks, viewChunksOf, VIEW_CHUNKS_ID } from '../.test-build/viewLoader.mjs';

const LISTING = JSON.stringify({
  main: ['/assets/chunk-AAAAAAAA.js', '/assets/chunk-BBBBBBBB.js'],
  pet: ['/assets/chunk-AAAAAAAA.js'],
  ask: [],
  report: ['/assets/chunk-AAAAAAAA.js', 'https://elsewhere.example/x.js', '/assets/../x.js', 7, '/assets/style-CCCCCCCC.css'],
});

test('the build listing gives each view its chunks, and only paths of our own scripts', () => {
  const cases = [
    ['the main view', LISTING, 'main', ['/assets/chunk-AAAAAAAA.js', '/assets/chunk-BBBBBBBB.js']],
    ['a view with no chunks', LISTING, 'ask', []],
    ['a view the listing leaves out', LISTING, 'screensaver', []],
    ['foreign, climbing and non-script entries', LISTING, 'report', ['/assets/chunk-AAAAAAAA.js']],
    ['no listing', null, 'main', []],
    ['a listing that is not JSON', '{main: [', 'main', []],
    ['a listing that is not an object', '"main"', 'main', []],
    ['a view entry that is not a list', '{"main": "/assets/chunk-AAAAAAAA.js"}', 'main', []],
  ];
  for (const [name, listing, view, expected] of cases) {
    assert.deepEqual(viewChunksOf(listing, view), expected, name);
  }
});

test("a view's chunks are loaded at once; a page without the listing loads nothing ahead", async () => {
  const meta = { getAttribute: (name) => (name === 'content' ? LISTING : null) };
  const loaded = [];
  const load = (url) => {
    loaded.push(url);
    return url.endsWith('BBBBBBBB.js') ? Promise.reject(new Error('gone')) : Promise.resolve({});
  };
  const doc = { getElementById: (id) => (id === VIEW_CHUNKS_ID ? meta : null) };
  assert.equal(preloadViewChunks(doc, 'main', load), 2);
  assert.deepEqual(loaded, ['/assets/chunk-AAAAAAAA.js', '/assets/chunk-BBBBBBBB.js']);
  // A failed chunk is left to the view's own import to report: nothing is thrown here.
  await new Promise((resolve) => setImmediate(resolve));

  assert.equal(preloadViewChunks({ getElementById: () => null }, 'main', load), 0);
  assert.equal(loaded.length, 2);
});
