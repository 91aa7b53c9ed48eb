import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { RevisionBook, RevisionFollower } from '../../.test-build/common/petAssetRevisions.mjs';
import { ACCOUNT_REVISION_POLL_MS, startAccountMedia } from '../../.test-build/pet/accountMedia.mjs';
import { getPetCachedSkillAssets } from '../../.test-build/common/cachedSkillAssets.mjs';
import { mountPetVideo } from '../../.test-build/pet/video.mjs';
import { SettingsFeed } from '../../.test-build/common/settings.mjs';
import { listenForSettings } from '../../.test-build/startup.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { deferred, fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';
import { fakePetStage } from '../../test_support/fakeMedia.mjs';

const KEYED = '/home/u/.local/share/app/pets/s1/keyed-videos';
const revision = (petId, kind, value, accountUid = 'u1') => ({ accountUid, petId, kind, revision: value });
const session = (accountUid) => ({ known: true, accountUid, displayName: null, email: null, idToken: null });
const snapshotFor = (accountUid, cache) => ({ accountUid, settings: { locale: 'en' }, userPetCache: cache });
const cacheOf = (overrides, activePetId = 's1') => ({
  userPets: Object.keys(overrides).map((serverId) => ({ serverId })),
  userPetOverrides: overrides,
  activePetId,
});
const commands = (fake, name) => fake.invokes.filter(({ cmd }) => cmd === name).map(({ args }) => args);

function quietly(t) {
  const warnings = [];
  t.mock.method(console, 'warn', (...parts) => warnings.push(parts.map(String).join(' ')));
  return warnings;
}

test('revisions: listener first, then the list at once and 5 s after each answer; the newest per pet per kind of the signed-in account', async (t) => {
  quietly(t);
  const timers = manualTimers();
  const answers = [
    [revision('s1', 'transition_video', 2), revision('s1', 'pose_image', 7), revision('s1', 'transition_video', 1)],
    [revision('s1', 'transition_video', 2), revision('s2', 'transition_video', 4, 'someone-else')],
  ];
  const slow = deferred();
  let asked = 0;
  const fake = fakeNative({
    answers: { get_pet_asset_cache_revisions: () => (asked++ < answers.length ? answers[asked - 1] : slow.promise) },
  });
  const book = new RevisionBook();
  const raised = [];
  const follower = new RevisionFollower({
    native: nativeFrom(fake.host), timers, book, accountUid: () => 'u1', onChange: (records) => raised.push(records),
  });
  await follower.start();
  assert.deepEqual(fake.calls.slice(0, 2), ['listen pet-assets://cache-updated', 'invoke get_pet_asset_cache_revisions']);
  assert.equal(book.videoRevision('s1'), 2);
  assert.equal(book.poseRevision('s1'), 7, 'poses are kept apart from videos');
  assert.equal(raised.length, 1);

  await timers.advance(5_000);
  assert.equal(asked, 2);
  assert.equal(book.videoRevision('s2'), 0, "another account's record is ignored");
  assert.equal(raised.length, 1, 'nothing new, nothing told');

  fake.fire('pet-assets://cache-updated', revision('s1', 'transition_video', 3));
  fake.fire('pet-assets://cache-updated', { petId: 's1' });
  assert.equal(book.videoRevision('s1'), 3);
  assert.deepEqual(raised[1], [revision('s1', 'transition_video', 3)]);

  // A slow answer holds the next ask back instead of piling asks up.
  await timers.advance(5_000);
  assert.equal(asked, 3);
  await timers.advance(20_000);
  assert.equal(asked, 3);
  slow.resolve([]);
  await timers.advance(5_000);
  assert.equal(asked, 4);

  follower.stop();
  assert.equal(timers.pendingCount(), 0);
  fake.fire('pet-assets://cache-updated', revision('s1', 'transition_video', 9));
  assert.equal(book.videoRevision('s1'), 3, 'a stopped follower no longer listens');
});

