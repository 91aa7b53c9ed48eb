import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { overlaySurface } from '../../.test-build/screensaver/overlaySurface.mjs';
import { OVERLAY_TEXTS, minutesAndSeconds } from '../../.test-build/screensaver/texts.mjs';
import { FIRST_FRAME_WAIT_MS } from '../../.test-build/screensaver/clipSequence.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';
import { dateFormattersMadeBy } from '../../test_support/dateFormatters.mjs';

const KEYED = '/home/u/.local/share/app/pets/p1/keyed-videos';

function breakState(overrides = {}) {
  return {
    description: 'Stand up and stretch.',
    eventId: 'stretch',
    isShowing: true,
    durationSeconds: 30,
    endsAtMs: 1,
    mode: 'wellness',
    petId: 'p1',
    title: 'Stretch break?',
    generation: 3,
    videoPaths: [`${KEYED}/stretch-1.webm`, `${KEYED}/stretch-2.webm`],
    screensaverPresentationStarted: false,
    screensaverPresented: false,
    screensaverPetRetired: true,
    wellnessPresentationReleased: true,
    wellnessPresentationStarted: false,
    wellnessPresented: false,
    ...overrides,
  };
}

// Reads each file into "blob:<n>", or refuses the paths named unreadable.
function fakeMedia(unreadable = []) {
  const open = new Map();
  let next = 1;
  const reads = [];
  return {
    open,
    reads,
    loader: {
      async open(url) {
        reads.push(decodeURIComponent(url));
        if (unreadable.some((part) => decodeURIComponent(url).includes(part))) throw new Error('unreadable');
        const address = `blob:${next++}`;
        open.set(address, url);
        return address;
      },
      close(address) {
        open.delete(address);
      },
    },
  };
}

function setup({ unreadable = [], petVideo = null } = {}) {
  const doc = new FakeDocument();
  const fake = fakeNative({ answers: { invalidate_cached_pet_asset: {} } });
  const timers = manualTimers(Date.UTC(2026, 11, 15, 9, 41, 30));
  const media = fakeMedia(unreadable);
  const lines = [];
  let leaves = 0;
  const surface = overlaySurface({
    native: nativeFrom(fake.host),
    document: doc,
    root: doc.root,
    timers,
    media: media.loader,
    texts: () => OVERLAY_TEXTS.en,
    locale: () => 'en',
    petVideo: () => petVideo,
    nextFrame: (done) => done(),
    leave: () => (leaves += 1),
    log: (line) => lines.push(line),
  });
  const find = (className) => doc.root.find((e) => e.className === className);
  const video = () => find('overlay-video');
  const invalidated = () => fake.invokes.filter(({ cmd }) => cmd === 'invalidate_cached_pet_asset').map(({ args }) => args);
  return { doc, fake, timers, media, surface, find, video, invalidated, lines, leaves: () => leaves };
}

test('a break draws its texts, the time left and an end control, and ends after its length', async () => {
  const s = setup();
  const prepared = s.surface.prepare(breakState());
  await s.timers.advance(0);
  assert.equal(s.find('overlay-title').textContent, 'Stretch break?');
  assert.equal(s.find('overlay-description').textContent, 'Stand up and stretch.');
  assert.equal(s.find('overlay-time').textContent, '0:30 left');
  assert.equal(s.video().getAttribute('src'), 'blob:1');
  s.video().dispatch('loadeddata');
  await prepared;

  let over = false;
  void s.surface.finished(breakState()).then(() => (over = true));
  await s.timers.advance(6000);
  assert.equal(s.find('overlay-time').textContent, '0:24 left');
  assert.equal(s.find('overlay-progress-fill').getAttribute('style'), 'transform:scaleX(0.800)');
  await s.timers.advance(23_000);
  assert.equal(over, false, 'the break runs its whole length');
  await s.timers.advance(1000);
  assert.equal(over, true);
  assert.equal(s.find('overlay-time').textContent, '0:00 left');

  // The end control and Escape leave the break; other keys do not.
  s.find('overlay-end').dispatch('click');
  s.surface.keyPressed('Escape');
  s.surface.keyPressed('a');
  assert.equal(s.leaves(), 2);
});

test('the clips play in turn and over again, each read once', async () => {
  const s = setup();
  const prepared = s.surface.prepare(breakState());
  await s.timers.advance(0);
  s.video().dispatch('loadeddata');
  await prepared;
  for (const expected of ['stretch-2', 'stretch-1', 'stretch-2']) {
    s.video().dispatch('ended');
    await s.timers.advance(0);
    assert.ok(s.video().getAttribute('data-path').endsWith(`${expected}.webm`), expected);
    s.video().dispatch('loadeddata');
  }
  assert.equal(s.media.reads.length, 2);

  // A single clip is loaded anew from its blob at each end, never looped by seeking.
  const single = setup();
  void single.surface.prepare(breakState({ videoPaths: [`${KEYED}/stretch-1.webm`] }));
  await single.timers.advance(0);
  const sets = [];
  const set = single.video().setAttribute.bind(single.video());
  single.video().setAttribute = (name, value) => (name === 'src' && sets.push(value), set(name, value));
  single.video().dispatch('loadeddata');
  single.video().dispatch('ended');
  await single.timers.advance(0);
  assert.equal(single.video().hasAttribute('loop'), false);
  assert.deepEqual(sets, ['blob:1']);
  assert.equal(single.media.reads.length, 1);
});

