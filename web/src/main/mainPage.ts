// Wires the main window: its state, the controls' actions, and the background work
// it owns (the session, the heartbeat drain, updates, the display watchdog).
import { localeFromSettings } from '../common/locale';
import type { CommandName, Native } from '../common/native';
import type { SessionSnapshot } from '../common/session';
import type { SettingsFeed, SettingsRecord } from '../common/settings';
import type { PageDocument, PageElement } from '../viewTypes';
import { closeAskWindow } from './ask/askClose';
import { answerAskRequest } from './ask/askRequest';
import { AskGateAnnouncer } from './ask/askGate';
import { mainTexts } from './words/texts';
import type { DisplayWatchdog, PetDisplayReports, WatchTarget } from './pets/displayWatchdog';
import { ActivePetWatch } from './pets/activePetWatch';
import { HeartbeatDrain, localDateText, type HeartbeatBatch } from './service/heartbeatDrain';
import type { RevisionBook } from '../common/petAssetRevisions';
import { mainSections, SIGN_IN_PROVIDERS, type MainActions, type MainState } from './mainSections';
import { SessionOwner, type Identity, type Provider, type TokenRefresher } from './account/sessionOwner';
import type { Timers } from '../common/timers';
import { UpdateCadence, type KeyValueStore } from './service/updateCadence';
import { PetsPanel } from './pets/petList';
import type { PetFetcher, PetUpdater } from './pets/petRecords';
import { PageAnalytics } from '../common/analytics';
import { ScreensaverStateFeed } from '../common/screensaverState';
import { UsageUpload, type UsageBatch } from './service/usageUpload';
import { feedbackMailUrl, mailConnectorUrl } from './helpLinks';
import { Adoption, type Fetcher } from './pets/adoption';
import { AssistantTutorialHook } from './tutorials/assistantTutorialHook';
import { companionSections, PAGE_ORDER, type WelcomeSignIn } from './companionView';
import { PageSections } from './pageSections';
import { Onboarding } from './tutorials/onboarding';
import { ReminderTutorial } from './tutorials/reminderTutorial';
import { ReportShareService } from './reportShare';
import { SkillScreens, activePetOf, mainPresentationOf } from './tutorials/skills';
import { randomUuid } from '../common/uuid';
import { copiedState, type Copier } from './addressToCopy';
import { mainActions, openUrl, type MainActionsHost } from './mainActions';
import { followMainEvents } from './mainEvents';
import { TrayExplainer } from './trayExplainer';

