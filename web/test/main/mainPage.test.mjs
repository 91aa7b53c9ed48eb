import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import {
  classifyDisplayState,
  displayStateOf,
  DisplayWatchdog,
} from '../../.test-build/main/pets/displayWatchdog.mjs';
import { assetStateId } from '../../.test-build/common/assetStateId.mjs';
import { PET_SCALE_MAX, PET_SCALE_MIN } from '../../.test-build/generated/petScale.mjs';
import { HeartbeatDrain, dayPartsOf } from '../../.test-build/main/service/heartbeatDrain.mjs';
import { UpdateCadence, FAILED_UPDATE_KEY, TICK_MS } from '../../.test-build/main/service/updateCadence.mjs';
import { closeAskWindow } from '../../.test-build/main/ask/askClose.mjs';
import { SessionOwner, SESSION_STORE_KEY } from '../../.test-build/main/account/sessionOwner.mjs';
import { relayUrlAllowed } from '../../.test-build/main/relay/relay.mjs';
import { deferred, fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';
import { fakeMainPage, memoryStore } from '../../test_support/mainPageFixture.mjs';
import { TRAY_CLOSE_SETTLE_MS, TRAY_EXPLAINED_KEY } from '../../.test-build/main/trayExplainer.mjs';

const VISIBLE = {
  displayRecoveryActive: false,
  hasAvailablePet: true,
  monitorCount: 1,
  petEnabled: true,
  moveInSuppressed: false,
  rendererDecoded: true,
  rendererHasPresentedFrame: true,
  rendererPresentationStage: 'presented',
  rendererReady: true,
  shouldShow: true,
  wellnessGate: 'allow',
  windowExists: true,
  windowDwmCloaked: false,
  windowReachable: true,
  windowLogicallyVisible: true,
};

const commandsOf = (fake, name) => fake.invokes.filter((call) => call.cmd === name);

test('display state classification: the first matching rule wins', () => {
  const cases = [
    ['pet disabled beats everything', { petEnabled: false, windowExists: false }, 'blocked', 'pet_disabled'],
    ['no pet', { hasAvailablePet: false }, 'blocked', 'pet_missing'],
    ['wellness hides it', { wellnessGate: 'hide', rendererReady: false }, 'blocked', 'wellness_hidden'],
    ['wellness in transition', { wellnessGate: 'preserve' }, 'blocked', 'wellness_transition'],
    ['no window', { windowExists: false, displayRecoveryActive: true }, 'failed', 'window_missing'],
    ['recovery running', { displayRecoveryActive: true, rendererReady: false }, 'unknown', 'display_recovery_in_progress'],
    ['renderer not ready', { rendererReady: false, shouldShow: false }, 'failed', 'renderer_not_ready'],
    ['native gate closed', { shouldShow: false }, 'failed', 'native_gate_closed'],
    ['visibility unknown', { windowLogicallyVisible: null, windowDwmCloaked: true }, 'unknown', 'native_state_failed'],
    ['not visible', { windowLogicallyVisible: false }, 'failed', 'window_not_visible'],
    ['cloaked', { windowDwmCloaked: true, windowReachable: false }, 'failed', 'window_cloaked'],
    ['off screen', { windowReachable: false }, 'failed', 'window_offscreen'],
    ['geometry unknown', { windowReachable: null }, 'unknown', 'window_geometry_unknown'],
    ['all well', {}, 'visible_expected', 'none'],
  ];
  for (const [name, change, outcome, reason] of cases) {
    const state = displayStateOf({ ...VISIBLE, ...change });
    assert.ok(state, name);
    assert.deepEqual(classifyDisplayState(state), { outcome, reason }, name);
  }
  // A failed probe, an extra key or a wrong type all read as an unknown state.
  assert.deepEqual(classifyDisplayState(null), { outcome: 'unknown', reason: 'native_state_failed' });
  for (const bad of [{ ...VISIBLE, extra: 1 }, { ...VISIBLE, monitorCount: -1 }, { ...VISIBLE, wellnessGate: 'x' }, [], 'x']) {
    assert.equal(displayStateOf(bad), null, JSON.stringify(bad));
  }
});

function watchdogWith(answers, reports = {}) {
  const time = manualTimers(1_000_000);
  const fake = fakeNative({ answers });
  const watchdog = new DisplayWatchdog({
    native: nativeFrom(fake.host),
    timers: time,
    reports: { displayed: () => false, lastAttemptAt: () => null, ...reports },
    log: () => undefined,
  });
  const target = { accountKey: 'acct', petId: 'p1', assetStateId: '0a1b2c3d' };
  return { time, fake, watchdog, target };
}

test('watchdog: a visible pet ends the watch at the first probe', async () => {
  const { time, fake, watchdog, target } = watchdogWith({ get_pet_display_state: VISIBLE });
  watchdog.start(target);
  await time.advance(60_000);
  assert.equal(commandsOf(fake, 'get_pet_display_state').length, 1);
  assert.deepEqual(commandsOf(fake, 'get_pet_display_state')[0].args, { assetStateId: '0a1b2c3d', petId: 'p1' });
  assert.equal(watchdog.watching, false);
});

test('watchdog: a hidden window is reasserted once per watch, then looked at after 500 ms', async () => {
  const { time, fake, watchdog, target } = watchdogWith({
    get_pet_display_state: { ...VISIBLE, windowLogicallyVisible: false },
  });
  watchdog.start(target);
  await time.advance(14_999);
  assert.equal(commandsOf(fake, 'get_pet_display_state').length, 1);
  await time.advance(1);
  assert.equal(commandsOf(fake, 'reassert_pet_window').length, 1);
  await time.advance(500);
  assert.equal(commandsOf(fake, 'get_pet_display_state').length, 3);
  await time.advance(60_000);
  assert.equal(commandsOf(fake, 'reassert_pet_window').length, 1);
  assert.equal(watchdog.lastEnd.reason, 'window_not_visible');
});

test('watchdog: a renderer that never started gets a bootstrap recovery, looked at 15 s later', async () => {
  let ready = false;
  const { time, fake, watchdog, target } = watchdogWith({
    get_pet_display_state: () => (ready ? VISIBLE : { ...VISIBLE, rendererReady: false }),
    prepare_pet_bootstrap_recovery: { status: 'ready', ticket: 't-1' },
    recover_pet_bootstrap: () => {
      ready = true;
      return true;
    },
  });
  watchdog.start(target);
  await time.advance(15_000);
  assert.deepEqual(commandsOf(fake, 'recover_pet_bootstrap')[0].args, {
    accountKey: 'acct',
    petId: 'p1',
    assetStateId: '0a1b2c3d',
    ticket: 't-1',
  });
  await time.advance(15_000);
  assert.equal(commandsOf(fake, 'get_pet_display_state').length, 3);
  assert.equal(watchdog.lastEnd.outcome, 'visible_expected');
});

test('watchdog: a deferred recovery retries only while it stays within 55 s of the start', async () => {
  const { time, fake, watchdog, target } = watchdogWith({
    get_pet_display_state: { ...VISIBLE, rendererReady: false },
    prepare_pet_bootstrap_recovery: { status: 'deferred', retryAfterMs: 15_000 },
  });
  watchdog.start(target);
  await time.advance(120_000);
  // Looks at 15 s, 30 s and 45 s; a retry at 60 s would pass the limit.
  assert.equal(commandsOf(fake, 'prepare_pet_bootstrap_recovery').length, 3);
  assert.equal(watchdog.watching, false);
});

test('watchdog: a recent display attempt of the pet page is waited for, never past 55 s', async () => {
  const time0 = 1_000_000;
  const { time, fake, watchdog, target } = watchdogWith(
    { get_pet_display_state: { ...VISIBLE, shouldShow: false } },
    { lastAttemptAt: () => time0 + 10_000 },
  );
  watchdog.start(target);
  await time.advance(49_999);
  assert.equal(commandsOf(fake, 'get_pet_display_state').length, 1);
  await time.advance(1);
  assert.equal(commandsOf(fake, 'get_pet_display_state').length, 2);
  assert.equal(watchdog.lastEnd.reason, 'native_gate_closed');
});

test('watchdog: a probe that never answers times out after 5 s as unknown', async () => {
  const never = deferred();
  const { time, watchdog, target } = watchdogWith({ get_pet_display_state: () => never.promise });
  watchdog.start(target);
  await time.advance(15_000 + 5_000 + 5_000);
  assert.deepEqual(watchdog.lastEnd, { outcome: 'unknown', reason: 'native_state_failed' });
});

test('the asset state id is FNV-1a of the inputs, with the slots sorted', () => {
  const inputs = { revision: 3, legacyVideoPath: null, petType: 'cat', generationStatus: 'ready', generatedVideoSlots: ['b', 'a'] };
  const id = assetStateId(inputs);
  assert.match(id, /^[0-9a-f]{8}$/);
  assert.equal(assetStateId({ ...inputs, generatedVideoSlots: ['a', 'b'] }), id);
  assert.notEqual(assetStateId({ ...inputs, revision: 4 }), id);
  // FNV-1a of the empty array text '[0,null,null,null,[]]', worked out by hand.
  let hash = 0x811c9dc5;
  for (const byte of Buffer.from('[0,null,null,null,[]]')) hash = Math.imul(hash ^ byte, 0x01000193) >>> 0;
  assert.equal(
    assetStateId({ revision: 0, legacyVideoPath: null, petType: null, generationStatus: null, generatedVideoSlots: [] }),
    hash.toString(16).padStart(8, '0'),
  );
});

test('heartbeat drains run one at a time and acknowledge only delivered batches', async () => {
  const held = deferred();
  let reads = 0;
  let inFlight = 0;
  let most = 0;
  const fake = fakeNative({
    answers: {
      read_app_heartbeat_samples: async () => {
        inFlight++;
        most = Math.max(most, inFlight);
        if (reads++ === 0) await held.promise;
        inFlight--;
        return [sampleOf({ sequence: 1, end: Date.UTC(2026, 11, 14, 12), ms: 300_000 })];
      },
      prepare_app_heartbeat_batches: () =>
        ++prepares === 2 ? [{ statisticDate: '2026-12-14', usageSessionId: 'ok' }, { statisticDate: '2026-12-14', usageSessionId: 'refused' }] : [],
    },
  });
  let prepares = 0;
  let today = '2026-12-14';
  const delivered = [];
  const drain = new HeartbeatDrain({
    native: nativeFrom(fake.host),
    online: () => true,
    today: () => today,
    deliver: async (batch) => {
      delivered.push(batch.usageSessionId);
      return batch.usageSessionId === 'ok' ? 204 : 500;
    },
    log: () => undefined,
  });
  const first = drain.request(false);
  const second = drain.request(true);
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(reads, 1, 'the second drain waits for the first');
  held.resolve();
  await first;
  await second;
  await drain.request(false);
  assert.equal(most, 1);
  assert.deepEqual(delivered, ['ok', 'refused']);
  assert.deepEqual(commandsOf(fake, 'acknowledge_app_heartbeat_batch').map((c) => c.args), [{ batchId: 'ok' }]);
  // The page's first drain flushes what the last run left open and settles nothing; after
  // that, the first drain of a new day settles.
  assert.deepEqual(
    commandsOf(fake, 'prepare_app_heartbeat_batches').map((c) => c.args.flushCurrent).slice(0, 2),
    [true, true],
  );
  today = '2026-12-15';
  await drain.request(false);
  await drain.request(false);
  assert.deepEqual(
    commandsOf(fake, 'read_app_heartbeat_samples').map((c) => c.args.settle),
    [false, false, false, false, true, false],
  );
  assert.equal(commandsOf(fake, 'prepare_app_heartbeat_batches').at(-1).args.flushCurrent, false);
  assert.deepEqual(commandsOf(fake, 'prepare_app_heartbeat_batches')[1].args, {
    parts: dayPartsOf([sampleOf({ sequence: 1, end: Date.UTC(2026, 11, 14, 12), ms: 300_000 })]),
    today: '2026-12-14',
    flushCurrent: true,
  });
  // The native side reads day parts of exactly five keys, never the samples themselves.
  for (const call of commandsOf(fake, 'prepare_app_heartbeat_batches')) {
    for (const part of call.args.parts) {
      assert.deepEqual(Object.keys(part), ['usageSessionId', 'sequence', 'statisticDate', 'durationMs', 'capturedAtMs']);
    }
  }
});

function sampleOf({ sequence, end, ms, session = 's1' }) {
  return { capturedAtMs: end, durationMs: ms, durationSeconds: ms / 1000, reason: 'interval', sequence, usageSessionId: session, userId: null };
}

test('heartbeat samples are cut at local midnights into day parts that add up to them', () => {
  const zone = process.env.TZ;
  process.env.TZ = 'Europe/Berlin';
  try {
    const at = (text) => new Date(text).getTime();
    const part = (date, from, to) => ({ date, ms: at(to) - at(from), end: at(to) });
    const cases = [
      ['within one day', sampleOf({ sequence: 1, end: at('2026-12-14T12:05:00+01:00'), ms: 300_000 }),
        [part('2026-12-14', '2026-12-14T12:00:00+01:00', '2026-12-14T12:05:00+01:00')]],
      ['across local midnight, not UTC midnight', sampleOf({ sequence: 2, end: at('2026-12-15T00:02:00+01:00'), ms: 300_000 }),
        [part('2026-12-14', '2026-12-14T23:57:00+01:00', '2026-12-15T00:00:00+01:00'),
          part('2026-12-15', '2026-12-15T00:00:00+01:00', '2026-12-15T00:02:00+01:00')]],
      ['ending exactly at midnight', sampleOf({ sequence: 3, end: at('2026-12-15T00:00:00+01:00'), ms: 60_000 }),
        [part('2026-12-14', '2026-12-14T23:59:00+01:00', '2026-12-15T00:00:00+01:00')]],
      ['over a 23-hour day of the clock change', sampleOf({ sequence: 4, end: at('2026-03-30T01:00:00+02:00'), ms: 26 * 3_600_000 }),
        [part('2026-03-28', '2026-03-28T22:00:00+01:00', '2026-03-29T00:00:00+01:00'),
          part('2026-03-29', '2026-03-29T00:00:00+01:00', '2026-03-30T00:00:00+02:00'),
          part('2026-03-30', '2026-03-30T00:00:00+02:00', '2026-03-30T01:00:00+02:00')]],
      ['of no length', sampleOf({ sequence: 5, end: at('2026-12-14T12:00:00+01:00'), ms: 0 }), []],
    ];
    for (const [name, sample, expected] of cases) {
      const parts = dayPartsOf([sample]);
      assert.deepEqual(
        parts.map((p) => ({ date: p.statisticDate, ms: p.durationMs, end: p.capturedAtMs })),
        expected.map(({ date, ms, end }) => ({ date, ms, end })),
        name,
      );
      assert.equal(parts.reduce((sum, p) => sum + p.durationMs, 0), sample.durationMs, name);
      assert.ok(parts.every((p) => p.usageSessionId === 's1' && p.sequence === sample.sequence), name);
    }
  } finally {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  }
  for (const bad of [null, 'x', { sequence: 1, usageSessionId: 's', durationMs: -1, capturedAtMs: 5 }, { sequence: 1, durationMs: 1, capturedAtMs: 5 }]) {
    assert.throws(() => dayPartsOf([bad]), /Invalid native heartbeat samples/, JSON.stringify(bad));
  }
});

test('heartbeat drain: answers of the wrong shape and being offline deliver nothing', async () => {
  for (const [samples, batches, online] of [
    [{ not: 'a list' }, [], true],
    [[], [{ usageSessionId: 'no-date' }], true],
    [[], [{ statisticDate: '2026-12-14', usageSessionId: 'x' }], false],
  ]) {
    const fake = fakeNative({ answers: { read_app_heartbeat_samples: samples, prepare_app_heartbeat_batches: batches } });
    const delivered = [];
    const logs = [];
    const drain = new HeartbeatDrain({
      native: nativeFrom(fake.host),
      online: () => online,
      today: () => '2026-12-14',
      deliver: async (batch) => (delivered.push(batch), 200),
      log: (line) => logs.push(line),
    });
    await drain.request(false);
    assert.deepEqual(delivered, [], JSON.stringify({ samples, batches, online }));
    assert.equal(commandsOf(fake, 'acknowledge_app_heartbeat_batch').length, 0);
  }
});

// `wallOffset` is how far the wall clock is ahead of the timers, as after the machine slept.
function cadence({ check, install, store = memoryStore(), version = '1.0.0', online = () => true, wallOffset = () => 0 } = {}) {
  const base = manualTimers(1_000_000);
  const time = { ...base, now: () => base.now() + wallOffset() };
  const phases = [];
  const fake = fakeNative({
    answers: {
      'plugin:updater|check': check ?? null,
      install_cached_update: install ?? null,
      'plugin:resources|close': null,
    },
  });
  const updates = new UpdateCadence({
    native: nativeFrom(fake.host),
    timers: time,
    random: () => 0,
    store,
    online,
    appVersion: async () => version,
    onPhase: (phase) => phases.push(phase),
  });
  return { time, fake, updates, phases, store };
}

test('update checks: offline the cadence neither checks nor ticks every 30 s; coming online checks, and the user may always ask', async () => {
  let online = false;
  const { time, fake, updates } = cadence({ online: () => online });
  const armed = [];
  const arm = time.setTimeout;
  time.setTimeout = (callback, ms) => (armed.push(ms), arm(callback, ms));
  await updates.start();
  await time.advance(2 * 60 * 60 * 1000);
  await updates.trigger();
  assert.equal(commandsOf(fake, 'plugin:updater|check').length, 0);
  assert.deepEqual(armed, [], 'offline nothing wakes the page');
  online = true;
  await updates.trigger();
  assert.equal(commandsOf(fake, 'plugin:updater|check').length, 1);
  online = false;
  await updates.checkNow();
  assert.equal(commandsOf(fake, 'plugin:updater|check').length, 2);
  updates.stop();
});

test('update checks: due a day after a success, and the 30-second tick checks only when due', async () => {
  const { time, fake, updates, phases } = cadence();
  await updates.start();
  assert.equal(commandsOf(fake, 'plugin:updater|check').length, 1);
  assert.deepEqual(phases.at(-1), { kind: 'up-to-date' });
  await time.advance(23 * 60 * 60 * 1000);
  assert.equal(commandsOf(fake, 'plugin:updater|check').length, 1);
  await time.advance(60 * 60 * 1000);
  assert.equal(commandsOf(fake, 'plugin:updater|check').length, 2);
  updates.stop();
});

test('update checks: failures back off 1, 5, 15 and then 30 minutes; a hung check times out at 30 s', async () => {
  const never = deferred();
  const started = [];
  const { time, updates, phases } = cadence({
    check: () => {
      started.push(time.now());
      return never.promise;
    },
  });
  void updates.start();
  await time.advance(30_000);
  assert.equal(phases.at(-1).kind, 'check-failed');
  assert.match(phases.at(-1).error, /timed out/);
  await time.advance(2 * 60 * 60 * 1000);
  updates.stop();
  // Each check times out after 30 s; the next starts on the first 30-second tick once
  // the delay has passed (random jitter is 0 here).
  const gaps = started.slice(1, 6).map((at, index) => at - started[index]);
  assert.deepEqual(gaps, [90_000, 330_000, 930_000, 1_830_000, 1_830_000]);
});

test('update checks: the tick wakes only when a check is due', async () => {
  // Offline: every check fails at once; the retries come on the 30-second beat after each delay.
  const { time, fake, updates } = cadence({ check: () => Promise.reject(new Error('Could not resolve host')) });
  const wakes = [];
  const setTimeout = time.setTimeout;
  time.setTimeout = (callback, ms) => setTimeout(() => (wakes.push(time.now()), callback()), ms);
  const origin = time.now();
  await updates.start();
  await time.advance(3 * 60 * 60 * 1000);
  const checks = commandsOf(fake, 'plugin:updater|check').length;
  // At 0, 60 s, 6 min (+5), 21 min (+15), then every 30 minutes.
  assert.equal(checks, 1 + 1 + 1 + 1 + Math.floor((180 - 21) / 30));
  for (const at of wakes) assert.equal((at - origin) % TICK_MS, 0, 'every wake is on the 30-second beat');
  // Every wake is a check (the first ran at start); a tick every 30 s would be 360.
  assert.equal(wakes.length, checks - 1);
  // Once an update is ready nothing is armed at all.
  updates.stop();
  assert.equal(time.pendingCount(), 0);
  const ready = cadence({ check: { rid: 1, version: '9.0.0' } });
  await ready.updates.start();
  assert.equal(ready.phases.at(-1).kind, 'ready');
  assert.equal(ready.time.pendingCount(), 0);
});

test('update checks: the tick stood still while the machine slept; waking, it looks at the clock again', async () => {
  let slept = 0;
  const { time, fake, updates } = cadence({ wallOffset: () => slept });
  await updates.start();
  assert.equal(commandsOf(fake, 'plugin:updater|check').length, 1);
  await time.advance(60 * 60 * 1000);
  // Asleep for a day: the wall clock is past the due time, the tick's timer is not.
  slept = 24 * 60 * 60 * 1000;
  await time.advance(TICK_MS);
  assert.equal(commandsOf(fake, 'plugin:updater|check').length, 1);
  updates.systemWoke();
  await time.advance(TICK_MS);
  assert.equal(commandsOf(fake, 'plugin:updater|check').length, 2);
  // Coming online before a failed check's retry is due, the retry still comes on its beat.
  updates.stop();
  let online = true;
  const failing = cadence({ online: () => online, check: () => Promise.reject(new Error('Could not resolve host')) });
  online = false;
  await failing.updates.start();
  await failing.updates.checkNow();
  assert.equal(commandsOf(failing.fake, 'plugin:updater|check').length, 1);
  online = true;
  await failing.updates.trigger();
  await failing.time.advance(90_000);
  assert.equal(commandsOf(failing.fake, 'plugin:updater|check').length, 2);
  failing.updates.stop();
});

test('a retry of the cadence keeps the last outcome on screen; a check the user asks for shows that it runs', async () => {
  const { time, fake, updates, phases } = cadence({ check: () => Promise.reject(new Error('Could not resolve host')) });
  await updates.start();
  assert.deepEqual(phases.map((p) => p.kind), ['checking', 'check-failed']);
  // The retry runs on the first tick a minute after the failure and fails the same way.
  await time.advance(90_000);
  assert.equal(commandsOf(fake, 'plugin:updater|check').length, 2);
  assert.deepEqual(phases.map((p) => p.kind), ['checking', 'check-failed', 'check-failed']);
  assert.deepEqual(phases[2], phases[1]);
  await updates.checkNow();
  assert.deepEqual(phases.slice(3).map((p) => p.kind), ['checking', 'check-failed']);
  // Asked while a retry runs, the user sees it run, and its outcome.
  const hung = deferred();
  fake.bridge.invoke = ((invoke) => (cmd, args) => {
    const answer = invoke(cmd, args);
    if (cmd !== 'plugin:updater|check') return answer;
    Promise.resolve(answer).catch(() => {});
    return hung.promise;
  })(fake.bridge.invoke);
  const checksBefore = commandsOf(fake, 'plugin:updater|check').length;
  // The next retry comes on a tick 15 minutes on; it hangs.
  for (let tick = 0; tick < 40 && commandsOf(fake, 'plugin:updater|check').length === checksBefore; tick++) {
    await time.advance(30_000);
  }
  assert.equal(commandsOf(fake, 'plugin:updater|check').length, checksBefore + 1);
  assert.equal(phases.at(-1).kind, 'check-failed');
  void updates.checkNow();
  assert.equal(phases.at(-1).kind, 'checking');
  assert.equal(commandsOf(fake, 'plugin:updater|check').length, checksBefore + 1);
  hung.reject(new Error('Could not resolve host'));
  await time.advance(0);
  assert.equal(phases.at(-1).kind, 'check-failed');
  updates.stop();
});

test('an update found is installed with its progress shown, the handle released, and a restart offered', async () => {
  const { fake, updates, phases, store } = cadence({
    check: { rid: 7, version: '1.1.0', currentVersion: '1.0.0' },
  });
  fake.bridge.invoke = ((invoke) => (cmd, args) => {
    if (cmd === 'install_cached_update') {
      const channel = args.onEvent;
      channel.onmessage({ phase: 'downloading', downloaded: 50, total: 100 });
      channel.onmessage({ phase: 'verifying' });
      channel.onmessage({ phase: 'teleporting' });
    }
    return invoke(cmd, args);
  })(fake.bridge.invoke);
  await updates.start();
  updates.stop();
  assert.deepEqual(phases.map((p) => p.kind), ['checking', 'downloading', 'verifying', 'working', 'ready']);
  assert.equal(commandsOf(fake, 'install_cached_update')[0].args.rid, 7);
  assert.deepEqual(commandsOf(fake, 'plugin:resources|close')[0].args, { rid: 7 });
  assert.equal(store.getItem(FAILED_UPDATE_KEY), null);
  // Once ready, no further check runs.
  await updates.checkNow();
  assert.equal(commandsOf(fake, 'plugin:updater|check').length, 1);
});

test('a failed install is remembered by version, releases the handle, and is shown', async () => {
  const { fake, updates, phases, store } = cadence({ check: { rid: 9, version: '2.0.0' } });
  fake.bridge.invoke = ((invoke) => (cmd, args) =>
    cmd === 'install_cached_update' ? Promise.reject('signature mismatch') : invoke(cmd, args))(fake.bridge.invoke);
  await updates.start();
  updates.stop();
  assert.deepEqual(phases.at(-1), { kind: 'failed', version: '2.0.0', error: 'signature mismatch' });
  assert.equal(store.getItem(FAILED_UPDATE_KEY), '2.0.0');
  assert.equal(commandsOf(fake, 'plugin:resources|close').length, 1);
  // Running the version that once failed (installed some other way) clears the record.
  const again = cadence({ store, version: '2.0.0' });
  await again.updates.start();
  again.updates.stop();
  assert.equal(store.getItem(FAILED_UPDATE_KEY), null);
});

test('the Ask close sequence looks up to 20 times, 100 ms apart', async () => {
  for (const [closing, hiddenAfter, expectedLooks, closed] of [
    [false, 0, 0, true],
    [true, 3, 3, true],
    [true, Infinity, 20, false],
  ]) {
    const time = manualTimers(1_000_000);
    let looks = 0;
    const fake = fakeNative({
      answers: { request_ask_close: closing, is_ask_window_visible: () => ++looks < hiddenAfter },
    });
    const done = closeAskWindow(nativeFrom(fake.host), time);
    await time.advance(5_000);
    assert.equal(await done, closed);
    assert.equal(looks, expectedLooks);
  }
});

function owner({ store = memoryStore(), answers = {}, exchange, refresh, now } = {}) {
  const fake = fakeNative({ answers });
  const changes = [];
  const session = new SessionOwner({
    native: nativeFrom(fake.host),
    store,
    exchange: exchange ?? (async () => ({ accountUid: 'u1', displayName: 'Mika', email: null, idToken: 'tok' })),
    googleConfig: { clientId: 'id', clientSecret: '' },
    serviceBaseUrl: 'https://service.test',
    onChange: (snapshot) => changes.push(snapshot),
    refresh,
    now,
  });
  return { fake, session, changes, store };
}

const jwt = (exp) => `h.${Buffer.from(JSON.stringify({ exp })).toString('base64url')}.s`;

test('tokens: a good one is handed out, an expiring or refused one renewed once, a remembered sign-in has none', async () => {
  const NOW = 1_700_000_000_000;
  const renewals = [];
  let answer = { idToken: jwt(NOW / 1000 + 3600), refreshToken: 'r2' };
  const { fake, session, changes } = owner({
    answers: { start_google_oauth: { idToken: 'g' } },
    exchange: async () => ({ accountUid: 'u1', displayName: null, email: null, idToken: jwt(NOW / 1000 + 30), refreshToken: 'r1' }),
    refresh: async (refreshToken) => {
      renewals.push(refreshToken);
      return answer;
    },
    now: () => NOW,
  });
  await session.start();
  await session.signIn('google');
  // Ends within a minute: renewed, and two callers share the one renewal.
  const [a, b] = await Promise.all([session.token(), session.token()]);
  assert.equal(a, answer.idToken);
  assert.equal(b, a);
  assert.deepEqual(renewals, ['r1']);
  assert.equal(await session.token(), a, 'a good token is handed out as it is');
  assert.equal(changes.at(-1).idToken, a, 'the renewed token reaches the page');
  assert.ok(fake.emitted.some(({ target, payload }) => target === 'ask' && payload.idToken === a));
  // The service said it expired: renewed with the newest refresh token.
  answer = null;
  assert.equal(await session.token(true), null);
  assert.deepEqual(renewals, ['r1', 'r2']);
  assert.equal(session.needsSignIn, true, 'a refused renewal asks the user to sign in again');
  assert.equal(session.current.accountUid, 'u1');

  const restored = owner({ store: memoryStore({ [SESSION_STORE_KEY]: '{"accountUid":"u1"}' }), refresh: async () => assert.fail() });
  await restored.session.start();
  assert.equal(restored.session.needsSignIn, true);
  assert.equal(await restored.session.token(true), null);
});

// A keyring the native side holds: a map, or a refusal when the desktop has none.
function keyringAnswers(kept, { available = true } = {}) {
  const refuse = () => Promise.reject('no keyring is available on this desktop');
  return {
    read_session_secret: ({ uid }) => (available ? kept.get(uid) ?? null : refuse()),
    store_session_secret: ({ uid, secret }) => (available ? void kept.set(uid, secret) : refuse()),
    delete_session_secret: ({ uid }) => (available ? void kept.delete(uid) : refuse()),
  };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('keyring: a sign-in keeps its renewal token there, and a later run renews from it without asking', async () => {
  const kept = new Map();
  const store = memoryStore();
  const first = owner({
    store,
    answers: { start_google_oauth: { idToken: 'g' }, ...keyringAnswers(kept) },
    exchange: async () => ({ accountUid: 'u1', displayName: 'Mika', email: null, idToken: 'tok', refreshToken: 'r1' }),
  });
  await first.session.start();
  await first.session.signIn('google');
  await settle();
  assert.deepEqual([...kept], [['u1', 'r1']]);
  // The page's own storage never holds a token.
  assert.doesNotMatch(store.map.get(SESSION_STORE_KEY), /r1|tok/);

  const renewals = [];
  const next = owner({
    store,
    answers: keyringAnswers(kept),
    refresh: async (refreshToken) => {
      renewals.push(refreshToken);
      return { idToken: 'fresh', refreshToken: 'r2' };
    },
  });
  await next.session.start();
  assert.equal(next.session.needsSignIn, false, 'no sign-in is asked for while the keyring is read');
  await settle();
  assert.deepEqual(renewals, ['r1']);
  assert.equal(next.session.current.idToken, 'fresh');
  assert.equal(next.session.needsSignIn, false);
  assert.ok(next.fake.emitted.some(({ target, payload }) => target === 'ask' && payload.idToken === 'fresh'));
  assert.deepEqual([...kept], [['u1', 'r2']], 'a rotated renewal token replaces the kept one');

  await next.session.signOut();
  assert.deepEqual([...kept], [], 'signing out forgets it');
});

test('keyring: a refused renewal forgets the token; no keyring asks once per run and says so in the log', async (t) => {
  const kept = new Map([['u1', 'r1']]);
  const stored = () => memoryStore({ [SESSION_STORE_KEY]: '{"accountUid":"u1"}' });
  const refused = owner({ store: stored(), answers: keyringAnswers(kept), refresh: async () => null });
  await refused.session.start();
  await settle();
  assert.equal(refused.session.needsSignIn, true);
  assert.deepEqual([...kept], []);

  const warnings = [];
  t.mock.method(console, 'warn', (...args) => warnings.push(args.join(' ')));
  const none = owner({ store: stored(), answers: keyringAnswers(new Map(), { available: false }), refresh: async () => assert.fail() });
  await none.session.start();
  await settle();
  assert.equal(none.session.needsSignIn, true);
  assert.equal(none.changes.at(-1).accountUid, 'u1', 'the window is told the restore ended');
  assert.ok(warnings.some((line) => /keyring could not be read.*sign in again this run/.test(line)));
});

test('the session owner answers each window, with the token only for Ask', async () => {
  const { fake, session } = owner({
    store: memoryStore({ [SESSION_STORE_KEY]: '{"accountUid":"u1","displayName":"Mika"}' }),
    answers: { start_google_oauth: { idToken: 'g', accessToken: null } },
  });
  await session.start();
  await session.signIn('google');
  fake.emitted.length = 0;
  fake.fire('session://request', { from: 'pet' });
  fake.fire('session://request', { from: 'ask' });
  fake.fire('session://request', { from: '../evil' });
  fake.fire('session://request', 'pet');
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(
    fake.emitted.map(({ target, payload }) => [target, payload.accountUid, payload.idToken]),
    [
      ['pet', 'u1', null],
      ['ask', 'u1', 'tok'],
    ],
  );
});

test('sign-in: a cancelled Google sign-in changes nothing; a success signs in and cancels the other polls', async () => {
  const cancelled = owner({ answers: { start_google_oauth: null } });
  await cancelled.session.start();
  assert.equal(await cancelled.session.signIn('google'), null);
  assert.equal(cancelled.session.current.accountUid, null);
  assert.equal(commandsOf(cancelled.fake, 'cancel_other_oauth_polls').length, 0);

  const missingToken = owner({ answers: { start_google_oauth: { accessToken: 'a' } } });
  await assert.rejects(missingToken.session.signIn('google'), /id token/);

  const { fake, session, store } = owner({ answers: { start_apple_oauth: { idToken: 'i', rawNonce: 'n', user: null } } });
  await session.start();
  await session.signIn('apple');
  assert.deepEqual(commandsOf(fake, 'start_apple_oauth')[0].args, { config: { serverBaseUrl: 'https://service.test' } });
  assert.deepEqual(commandsOf(fake, 'cancel_other_oauth_polls')[0].args, { provider: 'apple' });
  // The account is remembered, never the token.
  assert.ok(!store.getItem(SESSION_STORE_KEY).includes('tok'));
});

function mainPage({ answers = {}, onRealStateDrawn, settings = { locale: 'en', petEnabled: true, activePetId: 'p1', pets: [{ id: 'p1' }], petScale: 1, wellnessEnabled: true, wellnessFrequency: 'balanced' }, serviceBaseUrl = '', copyText } = {}) {
  const { time, fake, doc, page } = fakeMainPage({ answers, settings, serviceBaseUrl, onRealStateDrawn, ...(copyText ? { copyText } : {}) });
  const control = (action) => doc.root.find((e) => e.getAttribute('data-action') === action);
  const text = (attribute, value) => doc.root.find((e) => e.getAttribute(attribute) === value)?.textContent;
  return { time, fake, doc, page, control, text };
}

test('main window: controls show the real state and send their commands', async () => {
  const snapshot = (settings) => ({ accountUid: null, settings, userPetCache: null });
  const { page, fake, control, text } = mainPage({
    answers: {
      toggle_pet: snapshot({ locale: 'en', petEnabled: false, activePetId: 'p1', pets: [{ id: 'p1' }], petScale: 1 }),
      set_pet_scale: snapshot({ locale: 'en', petEnabled: false, activePetId: 'p1', pets: [{ id: 'p1' }], petScale: 1.8 }),
      set_locale: snapshot({ locale: 'ja', petEnabled: false, activePetId: 'p1', pets: [{ id: 'p1' }], petScale: 1.8 }),
    },
  });
  await page.start();
  page.updates.stop();
  assert.equal(text('data-state', 'pet-visibility'), 'Your pet is on the desktop.');
  assert.equal(text('data-notice', 'offline').startsWith('The Pembly Nook service'), true);

  control('toggle-pet').dispatch('click');
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(text('data-state', 'pet-visibility'), 'Your pet is hidden.');

  const slider = control('pet-scale');
  // The slider's range is the native side's own (src/core/pet_scale.hpp).
  assert.deepEqual([slider.getAttribute('min'), slider.getAttribute('max')], [String(PET_SCALE_MIN), String(PET_SCALE_MAX)]);
  slider.value = '9';
  slider.dispatch('change');
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(commandsOf(fake, 'set_pet_scale')[0].args, { scale: PET_SCALE_MAX });

  const language = control('locale');
  language.value = 'ja';
  language.dispatch('change');
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(commandsOf(fake, 'set_locale')[0].args, { locale: 'ja' });
  assert.equal(text('data-state', 'pet-visibility'), 'ペットは非表示です。');
});

test('main window: a failed action leaves the setting as it was and says so', async () => {
  const { page, fake, control, doc } = mainPage({});
  fake.bridge.invoke = ((invoke) => (cmd, args) =>
    cmd === 'set_launch_at_startup' ? Promise.reject('the autostart folder is read-only') : invoke(cmd, args))(fake.bridge.invoke);
  await page.start();
  page.updates.stop();
  const box = control('launch-at-login');
  box.checked = true;
  box.dispatch('change');
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(control('launch-at-login').getAttribute('checked'), null);
  assert.equal(doc.root.find((e) => e.getAttribute('data-problem') === 'settings').textContent, 'Something went wrong. Try again.');
});

test('main window: wellness changes are sent only when something changed and none is in flight', async () => {
  const held = deferred();
  const { page, fake, control } = mainPage({ answers: { set_wellness_preferences: () => held.promise } });
  await page.start();
  page.updates.stop();
  const frequency = control('wellness-frequency');
  frequency.value = 'balanced';
  frequency.dispatch('change');
  frequency.value = 'more';
  frequency.dispatch('change');
  frequency.value = 'less';
  frequency.dispatch('change');
  held.resolve(null);
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(commandsOf(fake, 'set_wellness_preferences').map((c) => c.args), [{ enabled: true, frequency: 'more' }]);
});

test('main window: a settings change while another account is adopted changes the settings, never the pets shown', async () => {
  const settings = { locale: 'en', petEnabled: true, activePetId: 'p1', pets: [{ id: 'p1' }] };
  const { page, fake, text } = mainPage({ settings, serviceBaseUrl: 'https://service.test', answers: { start_google_oauth: { idToken: 'g' } } });
  await page.start();
  page.updates.stop();
  await page.session.signIn('google');
  const theirPets = { userPets: [{ serverId: 'theirs', name: 'Stranger' }], userPetOverrides: {}, activePetId: 'theirs' };
  // The settings are the computer's, whichever account's pets the snapshot carries.
  fake.fire('settings://changed', { accountUid: 'someone-else', settings: { ...settings, petEnabled: false }, userPetCache: theirPets });
  assert.equal(text('data-state', 'pet-visibility'), 'Your pet is hidden.');
  assert.equal(page.pets.cache, null, "another account's pets are not taken");
  fake.fire('settings://changed', { accountUid: 'u1', settings, userPetCache: null });
  assert.equal(text('data-state', 'pet-visibility'), 'Your pet is on the desktop.');
  assert.equal(page.pets.cache?.accountUid, 'u1');
  // A malformed payload changes nothing and breaks nothing.
  fake.fire('settings://changed', 42);
  assert.equal(text('data-state', 'pet-visibility'), 'Your pet is on the desktop.');
});

test('main window: a change is applied once, though its answer and its event both bring it', async () => {
  const settings = { locale: 'en', petEnabled: true, activePetId: 'p1', pets: [{ id: 'p1', species: 'cat' }] };
  const hidden = { accountUid: null, settings: { ...settings, petEnabled: false }, userPetCache: null };
  const watched = [];
  let fake = null;
  const world = fakeMainPage({
    settings,
    answers: {
      // The native side announces the change before it answers the command.
      toggle_pet: () => {
        fake.fire('settings://changed', hidden);
        return hidden;
      },
    },
    // Called each time the window takes new settings, to decide what it watches.
    watchTarget: (taken) => {
      watched.push(taken?.petEnabled);
      return null;
    },
  });
  fake = world.fake;
  const { page, doc } = world;
  await page.start();
  page.updates.stop();
  const visibility = () => doc.root.find((e) => e.getAttribute('data-state') === 'pet-visibility')?.textContent;
  const before = watched.length;

  await page.actions.togglePet();
  assert.deepEqual(watched.slice(before), [false], 'the event and the answer are one change');
  assert.equal(visibility(), 'Your pet is hidden.');

  // The same snapshot again, as another window's command may send it, changes nothing.
  fake.fire('settings://changed', hidden);
  assert.deepEqual(watched.slice(before), [false]);
  fake.fire('settings://changed', { ...hidden, settings: settings });
  assert.deepEqual(watched.slice(before), [false, true]);
  assert.equal(visibility(), 'Your pet is on the desktop.');
});

test('the relay connects only to a secure socket, or a plain one on this machine', () => {
  for (const [url, allowed] of [
    ['wss://relay.example/socket', true],
    ['ws://127.0.0.1:9000/socket', true],
    ['ws://relay.example/socket', false],
    ['https://relay.example/', false],
    ['not a url', false],
  ]) {
    assert.equal(relayUrlAllowed(url), allowed, url);
  }
});

test('revisions: the newest per pet, poses apart from videos, other accounts ignored', async () => {
  const { RevisionBook } = await import('../../.test-build/main/pets/petAssets.mjs');
  const book = new RevisionBook();
  const logs = [];
  const warn = console.warn;
  console.warn = (line) => logs.push(line);
  try {
    book.record({ accountUid: 'u1', petId: 'p', kind: 'video', revision: 3 }, 'u1');
    book.record({ accountUid: 'u1', petId: 'p', kind: 'video', revision: 2 }, 'u1');
    book.record({ accountUid: 'u1', petId: 'p', kind: 'pose_image', revision: 9 }, 'u1');
    book.record({ accountUid: 'u2', petId: 'p', kind: 'video', revision: 50 }, 'u1');
    book.record({ accountUid: 'u1', petId: 'p', kind: 'video', revision: -1 }, 'u1');
  } finally {
    console.warn = warn;
  }
  assert.equal(book.videoRevision('p'), 3);
  assert.equal(book.poseRevision('p'), 9);
  assert.deepEqual(logs, ['[pets] refused a revision record of the wrong shape']);
});

test('the display watchdog runs for an enabled active pet only, and a new revision starts a new watch', async () => {
  const settings = {
    locale: 'en',
    petEnabled: false,
    activePetId: 'p1', pets: [{ id: 'p1' }],
    pets: [{ id: 'p1', species: 'cat', generatedVideoPaths: { idle: '/v/idle.mp4' } }],
  };
  const { page, fake, time } = mainPage({
    settings,
    answers: { get_pet_display_state: { ...VISIBLE, windowLogicallyVisible: false } },
  });
  await page.start();
  page.updates.stop();
  await time.advance(60_000);
  assert.equal(commandsOf(fake, 'get_pet_display_state').length, 0);
  assert.equal(commandsOf(fake, 'reassert_pet_window').length, 0);

  fake.fire('settings://changed', { settings: { ...settings, petEnabled: true } });
  await time.advance(1);
  const [first] = commandsOf(fake, 'get_pet_display_state');
  assert.equal(first.args.petId, 'p1');
  await time.advance(16_000);
  assert.equal(commandsOf(fake, 'reassert_pet_window').length, 1);

  fake.fire('pet-assets://cache-updated', { accountUid: null, petId: 'p1', kind: 'video', revision: 1 });
  await time.advance(1);
  const probes = commandsOf(fake, 'get_pet_display_state');
  assert.notEqual(probes.at(-1).args.assetStateId, first.args.assetStateId);
});

test('the revision poll runs only while a pet display is watched, shown or not', async () => {
  const settings = {
    locale: 'en',
    petEnabled: false,
    activePetId: 'p1', pets: [{ id: 'p1' }],
    pets: [{ id: 'p1', species: 'cat', generatedVideoPaths: { idle: '/v/idle.mp4' } }],
  };
  let display = { ...VISIBLE, windowLogicallyVisible: false };
  const { page, fake, time } = mainPage({
    settings,
    answers: { get_pet_asset_cache_revisions: [], get_pet_display_state: () => display },
  });
  const polls = () => commandsOf(fake, 'get_pet_asset_cache_revisions').length;
  await page.start();
  page.updates.stop();
  assert.equal(polls(), 1, 'the first list is still asked for once the listener is in place');
  await time.advance(60_000);
  assert.equal(polls(), 1, 'with the pet off, nothing wakes the page');

  // A pet display to watch needs the revisions: the poll asks at once, then every 5 s
  // until the watch ends (here the pet is found showing at the watch's second look).
  fake.fire('settings://changed', { settings: { ...settings, petEnabled: true } });
  await time.advance(1);
  assert.equal(polls(), 2);
  await time.advance(5_000);
  assert.equal(polls(), 3);
  display = VISIBLE;
  await time.advance(11_000);
  assert.equal(page.watchdog.watching, false);
  const atEnd = polls();
  await time.advance(10 * 60_000);
  assert.equal(polls(), atEnd, 'a pet that shows leaves the page at rest');

  // The listener keeps the book current while the poll rests, and new media starts a
  // new watch, which asks at once.
  fake.fire('pet-assets://cache-updated', { accountUid: null, petId: 'p1', kind: 'video', revision: 4 });
  assert.equal(page.revisions.videoRevision('p1'), 4);
  await time.advance(1);
  assert.equal(polls(), atEnd + 1, 'a new watch asks at once');
  await time.advance(60_000);
  assert.equal(polls(), atEnd + 1, 'and rests once the pet is seen showing');

  // The pet turned off ends any watch, and the poll with it.
  display = { ...VISIBLE, windowLogicallyVisible: false };
  fake.fire('pet-assets://cache-updated', { accountUid: null, petId: 'p1', kind: 'video', revision: 5 });
  await time.advance(1);
  assert.equal(page.watchdog.watching, true);
  fake.fire('settings://changed', { settings });
  assert.equal(page.watchdog.watching, false);
  const atOff = polls();
  await time.advance(60_000);
  assert.equal(polls(), atOff);
});

test('the pet page reporting its display ends the watch before any second probe', async () => {
  const settings = { locale: 'en', petEnabled: true, activePetId: 'p1', pets: [{ id: 'p1', species: 'dog' }] };
  const { page, fake, time } = mainPage({
    settings,
    answers: { get_pet_display_state: { ...VISIBLE, rendererReady: false } },
  });
  await page.start();
  page.updates.stop();
  await time.advance(1);
  const [probe] = commandsOf(fake, 'get_pet_display_state');
  fake.fire('pet-display://attempt-started', { assetStateId: probe.args.assetStateId });
  await time.advance(16_000);
  // A display attempt just started: the watch waits for it instead of probing again.
  assert.equal(commandsOf(fake, 'get_pet_display_state').length, 1);
  fake.fire('pet-display://displayed', { assetStateId: probe.args.assetStateId });
  fake.fire('pet-display://displayed', { assetStateId: 'not hex' });
  await time.advance(60_000);
  assert.equal(commandsOf(fake, 'get_pet_display_state').length, 1);
  assert.equal(commandsOf(fake, 'prepare_pet_bootstrap_recovery').length, 0);
  assert.deepEqual(page.watchdog.lastEnd, { outcome: 'displayed', reason: 'pet_page_reported' });
});

test('main window presentations: the id is kept; a payload with two skill targets or no id is refused', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const { page, fake } = mainPage({ answers: { get_main_window_presentation_id: 3 } });
  await page.start();
  page.updates.stop();
  assert.equal(page.presentationId, 3);
  const target = { petId: 'p', skillId: 's' };
  for (const [payload, expected] of [
    [{ presentationId: 4, skillDetailTarget: target, skillLearningTarget: null }, 4],
    [{ presentationId: 5, skillDetailTarget: target, skillLearningTarget: { ...target, startOperationId: 'o' } }, 4],
    [{ presentationId: 0, skillDetailTarget: null, skillLearningTarget: null }, 4],
    ['5', 4],
  ]) {
    fake.fire('app://main-window-presented', payload);
    assert.equal(page.presentationId, expected, JSON.stringify(payload));
  }
  assert.deepEqual(commandsOf(fake, 'activate_reminder_account')[0].args, { accountId: null, accountEpoch: 1 });
});

test('after a failed update the window offers the website, through the opener or else the program', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const { page, fake, control } = mainPage({
    answers: { 'plugin:updater|check': { rid: 1, version: '3.0.0' } },
  });
  fake.bridge.invoke = ((invoke) => (cmd, args) =>
    cmd === 'install_cached_update' || cmd === 'plugin:opener|open_url' ? Promise.reject('no') : invoke(cmd, args))(
    fake.bridge.invoke,
  );
  await page.start();
  await new Promise((resolve) => setImmediate(resolve));
  page.updates.stop();
  control('open-website').dispatch('click');
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(commandsOf(fake, 'open_external_url').map((c) => c.args.url), ['https://pemblynook.com/download']);
});

