// Wires the main window: its state, the controls' actions, and the background work
// it owns (the session, the heartbeat drain, updates, the display watchdog).
import { localeFromSettings, type PageLocale } from '../common/locale';
import type { CommandName, Native } from '../common/native';
import { PET_DISPLAY_ATTEMPT_EVENT, PET_DISPLAY_COMPLETE_EVENT, petDisplayNoticeOf } from '../common/petDisplay';
import type { SessionSnapshot } from '../common/session';
import { isRecord } from '../common/records';
import type { SettingsFeed, SettingsRecord } from '../common/settings';
import type { PageDocument, PageElement } from '../viewTypes';
import { closeAskWindow } from './ask/askClose';
import { relayAskNativeState } from './ask/askNativeState';
import { AskGateAnnouncer } from './ask/askGate';
import { mainTexts } from './words/texts';
import { DisplayWatchdog, type PetDisplayReports, type WatchTarget } from './pets/displayWatchdog';
import { HeartbeatDrain, localDateText, type HeartbeatBatch } from './service/heartbeatDrain';
import { RevisionBook, RevisionFollower } from '../common/petAssetRevisions';
import { watchTargetFor } from './pets/petAssets';
import { PET_SCALE_MAX, PET_SCALE_MIN } from '../generated/petScale';
import { MAIN_SECTIONS, mainSections, SIGN_IN_PROVIDERS, type MainActions, type MainState } from './mainSections';
import { PET_NOTICE_EVENT } from '../common/petNotice';
import { SessionOwner, SIGN_IN_ADDRESS_EVENT, signInAddressOf, type Identity, type Provider, type TokenRefresher } from './account/sessionOwner';
import { errorText } from '../common/errorText';
import type { Timers } from '../common/timers';
import { UpdateCadence, type KeyValueStore } from './service/updateCadence';
import { PetsPanel } from './pets/petList';
import type { PetFetcher, PetUpdater } from './pets/petRecords';
import { PageAnalytics } from '../common/analytics';
import { ScreensaverStateFeed, type ScreensaverState } from '../common/screensaverState';
import { UsageUpload, type UsageBatch } from './service/usageUpload';
import { feedbackMailUrl, mailConnectorUrl } from './helpLinks';
import { Adoption, type Fetcher } from './pets/adoption';
import { AssistantTutorialHook } from './tutorials/assistantTutorialHook';
import { COMPANION_SECTIONS, companionSections, type WelcomeSignIn } from './companionView';
import { PageSections } from './pageSections';
import { Onboarding } from './tutorials/onboarding';
import { ReminderTutorial } from './tutorials/reminderTutorial';
import { ReportShareService } from './reportShare';
import { PET_VIDEO_BROKEN_EVENT } from '../common/brokenPetVideo';
import {
  SKILL_LESSON_CLOSED_EVENT,
  SKILL_LESSON_SHOWN_EVENT,
  SkillScreens,
  activePetOf,
  mainPresentationOf,
} from './tutorials/skills';
import { randomUuid } from '../common/uuid';
import { copiedState, pageCopier, type Copier } from './addressToCopy';


// How long the check button says it is checking, however soon the answer comes.
const CHECK_SHOWN_AT_LEAST_MS = 800;
export const PRODUCT_WEBSITE = 'https://pemblynook.com/download';
// The usage record a measurement of the pet window's surface becomes.
export const GEOMETRY_DIAGNOSTIC_EVENT = 'pet_window_geometry_diagnostic';
// The usage record of an Ask window the shortcut (or the pet) brought up.
export const ASK_STARTED_EVENT = 'ask_opened';
// What the service pushes on the device relay when a new release is out.
export const RELEASE_ANNOUNCEMENT = 'app.release';
// Set once the window has said that closing it keeps the program in the tray.
export const TRAY_EXPLAINED_KEY = 'mainWindow.trayExplained';
// A quit hides every window before the pages hear of it, and ends the program 2 s later:
// a window put away counts as closed to the tray once this long passed with no quit.
export const TRAY_CLOSE_SETTLE_MS = 1000;
export { REVISION_POLL_MS } from '../common/petAssetRevisions';

