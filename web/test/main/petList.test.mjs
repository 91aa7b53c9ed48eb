import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { SettingsFeed } from '../../.test-build/common/settings.mjs';
import { MainPage } from '../../.test-build/main/mainPage.mjs';
import { PetsPanel } from '../../.test-build/main/pets/petList.mjs';
import { overrideFromDraft, draftOf } from '../../.test-build/main/pets/petProfile.mjs';
import { defaultOverride, servicePetsOf } from '../../.test-build/main/pets/petRecords.mjs';
import { clearStoredEntriesOf } from '../../.test-build/main/account/accountPurge.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

const SESSION = { known: true, accountUid: 'u1', displayName: 'Mika', email: null, idToken: 'token' };
const PETS = [
  { serverId: 'p1', name: 'Mochi', species: 'cat', updatedAt: '2026-01-01', source: 'user', referenceImageUrls: [] },
  { serverId: 'p2', name: 'Tofu', species: 'dog', updatedAt: '2026-01-01', source: 'user', referenceImageUrls: [] },
];
const photos = (count) => Array.from({ length: count }, (_, i) => `/data/pets/p1/source-photos/source-photo-1-${i + 1}.png`);

function snapshotOf({ pets = PETS, overrides = {}, activePetId = 'p1', uid = 'u1' } = {}) {
  return { accountUid: uid, settings: { locale: 'en' }, userPetCache: { userPets: pets, userPetOverrides: overrides, activePetId } };
}

// The pets section on its own: the native side keeps one snapshot that the commands
// change, and each redraw draws the section anew as the main window does.
function panelWith({ snapshot = snapshotOf(), answers = {}, fetchPets = null, updatePet = null, deletion = null, session = SESSION } = {}) {
  const time = manualTimers(1_700_000_000_000);
  const doc = new FakeDocument();
  const logs = [];
  let n = 0;
  let panel;
  const fake = fakeNative({ answers: { switch_active_user_pet: ({ serverId }) => snapshotOf({ activePetId: serverId }), ...answers } });
  const native = nativeFrom(fake.host);
  const frames = [];
  panel = new PetsPanel({
    native,
    timers: time,
    uuid: () => `op-${++n}`,
    nextFrame: (callback) => frames.push(callback),
    fetchPets,
    updatePet,
    session: () => session,
    applySnapshot: (value) => panel.applySnapshot(value),
    switchPet: async (serverId) => {
      panel.applySnapshot(await native.invoke('switch_active_user_pet', { serverId }));
      draw();
    },
    redraw: () => draw(),
    today: () => '2026-12-14',
    deletion,
    log: (line) => logs.push(line),
  });
  const draw = () => {
    doc.root.textContent = '';
    panel.draw(doc, doc.root, 'en');
    panel.drawAccount(doc, doc.root, 'en');
  };
  panel.applySnapshot(snapshot);
  draw();
  const find = (attribute, value, within = doc.root) => within.find((e) => e.getAttribute(attribute) === value);
  const click = (action, within) => find('data-action', action, within).dispatch('click');
  const pet = (serverId) => find('data-pet', serverId);
  const commands = (name) => fake.invokes.filter((call) => call.cmd === name);
  const drawFrame = () => frames.splice(0).forEach((callback) => callback());
  return { time, doc, fake, panel, logs, find, click, pet, commands, drawFrame };
}

test('the list shows the account pets, marks the active one, and switches on a choice', async () => {
  const { pet, click, fake, find } = panelWith();
  assert.match(pet('p1').textContent, /Mochi.*Cat.*Active/);
  assert.equal(find('data-action', 'switch-pet', pet('p1')), undefined);
  click('switch-pet', pet('p2'));
  await manualTimers(1_000_000).settle();
  assert.deepEqual(fake.invokes.at(-1), { cmd: 'switch_active_user_pet', args: { serverId: 'p2' } });
  assert.match(pet('p2').textContent, /Active/);
  assert.notEqual(find('data-action', 'switch-pet', pet('p1')), undefined);
});

