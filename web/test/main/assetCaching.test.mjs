import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import {
  AssetCache,
  assetReadiness,
  READINESS_MISMATCH,
  RECENT_SUCCESS_MS,
  randomUuid,
} from '../../.test-build/main/pets/assetCaching.mjs';
import { deferred, fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

const POSE = { kind: 'pose_image', slot: 'front', version: 3, url: 'https://cdn.test/front.png' };
const VIDEO = { kind: 'transition_video', slot: 'walk-in', version: 7, url: 'https://cdn.test/walk.mp4' };

function cacheWith(answer) {
  const time = manualTimers(1_000_000);
  const fake = fakeNative({ answers: { cache_remote_pet_asset: answer } });
  const logs = [];
  const failures = [];
  let n = 0;
  const cache = new AssetCache({
    native: nativeFrom(fake.host),
    clock: time,
    uuid: () => `op-${++n}`,
    onFailure: (failure) => failures.push(failure),
    log: (line) => logs.push(line),
  });
  const calls = () => fake.invokes.filter((call) => call.cmd === 'cache_remote_pet_asset');
  return { time, fake, cache, calls, logs, failures };
}

test('a download names its operation and the extension of its kind', async () => {
  const { cache, calls } = cacheWith({ accountUid: 'u1', settings: {}, userPetCache: null });
  await cache.ensure('u1', 'pet-1', POSE);
  await cache.ensure(null, 'pet-1', VIDEO);
  assert.deepEqual(
    calls().map((call) => call.args),
    [
      { accountUid: 'u1', petId: 'pet-1', url: POSE.url, kind: 'pose_image', operationId: 'op-1', slot: 'front', extension: 'png', version: 3 },
      { accountUid: null, petId: 'pet-1', url: VIDEO.url, kind: 'transition_video', operationId: 'op-2', slot: 'walk-in', extension: 'mp4', version: 7 },
    ],
  );
});

test('the same version is not downloaded twice at once, nor again within a minute of success', async () => {
  const held = deferred();
  let answer = () => held.promise;
  const { cache, calls, time } = cacheWith((args) => answer(args));
  const first = cache.ensure('u1', 'pet-1', POSE);
  assert.equal(await cache.ensure('u1', 'pet-1', POSE), false, 'in flight');
  assert.equal(calls().length, 1);
  // Another version of the same slot is a new download.
  answer = async () => null;
  await cache.ensure('u1', 'pet-1', { ...POSE, version: 4 });
  assert.equal(calls().length, 2);
  held.resolve(null);
  await first;
  await cache.ensure('u1', 'pet-1', { ...POSE, version: 4 });
  assert.equal(calls().length, 2, 'succeeded moments ago');
  await time.advance(RECENT_SUCCESS_MS - 1);
  await cache.ensure('u1', 'pet-1', { ...POSE, version: 4 });
  assert.equal(calls().length, 2, 'still within the minute');
  await time.advance(1);
  await cache.ensure('u1', 'pet-1', { ...POSE, version: 4 });
  assert.equal(calls().length, 3, 'a minute later it is checked again');
});

test('a failed download is reported with its failure record and may be tried again at once', async () => {
  const failure = { stage: 'download', code: 'http_status', message: 'HTTP 404' };
  const { cache, calls, failures } = cacheWith(() => Promise.reject(failure));
  assert.equal(await cache.ensure('u1', 'pet-1', POSE), false);
  assert.deepEqual(failures, [{ petId: 'pet-1', operationId: 'op-1', message: 'HTTP 404', stage: 'download', code: 'http_status' }]);
  assert.deepEqual(cache.stateOf('pet-1'), { downloading: 0, failure: 'HTTP 404' });
  await cache.ensure('u1', 'pet-1', POSE);
  assert.equal(calls().length, 2);
});

test('cache events are followed only for the operations this page started', async () => {
  const held = deferred();
  const { cache, logs } = cacheWith(() => held.promise);
  const running = cache.ensure('u1', 'pet-1', VIDEO);
  assert.deepEqual(cache.stateOf('pet-1'), { downloading: 1, failure: null });
  cache.handleProgress({ petId: 'pet-1', kind: 'transition_video', operationId: 'someone-else', slot: 'walk-in', version: 7, stage: 'process', status: 'started' });
  assert.equal(cache.stageOf('pet-1'), null);
  cache.handleProgress({ petId: 'pet-1', kind: 'transition_video', operationId: 'op-1', slot: 'walk-in', version: 7, stage: 'process', status: 'started' });
  assert.equal(cache.stageOf('pet-1'), 'process');
  cache.handleChange({ petId: 'pet-1', operationId: 'op-1', phase: 'published' });
  assert.equal(cache.stageOf('pet-1'), 'published');
  for (const bad of [null, 'x', { petId: 'pet-1' }, { operationId: 'op-1' }]) cache.handleProgress(bad);
  assert.equal(logs.filter((line) => line.includes('wrong shape')).length, 4);
  held.resolve(null);
  await running;
  assert.deepEqual(cache.stateOf('pet-1'), { downloading: 0, failure: null });
});

const REQUIREMENTS = [
  { kind: 'pose_image', slot: 'front', version: 3 },
  { kind: 'transition_video', slot: 'walk-in', version: 7 },
];
const ready = (req) => ({ ...req, localVersion: req.version, revision: 1, status: 'ready' });

test('readiness answers must name the requirements asked, in order', async () => {
  const cases = [
    ['matching answer', REQUIREMENTS.map(ready), null],
    ['order swapped', [...REQUIREMENTS].reverse().map(ready), READINESS_MISMATCH],
    ['other version', [ready(REQUIREMENTS[0]), { ...ready(REQUIREMENTS[1]), version: 8 }], READINESS_MISMATCH],
    ['one answer short', [ready(REQUIREMENTS[0])], READINESS_MISMATCH],
    ['not a list', { status: 'ready' }, READINESS_MISMATCH],
    ['unknown status', [ready(REQUIREMENTS[0]), { ...ready(REQUIREMENTS[1]), status: 'fine' }], READINESS_MISMATCH],
  ];
  for (const [name, answer, error] of cases) {
    const time = manualTimers(1_000_000);
    const fake = fakeNative({ answers: { get_pet_asset_readiness: answer } });
    const result = assetReadiness(nativeFrom(fake.host), time, 'pet-1', REQUIREMENTS);
    if (error) await assert.rejects(result, { message: error }, name);
    else assert.deepEqual((await result).map((r) => r.status), ['ready', 'ready'], name);
    // Only kind, slot and version are sent, even when the caller passes more.
    assert.deepEqual(fake.invokes[0].args, { petId: 'pet-1', requirements: REQUIREMENTS }, name);
  }
});

test('readiness asks for 1 to 512 requirements and gives up after 5 seconds', async () => {
  const time = manualTimers(1_000_000);
  const fake = fakeNative({ answers: { get_pet_asset_readiness: () => new Promise(() => {}) } });
  const native = nativeFrom(fake.host);
  await assert.rejects(assetReadiness(native, time, 'pet-1', []), /1 to 512/);
  const many = Array.from({ length: 513 }, (_, i) => ({ kind: 'pose_image', slot: `s${i}`, version: 1 }));
  await assert.rejects(assetReadiness(native, time, 'pet-1', many), /1 to 512/);
  assert.equal(fake.invokes.length, 0);
  const pending = assetReadiness(native, time, 'pet-1', many.slice(0, 512));
  const outcome = assert.rejects(pending, /timed out after 5000 ms/);
  await time.advance(4_999);
  assert.equal(time.pendingCount(), 1);
  await time.advance(1);
  await outcome;
});

test('operation ids are version 4 UUIDs even where the page has no randomUUID', () => {
  const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
  const real = Object.getOwnPropertyDescriptor(globalThis, 'crypto');
  const realCrypto = globalThis.crypto;
  const variants = [
    ['randomUUID', realCrypto],
    ['getRandomValues only', { getRandomValues: (bytes) => realCrypto.getRandomValues(bytes) }],
    ['no crypto at all', undefined],
  ];
  try {
    for (const [name, crypto] of variants) {
      Object.defineProperty(globalThis, 'crypto', { value: crypto, configurable: true });
      const ids = new Set(Array.from({ length: 20 }, () => randomUuid()));
      assert.equal(ids.size, 20, name);
      for (const id of ids) assert.match(id, UUID, name);
    }
  } finally {
    Object.defineProperty(globalThis, 'crypto', real);
  }
});
