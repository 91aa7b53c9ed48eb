import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { SettingsFeed } from '../../.test-build/common/settings.mjs';
import { startPetNotices, PET_NOTICE_MS } from '../../.test-build/pet/petNotice.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';
import { fakeMainPage } from '../../test_support/mainPageFixture.mjs';

test('the Ask shortcut while signed out has the pet say that Ask needs an account, in its language, for a while', async (t) => {
  t.mock.method(console, 'warn', () => {});
  // The main page: signed out, the shortcut (a double-click on the pet, the keys) is told to the pet.
  const main = fakeMainPage({ settings: { locale: 'ko', petEnabled: true } });
  await main.page.start();
  main.page.updates.stop();
  main.fake.fire('ask://shortcut-requested', { method: 'Click pet' });
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(main.fake.emitted.filter((e) => e.event === 'pet://notice'), [
    { target: 'pet', event: 'pet://notice', payload: { notice: 'askNeedsSignIn' } },
  ]);
  assert.equal(main.fake.invokes.filter((c) => c.cmd === 'present_ask_window').length, 0);

  // The pet page says it over the pet and puts it away again.
  const timers = manualTimers();
  const fake = fakeNative();
  const document = new FakeDocument();
  const settings = new SettingsFeed();
  settings.fromQueryAnswer({ locale: 'ja', petScale: 1 });
  const line = await startPetNotices({ native: nativeFrom(fake.host), document, root: document.root, settings, timers });
  assert.equal(line.getAttribute('data-open'), 'false');
  fake.fire('pet://notice', { notice: 'somethingElse' });
  assert.equal(line.getAttribute('data-open'), 'false', 'an unknown notice says nothing');
  fake.fire('pet://notice', { notice: 'askNeedsSignIn' });
  assert.equal(line.getAttribute('data-open'), 'true');
  assert.match(line.textContent, /Ask を使うにはサインイン/);
  await timers.advance(PET_NOTICE_MS - 1);
  fake.fire('pet://notice', { notice: 'askNeedsSignIn' });
  await timers.advance(PET_NOTICE_MS - 1);
  assert.equal(line.getAttribute('data-open'), 'true', 'said again, it stays its whole time again');
  await timers.advance(1);
  assert.equal(line.getAttribute('data-open'), 'false');
});