export interface MainPageOptions {
  readonly native: Native;
  readonly document: PageDocument;
  readonly root: PageElement;
  // The page's settings (see common/settings.ts): the window follows them from there.
  readonly settings: SettingsFeed;
  readonly timers: Timers;
  readonly random: () => number;
  readonly store: KeyValueStore | null;
  readonly online: () => boolean;
  readonly serviceBaseUrl: string;
  // Where the users' feedback mail goes; empty or absent: the window offers none.
  readonly feedbackEmail?: string;
  readonly googleConfig: { readonly clientId: string; readonly clientSecret: string };
  readonly exchange: (provider: Provider, credentials: Record<string, unknown>) => Promise<Identity>;
  // Renews the account's ID token at the service; absent: tokens are never renewed.
  readonly refreshTokens?: TokenRefresher | undefined;
  readonly deliverHeartbeat: (batch: HeartbeatBatch, session: SessionSnapshot) => Promise<number | null>;
  // Sends a batch of the page's usage records; absent or null: this build has no service
  // to send them to, and the latest are only kept.
  readonly deliverUsage?: ((batch: UsageBatch, session: SessionSnapshot, signal: AbortSignal) => Promise<number | null>) | null;
  // The active pet's display to watch, or null when there is none to watch.
  readonly watchTarget?: (settings: SettingsRecord | null, session: SessionSnapshot) => WatchTarget | null;
  readonly petDisplayReports?: PetDisplayReports;
  // The account's pets from the service (null or absent: the page shows the offline state).
  readonly fetchPets?: PetFetcher | null;
  readonly updatePet?: PetUpdater | null;
  readonly deleteAccountAtService?: ((uid: string) => Promise<void>) | null;
  readonly nextFrame?: (callback: () => void) => void;
  // Puts an address the user copies on the clipboard; the page's own clipboard by default.
  readonly copyText?: Copier;
  // A random UUID (lesson correlation ids, download operations); the browser's by default.
  readonly uuid?: () => string;
  // The service requests of the adoption screens; the browser's fetch by default.
  readonly fetcher?: Fetcher;
  // Called once, when the window first shows its real state: the settings, the app's
  // version, the reminder account's state and the session.
  readonly onRealStateDrawn?: () => void;
  // The usage records the start-up began; a page of its own otherwise.
  readonly analytics?: PageAnalytics | undefined;
}

export class MainPage {
  readonly state: MainState;
  readonly session: SessionOwner;
  readonly updates: UpdateCadence;
  readonly drain: HeartbeatDrain;
  readonly watchdog: DisplayWatchdog;
  readonly revisions = new RevisionBook();
  readonly pets: PetsPanel;
  private readonly revisionFollower: RevisionFollower;
  // What the pet page reported about its display (see common/petDisplay.ts).
  private readonly displayed = new Set<string>();
  private lastAttemptAt: number | null = null;
  // Numbers the main window's presentations; skill targets come with it.
  presentationId: number | null = null;
  private wellnessBusy = false;
  private realStateDrawn = false;
  private watchedId: string | null = null;
  private readonly sessionFollowers: ((session: SessionSnapshot) => void)[] = [];
  private seen = false;
  // The program is quitting: no hide from now on is a close to the tray.
  private quitting = false;
  private trayClose: unknown = null;
  private sections: PageSections | null = null;
  // Skills, adoption, the welcome and the tutorials (see companionView.ts).
  readonly analytics: PageAnalytics;
  readonly usage: UsageUpload | null;
  // The fullscreen overlay's state: a watch the overlay ended starts again when it closes.
  readonly screensaver = new ScreensaverStateFeed((state, previous) => this.overlayChanged(state, previous));
  // Identity changes, one after another: the native heartbeat learns the account before
  // the page's records carry it, and a drain follows.
  private identityTurn: Promise<void> = Promise.resolve();
  readonly skills: SkillScreens;
  readonly adoption: Adoption;
  readonly onboarding: Onboarding;
  readonly assistantTutorial: AssistantTutorialHook;
  readonly reminderTutorial: ReminderTutorial;
  private readonly askGate: AskGateAnnouncer;
  readonly reportShare: ReportShareService;