test('adding photos: the dialog offers the image types, and a pet never goes past 8 photos', async () => {
  const dialogPaths = ['/home/me/a.jpg', '/home/me/b.HEIC', '/home/me/c.png'];
  const cases = [
    ['a full pet is refused with the limit message', 8, dialogPaths, null, /at most 8 photos/],
    ['only what still fits is imported', 6, dialogPaths, ['/home/me/a.jpg', '/home/me/b.HEIC'], /Added 2 photos/],
    ['a cancelled dialog imports nothing', 3, null, null, null],
  ];
  for (const [name, stored, chosen, imported, message] of cases) {
    const { click, commands, find, time } = panelWith({
      snapshot: snapshotOf({ overrides: { p1: { sourcePhotoPaths: photos(stored) } } }),
      answers: { 'plugin:dialog|open': chosen, import_pet_photos: snapshotOf() },
    });
    click('open-profile', find('data-pet', 'p1'));
    click('add-photos');
    await time.settle();
    const dialogs = commands('plugin:dialog|open');
    if (stored >= 8) {
      assert.equal(dialogs.length, 0, name);
    } else {
      assert.equal(dialogs.length, 1, name);
      assert.deepEqual(dialogs[0].args.options.filters[0].extensions, ['jpg', 'jpeg', 'png', 'webp', 'heic', 'heif'], name);
      assert.equal(dialogs[0].args.options.multiple, true, name);
    }
    assert.deepEqual(commands('import_pet_photos').map((call) => call.args), imported ? [{ paths: imported, serverId: 'p1' }] : [], name);
    const note = find('data-state', 'profile-note')?.textContent;
    if (message) assert.match(note, message, name);
    else assert.equal(note, undefined, name);
  }
});

test('removing a photo saves the whole override without it and without the old photo result', async () => {
  const override = {
    sourcePhotoPaths: photos(3),
    referenceSelection: { sourcePhotoSignature: 'x' },
    generatedImagePaths: ['/data/pets/p1/generated-images/front.png'],
    temperament: 'lazy',
  };
  const { click, commands, find, time } = panelWith({
    snapshot: snapshotOf({ overrides: { p1: override } }),
    answers: { save_user_pet_override: snapshotOf() },
  });
  click('open-profile', find('data-pet', 'p1'));
  const second = find('data-path', photos(3)[1]);
  click('remove-photo', second);
  await time.settle();
  const [save] = commands('save_user_pet_override');
  assert.equal(save.args.serverId, 'p1');
  assert.equal(Object.keys(save.args.petOverride).length, 17);
  assert.deepEqual(save.args.petOverride.sourcePhotoPaths, [photos(3)[0], photos(3)[2]]);
  assert.equal(save.args.petOverride.referenceSelection, null);
  assert.equal(save.args.petOverride.temperament, 'lazy');
  assert.deepEqual(save.args.petOverride.generatedImagePaths, override.generatedImagePaths);
});

test('a cached file opens in its viewer, and a refusal is shown', async () => {
  const media = '/data/pets/p1/keyed-videos/walk.webm';
  const { click, commands, find, time } = panelWith({
    snapshot: snapshotOf({ overrides: { p1: { generatedVideoPaths: [media] } } }),
    answers: { open_asset_path: () => Promise.reject('Preview asset does not exist: ' + media) },
  });
  click('open-profile', find('data-pet', 'p1'));
  click('open-file', find('data-path', media));
  await time.settle();
  assert.deepEqual(commands('open_asset_path')[0].args, { path: media });
  assert.equal(find('data-state', 'profile-note').textContent, 'That file is no longer on this computer.');
});

