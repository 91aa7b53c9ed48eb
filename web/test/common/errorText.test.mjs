import assert from 'node:assert/strict';
import { test } from 'node:test';
import { errorText, userErrorText } from '../../.test-build/common/errorText.mjs';

test("a failure's own text, whatever shape it came in", () => {
  const cyclic = {};
  cyclic.self = cyclic;
  const cases = [
    ['a native refusal', 'Not signed in; cannot refresh the pet list.', 'Not signed in; cannot refresh the pet list.'],
    ["the page's own Error", new Error('the update check answered an unknown shape'), 'the update check answered an unknown shape'],
    ["a device tool's refusal", { code: 'not_found', message: 'no such file' }, 'no such file'],
    ['a record without a message', { stage: 'download' }, '{"stage":"download"}'],
    ['nothing at all', undefined, 'undefined'],
    ['a record that cannot be written out', cyclic, '[object Object]'],
  ];
  for (const [what, error, text] of cases) assert.equal(errorText(error), text, what);
});

test('a known failure is told in the user language, any other one quotes its own text', () => {
  const known = [
    { text: /not signed in/i, says: { en: 'Sign in first.', ja: '先にサインインしてください。', ko: '먼저 로그인하세요.' } },
    { text: /timed out/, says: { en: 'No answer in time.', ja: '時間内に応答がありません。', ko: '시간 안에 응답이 없어요.' } },
  ];
  const otherwise = (detail) => `That did not work: ${detail}`;
  assert.equal(userErrorText('Not signed in; cannot refresh the pet list.', 'ja', known, otherwise), '先にサインインしてください。');
  assert.equal(userErrorText(new Error('the update check timed out after 60000 ms'), 'ko', known, otherwise), '시간 안에 응답이 없어요.');
  assert.equal(userErrorText({ code: 'internal', message: 'disk full' }, 'en', known, otherwise), 'That did not work: disk full');
});
