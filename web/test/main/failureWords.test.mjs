import assert from 'node:assert/strict';
import { test } from 'node:test';
import { failureWords } from '../../.test-build/main/words/failureWords.mjs';
import { companionTexts, mainTexts } from '../../.test-build/main/words/texts.mjs';

const NETWORK = {
  en: 'The service could not be reached. Check your internet connection.',
  ja: 'サービスに接続できませんでした。インターネット接続を確認してください。',
  ko: '서비스에 연결하지 못했습니다. 인터넷 연결을 확인해 주세요.',
};
const UNAVAILABLE = {
  en: 'This is not available in this version of the app.',
  ja: 'このバージョンのアプリでは使えません。',
  ko: '이 버전의 앱에서는 사용할 수 없습니다.',
};
const PET_AWAY = {
  en: 'Your pet needs to be on the desktop for this.',
  ja: 'ペットがデスクトップにいる必要があります。',
  ko: '펫이 데스크톱에 있어야 합니다.',
};
const OTHERWISE = {
  en: 'Something went wrong. Try again.',
  ja: '問題が起きました。もう一度お試しください。',
  ko: '문제가 발생했습니다. 다시 시도해 주세요.',
};

test('failures are shown in the user words of their kind, never as their own text', () => {
  const cases = [
    ['Google OAuth is not configured. Missing VITE_GOOGLE_OAUTH_CLIENT_ID, VITE_GOOGLE_OAUTH_CLIENT_SECRET', UNAVAILABLE],
    ['Could not resolve host: api.pemblynook.com', NETWORK],
    [new TypeError('Load failed'), NETWORK],
    ['Failed to connect to 127.0.0.1 port 1: Connection refused', NETWORK],
    ['skill tutorial pet is not the active desktop pet', { en: 'This is for another pet than the one on your desktop.' }],
    ['pet window is not visible for skill tutorial', PET_AWAY],
    ['skill tutorial presentation is no longer current', { ko: '시작하는 동안 창이 바뀌었습니다. 다시 시도해 주세요.' }],
    ['pet geometry stable cover is unavailable', { ja: 'ペットが画面に場所を見つけられませんでした。もう一度お試しください。' }],
    ['Failed to open the system browser: no handler', { en: 'No browser could be opened. Set a default web browser and try again.' }],
    [new Error('the service answered 503'), { en: 'The service is having trouble. Try again later.' }],
    [new Error('the service answered 401'), { en: 'Your sign-in has ended. Sign in again.' }],
    [new Error('Google did not return an id token'), { en: 'Signing in did not finish. Try again.' }],
    ['the update check timed out after 30000 ms', { en: 'That took too long. Try again in a moment.' }],
    ['updater|check is not available on this desktop', { ko: '이 컴퓨터에서는 사용할 수 없습니다.' }],
    [{ code: 'not_found', message: 'Preview asset does not exist: /x' }, { ja: 'そのファイルはこのパソコンにもうありません。' }],
    ['poisoned lock: another task failed inside', OTHERWISE],
    [{ code: 'internal' }, OTHERWISE],
  ];
  for (const [error, says] of cases) {
    for (const [locale, text] of Object.entries(says)) {
      assert.equal(failureWords(error, locale), text, `${JSON.stringify(String(error?.message ?? error))} in ${locale}`);
    }
  }
});

test('the window texts quote the user words: a failed check, a lesson, the companions', () => {
  const shown = [
    ['en', mainTexts('en').checkFailed(failureWords('Could not resolve host: x', 'en')),
      'Could not check for updates. The service could not be reached. Check your internet connection.'],
    ['ja', companionTexts('ja').lessonFailed(failureWords('pet window is not visible for skill tutorial', 'ja')),
      'レッスンを始められませんでした。ペットがデスクトップにいる必要があります。'],
    ['ko', companionTexts('ko').adoptFailed(failureWords('Load failed', 'ko')),
      '친구를 불러오지 못했습니다. 서비스에 연결하지 못했습니다. 인터넷 연결을 확인해 주세요.'],
  ];
  for (const [locale, actual, expected] of shown) assert.equal(actual, expected, locale);
});