test('profile checks: what the form holds becomes the stored override, or names its problem', () => {
  const base = { ...defaultOverride(), sourcePhotoPaths: ['/p/a.png'], petVideoPath: '/v.webm' };
  const draft = (change) => ({ ...draftOf(base), ...change });
  const cases = [
    ['defaults round-trip', {}, { override: { ...base } }],
    ['times are written with two digits', { mealTimes: '7:00, 12:30,19:05', sleepFrom: '22:00', sleepUntil: '6:30' }, { override: { ...base, mealTimes: ['07:00', '12:30', '19:05'], sleepWindow: ['22:00', '06:30'] } }],
    ['a birthday and a breed', { birthday: '2021-02-28', breed: '  Shiba ' }, { override: { ...base, birthday: '2021-02-28', breed: 'Shiba' } }],
    ['no such day', { birthday: '2021-02-30' }, { problem: 'birthday' }],
    ['a birthday in the future', { birthday: '2027-01-01' }, { problem: 'birthday' }],
    ['no meal', { mealTimes: ' , ' }, { problem: 'mealTimes' }],
    ['seven meals', { mealTimes: '1:00,2:00,3:00,4:00,5:00,6:00,7:00' }, { problem: 'mealTimes' }],
    ['a meal at 24:00', { mealTimes: '24:00' }, { problem: 'mealTimes' }],
    ['no wake time', { sleepUntil: '' }, { problem: 'sleepWindow' }],
    ['a weight above 1', { playPreference: '1.5' }, { problem: 'weights' }],
    ['an empty weight', { attentionSeeking: '' }, { problem: 'weights' }],
    ['unknown words fall back', { sex: 'dragon', temperament: 'x', ageGroup: 'y' }, { override: { ...base } }],
  ];
  for (const [name, change, expected] of cases) {
    assert.deepEqual(overrideFromDraft(base, draft(change), '2026-12-14'), expected, name);
  }
});

test('saving a profile sends the form and shows a refused form without a command', async () => {
  const { click, commands, find, time } = panelWith({ answers: { save_user_pet_override: snapshotOf() } });
  click('open-profile', find('data-pet', 'p1'));
  const field = (key) => find('data-field', key);
  field('birthday').value = '2030-01-01';
  field('birthday').dispatch('change');
  click('save-profile');
  await time.settle();
  assert.equal(commands('save_user_pet_override').length, 0);
  assert.match(find('data-state', 'profile-note').textContent, /not in the future/);
  find('data-field', 'birthday').value = '2020-05-05';
  find('data-field', 'birthday').dispatch('change');
  find('data-field', 'temperament').value = 'active';
  find('data-field', 'temperament').dispatch('change');
  click('save-profile');
  await time.settle();
  const [save] = commands('save_user_pet_override');
  assert.equal(save.args.petOverride.birthday, '2020-05-05');
  assert.equal(save.args.petOverride.temperament, 'active');
  assert.match(find('data-state', 'profile-note').textContent, /saved/);
});

test('a new name or species goes to the service first, then to the stored list', async () => {
  const renamed = [];
  const rename = async (...args) => void renamed.push(args);
  const type = (find, key, value) => {
    const field = find('data-field', key);
    field.value = value;
    field.dispatch('input');
  };
  const cases = [
    ['renamed at the service', rename, 'Mochi II', /saved/, [['u1', 'token', 'p1', { name: 'Mochi II', species: 'cat' }]]],
    ['an empty name is refused', rename, '   ', /1 to 40/, []],
    ['no service to rename at', null, 'Mochi II', /cannot reach/, []],
  ];
  for (const [name, updatePet, newName, message, calls] of cases) {
    renamed.length = 0;
    const { click, commands, find, time } = panelWith({
      updatePet,
      answers: { save_user_pet_override: snapshotOf(), set_user_pets: ({ pets }) => snapshotOf({ pets }) },
    });
    click('open-profile', find('data-pet', 'p1'));
    type(find, 'name', newName);
    click('save-profile');
    await time.settle();
    assert.deepEqual(renamed, calls, name);
    assert.match(find('data-state', 'profile-note').textContent, message, name);
    const stored = commands('set_user_pets');
    assert.equal(stored.length, calls.length, name);
    if (calls.length) {
      assert.deepEqual(stored[0].args.pets.map((pet) => pet.name), ['Mochi II', 'Tofu'], name);
      assert.equal('override' in stored[0].args.pets[0], false, name);
    }
  }
});

