import assert from 'node:assert/strict';
import { test } from 'node:test';
import { boot } from '../.test-build/app.mjs';
import { markWhenPainted, VIEW_PAINTED_MARK } from '../.test-build/viewPainted.mjs';
import { FakeDocument } from '../test_support/fakeDom.mjs';
import { fakeNative } from '../test_support/fakeNative.mjs';

// A window whose frames and tasks run only when the test says so.
function frameHost({ withFrames = true, markThrows = false } = {}) {
  const frames = [];
  const tasks = [];
  const marks = [];
  const events = [];
  const host = {
    setTimeout: (callback) => tasks.push(callback),
    performance: {
      mark(name) {
        if (markThrows) throw new Error('no timeline');
        marks.push(name);
      },
    },
    // Whoever hears the event must find the mark already on the timeline.
    dispatchEvent: (event) => events.push({ type: event.type, marked: marks.includes(event.type) }),
  };
  if (withFrames) host.requestAnimationFrame = (callback) => frames.push(callback);
  const drain = (queue) => queue.splice(0).forEach((callback) => callback());
  return { host, marks, events, drawFrame: () => drain(frames), runTasks: () => drain(tasks) };
}

test('the mark comes once the frame after the render is out, not before', () => {
  const window = frameHost();
  markWhenPainted(window.host);
  window.runTasks();
  assert.deepEqual(window.marks, [], 'no frame was drawn yet');
  window.drawFrame();
  assert.deepEqual(window.marks, [], 'the frame is being drawn');
  window.runTasks();
  assert.deepEqual(window.marks, [VIEW_PAINTED_MARK]);
  assert.deepEqual(window.events, [{ type: VIEW_PAINTED_MARK, marked: true }]);
});

test('without frames the mark comes at once, and a timeline that fails breaks nothing', () => {
  const plain = frameHost({ withFrames: false });
  markWhenPainted(plain.host);
  assert.deepEqual(plain.marks, [VIEW_PAINTED_MARK]);
  assert.doesNotThrow(() => markWhenPainted(frameHost({ withFrames: false, markThrows: true }).host));
});

test('a booted page marks its first paint only when its view rendered', async () => {
  for (const [name, render, expected] of [
    ['rendered', async () => undefined, [VIEW_PAINTED_MARK]],
    ['failed', async () => { throw new Error('broken view'); }, []],
  ]) {
    const window = frameHost();
    const fake = fakeNative({});
    await boot({
      search: '?reminder',
      document: new FakeDocument(),
      bridgeHost: fake.host,
      loadView: async () => ({ render }),
      paintHost: window.host,
    });
    window.drawFrame();
    window.runTasks();
    assert.deepEqual(window.marks, expected, name);
  }
});

test('a view that says its real state is drawn is marked from then on, once, before its render ends', async () => {
  const window = frameHost();
  const fake = fakeNative({});
  let finish;
  const booting = boot({
    search: '',
    document: new FakeDocument(),
    bridgeHost: fake.host,
    loadView: async () => ({
      render: async ({ drawn }) => {
        drawn();
        drawn();
        await new Promise((resolve) => { finish = resolve; });
      },
    }),
    paintHost: window.host,
  });
  while (!finish) await new Promise((resolve) => setImmediate(resolve));
  window.drawFrame();
  window.runTasks();
  assert.deepEqual(window.marks, [VIEW_PAINTED_MARK], 'marked while the render still runs');
  finish();
  assert.equal(await booting, 'rendered');
  window.drawFrame();
  window.runTasks();
  assert.deepEqual(window.marks, [VIEW_PAINTED_MARK], 'the end of the render marks nothing more');
});