// What the service pushes on the device relay when a new release is out.
export const RELEASE_ANNOUNCEMENT = 'app.release';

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
  readonly petWatch: ActivePetWatch;
  readonly pets: PetsPanel;
  readonly actions: MainActions;
  private readonly mainActionsHost: MainActionsHost;
  // Numbers the main window's presentations; skill targets come with it.
  presentationId: number | null = null;
  private realStateDrawn = false;
  private readonly sessionFollowers: ((session: SessionSnapshot) => void)[] = [];
  private readonly tray: TrayExplainer;
  private sections: PageSections | null = null;
  // Skills, adoption, the welcome and the tutorials (see companionView.ts).
  readonly analytics: PageAnalytics;
  readonly usage: UsageUpload | null;
  // The fullscreen overlay's state: a watch the overlay ended starts again when it closes.
  readonly screensaver = new ScreensaverStateFeed((state, previous) => this.petWatch.overlayChanged(state, previous));
  // Identity changes, one after another: the native heartbeat learns the account before
  // the page's records carry it, and a drain follows.
  private identityTurn: Promise<void> = Promise.resolve();
  readonly skills: SkillScreens;
  readonly adoption: Adoption;
  readonly onboarding: Onboarding;
  readonly assistantTutorial: AssistantTutorialHook;
  readonly reminderTutorial: ReminderTutorial;
  readonly askGate: AskGateAnnouncer;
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
    this.mainActionsHost = {
      native,
      timers,
      state: this.state,
      session: this.session,
      updates: this.updates,
      feedbackEmail: options.feedbackEmail ?? '',
      copyText: options.copyText,
      draw: () => this.draw(),
      takeSnapshot: (snapshot) => this.takeSnapshot(snapshot),
    };
    this.actions = mainActions(this.mainActionsHost);
    this.drain = new HeartbeatDrain({
      native,
      online: options.online,
      today: () => localDateText(new Date(timers.now())),
      deliver: (batch) => options.deliverHeartbeat(batch, this.state.session),
    });
    this.petWatch = new ActivePetWatch({
      native,
      timers,
      settings: () => this.state.settings,
      session: () => this.state.session,
      watchTarget: options.watchTarget,
      reports: options.petDisplayReports,
    });
    this.tray = new TrayExplainer({ store: options.store, timers, explain: () => this.explainTray() });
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
    this.sections ??= new PageSections(document, root, 'main', PAGE_ORDER);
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

  // The display watch and the media revisions it starts from (see pets/activePetWatch.ts).
  get watchdog(): DisplayWatchdog {
    return this.petWatch.watchdog;
  }

  get revisions(): RevisionBook {
    return this.petWatch.revisions;
  }

  private rewatch(): void {
    this.petWatch.rewatch();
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
    this.tray.quitRequested();
    await Promise.all([this.drain.request(true), this.usage?.quitting()]);
  }

  // An event the service pushed on the device relay.
  servicePushed(event: string): void {
    if (event === RELEASE_ANNOUNCEMENT) this.updates.releaseAnnounced();
  }

  // The shortcut (or the pet) asks for Ask (see ask/askRequest.ts).
  async askRequested(payload: unknown): Promise<void> {
    await answerAskRequest(this.options.native, this.state.session.accountUid !== null, this.analytics, payload);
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


  // The window went out of sight or came back (see trayExplainer.ts).
  windowVisibility(visible: boolean): void {
    this.tray.windowVisibility(visible);
  }

  private async explainTray(): Promise<void> {
    const texts = mainTexts(localeFromSettings(this.state.settings));
    const shown = await this.invokeQuietly('show_desktop_notification', { title: texts.title, body: texts.keptInTray }, '[main]');
    if (shown === true) return;
    this.state.trayNotice = true;
    this.draw();
  }

  // The shell's opener first, the program's own way to the browser when it fails.
  async openUrl(url: string): Promise<void> {
    await openUrl(this.mainActionsHost, url);
  }

  // Listens to the native events the main window follows, then starts its work.
  async start(): Promise<void> {
    const { native } = this.options;
    // The listeners go out together, and the window's own data right behind them without
    // waiting for their answers: the bridge sends calls in the order they are made and
    // the native side takes them in that order, so every listener is in place before any
    // of the work below can cause an event, and the start waits one round trip, not two.
    const listening = followMainEvents(native, this);
    // The window's own data comes in together: none of these answers depends on another.
    const presenting = this.invokeQuietly('get_main_window_presentation_id', undefined, '[main]').then((presentation) => {
      if (Number.isInteger(presentation) && (presentation as number) > 0) this.presentationId ??= presentation as number;
    });
    const reminderAccount = this.invokeQuietly('activate_reminder_account', { accountId: null, accountEpoch: 1 }, '[reminders]');
    const version = this.appVersion();
    const background = Promise.all([this.petWatch.start(), this.pets.start()]);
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
  presented(payload: unknown): void {
    const presentation = mainPresentationOf(payload);
    if (typeof presentation === 'string') {
      return console.warn(`[skills:tutorial] refused a main window presentation: ${presentation}`);
    }
    this.presentationId = presentation.presentationId;
    if (presentation.targetProblem) console.warn(`[skills:tutorial] ignored a skill target: ${presentation.targetProblem}`);
    if (presentation.target) this.skills.openTarget(presentation.target);
  }

  get timers(): Timers {
    return this.options.timers;
  }

  openReminders(): void {
    this.actions.openReminders();
  }

  // A skill has the pet out exploring until then (null: it is back).
  petAway(until: number | null): void {
    this.state.petAwayUntil = until;
    this.draw();
  }

  // The address a sign-in without a browser asks the user to open by hand.
  signInAddress(address: string): void {
    if (!this.state.signingIn) return;
    this.state.signInAddress = address;
    this.draw();
  }

  // The system state line the window shows under its title.
  showSystemState(state: string | null): void {
    this.state.systemState = state;
    this.draw();
  }
}