// The pet page's account side against a fake main page that answers session requests.
function accountWorld(t, { answers = {}, failing = [] } = {}) {
  const warnings = quietly(t);
  const timers = manualTimers();
  const fake = fakeNative({
    failing,
    answers: {
      get_pet_asset_cache_revisions: [],
      clear_active_user_pet_cache: snapshotFor(null, null),
      ...answers,
    },
  });
  const settings = new SettingsFeed();
  const media = startAccountMedia({ native: nativeFrom(fake.host), label: 'pet', timers, settings });
  t.after(() => media.stop());
  const tell = async (state) => {
    fake.fire('session://state', state);
    await timers.advance(0);
  };
  return { fake, timers, settings, media, tell, warnings };
}

test('the session is asked of the main window once listening, and decides which pet cache is loaded', async (t) => {
  const caches = { u1: cacheOf({ s1: {} }), u2: cacheOf({ s9: {} }, 's9') };
  const { fake, media, settings, tell } = accountWorld(t, {
    answers: { get_user_pet_cache: ({ uid }) => snapshotFor(uid, caches[uid]), reconcile_pet_asset_paths: null },
  });
  await media.ready;
  const listenAt = fake.calls.indexOf('listen session://state');
  const askAt = fake.calls.indexOf('emitTo main session://request');
  assert.ok(listenAt >= 0 && askAt > listenAt, 'the answer cannot be missed');
  assert.deepEqual(fake.emitted.find(({ event }) => event === 'session://request').payload, { from: 'pet' });

  await tell({ known: false, accountUid: null });
  await tell({ idToken: 'x' });
  assert.equal(commands(fake, 'get_user_pet_cache').length + commands(fake, 'clear_active_user_pet_cache').length, 0,
    'an unread or malformed session loads nothing');

  await tell(session('u1'));
  await tell(session('u1'));
  assert.deepEqual(commands(fake, 'get_user_pet_cache'), [{ uid: 'u1' }], 'the same account is loaded once');
  assert.deepEqual(media.cache.current, caches.u1);
  assert.deepEqual(settings.current, { locale: 'en' }, "the answer's settings reach the page");

  // Change events of another account, or of nobody while signed in, are not this cache.
  fake.fire('settings://changed', snapshotFor('u2', caches.u2));
  fake.fire('settings://changed', snapshotFor(null, null));
  assert.deepEqual(media.cache.current, caches.u1);
  const updated = cacheOf({ s1: { generatedVideoPaths: ['/a.webm'] } });
  fake.fire('settings://changed', snapshotFor('u1', updated));
  assert.deepEqual(media.cache.current, updated);

  await tell(session('u2'));
  assert.deepEqual(commands(fake, 'get_user_pet_cache').at(-1), { uid: 'u2' });
  assert.deepEqual(media.cache.current, caches.u2);
  await tell(session(null));
  assert.equal(commands(fake, 'clear_active_user_pet_cache').length, 1);
  assert.equal(media.cache.current, null);
});

test("the window asks for the revision list at start, at once for an account that signs in, then once a minute", async (t) => {
  const lists = { null: [revision('p1', 'transition_video', 2, null)], u1: [revision('s1', 'transition_video', 4)] };
  let signedIn = null;
  const { fake, timers, media, tell } = accountWorld(t, {
    answers: {
      get_pet_asset_cache_revisions: () => [...lists.null, ...(signedIn ? lists[signedIn] : [])],
      get_user_pet_cache: ({ uid }) => snapshotFor(uid, cacheOf({ s1: {} })),
      reconcile_pet_asset_paths: null,
    },
  });
  const asked = () => commands(fake, 'get_pet_asset_cache_revisions').length;
  await media.ready;
  assert.equal(asked(), 1);
  assert.equal(media.feed.videoRevision('p1'), 2, "nobody's records count before a session is known");

  // A signed-out session changes nothing; the pace is a minute, not a few seconds, on the
  // pages' shared tick: never sooner than half a minute, never later than a minute and a half.
  await tell(session(null));
  await timers.advance(ACCOUNT_REVISION_POLL_MS / 2 - 1);
  assert.equal(asked(), 1);
  await timers.advance(ACCOUNT_REVISION_POLL_MS);
  assert.equal(asked(), 2);

  // The records of the account that signs in were refused until now: the list is asked at once.
  signedIn = 'u1';
  await tell(session('u1'));
  assert.equal(asked(), 3);
  assert.equal(media.feed.videoRevision('s1'), 4);
  await tell(session('u1'));
  assert.equal(asked(), 3, 'the same account is not asked for again');

  // Between the asks, the announcements keep the window current.
  fake.fire('pet-assets://cache-updated', revision('s1', 'transition_video', 5));
  assert.equal(media.feed.videoRevision('s1'), 5);
  await timers.advance(ACCOUNT_REVISION_POLL_MS + ACCOUNT_REVISION_POLL_MS / 2);
  assert.equal(asked(), 4, 'the next ask is about a minute after the last');
});

