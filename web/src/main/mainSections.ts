// The main window: the pet, the pet list, the settings, reminders, Ask, the account
// and updates. Every control shows the real state from the native side, and a failed
// action leaves the control as it was and says so.
import { localeFromSettings, type PageLocale } from '../common/locale';
import type { SessionSnapshot } from '../common/session';
import type { SettingsRecord } from '../common/settings';
import type { PageDocument, PageElement } from '../viewTypes';
import { LANGUAGE_NAMES, mainTexts } from './words/texts';
import type { UpdatePhase } from './service/updateCadence';
import type { Provider } from './account/sessionOwner';
import type { Build } from '../common/elementBuilder';
import type { SectionSpec } from './pageSections';
import { failureWords } from './words/failureWords';
import { clockText } from '../common/clockText';
import { drawHelp, type HelpActions, type HelpView } from './helpLinks';
import { copiedState, drawAddressToCopy, type AddressToCopy, type CopyOutcome } from './addressToCopy';
import { PET_SCALE_MAX, PET_SCALE_MIN } from '../generated/petScale';
import { drawReason } from './reasons';

// The notice that this build reaches no service: the reason the sign-in buttons are off.
const OFFLINE_NOTICE_ID = 'notice-offline';

const FREQUENCIES = ['less', 'balanced', 'more'] as const;
type Frequency = (typeof FREQUENCIES)[number];

export interface MainActions extends HelpActions {
  dismissTrayNotice(): void;
  togglePet(): Promise<void>;
  setScale(scale: number): Promise<void>;
  switchPet(serverId: string): Promise<void>;
  setLocale(locale: PageLocale): Promise<void>;
  setLaunchAtLogin(enabled: boolean): Promise<void>;
  setWellness(enabled: boolean, frequency: Frequency): Promise<void>;
  openReminders(): void;
  openAsk(): Promise<void>;
  signIn(provider: Provider): Promise<void>;
  // Ends the sign-in that waits on the browser.
  cancelSignIn(): Promise<void>;
  signOut(): Promise<void>;
  checkForUpdates(): Promise<void>;
  restart(): Promise<void>;
  openWebsite(): Promise<void>;
}

export interface MainState {
  settings: SettingsRecord | null;
  session: SessionSnapshot;
  update: UpdatePhase;
  version: string | null;
  serviceConfigured: boolean;
  // This build carries Google's sign-in client.
  googleAvailable: boolean;
  systemState: string | null;
  // The last failure of a user action, by area.
  problems: Partial<Record<'pet' | 'settings' | 'account' | 'ask' | 'updates', string>>;
  signingIn: boolean;
  // While a Skill has the pet out exploring: when it comes back (ms since 1970).
  petAwayUntil: number | null;
  // The user pressed Check for updates and its answer is not yet shown.
  updateAsked: boolean;
  // While signing in without a browser: the address the user opens by hand.
  signInAddress: string | null;
  // The last address the user copied by hand, and whether the clipboard took it.
  copied: CopyOutcome | null;
  remindersOpen: boolean;
  // activate_reminder_account answered an account's state (the reminder practice keeps it).
  reminderAccountActive: boolean;
  // Why the account needs the user: the remembered sign-in holds no token (sign in again),
  // or the service ended it (signed out).
  accountNotice: 'signInAgain' | 'revoked' | null;
  // The window was put away for the first time: it says the program stays in the tray.
  trayNotice: boolean;
  // Draws the account's pets and the account's deletion (see petList.ts).
  petsPanel?: {
    view(locale: PageLocale): unknown;
    drawView(doc: PageDocument, box: PageElement, view: unknown): void;
    accountView(locale: PageLocale): unknown;
    drawAccountView(doc: PageDocument, box: PageElement, view: unknown): void;
    // Whether the signed-in account has pets of its own.
    hasAccountPets(): boolean;
  };
  // Where the help card's links lead (null: this build has no such place), and the last
  // failure to open one.
  feedbackMailUrl: string | null;
  mailConnectorUrl: string | null;
  helpProblem: string | null;
  // No mail program took the feedback mail: the address to write to by hand.
  feedbackAddress: string | null;
}

function on(element: PageElement, type: string, handler: (event: Event) => void): void {
  element.addEventListener(type, handler);
}

