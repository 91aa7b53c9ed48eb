import assert from 'node:assert/strict';
import { test } from 'node:test';
import { viewFor } from '../.test-build/routing.mjs';

test('the query string picks the view by parameter name, first listed word wins', () => {
  const cases = [
    ['', 'main'],
    ['?', 'main'],
    ['?pet', 'pet'],
    ['?pet=1', 'pet'],
    ['pet', 'pet'],
    ['?screensaver', 'screensaver'],
    ['?ask', 'ask'],
    ['?reminder', 'reminder'],
    ['?report', 'report'],
    ['?assistant-tutorial', 'assistant-tutorial'],
    ['?report&ask', 'report'],
    ['?ask&report', 'report'],
    ['?reminder=0&pet', 'reminder'],
    ['?screensaver&pet', 'pet'],
    ['?ask&assistant-tutorial', 'assistant-tutorial'],
    ['?x=pet', 'main'],
    ['?unknown', 'main'],
    ['?Pet', 'main'],
    ['?petx', 'main'],
  ];
  for (const [search, view] of cases) {
    assert.equal(viewFor(search), view, `search ${JSON.stringify(search)}`);
  }
});
