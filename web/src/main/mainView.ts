import { DEVICE_RELAY_URL, FEEDBACK_EMAIL, GOOGLE_OAUTH, SERVICE_BASE_URL, STORAGE_BUCKET } from '../common/buildSettings';
import type { HeartbeatBatch } from './service/heartbeatDrain';
import { serviceUsageSender } from './service/usageUpload';
import { MainPage } from './mainPage';
import { onFirstSignIn } from './firstSignIn';
import { serviceExchange, serviceTokenRefresher } from './account/sessionOwner';
import { servicePetFetcher, servicePetUpdater } from './pets/petRecords';
import { serviceAccountDeleter } from './account/accountPurge';
import { browserTimers } from '../common/timers';
import type { KeyValueStore } from './service/updateCadence';
import type { DeviceRelay, SocketLike } from './relay/deviceRelay';
import type { SessionSnapshot } from '../common/session';
import type { ViewContext } from '../viewTypes';

function pageStore(): KeyValueStore | null {
  try {
    return (globalThis as { localStorage?: Storage }).localStorage ?? null;
  } catch {
    return null;
  }
}

// One usage record per heartbeat batch, to the service when this build names one.
async function deliverHeartbeat(batch: HeartbeatBatch, session: SessionSnapshot): Promise<number | null> {
  if (SERVICE_BASE_URL === '' || typeof fetch !== 'function') return null;
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (session.idToken) headers['Authorization'] = `Bearer ${session.idToken}`;
  const response = await fetch(`${SERVICE_BASE_URL}/api/analytics/heartbeat`, {
    method: 'POST',
    headers,
    body: JSON.stringify({ event: 'app_heartbeat', properties: batch }),
    // Drains run one after another: a service that never answers must not hold the
    // next one (the quit's last sample among them) back for good.
    ...(typeof AbortSignal !== 'undefined' && typeof AbortSignal.timeout === 'function' ? { signal: AbortSignal.timeout(30_000) } : {}),
  });
  return response.status;
}

export async function render(context: ViewContext): Promise<void> {
  const scope = globalThis as Partial<Window & typeof globalThis>;
  const page: MainPage = new MainPage({
    native: context.native,
    document: context.document,
    root: context.root,
    settings: context.settings,
    analytics: context.analytics,
    timers: browserTimers,
    random: Math.random,
    store: pageStore(),
    online: () => scope.navigator?.onLine !== false,
    serviceBaseUrl: SERVICE_BASE_URL,
    feedbackEmail: FEEDBACK_EMAIL,
    googleConfig: GOOGLE_OAUTH,
    exchange: serviceExchange(SERVICE_BASE_URL),
    refreshTokens: SERVICE_BASE_URL === '' ? undefined : serviceTokenRefresher(SERVICE_BASE_URL),
    deliverHeartbeat,
    deliverUsage: SERVICE_BASE_URL === '' ? null : serviceUsageSender(SERVICE_BASE_URL),
    fetchPets: SERVICE_BASE_URL === '' ? null : servicePetFetcher(SERVICE_BASE_URL),
    updatePet: SERVICE_BASE_URL === '' ? null : servicePetUpdater(SERVICE_BASE_URL),
    deleteAccountAtService:
      SERVICE_BASE_URL === '' ? null : serviceAccountDeleter(SERVICE_BASE_URL, (): string | null => page.state.session.idToken),
    onRealStateDrawn: () => context.drawn?.(),
    nextFrame: (callback) => {
      if (typeof scope.requestAnimationFrame === 'function') scope.requestAnimationFrame(() => callback());
      else browserTimers.setTimeout(callback, 16);
    },
  });
  await page.start();

  // The device relay is code the window's first frames do not need, and it holds no
  // connection while nobody is signed in: it loads once a session starts (at once when
  // one is there), and only when this build names its socket. Going offline or online in
  // the meantime is applied when it is in place.
  let relay: DeviceRelay | null = null;
  page.followSession((session) => relay?.accountChanged(session.accountUid));
  const startRelay = () =>
    void import('./relay/relay')
      .then(async ({ startDeviceRelay }) => {
        relay = await startDeviceRelay({
          native: context.native,
          url: DEVICE_RELAY_URL,
          storageBucket: STORAGE_BUCKET,
          identity: (fresh) => page.relayIdentity(fresh),
          signedIn: () => page.state.session.accountUid !== null,
          onTokenRevoked: () => void page.tokenRevoked(),
          store: pageStore(),
          timers: browserTimers,
          random: Math.random,
          uuid: () => scope.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random()}`,
          openSocket: (url) => new WebSocket(url) as unknown as SocketLike,
          appVersion: page.state.version,
          online: scope.navigator?.onLine !== false,
          onPush: (event) => page.servicePushed(event),
        });
      })
      .catch((error: unknown) => console.warn('[device-socket] failed to start', error));
  if (DEVICE_RELAY_URL !== '') onFirstSignIn(page, startRelay);
  const suspendRelay = (offline: boolean) => relay?.suspend('offline', offline);
  scope.addEventListener?.('online', () => {
    suspendRelay(false);
    void page.pets.refreshFromService();
    void page.updates.trigger();
    void page.drain.request(false);
    void page.usage?.flush();
  });
  scope.addEventListener?.('offline', () => suspendRelay(true));
  scope.addEventListener?.('focus', () => void page.updates.trigger());
  page.windowVisibility(scope.document?.visibilityState === 'visible');
  scope.document?.addEventListener('visibilitychange', () => {
    page.windowVisibility(scope.document?.visibilityState === 'visible');
    if (scope.document?.visibilityState === 'visible') {
      void page.updates.trigger();
      void page.drain.request(false);
    }
  });
  scope.addEventListener?.('pageshow', () => void page.drain.request(false));
  // A lesson or tutorial run this window started is let go of when the window's page goes.
  scope.addEventListener?.('pagehide', () => {
    page.usage?.save();
    void page.teardown();
  });

  // Tells whoever drives the program that the page is up and has shown native data. The
  // window has drawn its first real state; the session's state arrives with its change
  // events, so it may still be unknown here. Nothing waits for the answer: the drawn
  // state goes to the screen meanwhile.
  void (async () => {
    try {
      await context.native.emit('page://system-state-shown', { view: context.view, state: page.state.systemState });
    } catch (error) {
      console.warn('[main] announcing the system state failed', error);
    }
  })();
}