test('main window: its own data is asked for together, and the session starts once the reminder account is in', async () => {
  const account = deferred();
  const { page, fake } = mainPage({ answers: { activate_reminder_account: () => account.promise } });
  const starting = page.start();
  for (let turn = 0; turn < 20; turn += 1) await new Promise((resolve) => setImmediate(resolve));
  const asked = fake.invokes.map(({ cmd }) => cmd);
  for (const cmd of ['get_main_window_presentation_id', 'activate_reminder_account', 'plugin:app|version', 'get_pet_move_in_target']) {
    assert.ok(asked.includes(cmd), `${cmd} is asked while the reminder account is held back`);
  }
  // Signing out cancels a reminder tutorial the account's state may hold, so the session waits for it.
  assert.equal(fake.calls.includes('listen session://request'), false);
  account.resolve(null);
  await starting;
  page.updates.stop();
  assert.ok(fake.calls.includes('listen session://request'));
  assert.equal(page.state.version, '1.0.0');
});

test('main window: its data goes out right behind its listeners, and its real state is drawn before they are answered', async () => {
  let drawn = false;
  const { page, fake } = mainPage({ onRealStateDrawn: () => (drawn = true) });
  // Every listener's answer is held back until the end.
  const held = deferred();
  const listen = fake.bridge.listen.bind(fake.bridge);
  fake.bridge.listen = (event, callback) => listen(event, callback).then((unlisten) => held.promise.then(() => unlisten));
  const starting = page.start();
  for (let turn = 0; turn < 20 && !drawn; turn += 1) await new Promise((resolve) => setImmediate(resolve));
  assert.ok(drawn, 'the real state is drawn while the listeners are unanswered');
  // Each query of a state that an event keeps current goes out after that event's listener.
  for (const [event, cmd] of [
    ['app://main-window-presented', 'get_main_window_presentation_id'],
    ['assistant-tutorial://state', 'get_assistant_tutorial'],
    ['ask://native-state-changed', 'get_ask_native_state'],
    ['pet-assets://cache-updated', 'get_pet_asset_cache_revisions'],
    ['session://request', 'emit session://state'],
  ]) {
    const listened = fake.calls.indexOf(`listen ${event}`);
    const asked = fake.calls.findIndex((call) => call === `invoke ${cmd}` || call === cmd);
    assert.ok(listened >= 0 && asked > listened, `${cmd} follows the listener of ${event}`);
  }
  held.resolve();
  await starting;
  page.updates.stop();
});

