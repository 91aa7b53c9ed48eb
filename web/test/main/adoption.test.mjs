import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { Adoption, companionsOf, previewSlot } from '../../.test-build/main/pets/adoption.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';

const SIGNED_IN = { known: true, accountUid: 'u1', displayName: null, email: null, idToken: 'tok' };
const SIGNED_OUT = { known: true, accountUid: null, displayName: null, email: null, idToken: null };

const COMPANIONS = {
  companions: [
    {
      id: 'fox-1',
      name: 'Fennel',
      species: 'fox',
      previewVideoUrls: ['https://cdn.example/fox/1.mp4', 'https://cdn.example/fox/2.mp4'],
      portraitUrl: 'https://cdn.example/fox/standing.png',
    },
    { id: 'cat-2', name: 'Miso', previewVideoUrls: [] },
  ],
};

// The service's stand-in on 127.0.0.1: the companion list and the adoption.
async function standIn(handler) {
  const seen = [];
  const server = createServer((request, response) => {
    seen.push({ method: request.method, url: request.url, auth: request.headers.authorization ?? null });
    const [status, body] = handler(request);
    response.writeHead(status, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify(body));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { base: `http://127.0.0.1:${port}`, seen, close: () => new Promise((resolve) => server.close(resolve)) };
}

function adoptionWith({ base = '', answers = {}, failing = [], session = SIGNED_IN } = {}) {
  const fake = fakeNative({ answers, failing });
  const adopted = [];
  const adoption = new Adoption({
    native: nativeFrom(fake.host),
    serviceBaseUrl: base,
    fetcher: (url, init) => fetch(url, init),
    session: () => session,
    onChange: () => {},
    onAdopted: (petId, companion) => adopted.push([petId, companion.id]),
  });
  return { fake, adoption, adopted, calls: (cmd) => fake.invokes.filter((c) => c.cmd === cmd).map((c) => c.args) };
}

test('the companion list is read from the service, skipping malformed entries', () => {
  const companions = companionsOf({
    companions: [
      ...COMPANIONS.companions,
      { id: '../etc', name: 'Bad id' },
      { id: 'fox-1', name: 'Same id twice' },
      { id: 'no-name' },
      { id: 'odd-urls', name: 'Odd', previewVideoUrls: ['javascript:alert(1)', 'https://u:p@cdn.example/x.mp4', 7] },
      'junk',
    ],
  });
  assert.deepEqual(
    companions.map((c) => [c.id, c.previewUrls.length, c.portraitUrl]),
    [
      ['fox-1', 2, 'https://cdn.example/fox/standing.png'],
      ['cat-2', 0, null],
      ['odd-urls', 0, null],
    ],
  );
  assert.equal(companionsOf({ companions: 'none' }), null);
  assert.equal(companionsOf(null), null);
});

test('without a service the screen is offline and asks nothing', async () => {
  const { adoption } = adoptionWith();
  await adoption.load();
  assert.deepEqual(adoption.list, { kind: 'offline' });
});

test('companions come from the stand-in with the account token; a failure is shown', async () => {
  const service = await standIn((request) => (request.url === '/api/companions' ? [200, COMPANIONS] : [404, {}]));
  try {
    const { adoption } = adoptionWith({ base: service.base });
    await adoption.load();
    assert.equal(adoption.list.kind, 'ready');
    assert.deepEqual(adoption.list.companions.map((c) => c.name), ['Fennel', 'Miso']);
    assert.deepEqual(service.seen, [{ method: 'GET', url: '/api/companions', auth: 'Bearer tok' }]);
  } finally {
    await service.close();
  }
  const broken = await standIn(() => [503, {}]);
  try {
    const { adoption } = adoptionWith({ base: broken.base });
    await adoption.load();
    assert.deepEqual(adoption.list, { kind: 'failed', error: 'the service answered 503' });
    // Trying again keeps the failure in its place (the window does not jump) until the
    // new answer; a second press meanwhile asks nothing more.
    const again = adoption.load();
    assert.deepEqual(adoption.list, { kind: 'failed', error: 'the service answered 503', retrying: true });
    await adoption.load();
    await again;
    assert.deepEqual(adoption.list, { kind: 'failed', error: 'the service answered 503' });
    assert.equal(broken.seen.length, 2);
  } finally {
    await broken.close();
  }
});

test('preview clips are cached per slot, once while in flight, and again after a failure', async () => {
  let fail = true;
  const { adoption, calls } = adoptionWith({
    answers: {
      cache_companion_video: (args) => (fail && args.slot === '02-transition' ? Promise.reject('offline') : `/cache/${args.slot}.webm`),
    },
  });
  const [fox] = companionsOf(COMPANIONS);
  await Promise.all([adoption.showPreviews(fox), adoption.showPreviews(fox)]);
  assert.deepEqual(calls('cache_companion_video'), [
    { companionId: 'fox-1', slot: '01-transition', url: 'https://cdn.example/fox/1.mp4' },
    { companionId: 'fox-1', slot: '02-transition', url: 'https://cdn.example/fox/2.mp4' },
  ]);
  assert.deepEqual(adoption.previews.get('fox-1'), ['/cache/01-transition.webm', null]);
  fail = false;
  await adoption.showPreviews(fox);
  assert.deepEqual(calls('cache_companion_video').map((a) => a.slot), ['01-transition', '02-transition', '02-transition']);
  assert.deepEqual(adoption.previews.get('fox-1'), ['/cache/01-transition.webm', '/cache/02-transition.webm']);
  assert.equal(previewSlot(3), '03-transition');
});

test('the certificate portrait is analysed once per companion and portrait, again after a failure', async () => {
  let failures = 1;
  const { adoption, calls } = adoptionWith({
    answers: {
      analyze_certificate_portrait: () => (failures-- > 0 ? Promise.reject('download failed') : { top: 0.1 }),
    },
  });
  const [fox, cat] = companionsOf(COMPANIONS);
  await adoption.choose(fox);
  assert.equal(adoption.portraits.has('fox-1'), false);
  await adoption.choose(fox);
  await adoption.choose(fox);
  await adoption.choose(cat);
  assert.deepEqual(adoption.portraits.get('fox-1'), { top: 0.1 });
  assert.deepEqual(calls('analyze_certificate_portrait'), [
    { companionId: 'fox-1', resourceDir: null, url: 'https://cdn.example/fox/standing.png' },
    { companionId: 'fox-1', resourceDir: null, url: 'https://cdn.example/fox/standing.png' },
    // A companion without a portrait address has it shipped with the program.
    { companionId: 'cat-2', resourceDir: 'companions', url: null },
  ]);
});

test('adopting asks the service for the signed-in account and hands the new pet on', async () => {
  const service = await standIn((request) =>
    request.method === 'POST' && request.url === '/api/companions/fox-1/adopt' ? [200, { serverId: 'pet-77' }] : [500, {}],
  );
  try {
    const { adoption, adopted } = adoptionWith({ base: service.base });
    const [fox, cat] = companionsOf(COMPANIONS);
    await adoption.choose(fox);
    assert.equal(await adoption.adopt(), true);
    assert.deepEqual(adopted, [['pet-77', 'fox-1']]);
    assert.equal(adoption.chosen, null);

    await adoption.choose(cat);
    assert.equal(await adoption.adopt(), false);
    assert.equal(adoption.problem, 'the service answered 500');
    assert.equal(adoption.chosen, cat, 'the certificate stays open to try again');

    const signedOut = adoptionWith({ base: service.base, session: SIGNED_OUT });
    await signedOut.adoption.choose(fox);
    assert.equal(await signedOut.adoption.adopt(), false);
    assert.equal(service.seen.filter((r) => r.method === 'POST').length, 2, 'no request without an account');
  } finally {
    await service.close();
  }
});