  constructor(private readonly options: MainPageOptions) {
    this.analytics = options.analytics ?? new PageAnalytics(() => options.timers.now());
    const { native, timers } = options;
    const deliverUsage = options.deliverUsage;
    this.usage = deliverUsage
      ? new UsageUpload({
          analytics: this.analytics,
          deliver: (batch, signal) => deliverUsage(batch, this.state.session, signal),
          timers,
          online: options.online,
          store: options.store,
        })
      : null;
    this.state = {
      settings: options.settings.current,
      session: { known: false, accountUid: null, displayName: null, email: null, idToken: null },
      update: { kind: 'idle' },
      version: null,
      serviceConfigured: options.serviceBaseUrl !== '',
      googleAvailable: options.googleConfig.clientId !== '' && options.googleConfig.clientSecret !== '',
      systemState: null,
      problems: {},
      signingIn: false,
      signInAddress: null,
      copied: null,
      updateAsked: false,
      petAwayUntil: null,
      remindersOpen: false,
      reminderAccountActive: false,
      accountNotice: null,
      trayNotice: false,
      feedbackMailUrl: feedbackMailUrl(options.feedbackEmail ?? '', null),
      mailConnectorUrl: mailConnectorUrl(options.serviceBaseUrl),
      helpProblem: null,
      feedbackAddress: null,
    };
    this.session = new SessionOwner({
      native,
      store: options.store,
      exchange: options.exchange,
      googleConfig: options.googleConfig,
      serviceBaseUrl: options.serviceBaseUrl,
      onChange: (session) => this.sessionChanged(session),
      refresh: options.refreshTokens,
      now: () => timers.now(),
      beforeSignOut: async () => {
        await this.onboarding.beforeSignOut();
        await closeAskWindow(native, timers);
      },
    });
    this.updates = new UpdateCadence({
      native,
      timers,
      random: options.random,
      store: options.store,
      online: options.online,
      appVersion: () => this.appVersion(),
      onPhase: (phase) => {
        this.state.update = phase;
        this.draw();
      },
    });
    this.drain = new HeartbeatDrain({
      native,
      online: options.online,
      today: () => localDateText(new Date(timers.now())),
      deliver: (batch) => options.deliverHeartbeat(batch, this.state.session),
    });
    this.revisionFollower = new RevisionFollower({
      native,
      timers,
      book: this.revisions,
      accountUid: () => this.state.session.accountUid,
      onChange: () => this.rewatch(),
    });
    this.watchdog = new DisplayWatchdog({
      native,
      timers,
      reports: options.petDisplayReports ?? {
        displayed: (id) => this.displayed.has(id),
        lastAttemptAt: () => this.lastAttemptAt,
      },
      onEnd: () => this.restRevisionPoll(),
    });
    this.pets = new PetsPanel({
      native,
      timers,
      uuid: options.uuid ?? randomUuid,
      nextFrame: options.nextFrame ?? ((callback) => void timers.setTimeout(callback, 16)),
      fetchPets: options.fetchPets ?? null,
      updatePet: options.updatePet ?? null,
      session: () => this.state.session,
      applySnapshot: (snapshot) => this.takeSnapshot(snapshot),
      switchPet: (serverId) => this.actions.switchPet(serverId),
      redraw: () => this.draw(),
      today: () => localDateText(new Date(timers.now())),
      deletion: options.deleteAccountAtService
        ? { store: options.store, deleteAtService: options.deleteAccountAtService, signOut: () => this.session.signOut() }
        : null,
    });
    this.state.petsPanel = this.pets;
    const redraw = () => this.draw();
    this.skills = new SkillScreens({
      native,
      timers,
      uuid: options.uuid ?? randomUuid,
      presentationId: () => this.presentationId,
      onChange: redraw,
    });
    this.adoption = new Adoption({
      native,
      serviceBaseUrl: options.serviceBaseUrl,
      fetcher: options.fetcher ?? ((url, init) => fetch(url, init)),
      session: () => this.state.session,
      onChange: redraw,
      onAdopted: () => void this.loadAccountPets(this.state.session),
    });
    this.onboarding = new Onboarding({
      native,
      settings: () => this.state.settings,
      applySnapshot: (snapshot) => this.takeSnapshot(snapshot),
      onChange: redraw,
    });
    this.assistantTutorial = new AssistantTutorialHook({
      native,
      timers,
      onCompleted: () => {
        // Back to the pet list, with the account's pets read again.
        this.skills.close();
        this.adoption.closeCertificate();
        void this.loadAccountPets(this.state.session);
      },
      onChange: redraw,
    });
    this.reminderTutorial = new ReminderTutorial({ native, timers, onChange: redraw });
    this.askGate = new AskGateAnnouncer(native);
    this.reportShare = new ReportShareService({
      native,
      serviceBaseUrl: options.serviceBaseUrl,
      fetcher: options.fetcher ?? ((url, init) => fetch(url, init)),
      session: () => this.state.session,
    });
    options.settings.subscribe((settings) => this.settingsChanged(settings));
  }

  // What the skill screens and the tutorials depend on follows the settings and session.
  private companionsFollow(): void {
    const pet = activePetOf(this.state.settings);
    this.skills.petChanged(pet?.petId ?? null);
    this.onboarding.settingsChanged();
    this.assistantTutorial.setContext({
      accountId: this.state.session.accountUid,
      petId: pet?.petId ?? null,
      askAvailable: this.state.session.accountUid !== null,
    });
  }

