import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { OutsidePressWatch, OUTSIDE_PRESS_POLL_MS, PAGE_PRESS_GRACE_MS } from '../../.test-build/pet/outsidePress.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

function watch() {
  const timers = manualTimers();
  let down = false;
  const fake = fakeNative({ answers: { get_global_primary_mouse_pressed: () => down } });
  let outside = 0;
  const w = new OutsidePressWatch({ native: nativeFrom(fake.host), timers, onOutsidePress: () => (outside += 1) });
  return { timers, fake, w, set: (value) => (down = value), outside: () => outside };
}

const look = OUTSIDE_PRESS_POLL_MS;

test('a press the page does not hear closes the menu once; one the page hears does not', async () => {
  const { timers, w, set, outside, fake } = watch();
  w.start();
  await timers.advance(look * 3);
  set(true);
  await timers.advance(look + PAGE_PRESS_GRACE_MS);
  assert.equal(outside(), 1);
  const polls = fake.invokes.length;
  await timers.advance(look * 5);
  assert.equal(fake.invokes.length, polls, 'the watch stops with the menu');

  set(false);
  w.start();
  await timers.advance(look * 2);
  set(true);
  await timers.advance(look);
  // The page's pointerdown comes a little after the desktop's press.
  await timers.advance(20);
  w.pagePressed();
  await timers.advance(PAGE_PRESS_GRACE_MS + look * 3);
  assert.equal(outside(), 1, 'a press on the page is no outside press');
  w.stop();
});

test('the press that opened the menu, still held, is not an outside press', async () => {
  const { timers, w, set, outside } = watch();
  set(true);
  w.start();
  await timers.advance(look * 10);
  assert.equal(outside(), 0);
  set(false);
  await timers.advance(look * 2);
  set(true);
  await timers.advance(look + PAGE_PRESS_GRACE_MS);
  assert.equal(outside(), 1, 'a later press counts');
});