function setChecked(element: PageElement, checked: boolean): void {
  (element as HTMLInputElement).checked = checked;
  if (checked) element.setAttribute('checked', '');
  else element.removeAttribute('checked');
}

function setDisabled(element: PageElement, disabled: boolean): void {
  if (disabled) element.setAttribute('disabled', '');
  else element.removeAttribute('disabled');
}


// The window's sections in the order they stand on the page; the companion screens
// (see companionView.ts) follow the window's own.
export const MAIN_SECTIONS = ['header', 'tray', 'offline', 'pet', 'pets', 'settings', 'reminders', 'ask', 'account', 'help', 'updates'] as const;

function card(name: string, view: unknown, draw: SectionSpec['draw']): SectionSpec {
  return { tag: 'section', attributes: { class: 'card', 'data-section': name }, view, draw };
}

// A failure of the area, in the user's words (the failure's own text is in the log).
function drawProblem(el: Build, box: PageElement, locale: PageLocale, area: string, failure: string | undefined): void {
  if (failure) box.appendChild(el('p', { class: 'problem', role: 'alert', 'data-problem': area }, mainTexts(locale).failed(failureWords(failure, locale))));
}

interface PetView {
  readonly locale: PageLocale;
  readonly shown: boolean;
  readonly hasPet: boolean;
  // While out exploring: when it comes back, as the user's clock reads.
  readonly awayUntil: string | null;
  readonly scale: number;
  readonly problem: string | undefined;
}

// The hours and minutes of a moment on the user's clock, as their language writes them
// (the tray writes the same).
export function clockTime(at: number, locale: PageLocale): string {
  const moment = new Date(at);
  return clockText(locale, moment.getHours(), moment.getMinutes());
}

function drawPet(el: Build, box: PageElement, view: PetView, actions: MainActions, edited: () => void): void {
  const t = mainTexts(view.locale);
  box.appendChild(el('h2', {}, t.pet));
  // Without a pet there is nothing to show, hide or size: the card says how to get one.
  if (!view.hasPet) {
    box.appendChild(el('p', { 'data-state': 'pet-visibility' }, t.noPetYet));
    drawProblem(el, box, view.locale, 'pet', view.problem);
    return;
  }
  const where = !view.shown ? t.petHidden : view.awayUntil !== null ? t.petAway(view.awayUntil) : t.petShown;
  box.appendChild(el('p', { 'data-state': 'pet-visibility', 'data-away': String(view.awayUntil !== null) }, where));
  const toggle = el('button', { type: 'button', 'data-action': 'toggle-pet' }, view.shown ? t.hidePet : t.showPet);
  on(toggle, 'click', () => void actions.togglePet());
  box.appendChild(toggle);
  const sizeLabel = el('label', { class: 'field' });
  sizeLabel.appendChild(el('span', {}, `${t.petSize} ${Math.round(view.scale * 100)}%`));
  const slider = el('input', {
    type: 'range',
    min: String(PET_SCALE_MIN),
    max: String(PET_SCALE_MAX),
    step: '0.05',
    value: String(view.scale),
    'data-action': 'pet-scale',
  });
  (slider as HTMLInputElement).value = String(view.scale);
  on(slider, 'change', () => {
    edited();
    void actions.setScale(Number((slider as HTMLInputElement).value));
  });
  sizeLabel.appendChild(slider);
  box.appendChild(sizeLabel);
  drawProblem(el, box, view.locale, 'pet', view.problem);
}

interface SettingsView {
  readonly locale: PageLocale;
  readonly launchAtLogin: boolean;
  readonly wellnessOn: boolean;
  readonly frequency: Frequency;
  readonly problem: string | undefined;
}