  // The page goes away: a lesson or tutorial run in progress is let go of.
  async teardown(): Promise<void> {
    this.reminderTutorial.cancel();
    await Promise.all([this.skills.abandon(), this.assistantTutorial.stop()]);
  }

  private async appVersion(): Promise<string | null> {
    try {
      const version = await this.options.native.invoke('plugin:app|version');
      return typeof version === 'string' ? version : null;
    } catch {
      return null;
    }
  }

  // Brings the window in line with the state. Called after every change; only the
  // sections whose shown values changed are drawn again (see pageSections.ts).
  draw(): void {
    const { document, root } = this.options;
    this.sections ??= new PageSections(document, root, 'main', [...MAIN_SECTIONS, ...COMPANION_SECTIONS]);
    const locale = localeFromSettings(this.state.settings);
    this.state.reminderAccountActive = this.reminderTutorial.accountActive;
    const companions = this.skills
      ? companionSections({
          locale,
          activePet: activePetOf(this.state.settings),
          signedIn: this.state.session.accountUid !== null,
          askAvailable: this.state.session.accountUid !== null,
          skills: this.skills,
          adoption: this.adoption,
          onboarding: this.onboarding,
          assistantTutorial: this.assistantTutorial,
          reminderTutorial: this.reminderTutorial,
          welcomeSignIn: this.welcomeSignIn(),
        })
      : {};
    this.sections.update(
      { class: 'home', 'data-locale': locale },
      { ...mainSections(document, this.state, this.actions), ...companions },
    );
    this.tellAskGate();
  }

  // The welcome's last page signs in with the account section's own buttons.
  private welcomeSignIn(): WelcomeSignIn | null {
    if (this.state.session.accountUid !== null || !this.state.serviceConfigured) return null;
    const providers = SIGN_IN_PROVIDERS.filter(({ provider }) => provider !== 'google' || this.state.googleAvailable);
    return {
      providers,
      signingIn: this.state.signingIn,
      address: this.state.signInAddress,
      copied: this.state.signInAddress === null ? null : copiedState(this.state.copied, this.state.signInAddress),
      copy: () => this.actions.copyAddress(this.state.signInAddress ?? ''),
      start: (provider) => void this.actions.signIn(provider),
      cancel: () => void this.actions.cancelSignIn(),
    };
  }

  // The Ask panel's gate follows the session and the active pet; it is told once the
  // session is known, and again whenever either changes.
  private tellAskGate(): void {
    const { session, settings } = this.state;
    if (!session.known) return;
    const pet = activePetOf(settings);
    this.askGate.update({
      version: 1,
      accountUid: session.accountUid,
      available: session.accountUid !== null,
      pet: pet && { petId: pet.petId, name: pet.name, poses: this.pets.poseVersions(pet.petId) },
    });
  }

  // A settings snapshot a command of this window answered. Its account pets go to the
  // pets panel, its settings to the page's settings, which also follow
  // "settings://changed": each state has its one way in, and what the answer and the
  // event of one change both carry is applied once.
  takeSnapshot(value: unknown): void {
    const petsChanged = this.pets.applySnapshot(value);
    if (!this.options.settings.fromReply(value) && petsChanged) this.draw();
  }

  // The settings changed: what the window shows and watches follows them.
  private settingsChanged(settings: SettingsRecord | null): void {
    if (!settings) return;
    const petWasShown = this.state.settings?.['petEnabled'] === true;
    this.state.settings = settings;
    if (petWasShown && settings['petEnabled'] !== true) this.reminderTutorial.petHidden();
    this.rewatch();
    this.companionsFollow();
    this.draw();
  }

  // The watch runs while the pet is enabled and an active pet has a display to watch;
  // a new display (another pet, new media) starts a new watch.
  private rewatch(): void {
    const target = this.options.watchTarget
      ? this.options.watchTarget(this.state.settings, this.state.session)
      : watchTargetFor(this.state.settings, this.state.session, this.revisions);
    if (!target || this.state.settings?.['petEnabled'] !== true) {
      this.watchedId = null;
      this.watchdog.stop();
    } else if (target.assetStateId !== this.watchedId) {
      this.watchedId = target.assetStateId;
      this.watchdog.start(target);
    }
    this.restRevisionPoll();
  }

  // The page keeps the revision book only for the display watch: the poll runs while a
  // watch runs and rests otherwise, shown or hidden, so a pet that shows costs this page
  // nothing once its watch has ended. The listener keeps the book current meanwhile, and
  // a raised revision starts a new watch. The poll asks at once when a watch starts, so
  // the watch always begins from a fresh list.
  private restRevisionPoll(): void {
    this.revisionFollower.setVisible(this.watchdog.watching);
  }