test('main window: it says its real state is drawn once the session is known, not after the work that follows', async () => {
  const heartbeatUser = deferred();
  const seen = [];
  let page;
  ({ page } = mainPage({
    answers: { set_app_heartbeat_user_id: () => heartbeatUser.promise },
    onRealStateDrawn: () => seen.push({ known: page.state.session.known, version: page.state.version }),
  }));
  const starting = page.start();
  for (let turn = 0; turn < 20 && seen.length === 0; turn += 1) await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(seen, [{ known: true, version: '1.0.0' }], 'said while the heartbeat user is still held back');
  heartbeatUser.resolve(null);
  await starting;
  page.updates.stop();
  assert.equal(seen.length, 1);
});

test('main window: geometry diagnostics become usage records, and its first drain flushes the last run', async () => {
  const { fake, page, time } = fakeMainPage({ answers: { read_app_heartbeat_samples: [], prepare_app_heartbeat_batches: [] } });
  await page.start();
  await time.settle();
  const diagnostic = { reason: 'surface_probe', outcome: 'ok', pet_id: 'p1' };
  fake.fire('pet-display://geometry-diagnostic', diagnostic);
  fake.fire('pet-display://geometry-diagnostic', 'not a record');
  assert.deepEqual(
    page.analytics.records.filter((record) => record.event === 'pet_window_geometry_diagnostic'),
    [{ event: 'pet_window_geometry_diagnostic', properties: diagnostic }],
  );
  assert.equal(commandsOf(fake, 'read_app_heartbeat_samples')[0].args.settle, false);
  assert.equal(commandsOf(fake, 'prepare_app_heartbeat_batches')[0].args.flushCurrent, true);
});