function drawSettings(el: Build, box: PageElement, view: SettingsView, actions: MainActions, edited: () => void): void {
  const t = mainTexts(view.locale);
  box.appendChild(el('h2', {}, t.settingsHeading));
  const languageField = el('label', { class: 'field' });
  languageField.appendChild(el('span', {}, t.language));
  const select = el('select', { 'data-action': 'locale' });
  fillLanguageMenuWhenWanted(el, select, view.locale);
  on(select, 'change', () => {
    edited();
    void actions.setLocale((select as HTMLSelectElement).value as PageLocale);
  });
  languageField.appendChild(select);
  box.appendChild(languageField);

  const checkbox = (action: string, label: string, checked: boolean, change: (checked: boolean) => void) => {
    const field = el('label', { class: 'field check' });
    const input = el('input', { type: 'checkbox', 'data-action': action });
    setChecked(input, checked);
    on(input, 'change', () => {
      edited();
      change((input as HTMLInputElement).checked);
    });
    field.appendChild(input);
    field.appendChild(el('span', {}, label));
    box.appendChild(field);
    return input;
  };
  checkbox('launch-at-login', t.launchAtLogin, view.launchAtLogin, (checked) => void actions.setLaunchAtLogin(checked));
  checkbox('wellness', t.wellness, view.wellnessOn, (checked) => void actions.setWellness(checked, view.frequency));
  const frequencyField = el('label', { class: 'field' });
  frequencyField.appendChild(el('span', {}, t.wellnessFrequency));
  const frequencySelect = el('select', { 'data-action': 'wellness-frequency' });
  for (const value of FREQUENCIES) {
    const option = el('option', { value }, t.frequencies[value]);
    if (value === view.frequency) option.setAttribute('selected', '');
    frequencySelect.appendChild(option);
  }
  (frequencySelect as HTMLSelectElement).value = view.frequency;
  setDisabled(frequencySelect, !view.wellnessOn);
  on(frequencySelect, 'change', () => {
    edited();
    void actions.setWellness(view.wellnessOn, (frequencySelect as HTMLSelectElement).value as Frequency);
  });
  frequencyField.appendChild(frequencySelect);
  box.appendChild(frequencyField);
  drawProblem(el, box, view.locale, 'settings', view.problem);
}

// The menu holds the language in use until it is wanted: the engine measures every
// option's text as it lays the menu out, and the other languages' own names would have it
// map a font of Japanese and Korean glyphs, a couple of megabytes, for a menu most users
// never open. The others are added as the menu takes the focus (the keyboard's way in)
// or is pressed (a click opens it before it has the focus), in the order of the list.
function fillLanguageMenuWhenWanted(el: Build, select: PageElement, locale: PageLocale): void {
  const inUse = LANGUAGE_NAMES.find(([tag]) => tag === locale) ?? LANGUAGE_NAMES[0];
  const current = el('option', { value: inUse[0], selected: '' }, inUse[1]);
  select.appendChild(current);
  (select as HTMLSelectElement).value = inUse[0];
  let filled = false;
  const fill = () => {
    if (filled) return;
    filled = true;
    let after = false;
    for (const [tag, name] of LANGUAGE_NAMES) {
      if (tag === inUse[0]) {
        after = true;
        continue;
      }
      const option = el('option', { value: tag }, name);
      if (after) select.appendChild(option);
      else select.insertBefore(option, current);
    }
  };
  on(select, 'focus', fill);
  on(select, 'mousedown', fill);
}

// The ways to sign in, in the order they are offered.
export const SIGN_IN_PROVIDERS: readonly { readonly provider: Provider; readonly label: string }[] = [
  { provider: 'google', label: 'Google' },
  { provider: 'apple', label: 'Apple' },
  { provider: 'facebook', label: 'Facebook' },
];

// No browser could be opened: the address to open by hand, selected whole when focused.
export function drawSignInAddress(el: Build, box: PageElement, locale: PageLocale, target: AddressToCopy, attributes: Record<string, string>, copyAction: string): void {
  box.appendChild(el('p', attributes, mainTexts(locale).copySignInAddress));
  drawAddressToCopy(el, box, locale, target, 'sign-in', copyAction);
}

// The way out of a sign-in that waits on the browser.
export function drawCancelSignIn(el: Build, box: PageElement, locale: PageLocale, action: string, cancel: () => void): void {
  const t = mainTexts(locale);
  const button = el('button', { type: 'button', 'data-action': action, 'aria-label': t.cancelSigningIn }, t.cancelSignIn);
  on(button, 'click', cancel);
  box.appendChild(button);
}

