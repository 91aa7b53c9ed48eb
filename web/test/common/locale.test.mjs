import assert from 'node:assert/strict';
import { test } from 'node:test';
import { applyLocale, localeFromSettings } from '../../.test-build/common/locale.mjs';
import { FakeElement } from '../../test_support/fakeDom.mjs';

test('the page language comes from the settings locale, released languages only', () => {
  const cases = [
    [{ locale: 'ja_JP' }, 'ja'],
    [{ locale: 'es' }, 'en'],
    [{ locale: ' KO ' }, 'ko'],
    [{}, 'en'],
    [{ locale: 'ko-KR' }, 'ko'],
    [{ locale: 'JA' }, 'ja'],
    [{ locale: 'en-US' }, 'en'],
    [{ locale: 'zh_Hant_TW' }, 'en'],
    [{ locale: 'jap' }, 'en'],
    [{ locale: '' }, 'en'],
    [{ locale: 42 }, 'en'],
    [null, 'en'],
    ['ja', 'en'],
    // Snapshots from "settings://changed" carry the record under "settings".
    [{ accountUid: 'u1', settings: { locale: 'ja_JP' } }, 'ja'],
    [{ settings: null, locale: 'ja' }, 'en'],
  ];
  for (const [value, locale] of cases) {
    assert.equal(localeFromSettings(value), locale, `settings ${JSON.stringify(value)}`);
  }
});

test('applying a locale sets the document language and its data attribute', () => {
  const html = new FakeElement('html');
  applyLocale(html, 'ko');
  assert.equal(html.getAttribute('lang'), 'ko');
  assert.equal(html.getAttribute('data-locale'), 'ko');
});