test('a new user: no pet controls without a pet, disabled controls say why, and the first close explains the tray', async () => {
  const { page, control, text, doc, time } = mainPage({ settings: { locale: 'ko', petEnabled: true, petScale: 1 } });
  await page.start();
  page.updates.stop();
  assert.equal(control('toggle-pet'), undefined);
  assert.equal(control('pet-scale'), undefined);
  assert.match(text('data-state', 'pet-visibility'), /^아직 펫이 없어요/);
  // No reminder account: the reminder practice is offered, but says why it cannot start.
  assert.equal(control('practise-reminder').getAttribute('disabled'), '');
  assert.match(text('data-reason', 'practise-reminder'), /^연습에는 계정에 연결된 리마인더가 필요/);
  // No Google sign-in client in this build: the button is not offered at all.
  assert.equal(control('sign-in-google'), undefined);
  assert.ok(control('sign-in-apple'));

  // Shown, then put away on a desktop without notifications: the next time it is seen it
  // says the program stayed in the tray, once.
  assert.equal(text('data-notice', 'tray'), undefined);
  page.windowVisibility(true);
  page.windowVisibility(false);
  await time.advance(TRAY_CLOSE_SETTLE_MS);
  assert.match(text('data-notice', 'tray'), /트레이/);
  control('dismiss-tray-notice').dispatch('click');
  page.windowVisibility(true);
  page.windowVisibility(false);
  await time.advance(TRAY_CLOSE_SETTLE_MS);
  assert.equal(text('data-notice', 'tray'), undefined);
  assert.equal(doc.root.find((e) => e.getAttribute('data-notice') === 'tray'), undefined);
});