function drawSignInButtons(el: Build, box: PageElement, view: AccountView, actions: MainActions): void {
  const t = mainTexts(view.locale);
  for (const { provider, label } of SIGN_IN_PROVIDERS) {
    // A build without Google's sign-in client offers the other ways only.
    if (provider === 'google' && !view.googleAvailable) continue;
    const button = el('button', { type: 'button', 'data-action': `sign-in-${provider}` }, t.signInWith(label));
    setDisabled(button, view.signingIn || !view.serviceConfigured);
    if (!view.serviceConfigured) button.setAttribute('aria-describedby', OFFLINE_NOTICE_ID);
    on(button, 'click', () => void actions.signIn(provider));
    box.appendChild(button);
  }
}

function drawAccount(
  el: Build,
  box: PageElement,
  view: AccountView,
  actions: MainActions,
  deletion: (() => void) | null,
): void {
  const t = mainTexts(view.locale);
  box.appendChild(el('h2', {}, t.accountHeading));
  if (view.notice !== null) {
    box.appendChild(el('p', { class: 'notice', role: 'status', 'data-notice': view.notice }, t.accountNotices[view.notice]));
  }
  if (view.signedInAs !== null) {
    box.appendChild(el('p', { 'data-state': 'account' }, t.signedInAs(view.signedInAs)));
    if (view.notice === 'signInAgain') drawSignInButtons(el, box, view, actions);
    const out = el('button', { type: 'button', 'data-action': 'sign-out' }, t.signOut);
    on(out, 'click', () => void actions.signOut());
    box.appendChild(out);
    deletion?.();
  } else {
    if (view.signingIn && view.signInAddress !== null) {
      const target = { address: view.signInAddress, copied: view.signInCopied, copy: () => actions.copyAddress(view.signInAddress ?? '') };
      drawSignInAddress(el, box, view.locale, target, { 'data-state': 'account' }, 'copy-sign-in-address');
    } else {
      box.appendChild(el('p', { 'data-state': 'account' }, view.signingIn ? t.signingIn : t.signedOut));
    }
    drawSignInButtons(el, box, view, actions);
  }
  if (view.signingIn) drawCancelSignIn(el, box, view.locale, 'cancel-sign-in', () => void actions.cancelSignIn());
  drawProblem(el, box, view.locale, 'account', view.problem);
}

interface AccountView {
  readonly locale: PageLocale;
  // The name shown while signed in; null while signed out.
  readonly signedInAs: string | null;
  readonly signingIn: boolean;
  readonly signInAddress: string | null;
  readonly signInCopied: boolean | null;
  readonly serviceConfigured: boolean;
  readonly googleAvailable: boolean;
  readonly notice: MainState['accountNotice'];
  readonly deletion: unknown;
  readonly problem: string | undefined;
}

function updateStatus(locale: PageLocale, phase: UpdatePhase): string {
  const t = mainTexts(locale);
  switch (phase.kind) {
    case 'checking':
      return t.checking;
    case 'up-to-date':
      return t.upToDate;
    case 'downloading':
      return t.downloading(phase.total ? Math.min(100, Math.floor((phase.downloaded / phase.total) * 100)) : null);
    case 'verifying':
    case 'installing':
    case 'extracting':
    case 'replacing':
    case 'working':
      return t.installingUpdate;
    case 'ready':
      return t.updateReady(phase.version);
    case 'failed':
      return t.updateFailed(failureWords(phase.error, locale));
    case 'check-failed':
      return t.checkFailed(failureWords(phase.error, locale, phase.failure));
    default:
      return '';
  }
}

interface UpdatesView {
  readonly locale: PageLocale;
  readonly version: string | null;
  readonly status: string;
  // What the button offers: a restart, the website, or another check.
  readonly offer: 'restart' | 'website' | 'check';
  readonly checkDisabled: boolean;
  readonly checking: boolean;
  readonly problem: string | undefined;
}

function updatesView(locale: PageLocale, state: MainState): UpdatesView {
  const phase = state.update;
  // Asked by the user: "checking" until the answer has been on screen long enough to be
  // seen changing, even when it is the same answer as before.
  const checking =
    phase.kind === 'checking' || (state.updateAsked && (phase.kind === 'idle' || phase.kind === 'up-to-date' || phase.kind === 'check-failed'));
  return {
    locale,
    version: state.version,
    status: checking ? mainTexts(locale).checking : updateStatus(locale, phase),
    offer: phase.kind === 'ready' ? 'restart' : phase.kind === 'failed' ? 'website' : 'check',
    checkDisabled: phase.kind === 'checking' || phase.kind === 'downloading' || state.updateAsked,
    checking,
    problem: state.problems.updates,
  };
}