const SERVICE_PETS = {
  pets: [
    { id: 'p1', name: 'Mochi', species: 'cat', ageYears: 2.5, assets: [{ kind: 'pose_image', slot: 'front', version: 2, url: 'https://cdn.test/f.png' }] },
    { id: 'p2', name: 'Tofu', referenceImageUrls: null, assets: [{ kind: 'transition_video', slot: 'walk', version: 1, url: 'https://cdn.test/w.mp4' }, { kind: 'gif', slot: 'x', version: 1, url: 'https://cdn.test/x' }, { kind: 'pose_image', slot: 'plain', version: 1, url: 'http://cdn.test/p.png' }] },
    { name: 'no id' },
  ],
};

test('after the cache loads each pet is reconciled once, then the service list is stored and its media cached', async () => {
  const { panel, commands, fake } = panelWith({
    fetchPets: async () => servicePetsOf(SERVICE_PETS),
    answers: { set_user_pets: snapshotOf(), reconcile_pet_asset_paths: null, cache_remote_pet_asset: null },
  });
  await panel.accountLoaded();
  assert.deepEqual(commands('reconcile_pet_asset_paths').map((call) => call.args.petId), ['p1', 'p2']);
  const firstReconcile = fake.invokes.findIndex((call) => call.cmd === 'reconcile_pet_asset_paths');
  const store = fake.invokes.findIndex((call) => call.cmd === 'set_user_pets');
  assert.ok(firstReconcile < store);
  const [stored] = commands('set_user_pets');
  assert.equal(stored.args.uid, 'u1');
  // Bad fields are dropped rather than failing the whole list natively.
  assert.deepEqual(stored.args.pets.map((pet) => [pet.serverId, pet.ageYears, pet.referenceImageUrls]), [['p1', null, []], ['p2', null, []]]);
  assert.deepEqual(commands('cache_remote_pet_asset').map((call) => [call.args.petId, call.args.kind, call.args.extension]), [
    ['p1', 'pose_image', 'png'],
    ['p2', 'transition_video', 'mp4'],
  ]);
});

test('a video the pet could not play is thrown away and fetched again, once per version', async () => {
  let listed = SERVICE_PETS;
  const { panel, commands, fake, logs } = panelWith({
    fetchPets: async () => servicePetsOf(listed),
    answers: { set_user_pets: snapshotOf(), cache_remote_pet_asset: null, invalidate_cached_pet_asset: snapshotOf() },
  });
  // Heard before the service listed the pet's media: the repair waits for the list.
  await panel.videoBroken({ petId: 'p2', slot: 'walk' });
  assert.deepEqual(commands('invalidate_cached_pet_asset'), []);
  await panel.refreshFromService();
  const order = fake.invokes.map((call) => call.cmd).filter((cmd) => cmd !== 'set_user_pets');
  assert.deepEqual(order, ['cache_remote_pet_asset', 'invalidate_cached_pet_asset', 'cache_remote_pet_asset']);
  assert.deepEqual(commands('invalidate_cached_pet_asset')[0].args, { petId: 'p2', kind: 'transition_video', slot: 'walk', reason: 'media_error' });
  const fetched = () => commands('cache_remote_pet_asset').filter((call) => call.args.petId === 'p2').map((call) => call.args.version);
  assert.deepEqual(fetched(), [1], 'fetched again although it had just succeeded');

  // The fetched file fails too: it stays away, with no loop of downloads.
  await panel.videoBroken({ petId: 'p2', slot: 'walk' });
  assert.equal(commands('invalidate_cached_pet_asset').length, 1);
  assert.deepEqual(fetched(), [1]);
  assert.match(logs.at(-1), /failed again after its repair/);

  // A new version at the service is repaired once more.
  listed = { pets: [SERVICE_PETS.pets[1]].map((pet) => ({ ...pet, assets: [{ ...pet.assets[0], version: 2 }] })) };
  await panel.refreshFromService();
  await panel.videoBroken({ petId: 'p2', slot: 'walk' });
  assert.equal(commands('invalidate_cached_pet_asset').length, 2);
  assert.deepEqual(fetched(), [1, 2, 2]);

  // A slot the service does not list, and a notice of the wrong shape, fetch nothing.
  await panel.videoBroken({ petId: 'p2', slot: 'sit' });
  await panel.videoBroken({ petId: 'p2' });
  assert.equal(commands('invalidate_cached_pet_asset').length, 2);
  assert.deepEqual(logs.slice(-2), ['[pets] the service lists no video sit of p2 to fetch again', '[pets] refused a broken-video notice of the wrong shape']);
});