  // Work that follows every change of the session (a new token included).
  followSession(listener: (session: SessionSnapshot) => void): void {
    this.sessionFollowers.push(listener);
  }

  // The signed-in account with a current token, for the device relay; null when nobody
  // is signed in or no token can be had (the window then asks to sign in again).
  async relayIdentity(fresh: boolean): Promise<{ uid: string; idToken: string } | null> {
    const uid = this.state.session.accountUid;
    if (uid === null) return null;
    const idToken = await this.session.token(fresh);
    return idToken !== null && this.state.session.accountUid === uid ? { uid, idToken } : null;
  }

  // The service revoked the account's sign-in: the user is signed out and told why.
  async tokenRevoked(): Promise<void> {
    if (this.state.session.accountUid === null) return;
    await this.actions.signOut();
    this.state.accountNotice = 'revoked';
    this.draw();
  }

  private sessionChanged(session: SessionSnapshot): void {
    const previous = this.state.session;
    this.state.session = session;
    this.state.accountNotice = this.session.needsSignIn ? 'signInAgain' : null;
    for (const follower of this.sessionFollowers) follower(session);
    if (previous.accountUid !== session.accountUid) this.pets.sessionChanged(session);
    this.companionsFollow();
    this.draw();
    // The session is the last of the window's own data to come in at start (see start()).
    if (!this.realStateDrawn) {
      this.realStateDrawn = true;
      this.options.onRealStateDrawn?.();
    }
    if (previous.known && previous.accountUid === session.accountUid) return;
    if (session.accountUid === null) this.reminderTutorial.cancel();
    if (previous.known) void this.adoption.load();
    void this.loadAccountPets(session);
    void this.identityChanged(session.accountUid);
    void this.invokeQuietly('set_ask_shortcut_available', { available: session.accountUid !== null }, '[ask]');
  }

  // The signed-in identity changed: the native heartbeat takes the new user id first,
  // then the page's records carry it, then the heartbeat is drained for it.
  private identityChanged(uid: string | null): Promise<void> {
    this.identityTurn = this.identityTurn.then(async () => {
      await this.invokeQuietly('set_app_heartbeat_user_id', { userId: uid }, '[analytics]');
      this.analytics.identify(uid);
      await this.drain.request(false);
    });
    return this.identityTurn;
  }

  // The program quits: the last heartbeat and the records still waiting go out.
  async quitRequested(): Promise<void> {
    this.quitting = true;
    if (this.trayClose !== null) this.options.timers.clearTimeout(this.trayClose);
    this.trayClose = null;
    await Promise.all([this.drain.request(true), this.usage?.quitting()]);
  }

  // An event the service pushed on the device relay.
  servicePushed(event: string): void {
    if (event === RELEASE_ANNOUNCEMENT) this.updates.releaseAnnounced();
  }

  // The shortcut (or the pet) asks for Ask: it opens while the account may use it, and
  // each time it comes up counts as an Ask start.
  private async askRequested(payload: unknown): Promise<void> {
    if (this.state.session.accountUid === null) {
      // Signed out: the pet that was double-clicked, or that stands for the shortcut, says why.
      await this.options.native.emitTo('pet', PET_NOTICE_EVENT, { notice: 'askNeedsSignIn' }).catch((error: unknown) => {
        console.warn('[ask] telling the pet that Ask needs an account failed', errorText(error));
      });
      return;
    }
    const presented = await this.invokeQuietly('present_ask_window', undefined, '[ask]');
    if (presented === true || (typeof presented === 'number' && presented > 0)) {
      const method = isRecord(payload) && typeof payload['method'] === 'string' ? payload['method'] : null;
      this.analytics.record(ASK_STARTED_EVENT, { method });
    }
  }

  // The overlay closed: a watch that ended because the pet was off its stage for it
  // starts again, so the pet's return is watched like any other show.
  private overlayChanged(state: ScreensaverState, previous: ScreensaverState | null): void {
    if (state.isShowing || !previous?.isShowing) return;
    const end = this.watchdog.lastEnd;
    if (this.watchdog.watching || end?.outcome !== 'blocked' || !end.reason.startsWith('wellness_')) return;
    this.watchedId = null;
    this.rewatch();
  }

