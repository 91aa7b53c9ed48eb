import assert from 'node:assert/strict';
import { test } from 'node:test';
import { choosePetVideo, mountPetVideo } from '../../.test-build/pet/video.mjs';
import { assetUrl } from '../../.test-build/common/localVideo.mjs';
import { SettingsFeed } from '../../.test-build/common/settings.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { fakeAccountFeed, fakeMedia, fakePetStage } from '../../test_support/fakeMedia.mjs';

const KEYED = '/home/u/.local/share/app/pets/p1/keyed-videos';

function cacheWith(override, activePetId = 'p1') {
  return { userPets: [{ serverId: 'p1' }], userPetOverrides: { p1: override }, activePetId };
}

test('the active pet plays its own video first, else its first keyed WebM', () => {
  const cases = [
    ['own video', cacheWith({ petVideoPath: '/v/mine.mp4', generatedVideoPaths: [`${KEYED}/01-idle.webm`] }),
      { petId: 'p1', path: '/v/mine.mp4', slot: null }],
    ['keyed video', cacheWith({ petVideoPath: null, generatedVideoPaths: ['/x/raw.mp4', `${KEYED}/02-walk.webm`] }),
      { petId: 'p1', path: `${KEYED}/02-walk.webm`, slot: '02-walk' }],
    ['nothing playable', cacheWith({ generatedVideoPaths: ['/elsewhere/a.webm'] }), null],
    ['no override', { userPetOverrides: {}, activePetId: 'p1' }, null],
  ];
  for (const [name, cache, expected] of cases) assert.deepEqual(choosePetVideo({}, cache), expected, name);

  // Without an account pet the settings' local pet decides.
  const settings = { activePetId: 'local', pets: [{ id: 'local', generatedVideoPaths: [`${KEYED}/03-sit.webm`] }] };
  assert.deepEqual(choosePetVideo(settings, null), { petId: 'local', path: `${KEYED}/03-sit.webm`, slot: '03-sit' });
  assert.equal(choosePetVideo({ activePetId: 'gone', pets: [] }, null), null);
});

test('local paths go through the asset scheme, encoded whole', () => {
  assert.equal(assetUrl('/home/u/my pets/a#1.webm'), 'asset://localhost/%2Fhome%2Fu%2Fmy%20pets%2Fa%231.webm');
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test('the page follows the account\'s pet cache and reports a keyed video that fails to play', async () => {
  const account = fakeAccountFeed();
  const doc = new FakeDocument();
  const feed = new SettingsFeed();
  const media = fakeMedia();
  const video = mountPetVideo({
    document: doc, stage: fakePetStage(doc), settings: feed, media: media.loader, account: account.feed,
  });
  await settle();
  assert.equal(video.current(), null);
  const placeholder = [...doc.root.walk()].find((element) => element.className === 'pet-placeholder');
  assert.notEqual(placeholder.getAttribute('style'), 'display:none');

  account.show(cacheWith({ generatedVideoPaths: [`${KEYED}/01-idle.webm`] }));
  await settle();
  assert.equal(video.current()?.slot, '01-idle');
  const element = [...doc.root.walk()].find((node) => node.tagName === 'VIDEO');
  assert.equal(media.opened.get(element.getAttribute('src')), assetUrl(`${KEYED}/01-idle.webm`));
  assert.equal(placeholder.getAttribute('style'), 'display:none');

  await video.failed();
  assert.equal(video.current(), null);
  assert.equal(media.opened.size, 0, 'the blob is given back');
  assert.equal(placeholder.getAttribute('style'), '');

  // The same broken file is not tried again; a new download under a new path is.
  account.show(cacheWith({ generatedVideoPaths: [`${KEYED}/01-idle.webm`] }));
  assert.equal(video.current(), null);
  account.show(cacheWith({ generatedVideoPaths: [`${KEYED}/04-nap.webm`] }));
  await settle();
  assert.equal(video.current()?.slot, '04-nap');
  video.unmount();
  assert.equal(media.opened.size, 0);
});

test('a video that cannot be read is dropped like one that cannot play', async () => {
  const account = fakeAccountFeed();
  const doc = new FakeDocument();
  const feed = new SettingsFeed();
  const media = fakeMedia({ failing: ['01-idle'] });
  const video = mountPetVideo({
    document: doc, stage: fakePetStage(doc), settings: feed, media: media.loader, account: account.feed,
  });
  account.show(cacheWith({ generatedVideoPaths: [`${KEYED}/01-idle.webm`] }));
  await settle();
  assert.equal(video.current(), null);
  assert.equal([...doc.root.walk()].some((node) => node.tagName === 'VIDEO'), false);
  video.unmount();
});

test('the video pauses while the window is hidden or the system sleeps, plays when neither holds, and starts over when it ends', async () => {
  const account = fakeAccountFeed();
  const doc = new FakeDocument();
  const media = fakeMedia();
  const states = [];
  const created = doc.createElement.bind(doc);
  doc.createElement = (tag) => {
    const element = created(tag);
    if (tag === 'video') Object.assign(element, { pause: () => states.push('pause'), play: () => states.push('play') });
    return element;
  };
  const video = mountPetVideo({ document: doc, stage: fakePetStage(doc), settings: new SettingsFeed(), media: media.loader, account: account.feed });
  video.setHidden(true);
  account.show(cacheWith({ generatedVideoPaths: [`${KEYED}/01-idle.webm`] }));
  await settle();
  assert.deepEqual(states, ['pause'], 'a video put in place while hidden starts paused');
  video.setSuspended(true);
  video.setHidden(false);
  video.setSuspended(false);
  assert.deepEqual(states, ['pause', 'pause', 'pause', 'play']);

  // The clip starts over from its blob when it ends, without a loop that seeks.
  const element = [...doc.root.walk()].find((node) => node.tagName === 'VIDEO');
  assert.equal(element.hasAttribute('loop'), false);
  const address = element.getAttribute('src');
  element.setAttribute('src', '');
  element.dispatch('ended');
  assert.equal(element.getAttribute('src'), address);
  assert.equal(media.opened.size, 1, 'read once');
  video.unmount();

  // One put in place while the window shows is started by the page, not left to
  // "autoplay", which the engine may skip for a window still being mapped.
  states.length = 0;
  const shown = mountPetVideo({ document: doc, stage: fakePetStage(doc), settings: new SettingsFeed(), media: media.loader, account: account.feed });
  account.show(cacheWith({ generatedVideoPaths: [`${KEYED}/01-idle.webm`] }));
  await settle();
  assert.deepEqual(states, ['play']);
  shown.unmount();
});
