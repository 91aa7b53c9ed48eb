import assert from 'node:assert/strict';
import { test } from 'node:test';
import { dateFormat } from '../../.test-build/common/dateFormats.mjs';

test('one date formatter is kept per language and form, and made again when the offset from UTC moves', () => {
  let offset = -540;
  const offsetNow = () => offset;
  const time = dateFormat('en', { hour: '2-digit', minute: '2-digit' }, offsetNow);
  assert.equal(dateFormat('en', { hour: '2-digit', minute: '2-digit' }, offsetNow), time);
  assert.notEqual(dateFormat('ja', { hour: '2-digit', minute: '2-digit' }, offsetNow), time);
  assert.notEqual(dateFormat('en', { weekday: 'long' }, offsetNow), time);
  offset = -600;
  const moved = dateFormat('en', { hour: '2-digit', minute: '2-digit' }, offsetNow);
  assert.notEqual(moved, time);
  assert.equal(dateFormat('en', { hour: '2-digit', minute: '2-digit' }, offsetNow), moved);
});