test('the reminder practice and the reminders screen say what the reminder account allows, in the user\'s language', async () => {
  const cases = [
    // As the main page activates reminders (no account): never tried, whatever the sign-in.
    { locale: 'en', account: null, reason: /^The practice needs reminders linked to your account/, screen: /^This version does not link reminders/ },
    { locale: 'ja', account: null, reason: /^練習にはアカウントに連携したリマインダー/, screen: /^このバージョンではリマインダーをまだ/ },
    { locale: 'ko', account: null, reason: /^연습에는 계정에 연결된 리마인더/, screen: /^이 버전은 아직 리마인더를/ },
    { locale: 'en', account: {}, reason: null, screen: /^Your reminders are kept on this computer/ },
  ];
  for (const { locale, account, reason, screen } of cases) {
    const settings = { locale, petEnabled: false, activePetId: 'p1', pets: [{ id: 'p1' }] };
    const { page, fake, control, text } = mainPage({
      settings,
      answers: { start_google_oauth: { idToken: 'g' }, activate_reminder_account: account, begin_reminder_tutorial: () => Promise.reject('Assistant Tutorial already active') },
    });
    await page.start();
    page.updates.stop();
    await page.session.signIn('google');
    const name = `${locale} ${JSON.stringify(account)}`;
    const practise = control('practise-reminder');
    assert.equal(practise.getAttribute('disabled') === '', reason !== null, name);
    if (reason) assert.match(text('data-reason', 'practise-reminder'), reason, name);
    else assert.equal(text('data-reason', 'practise-reminder'), undefined, name);
    control('open-reminders').dispatch('click');
    assert.match(text('data-state', 'reminders'), screen, name);
    assert.doesNotMatch(text('data-state', 'reminders'), /will sync/, name);
    practise.dispatch('click');
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(commandsOf(fake, 'begin_reminder_tutorial').length, reason === null ? 1 : 0, name);
  }
});

