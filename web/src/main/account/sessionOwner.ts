// The main page owns the account session: it signs in and out, remembers who is
// signed in, and tells the other windows. The service's token stays in memory; the
// account's identity is remembered in the page's storage, and the sign-in's renewal
// token in the desktop's keyring (never in the page's storage), so a later run renews
// the sign-in without asking the user. A desktop without a keyring asks once per run.
import type { Native } from '../../common/native';
import {
  NO_SESSION,
  SESSION_REQUEST_EVENT,
  SESSION_STATE_EVENT,
  sessionRequestOf,
  type SessionSnapshot,
} from '../../common/session';
import { errorText } from '../../common/errorText';
import type { KeyValueStore } from '../service/updateCadence';

export type Provider = 'google' | 'apple' | 'facebook';

export const SESSION_STORE_KEY = 'session.account';

// No provider has this word, so cancelling every other provider's sign-in cancels all.
const KEEP_NO_SIGN_IN = 'none';

// Sent by the native side when no browser could be opened: {url} to open by hand.
export const SIGN_IN_ADDRESS_EVENT = 'account://sign-in-address';

// The address of such an event, or null when it is not one a browser should be given.
export function signInAddressOf(payload: unknown): string | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const url = (payload as Record<string, unknown>)['url'];
  return typeof url === 'string' && /^(?:https:\/\/|http:\/\/(?:127\.0\.0\.1|localhost)[:/])\S+$/.test(url) ? url : null;
}

// Windows that call the service themselves and so get the token with the session.
const TOKEN_WINDOWS = new Set(['ask']);

export interface Identity {
  readonly accountUid: string;
  readonly displayName: string | null;
  readonly email: string | null;
  readonly idToken: string | null;
  // Trades for a new ID token when the one held expires. Kept in memory and in the
  // desktop's keyring.
  readonly refreshToken?: string | null;
}

// A new ID token for a refresh token; null when the service no longer honours it.
export type TokenRefresher = (refreshToken: string) => Promise<{ idToken: string; refreshToken: string | null } | null>;

// A token that ends within this time is replaced before it is handed out.
const TOKEN_MARGIN_MS = 60_000;

// When the ID token (a JWT) ends, from its "exp" claim; null when it names none.
export function tokenExpiresAt(token: string): number | null {
  const payload = token.split('.')[1];
  if (!payload) return null;
  try {
    const json = atob(payload.replace(/-/g, '+').replace(/_/g, '/').padEnd(Math.ceil(payload.length / 4) * 4, '='));
    const exp = (JSON.parse(json) as Record<string, unknown>)['exp'];
    return typeof exp === 'number' && Number.isFinite(exp) ? exp * 1000 : null;
  } catch {
    return null;
  }
}

export interface SessionOwnerOptions {
  readonly native: Native;
  readonly store: KeyValueStore | null;
  // Signs in to the service with a provider's credentials.
  readonly exchange: (provider: Provider, credentials: Record<string, unknown>) => Promise<Identity>;
  readonly googleConfig: { readonly clientId: string; readonly clientSecret: string };
  readonly serviceBaseUrl: string;
  readonly onChange: (session: SessionSnapshot) => void;
  // Trades the refresh token for a new ID token; absent: tokens are never renewed.
  readonly refresh?: TokenRefresher | undefined;
  readonly now?: () => number;
  // Runs before the account goes away (the Ask window closes first).
  readonly beforeSignOut?: () => Promise<void>;
}

export class SignInError extends Error {}

function storedIdentity(store: KeyValueStore | null): Identity | null {
  const text = store?.getItem(SESSION_STORE_KEY) ?? null;
  if (text === null) return null;
  try {
    const value = JSON.parse(text) as Record<string, unknown>;
    if (typeof value['accountUid'] !== 'string' || value['accountUid'] === '') return null;
    const optional = (key: string) => (typeof value[key] === 'string' ? (value[key] as string) : null);
    return { accountUid: value['accountUid'], displayName: optional('displayName'), email: optional('email'), idToken: null };
  } catch {
    console.warn('[session] ignored an unreadable stored session');
    return null;
  }
}

function credentialsOf(provider: Provider, answer: unknown): Record<string, unknown> | null {
  if (answer === null || answer === undefined) return null;
  if (typeof answer !== 'object') throw new SignInError('the sign-in answered an unknown shape');
  const record = answer as Record<string, unknown>;
  if (provider === 'google' && (typeof record['idToken'] !== 'string' || record['idToken'] === '')) {
    throw new SignInError('Google did not return an id token');
  }
  if (provider === 'facebook' && typeof record['accessToken'] !== 'string') {
    throw new SignInError('Facebook did not return an access token');
  }
  if (provider === 'apple' && typeof record['idToken'] !== 'string') {
    throw new SignInError('Apple did not return an id token');
  }
  return record;
}

export class SessionOwner {
  private session: SessionSnapshot = { ...NO_SESSION, known: false };
  private signingIn = false;
  private refreshToken: string | null = null;
  private renewing: Promise<string | null> | null = null;
  // A remembered sign-in is being renewed from the keyring.
  private restoring = false;