test('a clip that cannot play is reported to the cache once and the next one plays', async () => {
  const s = setup({ unreadable: ['stretch-3'] });
  const paths = [`${KEYED}/stretch-1.webm`, '/home/u/own.mp4', `${KEYED}/stretch-3.webm`, `${KEYED}/stretch-2.webm`];
  const prepared = s.surface.prepare(breakState({ videoPaths: paths }));
  await s.timers.advance(0);
  s.video().dispatch('error');
  await s.timers.advance(0);
  // The user's own video shows no first frame in time.
  assert.equal(s.video().getAttribute('data-path'), '/home/u/own.mp4');
  await s.timers.advance(FIRST_FRAME_WAIT_MS);
  assert.ok(s.video().getAttribute('data-path').endsWith('stretch-2.webm'), 'the unreadable file is skipped');
  s.video().dispatch('loadeddata');
  await prepared;
  assert.deepEqual(s.invalidated(), [
    { kind: 'transition_video', reason: 'media_error', petId: 'p1', slot: 'stretch-1' },
    { kind: 'transition_video', reason: 'media_error', petId: 'p1', slot: 'stretch-3' },
  ], 'only keyed videos of the cache are reported');
  assert.deepEqual([...s.media.open.keys()], ['blob:3'], 'the failed files are let go');

  // Failing while it plays: the sequence moves on without the file, and never reports it twice.
  s.video().dispatch('error');
  await s.timers.advance(0);
  assert.equal(s.video(), undefined, 'with no clip left the video goes');
  assert.ok(s.find('overlay-standin'), 'and the figure stands in');
  assert.equal(s.invalidated().length, 3);
  const again = s.surface.prepare(breakState({ generation: 4, videoPaths: [`${KEYED}/stretch-1.webm`] }));
  await s.timers.advance(0);
  s.video().dispatch('error');
  await again;
  assert.equal(s.invalidated().length, 3, 'a slot is reported once per page');
});

test('a break leaving fades out and a closed overlay lets go of everything', async () => {
  const s = setup();
  const prepared = s.surface.prepare(breakState());
  await s.timers.advance(0);
  s.video().dispatch('loadeddata');
  await prepared;
  void s.surface.finished(breakState());
  s.surface.leaving();
  assert.equal(s.find('overlay').getAttribute('data-phase'), 'leaving');
  assert.equal(s.media.open.size, 0);
  assert.equal(s.timers.pendingCount(), 0, 'the countdown stops');
  s.surface.clear();
  assert.equal(s.doc.root.children.length, 0);
});

test('an hour of the screensaver clock makes its date formatters once, not two a minute', async () => {
  const made = await dateFormattersMadeBy(async () => {
    const s = setup({});
    s.surface.prepare(breakState({ mode: 'preview', eventId: null, petId: '', videoPaths: [] }));
    await s.timers.advance(60 * 60_000);
    assert.match(s.find('overlay-clock').textContent, /10:4\d AM/);
  });
  assert.ok(made <= 2, `${made} date formatters in an hour`);
});

test('the screensaver shows the clock and the pet, and wakes on a key, a click or a clear move', async () => {
  const pet = { petId: 'p1', path: `${KEYED}/idle.webm`, slot: 'idle' };
  const s = setup({ petVideo: pet });
  const state = breakState({ mode: 'preview', eventId: null, petId: '', videoPaths: [] });
  const prepared = s.surface.prepare(state);
  await s.timers.advance(0);
  assert.equal(s.find('overlay-clock').textContent, '09:41 AM');
  assert.equal(s.find('overlay-date').textContent, 'Tuesday, December 15');
  assert.equal(s.video().getAttribute('data-path'), pet.path);
  s.video().dispatch('loadeddata');
  await prepared;
  await s.timers.advance(30_000);
  assert.equal(s.find('overlay-clock').textContent, '09:42 AM', 'redrawn on the minute');

  const cover = s.find('overlay');
  cover.dispatch('pointermove', { clientX: 500, clientY: 500 });
  cover.dispatch('pointermove', { clientX: 510, clientY: 505 });
  assert.equal(s.leaves(), 0, 'jitter does not wake it');
  cover.dispatch('pointermove', { clientX: 540, clientY: 520 });
  cover.dispatch('pointerdown', {});
  s.surface.keyPressed('Shift');
  assert.equal(s.leaves(), 3);

  // A pet video that fails is reported too; the figure stands in beside the clock.
  const broken = setup({ petVideo: pet });
  const shown = broken.surface.prepare(state);
  await broken.timers.advance(0);
  broken.video().dispatch('error');
  await shown;
  assert.ok(broken.find('overlay-standin'));
  assert.deepEqual(broken.invalidated(), [{ kind: 'transition_video', reason: 'media_error', petId: 'p1', slot: 'idle' }]);
});

test('the time left is written as minutes and seconds', () => {
  for (const [seconds, text] of [[30, '0:30'], [29.2, '0:30'], [90, '1:30'], [0, '0:00'], [-3, '0:00']]) {
    assert.equal(minutesAndSeconds(seconds), text, String(seconds));
  }
});