test('the active pet comes out once its generated media is fetched, other pets do not', async () => {
  const generating = PETS.map((pet) => ({ ...pet, generationStatus: 'generating' }));
  const ready = PETS.map((pet) => ({ ...pet, generationStatus: 'ready' }));
  const { panel, fake } = panelWith({
    snapshot: snapshotOf({ pets: generating }),
    fetchPets: async () => servicePetsOf({ pets: ready.map((pet) => ({ ...pet, id: pet.serverId })) }),
    answers: { set_user_pets: snapshotOf({ pets: ready }) },
  });
  await panel.refreshFromService();
  assert.deepEqual(fake.invokes.map((call) => call.cmd), ['set_user_pets', 'show_pet']);
  // A second refresh finds nothing newly generated.
  await panel.refreshFromService();
  assert.deepEqual(fake.invokes.map((call) => call.cmd), ['set_user_pets', 'show_pet', 'set_user_pets']);
});

test('the pets section says when the service is out of reach', async () => {
  const offline = panelWith();
  assert.match(offline.find('data-state', 'pets-offline').textContent, /no Pembly Nook service/);
  assert.equal(offline.find('data-action', 'refresh-pets'), undefined);

  const failing = panelWith({ fetchPets: async () => { throw new Error('the service answered 503'); }, answers: { reconcile_pet_asset_paths: null } });
  await failing.panel.accountLoaded();
  assert.match(failing.find('data-state', 'pets-refresh-failed').textContent, /could not be refreshed\. The service is having trouble/);
  assert.equal(failing.commands('set_user_pets').length, 0);
  assert.match(failing.pet('p1').textContent, /Mochi/, 'the saved pets stay listed');
});

const WITH_NEW_PET = {
  pets: [...SERVICE_PETS.pets.slice(0, 2), { id: 'p3', name: 'Kuri', assets: [{ kind: 'pose_image', slot: 'front', version: 1, url: 'https://cdn.test/k.png' }] }],
};
const LISTED_WITH_NEW = [...PETS, { serverId: 'p3', name: 'Kuri', updatedAt: '', source: 'user', referenceImageUrls: [] }];

test('a pet new since the last look moves in once its media is ready', async () => {
  const listed = LISTED_WITH_NEW;
  const { panel, fake, drawFrame, time } = panelWith({
    fetchPets: async () => servicePetsOf(WITH_NEW_PET),
    answers: {
      set_user_pets: snapshotOf({ pets: listed }),
      set_pet_move_in_target: true,
      cache_remote_pet_asset: null,
      get_pet_asset_readiness: ({ requirements }) => requirements.map((r) => ({ ...r, localVersion: r.version, revision: 1, status: 'ready' })),
      switch_active_user_pet: ({ serverId }) => snapshotOf({ pets: listed, activePetId: serverId }),
    },
  });
  await panel.refreshFromService();
  await time.settle();
  drawFrame();
  const moveIn = fake.invokes
    .filter((call) => ['set_pet_move_in_target', 'switch_active_user_pet', 'show_pet', 'get_pet_asset_readiness'].includes(call.cmd) || (call.cmd === 'cache_remote_pet_asset' && call.args.petId === 'p3'))
    .map((call) => `${call.cmd} ${call.args?.petId ?? call.args?.serverId ?? ''}`.trim());
  assert.deepEqual(moveIn, [
    'set_pet_move_in_target p3',
    'cache_remote_pet_asset p3',
    'get_pet_asset_readiness p3',
    'switch_active_user_pet p3',
    'set_pet_move_in_target',
    'show_pet',
  ]);
  assert.equal(panel.cache.activePetId, 'p3');
});