  // The main window reconciles each of the account's pets' media paths when the pets
  // load (PetsPanel.accountLoaded) and during a move-in repair, but runs no 5-second loop
  // for the active pet: the pet window and the fullscreen overlay run that loop
  // (pet/assetReconcile.ts), and its outcome, a changed record, reaches this window as
  // "settings://changed" like every other change. A third loop would have the native
  // side walk the same cache folders again every 5 seconds for nothing new here; before
  // this window relies on cached media it asks get_pet_asset_readiness anyway.
  private async loadAccountPets(session: SessionSnapshot): Promise<void> {
    const { native } = this.options;
    try {
      const answer = session.accountUid
        ? await native.invoke('get_user_pet_cache', { uid: session.accountUid })
        : await native.invoke('clear_active_user_pet_cache');
      this.takeSnapshot(answer);
      if (session.accountUid) await this.pets.accountLoaded();
    } catch (error) {
      console.warn('[pets] loading the account pets failed', error);
    }
  }

  private async invokeQuietly(command: CommandName, args: Record<string, unknown> | undefined, tag: string) {
    try {
      return await this.options.native.invoke(command, args);
    } catch (error) {
      console.warn(`${tag} ${command} failed`, error);
      return null;
    }
  }

  // A user action: its answer (a settings snapshot when it is one) is applied; a
  // failure is shown in its area and changes nothing.
  private async act(area: keyof MainState['problems'], command: CommandName, args?: Record<string, unknown>) {
    try {
      const answer = await this.options.native.invoke(command, args);
      delete this.state.problems[area];
      if (isRecord(answer) && 'settings' in answer) this.takeSnapshot(answer);
      this.draw();
      return true;
    } catch (error) {
      console.warn(`[main] ${command} failed`, error);
      this.state.problems[area] = errorText(error);
      this.draw();
      return false;
    }
  }

  // The window went out of sight (its close button puts it away in the tray). The first
  // time after it was seen, it says so as a desktop notification, or, on a desktop that
  // has none, when the window is opened again. Only a close that leaves the program
  // running counts: a hide the quit follows (Exit, Ctrl+Q) leaves the notice for later.
  windowVisibility(visible: boolean): void {
    if (visible) {
      this.seen = true;
      return;
    }
    const { store, timers } = this.options;
    if (!this.seen || this.quitting || this.trayClose !== null || store?.getItem(TRAY_EXPLAINED_KEY) !== null) return;
    this.trayClose = timers.setTimeout(() => {
      this.trayClose = null;
      if (this.quitting || store?.getItem(TRAY_EXPLAINED_KEY) !== null) return;
      store?.setItem(TRAY_EXPLAINED_KEY, '1');
      void this.explainTray();
    }, TRAY_CLOSE_SETTLE_MS);
  }

  private async explainTray(): Promise<void> {
    const texts = mainTexts(localeFromSettings(this.state.settings));
    const shown = await this.invokeQuietly('show_desktop_notification', { title: texts.title, body: texts.keptInTray }, '[main]');
    if (shown === true) return;
    this.state.trayNotice = true;
    this.draw();
  }