test('a reminder practice still trying to start stops when the user hides the pet', async () => {
  const settings = { locale: 'en', petEnabled: false, activePetId: 'p1', pets: [{ id: 'p1' }] };
  const { page, fake, control, time } = mainPage({
    settings,
    answers: {
      start_google_oauth: { idToken: 'g' },
      activate_reminder_account: {},
      begin_reminder_tutorial: () => {
        // Each try shows the pet before it is refused.
        fake.fire('settings://changed', { accountUid: 'u1', settings: { ...settings, petEnabled: true }, userPetCache: null });
        return Promise.reject('main window not found');
      },
    },
  });
  await page.start();
  page.updates.stop();
  await page.session.signIn('google');
  control('practise-reminder').dispatch('click');
  await time.advance(300);
  assert.equal(commandsOf(fake, 'begin_reminder_tutorial').length, 2);
  fake.fire('settings://changed', { accountUid: 'u1', settings, userPetCache: null });
  await time.advance(60_000);
  assert.equal(commandsOf(fake, 'begin_reminder_tutorial').length, 2, 'the hidden pet is not shown again');
  assert.equal(page.reminderTutorial.phase, 'idle');
});

test('the pet controls count a pet as the program does: one of this computer or of the account', async () => {
  const cases = [
    { settings: { activePetId: 'gone' }, accountPets: [], controls: false },
    { settings: { pets: [{ id: 'p1' }] }, accountPets: [], controls: true },
    { settings: {}, accountPets: [{ serverId: 's1', name: 'Mochi' }], controls: true },
  ];
  for (const { settings, accountPets, controls } of cases) {
    const { page, fake, control } = mainPage({ settings: { locale: 'en', petEnabled: true, ...settings }, answers: { start_google_oauth: { idToken: 'g' } } });
    await page.start();
    page.updates.stop();
    await page.session.signIn('google');
    fake.fire('settings://changed', { accountUid: 'u1', settings: { locale: 'en', petEnabled: true, ...settings }, userPetCache: { userPets: accountPets, userPetOverrides: {}, activePetId: null } });
    assert.equal(control('toggle-pet') !== undefined, controls, JSON.stringify({ settings, accountPets }));
  }
});