test('a reconciled snapshot and the event of the same change reach the window once', async (t) => {
  const cache = cacheOf({ s1: {} });
  const reconciled = snapshotFor('u1', cacheOf({ s1: { generatedVideoPaths: [`${KEYED}/01-idle.webm`] } }));
  let fake = null;
  const world = accountWorld(t, {
    answers: {
      get_user_pet_cache: () => snapshotFor('u1', cache),
      // The native side announces the change, then answers it.
      reconcile_pet_asset_paths: () => {
        fake.fire('settings://changed', reconciled);
        return reconciled;
      },
    },
  });
  fake = world.fake;
  const { media, settings, tell } = world;
  // The page's one settings listener, as the start-up puts it in place.
  await listenForSettings(nativeFrom(fake.host), settings);
  await media.ready;
  const told = { settings: 0, cache: 0 };
  settings.subscribe(() => (told.settings += 1));
  media.cache.subscribe(() => (told.cache += 1));
  await tell(session('u1'));
  assert.equal(commands(fake, 'reconcile_pet_asset_paths').length, 1);
  assert.deepEqual(media.cache.current, reconciled.userPetCache);
  assert.deepEqual(told, { settings: 1, cache: 2 }, 'the load, then the reconciled media once');
});

test('a failed pet cache load is tried again with the next session state and never leaves another account showing', async (t) => {
  let fail = true;
  const { fake, media, tell, warnings } = accountWorld(t, {
    answers: {
      get_user_pet_cache: ({ uid }) => (fail && uid === 'u2' ? Promise.reject('disk full') : snapshotFor(uid, cacheOf({ [`${uid}-pet`]: {} }, `${uid}-pet`))),
      reconcile_pet_asset_paths: null,
    },
  });
  await media.ready;
  await tell(session('u1'));
  assert.equal(media.cache.accountUid, 'u1');
  await tell(session('u2'));
  assert.equal(media.cache.current, null, "u1's pets are not shown for u2");
  assert.ok(warnings.some((line) => line.includes('get_user_pet_cache failed')));
  fail = false;
  await tell(session('u2'));
  assert.equal(media.cache.accountUid, 'u2');
  assert.equal(commands(fake, 'get_user_pet_cache').length, 3);
});

test('reconciliation: every service pet after the load, then the active pet 5 s after each pass ends, while signed in', async (t) => {
  const cache = cacheOf({ s1: { generatedImagePaths: ['/i/1.png'], generatedVideoPaths: ['/v/1.webm'] }, s2: {} }, 's2');
  const held = [];
  let reconciled = 0;
  const { fake, timers, media, tell, warnings } = accountWorld(t, {
    answers: {
      get_user_pet_cache: () => snapshotFor('u1', cache),
      reconcile_pet_asset_paths: (args) => {
        reconciled += 1;
        if (reconciled === 3) return Promise.reject({ stage: 'publish', code: 'filesystem', message: 'disk gone' });
        if (reconciled === 4) {
          const answer = deferred();
          held.push(answer);
          return answer.promise;
        }
        return args.petId === 's1' ? snapshotFor('u1', { ...cache, activePetId: 's1' }) : null;
      },
    },
  });
  await media.ready;
  await tell(session('u1'));
  const calls = () => commands(fake, 'reconcile_pet_asset_paths');
  assert.deepEqual(calls().map((args) => args.petId), ['s2', 's1'], 'the active pet first, then the others');
  assert.deepEqual(calls()[1], {
    accountUid: 'u1', petId: 's1', observedImagePaths: ['/i/1.png'], observedVideoPaths: ['/v/1.webm'],
  });
  assert.equal(media.cache.current.activePetId, 's1', 'an updated snapshot is applied');

  await timers.advance(4_999);
  assert.equal(calls().length, 2);
  await timers.advance(1);
  assert.deepEqual(calls().at(-1).petId, 's1', 'then only the active pet');
  assert.ok(warnings.some((line) => line.includes('publish/filesystem: disk gone')), 'a failure record is logged');

  // A pass that has not ended holds the next one back.
  await timers.advance(5_000);
  assert.equal(calls().length, 4);
  await timers.advance(30_000);
  assert.equal(calls().length, 4);
  held[0].resolve(null);
  await timers.advance(5_000);
  assert.equal(calls().length, 5);

  await tell(session(null));
  await timers.advance(60_000);
  assert.equal(calls().length, 5, 'signed out, nothing is reconciled');
  assert.equal(timers.pendingCount(), 1, 'only the revision poll is left');
});