  readonly actions: MainActions = {
    dismissTrayNotice: () => {
      this.state.trayNotice = false;
      this.draw();
    },
    togglePet: async () => {
      await this.act('pet', 'toggle_pet');
    },
    setScale: async (scale) => {
      if (!Number.isFinite(scale)) return this.draw();
      await this.act('pet', 'set_pet_scale', { scale: Math.min(PET_SCALE_MAX, Math.max(PET_SCALE_MIN, scale)) });
    },
    switchPet: async (serverId) => {
      await this.act('pet', 'switch_active_user_pet', { serverId });
    },
    setLocale: async (locale: PageLocale) => {
      if (locale === localeFromSettings(this.state.settings)) return;
      await this.act('settings', 'set_locale', { locale });
    },
    setLaunchAtLogin: async (enabled) => {
      await this.act('settings', 'set_launch_at_startup', { enabled });
    },
    setWellness: async (enabled, frequency) => {
      const settings = this.state.settings ?? {};
      const unchanged = settings['wellnessEnabled'] === enabled && settings['wellnessFrequency'] === frequency;
      if (this.wellnessBusy || unchanged) return this.draw();
      this.wellnessBusy = true;
      try {
        await this.act('settings', 'set_wellness_preferences', { enabled, frequency });
      } finally {
        this.wellnessBusy = false;
      }
    },
    openReminders: () => {
      this.state.remindersOpen = true;
      this.draw();
    },
    openAsk: async () => {
      if (this.state.session.accountUid === null) return;
      await this.act('ask', 'present_ask_window');
    },
    signIn: async (provider) => {
      this.state.signingIn = true;
      delete this.state.problems.account;
      this.draw();
      try {
        await this.session.signIn(provider);
      } catch (error) {
        this.state.problems.account = errorText(error);
      } finally {
        this.state.signingIn = false;
        this.state.signInAddress = null;
        this.draw();
      }
    },
    cancelSignIn: async () => {
      await this.session.cancelSignIn();
    },
    signOut: async () => {
      try {
        await this.session.signOut();
      } catch (error) {
        this.state.problems.account = errorText(error);
        this.draw();
      }
    },
    checkForUpdates: async () => {
      if (this.state.updateAsked) return;
      const { timers } = this.options;
      this.state.updateAsked = true;
      this.draw();
      const pressed = timers.now();
      try {
        await this.updates.checkNow();
      } finally {
        // A check answered at once still shows that it ran before its outcome replaces it.
        const left = CHECK_SHOWN_AT_LEAST_MS - (timers.now() - pressed);
        if (left > 0) await new Promise<void>((resolve) => timers.setTimeout(resolve, left));
        this.state.updateAsked = false;
        this.draw();
      }
    },
    restart: async () => {
      await closeAskWindow(this.options.native, this.options.timers);
      await this.act('updates', 'plugin:process|restart');
    },
    openWebsite: async () => {
      await this.openUrl(PRODUCT_WEBSITE);
    },
    openFeedbackMail: async () => {
      const address = this.options.feedbackEmail ?? '';
      const url = feedbackMailUrl(address, this.state.version);
      if (url === null) return;
      // The desktop refuses a mail address only when no program takes such addresses:
      // the user is given the address to write to instead of a failure.
      this.state.feedbackAddress = (await this.openOutside(url)) ? null : address;
      this.draw();
    },
    copyAddress: (text: string) => void this.copyAddress(text),
    openMailConnector: async () => {
      const url = this.state.mailConnectorUrl;
      if (url !== null && this.state.session.accountUid !== null) await this.openOutside(url);
    },
  };

  // An address of the help card, in the desktop's mail program or browser; answers
  // whether the desktop took it.
  private async openOutside(url: string): Promise<boolean> {
    let opened = true;
    try {
      await this.options.native.invoke('open_external_url', { url });
      this.state.helpProblem = null;
    } catch (error) {
      console.warn(`[main] open_external_url failed: ${errorText(error)}`);
      opened = false;
      if (!url.startsWith('mailto:')) this.state.helpProblem = errorText(error);
    }
    this.draw();
    return opened;
  }

  // An address the user copies by hand; the page says whether the clipboard took it.
  private async copyAddress(text: string): Promise<void> {
    let copied = true;
    try {
      await (this.options.copyText ?? pageCopier)(text);
    } catch (error) {
      console.warn(`[main] copying the address failed: ${errorText(error)}`);
      copied = false;
    }
    this.state.copied = { text, copied };
    this.draw();
  }

  // The shell's opener first; when it fails, the program's own way to the browser (our
  // web views open no windows of their own).
  async openUrl(url: string): Promise<void> {
    try {
      await this.options.native.invoke('plugin:opener|open_url', { url });
    } catch (error) {
      console.warn('[main] opening the address failed; trying open_external_url', error);
      await this.act('updates', 'open_external_url', { url });
    }
  }

