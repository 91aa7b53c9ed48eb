// A main page wired to fakes: native answers, hand-driven timers, a fake document and
// an in-memory store. `options` override or add to the page's own options. The page's
// settings start as `settings` and follow "settings://changed" as after the start-up.
import { nativeFrom } from '../.test-build/common/native.mjs';
import { SettingsFeed } from '../.test-build/common/settings.mjs';
import { MainPage } from '../.test-build/main/mainPage.mjs';
import { listenForSettings } from '../.test-build/startup.mjs';
import { FakeDocument } from './fakeDom.mjs';
import { fakeNative } from './fakeNative.mjs';
import { manualTimers } from './manualTimers.mjs';

export function memoryStore(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => void map.set(key, String(value)),
    removeItem: (key) => void map.delete(key),
  };
}

export function fakeMainPage({ answers = {}, failing = [], settings, ...options } = {}) {
  const time = manualTimers(1_000_000);
  const fake = fakeNative({ answers: { 'plugin:app|version': '1.0.0', ...answers }, failing });
  const doc = new FakeDocument();
  const native = nativeFrom(fake.host);
  const feed = new SettingsFeed();
  feed.fromQueryAnswer(settings ?? null);
  void listenForSettings(native, feed);
  const page = new MainPage({
    native,
    document: doc,
    root: doc.root,
    settings: feed,
    timers: time,
    random: () => 0,
    store: memoryStore(),
    online: () => true,
    serviceBaseUrl: '',
    googleConfig: { clientId: '', clientSecret: '' },
    exchange: async () => ({ accountUid: 'u1', displayName: 'Mika', email: null, idToken: 't' }),
    deliverHeartbeat: async () => null,
    ...options,
  });
  return { time, fake, doc, page, feed };
}