function drawUpdates(el: Build, box: PageElement, view: UpdatesView, actions: MainActions): void {
  const t = mainTexts(view.locale);
  box.appendChild(el('h2', {}, t.updatesHeading));
  if (view.version) box.appendChild(el('p', { class: 'hint' }, t.version(view.version)));
  if (view.status) box.appendChild(el('p', { role: 'status', 'data-state': 'update' }, view.status));
  if (view.offer === 'restart') {
    const restart = el('button', { type: 'button', 'data-action': 'restart' }, t.restart);
    on(restart, 'click', () => void actions.restart());
    box.appendChild(restart);
  } else if (view.offer === 'website') {
    const website = el('button', { type: 'button', 'data-action': 'open-website' }, t.openWebsite);
    on(website, 'click', () => void actions.openWebsite());
    box.appendChild(website);
  } else {
    const check = el('button', { type: 'button', 'data-action': 'check-updates' }, view.checking ? t.checkingButton : t.checkForUpdates);
    if (view.checking) check.setAttribute('aria-busy', 'true');
    setDisabled(check, view.checkDisabled);
    on(check, 'click', () => void actions.checkForUpdates());
    box.appendChild(check);
  }
  drawProblem(el, box, view.locale, 'updates', view.problem);
}

// What the pet card shows: a pet counts as the program itself counts it (one of this
// computer, or one of the account).
function petView(state: MainState, locale: PageLocale): PetView {
  const s = state.settings ?? {};
  return {
    locale,
    shown: s['petEnabled'] === true,
    hasPet: (Array.isArray(s['pets']) && s['pets'].length > 0) || state.petsPanel?.hasAccountPets() === true,
    awayUntil: state.petAwayUntil === null ? null : clockTime(state.petAwayUntil, locale),
    scale: typeof s['petScale'] === 'number' && Number.isFinite(s['petScale']) ? s['petScale'] : 1,
    problem: state.problems.pet,
  };
}

function settingsView(state: MainState, locale: PageLocale): SettingsView {
  const s = state.settings ?? {};
  return {
    locale,
    launchAtLogin: s['launchAtStartup'] === true,
    wellnessOn: s['wellnessEnabled'] === true,
    frequency: FREQUENCIES.includes(s['wellnessFrequency'] as Frequency) ? (s['wellnessFrequency'] as Frequency) : 'balanced',
    problem: state.problems.settings,
  };
}

function accountView(state: MainState, locale: PageLocale): AccountView {
  const session = state.session;
  const signedIn = session.accountUid !== null;
  return {
    locale,
    signedInAs: signedIn ? (session.displayName ?? session.email ?? session.accountUid ?? '') : null,
    signingIn: state.signingIn,
    signInAddress: state.signInAddress,
    signInCopied: state.signInAddress === null ? null : copiedState(state.copied, state.signInAddress),
    serviceConfigured: state.serviceConfigured,
    googleAvailable: state.googleAvailable,
    notice: state.accountNotice,
    deletion: signedIn ? (state.petsPanel?.accountView(locale) ?? null) : null,
    problem: state.problems.account,
  };
}

function helpView(state: MainState, locale: PageLocale): HelpView {
  return {
    locale,
    feedback: state.feedbackMailUrl !== null,
    connector: state.mailConnectorUrl !== null,
    signedIn: state.session.accountUid !== null,
    problem: state.helpProblem ?? undefined,
    feedbackAddress: state.feedbackAddress,
    feedbackCopied: state.feedbackAddress === null ? null : copiedState(state.copied, state.feedbackAddress),
  };
}

function headerSection(locale: PageLocale, systemState: string | null): SectionSpec {
  const view = { locale, systemState };
  return {
    tag: 'header',
    attributes: { class: 'home-header' },
    view,
    draw: (el, box) => {
      box.appendChild(el('h1', {}, mainTexts(locale).title));
      if (systemState !== null) box.appendChild(el('p', { class: 'home-system', 'data-row': 'System' }, systemState));
    },
  };
}