// Hands out "blob:<n>" for each asset URL and remembers what was opened.
function fakeMedia({ failing = [] } = {}) {
  const opened = [];
  let next = 1;
  return {
    opened,
    loader: {
      async open(url) {
        opened.push(url);
        if (failing.some((part) => url.includes(part))) throw new Error('unreadable');
        return `blob:${next++}`;
      },
      close() {},
    },
  };
}

test("the pet's video follows the account cache and reloads on a new video revision only", async (t) => {
  const cache = cacheOf({ s1: { generatedVideoPaths: [`${KEYED}/01-idle.webm`] } });
  let unreadable = true;
  const { fake, media, settings, tell } = accountWorld(t, {
    answers: { get_user_pet_cache: () => snapshotFor('u1', cache), reconcile_pet_asset_paths: null },
  });
  const doc = new FakeDocument();
  const loads = fakeMedia();
  const loader = { ...loads.loader, open: (url) => (unreadable ? Promise.reject(new Error('gone')) : loads.loader.open(url)) };
  const video = mountPetVideo({
    document: doc, stage: fakePetStage(doc), settings, media: loader, account: media.feed,
  });
  t.after(() => video.unmount());
  await media.ready;
  await tell(session('u1'));
  assert.equal(video.current(), null, 'an unreadable file falls back to the placeholder');

  unreadable = false;
  fake.fire('pet-assets://cache-updated', revision('s1', 'pose_image', 4));
  await tell(session('u1'));
  assert.equal(video.current(), null, 'a new pose is not a new video');

  fake.fire('pet-assets://cache-updated', revision('s1', 'transition_video', 1));
  await tell(session('u1'));
  assert.equal(video.current()?.slot, '01-idle', 'the replaced file gets a new chance');
  fake.fire('pet-assets://cache-updated', revision('s1', 'transition_video', 2));
  fake.fire('pet-assets://cache-updated', revision('other', 'transition_video', 5));
  await tell(session('u1'));
  assert.equal(loads.opened.length, 2, 'reloaded once for its own new revision');
  const videos = [...doc.root.walk()].filter((node) => node.tagName === 'VIDEO');
  assert.equal(videos.length, 1);
});

test("a pet's cached skill media come back checked", async () => {
  const good = { petId: 's1', generatedImagePaths: ['/i.png'], generatedVideoPaths: [] };
  const cases = [
    ['the asked pet', () => good, good],
    ['another pet', () => ({ ...good, petId: 's2' }), /wrong shape/],
    ['a path that is not text', () => ({ ...good, generatedVideoPaths: [3] }), /wrong shape/],
    ['a refusal', () => Promise.reject('pet id is invalid'), /pet id is invalid/],
  ];
  for (const [name, answer, expected] of cases) {
    const fake = fakeNative({ answers: { get_pet_cached_skill_assets: answer } });
    const asking = getPetCachedSkillAssets(nativeFrom(fake.host), 's1');
    if (expected instanceof RegExp) await assert.rejects(asking, (error) => expected.test(String(error?.message ?? error)), name);
    else assert.deepEqual(await asking, expected, name);
    assert.deepEqual(fake.invokes[0], { cmd: 'get_pet_cached_skill_assets', args: { petId: 's1' } });
  }
});