  constructor(private readonly options: SessionOwnerOptions) {}

  get current(): SessionSnapshot {
    return this.session;
  }

  // Reads the remembered account, answers the other windows from now on, and tells them.
  async start(): Promise<void> {
    const { native } = this.options;
    const listening = (async () => {
      try {
        await native.listen(SESSION_REQUEST_EVENT, ({ payload }) => {
          const request = sessionRequestOf(payload);
          if (!request) {
            console.warn('[session] refused a session request of the wrong shape');
            return;
          }
          void this.answer(request.from);
        });
      } catch (error) {
        console.warn('[session] listening to session requests failed', error);
      }
    })();
    // The session is taken and announced right behind the listener: the bridge takes
    // calls in the order they are made, so a request that follows the announcement
    // still finds the listener, and the window shows its session a round trip sooner.
    const identity = storedIdentity(this.options.store);
    this.restoring = identity !== null;
    await Promise.all([listening, this.become(identity)]);
    if (identity) void this.restore(identity.accountUid);
  }

  // A sign-in remembered from an earlier run takes its renewal token from the keyring
  // and renews its ID token with it.
  private async restore(uid: string): Promise<void> {
    let kept: unknown = null;
    try {
      kept = await this.options.native.invoke('read_session_secret', { uid });
    } catch (error) {
      console.warn(`[session] the keyring could not be read (${errorText(error)}); the remembered sign-in asks the user to sign in again this run`);
    }
    const current = this.session.accountUid === uid && this.refreshToken === null;
    if (current && typeof kept === 'string' && kept !== '') {
      this.refreshToken = kept;
      // A refusal is handled in renew(); a failure leaves the token for a later try.
      await this.token(true);
    }
    if (this.session.accountUid !== uid) return;
    this.restoring = false;
    this.options.onChange(this.session);
  }

  private async keep(uid: string, refreshToken: string): Promise<void> {
    try {
      await this.options.native.invoke('store_session_secret', { uid, secret: refreshToken });
    } catch (error) {
      console.warn(`[session] the keyring could not keep the sign-in (${errorText(error)}); the next run asks the user to sign in again`);
    }
  }

  private async forget(uid: string): Promise<void> {
    try {
      await this.options.native.invoke('delete_session_secret', { uid });
    } catch (error) {
      console.warn('[session] the keyring could not forget the sign-in', errorText(error));
    }
  }

  private forWindow(label: string): SessionSnapshot {
    return TOKEN_WINDOWS.has(label) ? this.session : { ...this.session, idToken: null };
  }

  private async answer(label: string): Promise<void> {
    try {
      await this.options.native.emitTo(label, SESSION_STATE_EVENT, this.forWindow(label));
    } catch (error) {
      console.warn(`[session] answering ${label} failed`, error);
    }
  }

  private async broadcast(): Promise<void> {
    const { native } = this.options;
    try {
      await native.emit(SESSION_STATE_EVENT, { ...this.session, idToken: null });
      if (this.session.idToken !== null) {
        for (const label of TOKEN_WINDOWS) await native.emitTo(label, SESSION_STATE_EVENT, this.session);
      }
    } catch (error) {
      console.warn('[session] telling the other windows failed', error);
    }
  }

  // The account was remembered from an earlier run and no renewal token could be had
  // from the keyring: it holds no token until the user signs in again.
  get needsSignIn(): boolean {
    if (this.restoring) return false;
    return this.session.accountUid !== null && this.session.idToken === null && this.refreshToken === null;
  }

  // A current ID token of the signed-in account: the one held while it is good for a
  // minute more, else (or when `fresh`) a new one for the refresh token. Null when none
  // can be had. Callers asking at once share one renewal.
  async token(fresh = false): Promise<string | null> {
    const held = this.session.idToken;
    const now = (this.options.now ?? Date.now)();
    const expiresAt = held === null ? null : tokenExpiresAt(held);
    if (!fresh && held !== null && (expiresAt === null || expiresAt - now > TOKEN_MARGIN_MS)) return held;
    this.renewing ??= this.renew().finally(() => (this.renewing = null));
    return this.renewing;
  }

  private async renew(): Promise<string | null> {
    const { refresh } = this.options;
    const uid = this.session.accountUid;
    const refreshToken = this.refreshToken;
    if (!refresh || uid === null || refreshToken === null) return null;
    let renewed: Awaited<ReturnType<TokenRefresher>>;
    try {
      renewed = await refresh(refreshToken);
    } catch (error) {
      console.warn('[session] renewing the token failed', errorText(error));
      return null;
    }
    // Whoever signed in or out meanwhile keeps their own session.
    if (this.session.accountUid !== uid || this.refreshToken !== refreshToken) return this.session.idToken;
    if (!renewed) {
      console.warn('[session] the service no longer renews this sign-in');
      this.refreshToken = null;
      void this.forget(uid);
      this.session = { ...this.session, idToken: null };
      this.options.onChange(this.session);
      await this.broadcast();
      return null;
    }
    this.refreshToken = renewed.refreshToken ?? refreshToken;
    if (this.refreshToken !== refreshToken) void this.keep(uid, this.refreshToken);
    this.session = { ...this.session, idToken: renewed.idToken };
    this.options.onChange(this.session);
    await this.broadcast();
    return renewed.idToken;
  }