test('the first close says at once, as a desktop notification, that the program stays in the tray', async () => {
  const { page, fake, text, time } = mainPage({ settings: { locale: 'ja', petEnabled: true }, answers: { show_desktop_notification: true } });
  await page.start();
  page.updates.stop();
  page.windowVisibility(true);
  page.windowVisibility(false);
  await time.advance(TRAY_CLOSE_SETTLE_MS);
  const asked = fake.invokes.filter((call) => call.cmd === 'show_desktop_notification');
  assert.equal(asked.length, 1);
  assert.equal(asked[0].args.title, 'Pembly Nook');
  assert.match(asked[0].args.body, /トレイ/);
  // The desktop said it: the window does not say it again.
  page.windowVisibility(true);
  assert.equal(text('data-notice', 'tray'), undefined);
  page.windowVisibility(false);
  await time.advance(TRAY_CLOSE_SETTLE_MS);
  assert.equal(fake.invokes.filter((call) => call.cmd === 'show_desktop_notification').length, 1, 'only the first close');
});

test('quitting is not the one close that explains the tray: the next session\'s close that leaves the program running is', async () => {
  const store = memoryStore();
  const session = async () => {
    const main = fakeMainPage({ settings: { locale: 'en', petEnabled: true }, store, answers: { show_desktop_notification: true } });
    await main.page.start();
    main.page.updates.stop();
    main.page.windowVisibility(true);
    const told = () => main.fake.invokes.filter((call) => call.cmd === 'show_desktop_notification').length;
    return { ...main, told };
  };
  // A quit hides every window and then tells the pages; the page may see either first.
  const quits = [
    ['hidden, then told of the quit', (main) => {
      main.page.windowVisibility(false);
      main.fake.fire('app://quit-requested', null);
    }],
    ['told of the quit, then hidden', (main) => {
      main.fake.fire('app://quit-requested', null);
      main.page.windowVisibility(false);
    }],
    ['told of the quit just before the wait ends', async (main) => {
      main.page.windowVisibility(false);
      await main.time.advance(TRAY_CLOSE_SETTLE_MS - 1);
      main.fake.fire('app://quit-requested', null);
    }],
  ];
  for (const [name, quit] of quits) {
    const main = await session();
    await quit(main);
    await main.time.advance(60_000);
    assert.equal(main.told(), 0, name);
    assert.equal(store.getItem(TRAY_EXPLAINED_KEY), null, name);
  }
  // A later session's close that leaves the program running says it, once.
  const later = await session();
  later.page.windowVisibility(false);
  await later.time.advance(TRAY_CLOSE_SETTLE_MS - 1);
  assert.equal(later.told(), 0, 'not before the quit could have been heard of');
  await later.time.advance(1);
  assert.equal(later.told(), 1);
  assert.equal(store.getItem(TRAY_EXPLAINED_KEY), '1');
  later.fake.fire('app://quit-requested', null);
  const last = await session();
  last.page.windowVisibility(false);
  await last.time.advance(60_000);
  assert.equal(last.told(), 0, 'said once for good');
});

