import assert from 'node:assert/strict';
import { test } from 'node:test';
import { failureWords } from '../../.test-build/main/words/failureWords.mjs';
import { companionTexts, mainTexts } from '../../.test-build/main/words/texts.mjs';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { UpdateCadence } from '../../.test-build/main/service/updateCadence.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { memoryStore } from '../../test_support/mainPageFixture.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

const NETWORK = {
  en: 'The service could not be reached. Check your internet connection.',
  ja: 'サービスに接続できませんでした。インターネット接続を確認してください。',
  ko: '서비스에 연결하지 못했어요. 인터넷 연결을 확인해 주세요.',
};
const UNAVAILABLE = {
  en: 'This is not available in this version of the app.',
  ja: 'このバージョンのアプリでは使えません。',
  ko: '이 버전의 앱에서는 사용할 수 없어요.',
};
const PET_AWAY = {
  en: 'Your pet needs to be on the desktop for this.',
  ja: 'ペットがデスクトップにいる必要があります。',
  ko: '펫이 바탕화면에 있어야 해요.',
};
const OTHERWISE = {
  en: 'Something went wrong. Try again.',
  ja: '問題が起きました。もう一度お試しください。',
  ko: '문제가 발생했어요. 다시 시도해 주세요.',
};

test('failures are shown in the user words of their kind, never as their own text', () => {
  const cases = [
    ['Google OAuth is not configured. Missing VITE_GOOGLE_OAUTH_CLIENT_ID, VITE_GOOGLE_OAUTH_CLIENT_SECRET', UNAVAILABLE],
    ['Could not resolve host: api.pemblynook.com', NETWORK],
    [new TypeError('Load failed'), NETWORK],
    ['Failed to connect to 127.0.0.1 port 1: Connection refused', NETWORK],
    ['skill tutorial pet is not the active desktop pet', { en: 'This is for another pet than the one on your desktop.' }],
    ['pet window is not visible for skill tutorial', PET_AWAY],
    ['skill tutorial presentation is no longer current', { ko: '시작하는 동안 창이 바뀌었어요. 다시 시도해 주세요.' }],
    ['pet geometry stable cover is unavailable', { ja: 'ペットが画面に場所を見つけられませんでした。もう一度お試しください。' }],
    ['Failed to open the system browser: no handler', { en: 'No browser could be opened. Set a default web browser and try again.' }],
    [new Error('the service answered 503'), { en: 'The service is having trouble. Try again later.' }],
    [new Error('the service answered 401'), { en: 'Your sign-in has ended. Sign in again.' }],
    [new Error('Google did not return an id token'), { en: 'Signing in did not finish. Try again.' }],
    ['the update check timed out after 30000 ms', { en: 'That took too long. Try again in a moment.' }],
    ['updater|check is not available on this desktop', { ko: '이 컴퓨터에서는 사용할 수 없어요.' }],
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
      '친구를 불러오지 못했어요. 서비스에 연결하지 못했어요. 인터넷 연결을 확인해 주세요.'],
  ];
  for (const [locale, actual, expected] of shown) assert.equal(actual, expected, locale);
});

const TOOK_TOO_LONG = {
  en: 'That took too long. Try again in a moment.',
  ja: '時間がかかりすぎました。少ししてからもう一度お試しください。',
  ko: '시간이 너무 오래 걸렸어요. 잠시 후 다시 시도해 주세요.',
};

test('a failure the native side names a kind for reads by its kind, whatever words the library used', () => {
  const cases = [
    [{ message: 'Error resolving “updates.invalid”: Name or service not known', kind: 'resolve' }, NETWORK],
    // The network library's words in another language match no pattern of ours.
    [{ message: 'Erreur lors de la résolution de « updates.invalid » : Nom ou service inconnu', kind: 'resolve' }, NETWORK],
    [{ message: 'Impossible de se connecter à 127.0.0.1 : Connexion refusée', kind: 'connect' }, NETWORK],
    [{ message: 'Unacceptable TLS certificate', kind: 'tls' }, NETWORK],
    [{ message: 'Proxy-Verbindung fehlgeschlagen', kind: 'proxy' }, NETWORK],
    [{ message: 'The connection closed 12 bytes before the end of the response', kind: 'connection' }, NETWORK],
    [{ message: 'Connecting took too long', kind: 'timeout' }, TOOK_TOO_LONG],
    // A kind told by its text: the answer's status, and a kind this page does not know.
    [{ message: 'the update endpoint answered 503 Service Unavailable', kind: 'status' }, { en: 'The service is having trouble. Try again later.' }],
    [{ message: 'the update manifest has no version', kind: 'manifest' }, OTHERWISE],
    [{ message: 'Could not resolve host: x', kind: 'constructor' }, NETWORK],
    // Older senders hand the text alone: today's library words are known too.
    ['Error resolving “updates.invalid”: Name or service not known', NETWORK],
    ['Could not connect to 127.0.0.1: Connection refused', NETWORK],
    ['Network request failed', NETWORK],
  ];
  for (const [error, says] of cases) {
    for (const [locale, text] of Object.entries(says)) {
      assert.equal(failureWords(error, locale), text, `${JSON.stringify(error)} in ${locale}`);
    }
  }
  // A failure kept apart from its kind (the update phase keeps both) reads the same.
  assert.equal(failureWords('Erreur de résolution', 'ko', 'resolve'), NETWORK.ko);
});

test('offline, a failed update check reads that the service could not be reached, in every language', async () => {
  const refusal = { message: 'Error resolving “updates.invalid”: Nom ou service inconnu', kind: 'resolve' };
  const phases = [];
  const fake = fakeNative({ answers: { 'plugin:updater|check': () => Promise.reject(refusal) } });
  const updates = new UpdateCadence({
    native: nativeFrom(fake.host),
    timers: manualTimers(1_000_000),
    random: () => 0,
    store: memoryStore(),
    online: () => true,
    appVersion: async () => '1.0.0',
    onPhase: (phase) => phases.push(phase),
  });
  const warn = console.warn;
  console.warn = () => {};
  try {
    await updates.checkNow();
  } finally {
    console.warn = warn;
    updates.stop();
  }
  const failed = phases.at(-1);
  assert.deepEqual(failed, { kind: 'check-failed', error: refusal.message, failure: 'resolve' });
  for (const locale of ['en', 'ja', 'ko']) {
    assert.equal(
      mainTexts(locale).checkFailed(failureWords(failed.error, locale, failed.failure)),
      mainTexts(locale).checkFailed(NETWORK[locale]),
    );
  }
});