test('signing out lets go of a move-in of the last account without switching pets', async () => {
  const { panel, commands, time } = panelWith({
    fetchPets: async () => servicePetsOf(WITH_NEW_PET),
    answers: {
      set_user_pets: snapshotOf({ pets: LISTED_WITH_NEW }),
      set_pet_move_in_target: true,
      // The new pet's media never arrives.
      cache_remote_pet_asset: () => new Promise(() => {}),
    },
  });
  void panel.refreshFromService();
  await time.settle();
  const [hold] = commands('set_pet_move_in_target');
  assert.equal(hold.args.petId, 'p3');
  panel.sessionChanged({ known: true, accountUid: null, displayName: null, email: null, idToken: null });
  await time.settle();
  assert.deepEqual(commands('set_pet_move_in_target')[1].args, { petId: null, requestId: hold.args.requestId });
  assert.equal(commands('switch_active_user_pet').length, 0);
  assert.equal(panel.moveIn.current, null);
});

test('a failed download of the moving-in pet repairs its paths and asks the pet page to retry', async () => {
  let attempts = 0;
  const { panel, fake, time, commands, drawFrame } = panelWith({
    fetchPets: async () => servicePetsOf(WITH_NEW_PET),
    answers: {
      set_user_pets: snapshotOf({ pets: LISTED_WITH_NEW }),
      set_pet_move_in_target: true,
      reconcile_pet_asset_paths: null,
      cache_remote_pet_asset: ({ petId }) =>
        petId === 'p3' && ++attempts === 1 ? Promise.reject({ stage: 'download', code: 'http_status', message: 'HTTP 500' }) : Promise.resolve(null),
      get_pet_asset_readiness: ({ requirements }) =>
        requirements.map((r) => ({ ...r, localVersion: r.version, revision: 1, status: attempts > 1 ? 'ready' : 'missing' })),
      switch_active_user_pet: ({ serverId }) => snapshotOf({ pets: LISTED_WITH_NEW, activePetId: serverId }),
    },
  });
  await panel.refreshFromService();
  await time.settle();
  drawFrame();
  assert.equal(attempts, 2, 'downloaded again after the repair');
  assert.deepEqual(commands('reconcile_pet_asset_paths').map((call) => call.args.petId), ['p3']);
  const retry = fake.emitted.find((sent) => sent.event === 'pet-display://retry-request');
  assert.equal(retry.target, 'pet');
  assert.equal(retry.payload.petId, 'p3');
  assert.equal(retry.payload.requestId, commands('set_pet_move_in_target')[0].args.requestId);
  assert.equal(fake.invokes.at(-1).cmd, 'show_pet', 'the move-in completed');
});

test('deleting the account: the service first, then the local data and the stored entries naming it', async () => {
  const store = new Map([
    ['session.account', JSON.stringify({ accountUid: 'u1' })],
    ['drafts.u1', 'x'],
    ['update.failed', '1.2.0'],
  ]);
  const listing = {
    get length() {
      return store.size;
    },
    key: (i) => [...store.keys()][i] ?? null,
    getItem: (key) => store.get(key) ?? null,
    setItem: (key, value) => store.set(key, value),
    removeItem: (key) => store.delete(key),
  };
  const events = [];
  let refuse = true;
  const { click, commands, find, time } = panelWith({
    answers: { purge_account_local_data: () => void events.push('purge') },
    deletion: {
      store: listing,
      deleteAtService: async (uid) => {
        events.push(`service ${uid}`);
        if (refuse) throw new Error('the service answered 500');
      },
      signOut: async () => void events.push('sign out'),
    },
  });
  click('delete-account');
  click('confirm-delete-account');
  await time.settle();
  assert.deepEqual(events, ['service u1']);
  assert.equal(commands('purge_account_local_data').length, 0);
  assert.match(find('data-problem', 'delete-account').textContent, /could not be deleted\. The service is having trouble/);
  assert.equal(store.size, 3);

  refuse = false;
  click('confirm-delete-account');
  await time.settle();
  assert.deepEqual(events, ['service u1', 'service u1', 'purge', 'sign out']);
  assert.deepEqual(commands('purge_account_local_data')[0].args, { uid: 'u1' });
  assert.deepEqual([...store.keys()], ['update.failed']);
  assert.equal(clearStoredEntriesOf(null, 'u1'), 0);
});