// The first close of the window says that the program stays in the tray.
function trayNoticeSection(locale: PageLocale, actions: MainActions): SectionSpec {
  return {
    tag: 'section',
    attributes: { class: 'notice', role: 'status', 'data-notice': 'tray' },
    view: { locale },
    draw: (el, box) => {
      const t = mainTexts(locale);
      box.appendChild(el('p', {}, t.keptInTray));
      const dismiss = el('button', { type: 'button', 'data-action': 'dismiss-tray-notice' }, t.gotIt);
      on(dismiss, 'click', () => actions.dismissTrayNotice());
      box.appendChild(dismiss);
    },
  };
}

function offlineSection(locale: PageLocale): SectionSpec {
  return {
    tag: 'p',
    attributes: { class: 'notice', role: 'status', id: OFFLINE_NOTICE_ID, 'data-notice': 'offline' },
    view: { locale },
    draw: (_el, box) => {
      box.textContent = mainTexts(locale).offline;
    },
  };
}

function petsSection(locale: PageLocale, doc: PageDocument, panel: MainState['petsPanel']): SectionSpec {
  const view = panel ? panel.view(locale) : null;
  return card('pets', view, (el, box) => {
    box.appendChild(el('h2', {}, mainTexts(locale).petsHeading));
    if (panel) panel.drawView(doc, box, view);
  });
}

function remindersSection(locale: PageLocale, state: MainState, actions: MainActions): SectionSpec {
  const view = { locale, open: state.remindersOpen, accountActive: state.reminderAccountActive };
  return card('reminders', view, (el, box) => {
    const t = mainTexts(locale);
    box.appendChild(el('h2', {}, t.remindersHeading));
    const open = el('button', { type: 'button', 'data-action': 'open-reminders' }, t.openReminders);
    on(open, 'click', () => actions.openReminders());
    box.appendChild(open);
    if (view.open) box.appendChild(el('p', { 'data-state': 'reminders' }, view.accountActive ? t.remindersLocal : t.remindersNoAccount));
  });
}

function askSection(locale: PageLocale, state: MainState, actions: MainActions): SectionSpec {
  const view = { locale, signedIn: state.session.accountUid !== null, problem: state.problems.ask };
  return card('ask', view, (el, box) => {
    const t = mainTexts(locale);
    box.appendChild(el('h2', {}, t.askHeading));
    const open = el('button', { type: 'button', 'data-action': 'open-ask' }, t.openAsk);
    setDisabled(open, !view.signedIn);
    on(open, 'click', () => void actions.openAsk());
    box.appendChild(open);
    if (!view.signedIn) drawReason(el, box, open, 'open-ask', t.askNeedsAccount);
    drawProblem(el, box, locale, 'ask', view.problem);
  });
}

// The account card; the account's deletion is drawn into it while signed in.
function accountSection(view: AccountView, doc: PageDocument, panel: MainState['petsPanel'], actions: MainActions): SectionSpec {
  return card('account', view, (el, box) => {
    const deletion = panel && view.deletion !== null ? () => panel.drawAccountView(doc, box, view.deletion) : null;
    drawAccount(el, box, view, actions, deletion);
  });
}

// The window's own sections, each with just what it shows. Every control shows the real
// state: a section is drawn again whenever what it shows changes.
export function mainSections(doc: PageDocument, state: MainState, actions: MainActions): Record<(typeof MAIN_SECTIONS)[number], SectionSpec | null> {
  const locale = localeFromSettings(state.settings);
  const pet = petView(state, locale);
  const settings = settingsView(state, locale);
  const help = helpView(state, locale);
  const updates = updatesView(locale, state);
  return {
    header: headerSection(locale, state.systemState),
    tray: state.trayNotice ? trayNoticeSection(locale, actions) : null,
    offline: state.serviceConfigured ? null : offlineSection(locale),
    pet: card('pet', pet, (el, box, edited) => drawPet(el, box, pet, actions, edited)),
    pets: petsSection(locale, doc, state.petsPanel),
    settings: card('settings', settings, (el, box, edited) => drawSettings(el, box, settings, actions, edited)),
    reminders: remindersSection(locale, state, actions),
    ask: askSection(locale, state, actions),
    account: accountSection(accountView(state, locale), doc, state.petsPanel, actions),
    help: help.feedback || help.connector ? card('help', help, (el, box) => drawHelp(el, box, help, actions)) : null,
    updates: card('updates', updates, (el, box) => drawUpdates(el, box, updates, actions)),
  };
}