  private async become(identity: Identity | null): Promise<void> {
    this.refreshToken = identity?.refreshToken ?? null;
    if (identity?.refreshToken) void this.keep(identity.accountUid, identity.refreshToken);
    this.session = identity
      ? { known: true, accountUid: identity.accountUid, displayName: identity.displayName, email: identity.email, idToken: identity.idToken }
      : NO_SESSION;
    const { store } = this.options;
    if (identity) {
      store?.setItem(
        SESSION_STORE_KEY,
        JSON.stringify({ accountUid: identity.accountUid, displayName: identity.displayName, email: identity.email }),
      );
    } else {
      store?.removeItem(SESSION_STORE_KEY);
    }
    // The page follows the change (the heartbeat's user id included, see MainPage).
    this.options.onChange(this.session);
    await this.broadcast();
  }

  // Null when the user gave up in the browser (nothing changes, nothing is shown).
  async signIn(provider: Provider): Promise<SessionSnapshot | null> {
    if (this.signingIn) return null;
    this.signingIn = true;
    try {
      const { native, googleConfig, serviceBaseUrl } = this.options;
      let answer: unknown;
      if (provider === 'google') {
        answer = await native.invoke('start_google_oauth', { config: { ...googleConfig } });
      } else {
        const command = provider === 'apple' ? 'start_apple_oauth' : 'start_facebook_oauth';
        answer = await native.invoke(command, { config: { serverBaseUrl: serviceBaseUrl } });
      }
      const credentials = credentialsOf(provider, answer);
      if (!credentials) return null;
      const identity = await this.options.exchange(provider, credentials);
      try {
        await native.invoke('cancel_other_oauth_polls', { provider });
      } catch (error) {
        console.warn('[session] cancel_other_oauth_polls failed', error);
      }
      this.restoring = false;
      await this.become(identity);
      return this.session;
    } catch (error) {
      throw error instanceof SignInError ? error : new SignInError(errorText(error));
    } finally {
      this.signingIn = false;
    }
  }

  // Ends the sign-in that waits on the browser: its call then answers null and signIn
  // resolves as when the user gave up. Asking to keep no provider's sign-in ends them all.
  async cancelSignIn(): Promise<void> {
    if (!this.signingIn) return;
    try {
      await this.options.native.invoke('cancel_other_oauth_polls', { provider: KEEP_NO_SIGN_IN });
    } catch (error) {
      console.warn('[session] cancelling the sign-in failed', errorText(error));
    }
  }

  async signOut(): Promise<void> {
    await this.options.beforeSignOut?.();
    const uid = this.session.accountUid;
    this.restoring = false;
    await this.become(null);
    if (uid !== null) await this.forget(uid);
  }
}

// Signs in to the service with the provider's credentials.
export function serviceExchange(serviceBaseUrl: string, fetcher: typeof fetch = fetch) {
  return async (provider: Provider, credentials: Record<string, unknown>): Promise<Identity> => {
    if (serviceBaseUrl === '') throw new SignInError('the service is not configured in this build');
    const response = await fetcher(`${serviceBaseUrl}/api/auth/desktop/${provider}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(credentials),
    });
    if (!response.ok) throw new SignInError(`the service answered ${response.status}`);
    const body = (await response.json()) as Record<string, unknown>;
    if (typeof body['uid'] !== 'string' || body['uid'] === '') throw new SignInError('the service named no account');
    const text = (key: string) => (typeof body[key] === 'string' ? (body[key] as string) : null);
    return {
      accountUid: body['uid'],
      displayName: text('displayName'),
      email: text('email'),
      idToken: text('idToken'),
      refreshToken: text('refreshToken'),
    };
  };
}

// Renews the ID token at the service. A refusal (400 to 403) means the sign-in is over;
// anything else is a failure to try again later.
export function serviceTokenRefresher(serviceBaseUrl: string, fetcher: typeof fetch = fetch): TokenRefresher {
  return async (refreshToken) => {
    const response = await fetcher(`${serviceBaseUrl}/api/auth/desktop/refresh`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ refreshToken }),
    });
    if (response.status >= 400 && response.status <= 403) return null;
    if (!response.ok) throw new Error(`the service answered ${response.status}`);
    const body = (await response.json()) as Record<string, unknown>;
    if (typeof body['idToken'] !== 'string' || body['idToken'] === '') throw new Error('the service sent no token');
    return { idToken: body['idToken'], refreshToken: typeof body['refreshToken'] === 'string' ? body['refreshToken'] : null };
  };
}