test('the main window releases a left-over move-in at load and routes the cache events', async () => {
  const time = manualTimers(1_000_000);
  const held = { petId: 'p9', requestId: 5 };
  const fake = fakeNative({ answers: { 'plugin:app|version': '1.0.0', get_pet_move_in_target: held } });
  const doc = new FakeDocument();
  const settings = new SettingsFeed();
  settings.fromQueryAnswer({ locale: 'en' });
  const page = new MainPage({
    native: nativeFrom(fake.host),
    document: doc,
    root: doc.root,
    settings,
    timers: time,
    random: () => 0,
    store: null,
    online: () => true,
    serviceBaseUrl: '',
    googleConfig: { clientId: '', clientSecret: '' },
    exchange: async () => ({ accountUid: 'u1', displayName: null, email: null, idToken: null }),
    deliverHeartbeat: async () => null,
  });
  await page.start();
  page.updates.stop();
  const release = fake.invokes.find((call) => call.cmd === 'set_pet_move_in_target');
  assert.deepEqual(release.args, { petId: null, requestId: 5 });
  assert.ok(fake.listenedEvents().includes('pet-assets://cache-change'));
  assert.ok(fake.listenedEvents().includes('pet-assets://cache-progress'));
  fake.fire('pet-assets://cache-progress', 'not a record');
  assert.ok(doc.root.find((e) => e.getAttribute('data-section') === 'pets'));
  assert.ok(doc.root.find((e) => e.getAttribute('data-state') === 'pets-offline'));
});

test('the service calls name the account, carry the token, and refuse what failed', async () => {
  const { servicePetFetcher, servicePetUpdater } = await import('../../.test-build/main/pets/petRecords.mjs');
  const { serviceAccountDeleter } = await import('../../.test-build/main/account/accountPurge.mjs');
  const sent = [];
  const fetcher = (status, body = {}) => async (url, init = {}) => {
    sent.push({ url, method: init.method ?? 'GET', auth: init.headers?.Authorization ?? null, body: init.body ?? null });
    return { ok: status >= 200 && status < 300, status, json: async () => body };
  };
  const base = 'https://127.0.0.1:8443';
  const listed = await servicePetFetcher(base, fetcher(200, SERVICE_PETS))('u 1', 'tok');
  assert.deepEqual(listed.pets.map((pet) => pet.serverId), ['p1', 'p2']);
  await servicePetUpdater(base, fetcher(204))('u1', 'tok', 'p/1', { name: 'Kuri', species: 'cat' });
  await serviceAccountDeleter(base, () => 'tok', fetcher(404))('u1');
  assert.deepEqual(sent, [
    { url: `${base}/api/users/u%201/pets`, method: 'GET', auth: 'Bearer tok', body: null },
    { url: `${base}/api/users/u1/pets/p%2F1`, method: 'PATCH', auth: 'Bearer tok', body: '{"name":"Kuri","species":"cat"}' },
    { url: `${base}/api/users/u1`, method: 'DELETE', auth: 'Bearer tok', body: null },
  ]);
  const refusals = [
    ['a failed list', servicePetFetcher(base, fetcher(401))('u1', 'tok'), /answered 401/],
    ['a list of an unknown shape', servicePetFetcher(base, fetcher(200, { items: [] }))('u1', 'tok'), /unknown shape/],
    ['no service in this build', servicePetFetcher('', fetcher(200))('u1', 'tok'), /not configured/],
    ['a refused rename', servicePetUpdater(base, fetcher(500))('u1', 'tok', 'p1', { name: 'x', species: null }), /answered 500/],
    ['deleting without a token', serviceAccountDeleter(base, () => null, fetcher(200))('u1'), /sign in again/],
    ['a refused deletion', serviceAccountDeleter(base, () => 'tok', fetcher(403))('u1'), /answered 403/],
  ];
  for (const [name, promise, message] of refusals) await assert.rejects(promise, message, name);
});