test('a window that starts hidden says nothing about the tray until it was seen', async () => {
  const { page, text } = mainPage({});
  await page.start();
  page.updates.stop();
  page.windowVisibility(false);
  assert.equal(text('data-notice', 'tray'), undefined);
});

test('the account says when a remembered sign-in needs the user again, and when the service ended it', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const store = memoryStore({ [SESSION_STORE_KEY]: '{"accountUid":"u1","displayName":"Mika"}' });
  const { page, text, control, fake } = (() => {
    const made = fakeMainPage({
      store,
      serviceBaseUrl: 'https://service.test',
      fetcher: async () => ({ ok: false, status: 503, json: async () => ({}) }),
      answers: { start_apple_oauth: { idToken: 'a' } },
    });
    const find = (attribute, value) => made.doc.root.find((e) => e.getAttribute(attribute) === value);
    return { ...made, text: (a, v) => find(a, v)?.textContent, control: (action) => find('data-action', action) };
  })();
  await page.start();
  page.updates.stop();
  // Remembered from the last run, without a token: asked to sign in again, still signed in.
  assert.equal(text('data-notice', 'signInAgain'), 'Sign in again so Ask and the assistant can reach this computer.');
  assert.equal(await page.relayIdentity(false), null);
  control('sign-in-apple').dispatch('click');
  await new Promise((resolve) => setImmediate(resolve));
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(text('data-notice', 'signInAgain'), undefined);
  assert.deepEqual(await page.relayIdentity(false), { uid: 'u1', idToken: 't' });
  // The relay heard that the token was revoked: signed out, and told so.
  await page.tokenRevoked();
  assert.equal(page.state.session.accountUid, null);
  assert.equal(text('data-notice', 'revoked'), 'You were signed out. Sign in again to continue.');
  assert.ok(commandsOf(fake, 'request_ask_close').length > 0, 'the Ask window closes first');
});

test('the Ask gate: told once the session is known, again on each change, and on request', async () => {
  const settings = { locale: 'en', petEnabled: true, activePetId: 'srv-1', pets: [], userPets: [{ serverId: 'srv-1', name: 'Mochi' }] };
  const { page, fake } = fakeMainPage({
    settings,
    serviceBaseUrl: 'https://service.test',
    answers: { start_google_oauth: { idToken: 'g' } },
    fetchPets: async () => ({
      pets: [],
      assets: new Map([['srv-1', [
        { kind: 'pose_image', slot: 'front', version: 3, url: 'https://cdn.test/front.png' },
        { kind: 'transition_video', slot: 'walk', version: 1, url: 'https://cdn.test/walk.mp4' },
      ]]]),
    }),
  });
  const gates = () => fake.emitted.filter((e) => e.event === 'ask://gate-snapshot').map((e) => [e.target, e.payload]);
  await page.start();
  page.updates.stop();
  assert.deepEqual(gates(), [['ask', { version: 1, accountUid: null, available: false, pet: { petId: 'srv-1', name: 'Mochi', poses: [] } }]]);
  await page.session.signIn('google');
  await new Promise((resolve) => setImmediate(resolve));
  const last = gates().at(-1);
  assert.deepEqual(last, ['ask', { version: 1, accountUid: 'u1', available: true, pet: { petId: 'srv-1', name: 'Mochi', poses: [{ kind: 'pose_image', slot: 'front', version: 3 }] } }]);
  const told = gates().length;
  page.draw();
  assert.equal(gates().length, told, 'an unchanged gate is not told again');
  fake.fire('ask://gate-request', { from: 'ask' });
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(gates().at(-1), last);
  assert.equal(gates().length, told + 1);
});

test('a sign-in waiting on the browser can be cancelled, and without a browser it offers its address to copy', async () => {
  for (const locale of ['en', 'ja', 'ko']) {
    const waiting = deferred();
    const copies = [];
    const { page, fake, control, doc } = mainPage({
      settings: { locale, petEnabled: true },
      serviceBaseUrl: 'https://service.test',
      copyText: async (text) => void copies.push(text),
      answers: {
        start_apple_oauth: () => waiting.promise,
        // The native side ends the waiting sign-in, whose call then answers null.
        cancel_other_oauth_polls: () => void waiting.resolve(null),
      },
    });
    await page.start();
    page.updates.stop();
    control('sign-in-apple').dispatch('click');
    await new Promise((resolve) => setImmediate(resolve));
    assert.equal(control('sign-in-apple').getAttribute('disabled'), '', locale);
    assert.ok(control('cancel-sign-in'), `${locale}: a way out while the browser is asked`);

    // No browser: the address is shown to copy, in the user's language, never a failure.
    const address = 'https://service.test/api/auth/apple/start?loopback_port=4711&state=abc';
    fake.fire('account://sign-in-address', { url: 'file:///etc/passwd' });
    assert.equal(doc.root.find((e) => e.getAttribute('data-sign-in-address') !== null), undefined, 'only a web address is shown');
    fake.fire('account://sign-in-address', { url: address });
    const field = doc.root.find((e) => e.getAttribute('data-sign-in-address') !== null);
    assert.equal(field?.value, address, locale);
    control('copy-sign-in-address').dispatch('click');
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(copies, [address], `${locale}: the Copy button puts the address on the clipboard`);
    assert.match(doc.root.find((e) => e.getAttribute('data-copied') === 'copy-sign-in-address').textContent, { en: /^Copied/, ja: /^コピーしました/, ko: /^복사했어요/ }[locale]);
    const said = doc.root.find((e) => e.getAttribute('data-state') === 'account').textContent;
    assert.match(said, { en: /No browser could be opened/, ja: /ブラウザーを開けませんでした/, ko: /브라우저를 열지 못했어요/ }[locale]);

    control('cancel-sign-in').dispatch('click');
    await new Promise((resolve) => setImmediate(resolve));
    await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(commandsOf(fake, 'cancel_other_oauth_polls').map((call) => call.args.provider), ['none'],
      'a word no provider has, so every waiting sign-in ends');
    assert.equal(control('sign-in-apple').getAttribute('disabled'), null, `${locale}: the buttons are back at once`);
    assert.equal(control('cancel-sign-in'), undefined);
    assert.equal(doc.root.find((e) => e.getAttribute('data-sign-in-address') !== null), undefined);
    assert.equal(doc.root.find((e) => e.getAttribute('data-problem') === 'account'), undefined, 'giving up is no failure');
  }
});

test('check for updates: the button says it is checking, even when the answer comes at once and is the same', async () => {
  const { page, control, text, time, fake } = mainPage({ settings: { locale: 'ja', petEnabled: true } });
  await page.start();
  page.updates.stop();
  await time.advance(0);
  assert.equal(text('data-state', 'update'), '最新のバージョンです。');
  const checks = commandsOf(fake, 'plugin:updater|check').length;
  control('check-updates').dispatch('click');
  await time.advance(0);
  assert.equal(commandsOf(fake, 'plugin:updater|check').length, checks + 1, 'the check ran and answered');
  assert.equal(control('check-updates').textContent, '確認中…');
  assert.equal(control('check-updates').getAttribute('disabled'), '');
  assert.equal(text('data-state', 'update'), 'アップデートを確認しています…');
  control('check-updates').dispatch('click');
  await time.advance(800);
  assert.equal(commandsOf(fake, 'plugin:updater|check').length, checks + 1, 'a second press while it shows runs no second check');
  assert.equal(control('check-updates').textContent, 'アップデートを確認');
  assert.equal(control('check-updates').getAttribute('disabled'), null);
  assert.equal(text('data-state', 'update'), '最新のバージョンです。');
});

test('while the pet is out exploring the window says so and when it comes back, in the user language', async (t) => {
  t.mock.method(console, 'warn', () => {});
  // 16:07 on the user's own clock, written as the tray writes it.
  const returnsAt = new Date(2026, 11, 16, 16, 7).getTime();
  const cases = [
    ['en', 'Your pet is out exploring. It comes back at 4:07 PM.', 'Your pet is on the desktop.'],
    ['ja', 'ペットは探検に出かけています。16:07 に戻ってきます。', 'ペットはデスクトップにいます。'],
    ['ko', '펫이 탐험하러 나갔어요. 오후 4:07에 돌아와요.', '펫이 바탕화면에 있어요.'],
  ];
  for (const [locale, away, back] of cases) {
    const { page, fake, text } = mainPage({ settings: { locale, petEnabled: true, pets: [{ id: 'p1' }], activePetId: 'p1' } });
    await page.start();
    page.updates.stop();
    assert.equal(text('data-state', 'pet-visibility'), back);
    fake.fire('skills://pet-away', { returnsAt });
    assert.equal(text('data-state', 'pet-visibility'), away, locale);
    fake.fire('skills://pet-away', { returnsAt: 'soon' });
    assert.equal(text('data-state', 'pet-visibility'), away, 'a notice of the wrong shape changes nothing');
    fake.fire('skills://pet-away', { returnsAt: null });
    assert.equal(text('data-state', 'pet-visibility'), back, locale);
  }
});
