import assert from 'node:assert/strict';
import { test } from 'node:test';
import { assetUrl, playLocalVideo, probeLocalVideo, replayAtEnd, END_GRACE_MS } from '../../.test-build/common/localVideo.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { fakeMedia } from '../../test_support/fakeMedia.mjs';

// A removal watch the test fires by hand, standing in for the page's observer.
function fakeRemoval() {
  const watching = new Map();
  return {
    watch: (element, gone) => {
      watching.set(element, gone);
      return () => watching.delete(element);
    },
    remove: (element) => watching.get(element)?.(),
    count: () => watching.size,
  };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

function videoOf(doc) {
  const element = doc.createElement('video');
  element.played = 0;
  element.play = () => {
    element.played += 1;
  };
  element.pause = () => undefined;
  return element;
}

test('a clip plays from a blob, starts over from the blob when it ends, and gives the blob back when its element leaves', async () => {
  const doc = new FakeDocument();
  const media = fakeMedia();
  const removal = fakeRemoval();
  const video = videoOf(doc);
  const playback = playLocalVideo(video, '/pets/p1/keyed-videos/01-idle.webm', { media: media.loader, repeat: true, removal: removal.watch });
  let ready = false;
  playback.ready.then(() => (ready = true));
  await settle();
  const address = video.getAttribute('src');
  assert.equal(media.opened.get(address), assetUrl('/pets/p1/keyed-videos/01-idle.webm'));
  for (const flag of ['autoplay', 'muted', 'playsinline']) assert.ok(video.hasAttribute(flag), flag);
  assert.equal(video.hasAttribute('loop'), false, 'the engine never loops it by seeking');
  video.dispatch('loadeddata');
  await settle();
  assert.ok(ready);

  // At its end the clip is loaded anew from the same blob and played.
  video.setAttribute('src', 'spent');
  const before = video.played;
  video.dispatch('ended');
  assert.equal(video.getAttribute('src'), address);
  assert.equal(video.played, before + 1);

  removal.remove(video);
  assert.equal(media.opened.size, 0, 'the blob is given back');
  assert.equal(video.getAttribute('src'), null);
  assert.equal(removal.count(), 0);
  video.dispatch('ended');
  assert.equal(video.getAttribute('src'), null, 'a stopped clip does not start again');
});

test('a clip without repeat plays once; one stopped before its bytes arrive never takes them', async () => {
  const doc = new FakeDocument();
  const media = fakeMedia();
  const once = videoOf(doc);
  playLocalVideo(once, '/c/wave.webm', { media: media.loader, removal: fakeRemoval().watch });
  await settle();
  once.setAttribute('src', 'spent');
  once.dispatch('ended');
  assert.equal(once.getAttribute('src'), 'spent');

  const early = videoOf(doc);
  const playback = playLocalVideo(early, '/c/snack.webm', { media: media.loader, removal: fakeRemoval().watch });
  playback.stop();
  await settle();
  assert.equal(early.getAttribute('src'), null);
  assert.deepEqual([...media.opened.values()], [assetUrl('/c/wave.webm')]);
  await assert.rejects(playback.ready);
});

test('a file that cannot be read or decoded fails its playback', async () => {
  const doc = new FakeDocument();
  const cases = [
    ['cannot be read', { failing: ['broken'] }, () => undefined],
    ['cannot be decoded', {}, (video) => video.dispatch('error')],
  ];
  for (const [name, mediaOptions, after] of cases) {
    const media = fakeMedia(mediaOptions);
    const video = videoOf(doc);
    const playback = playLocalVideo(video, '/c/broken.webm', { media: media.loader, removal: fakeRemoval().watch });
    await settle();
    after(video);
    await assert.rejects(playback.ready, Error, name);
    playback.stop();
    assert.equal(media.opened.size, 0, name);
  }
});

test('a probe decodes the first frame out of sight and gives the blob back either way', async () => {
  const media = fakeMedia();
  const created = [];
  const doc = new FakeDocument();
  const make = doc.createElement.bind(doc);
  doc.createElement = (tag) => {
    const element = make(tag);
    created.push(element);
    return element;
  };
  const good = probeLocalVideo(doc, '/c/front.webm', media.loader);
  await settle();
  created.at(-1).dispatch('loadeddata');
  await good;
  assert.equal(media.opened.size, 0);

  const bad = probeLocalVideo(doc, '/c/front.webm', media.loader);
  await settle();
  created.at(-1).dispatch('error');
  await assert.rejects(bad);
  assert.equal(media.opened.size, 0);
});

test('a clip the engine leaves standing on its last frame without an end is loaded anew', async () => {
  const timers = manualTimers();
  const video = videoOf(new FakeDocument());
  Object.assign(video, { duration: 4, currentTime: 0, paused: false });
  let held = false;
  const stop = replayAtEnd(video, 'blob:clip', () => held, timers);
  video.setAttribute('src', 'blob:clip');
  video.dispatch('playing');
  // Late but moving: it is given more time.
  video.currentTime = 3.5;
  await timers.advance(4000 + END_GRACE_MS);
  assert.equal(video.played, 0);
  // Standing at its end: loaded and played again.
  video.currentTime = 4;
  video.setAttribute('src', 'spent');
  await timers.advance(500 + END_GRACE_MS);
  assert.equal(video.getAttribute('src'), 'blob:clip');
  assert.equal(video.played, 1);
  assert.equal(timers.pendingCount(), 0, 'the next start sets the next watch');

  // A paused or held clip is left alone; a stopped watch sets nothing.
  video.dispatch('playing');
  video.dispatch('pause');
  assert.equal(timers.pendingCount(), 0);
  video.dispatch('playing');
  held = true;
  await timers.advance(10_000);
  assert.equal(video.played, 1);
  held = false;
  video.dispatch('playing');
  stop();
  assert.equal(timers.pendingCount(), 0);
  video.dispatch('ended');
  assert.equal(video.played, 1);
});