  // Listens to the native events the main window follows, then starts its work.
  async start(): Promise<void> {
    const { native } = this.options;
    const listen = async (event: string, handler: (payload: unknown) => void) => {
      try {
        await native.listen(event, ({ payload }) => {
          try {
            handler(payload);
          } catch (error) {
            console.warn(`[main] handling ${event} failed`, error);
          }
        });
      } catch (error) {
        console.warn(`[main] listening to ${event} failed`, error);
      }
    };
    // The listeners go out together, and the window's own data right behind them without
    // waiting for their answers: the bridge sends calls in the order they are made and
    // the native side takes them in that order, so every listener is in place before any
    // of the work below can cause an event, and the start waits one round trip, not two.
    const listening = Promise.all([
      // The event's settings reach the window through the page's settings; its account
      // pets through the panel, which keeps only the signed-in account's.
      listen('settings://changed', (payload) => {
        if (this.pets.applySnapshot(payload)) this.draw();
      }),
      listen('app://heartbeat-samples-ready', () => void this.drain.request(false)),
      listen('app://quit-requested', () => void this.quitRequested()),
      listen('reminder://open-manager', () => this.actions.openReminders()),
      listen('wellness://system-state-changed', (payload) => {
        if (payload === 'active') this.watchdog.restartClock();
        if (payload === 'active' || payload === 'locked' || payload === 'sleeping') this.showSystemState(payload);
      }),
      listen('pet-display://recovery-completed', () => this.watchdog.restartClock()),
      listen('pet-display://geometry-diagnostic', (payload) => {
        if (!isRecord(payload)) return console.warn('[pet-display] refused a geometry diagnostic of the wrong shape');
        this.analytics.record(GEOMETRY_DIAGNOSTIC_EVENT, payload);
      }),
      listen(PET_DISPLAY_ATTEMPT_EVENT, (payload) => {
        if (!petDisplayNoticeOf(payload)) return console.warn('[pet-display] refused an attempt notice of the wrong shape');
        this.lastAttemptAt = this.options.timers.now();
      }),
      listen(PET_DISPLAY_COMPLETE_EVENT, (payload) => {
        const notice = petDisplayNoticeOf(payload);
        if (!notice) return console.warn('[pet-display] refused a display notice of the wrong shape');
        this.displayed.add(notice.assetStateId);
      }),
      listen('app://main-window-presented', (payload) => this.presented(payload)),
      listen('pet-assets://cache-change', (payload) => this.pets.caching.handleChange(payload)),
      listen('pet-assets://cache-progress', (payload) => this.pets.caching.handleProgress(payload)),
      listen(PET_VIDEO_BROKEN_EVENT, (payload) => void this.pets.videoBroken(payload)),
      listen('ask://shortcut-requested', (payload) => void this.askRequested(payload)),
      this.screensaver.start(native),
      listen('skills://pet-away', (payload) => {
        const until = isRecord(payload) ? payload['returnsAt'] : undefined;
        if (until !== null && !(typeof until === 'number' && Number.isFinite(until))) {
          return console.warn('[pet] refused a pet-away notice of the wrong shape');
        }
        this.state.petAwayUntil = until;
        this.draw();
      }),
      listen(SIGN_IN_ADDRESS_EVENT, (payload) => {
        const address = signInAddressOf(payload);
        if (!address) return console.warn('[session] refused a sign-in address of the wrong shape');
        if (!this.state.signingIn) return;
        this.state.signInAddress = address;
        this.draw();
      }),
      listen(SKILL_LESSON_SHOWN_EVENT, (payload) => void this.skills.lessonShown(payload)),
      listen(SKILL_LESSON_CLOSED_EVENT, (payload) => this.skills.lessonClosed(payload)),
      relayAskNativeState(native),
      this.askGate.start(),
      this.reminderTutorial.listen(),
      this.assistantTutorial.start(),
      this.reportShare.listen(),
      listen('desktop-network-changed', () => {
        this.options.timers.setTimeout(() => {
          void this.updates.trigger();
          void this.drain.request(false);
          void this.usage?.flush();
          void this.pets.refreshFromService();
          if (this.adoption.list.kind === 'failed') void this.adoption.load();
        }, 300);
      }),
    ]);
    // The window's own data comes in together: none of these answers depends on another.
    const presenting = this.invokeQuietly('get_main_window_presentation_id', undefined, '[main]').then((presentation) => {
      if (Number.isInteger(presentation) && (presentation as number) > 0) this.presentationId ??= presentation as number;
    });
    const reminderAccount = this.invokeQuietly('activate_reminder_account', { accountId: null, accountEpoch: 1 }, '[reminders]');
    const version = this.appVersion();
    const background = Promise.all([this.revisionFollower.start(), this.pets.start()]);
    // The controls are built while the answers are on their way.
    this.draw();
    // The session starts once the reminder account's state is taken (an assistant tutorial
    // hand-over left open is read from it, and signing out cancels a reminder tutorial it
    // may have left open) and the version is in: the session completes what the window
    // first shows.
    this.reminderTutorial.takeAccountState(await reminderAccount);
    this.state.version = await version;
    await Promise.all([this.session.start(), listening, presenting, background]);
    this.usage?.start();
    this.draw();
    void this.updates.start();
    this.rewatch();
    void this.adoption.load();
  }

  // A presentation of the main window: its number, and at most one skill screen to open.
  private presented(payload: unknown): void {
    const presentation = mainPresentationOf(payload);
    if (typeof presentation === 'string') {
      return console.warn(`[skills:tutorial] refused a main window presentation: ${presentation}`);
    }
    this.presentationId = presentation.presentationId;
    if (presentation.targetProblem) console.warn(`[skills:tutorial] ignored a skill target: ${presentation.targetProblem}`);
    if (presentation.target) this.skills.openTarget(presentation.target);
  }

  // The system state line the window shows under its title.
  showSystemState(state: string | null): void {
    this.state.systemState = state;
    this.draw();
  }
}
