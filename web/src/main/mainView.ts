// The main window: the pet, the pet list, the settings, reminders, Ask, the account
// and updates. Every control shows the real state from the native side, and a failed
// action leaves the control as it was and says so.
import { localeFromSettings, type PageLocale } from '../locale';
import type { SessionSnapshot } from '../session';
import type { SettingsRecord } from '../settings';
import type { PageDocument, PageElement } from '../viewTypes';
import { LANGUAGE_NAMES, mainTexts, type MainTexts } from './texts';
import type { UpdatePhase } from './updateCadence';
import type { Provider } from './sessionOwner';
import { builder } from './elementBuilder';

export const SCALE_MIN = 0.25;
export const SCALE_MAX = 1.8;
const FREQUENCIES = ['less', 'balanced', 'more'] as const;
type Frequency = (typeof FREQUENCIES)[number];

export interface PetEntry {
  readonly serverId: string;
  readonly name: string;
}

// The account's pets as the settings snapshot carries them.
export function petsOf(snapshot: SettingsRecord | null): PetEntry[] {
  const list = snapshot?.['userPets'];
  if (!Array.isArray(list)) return [];
  const pets: PetEntry[] = [];
  for (const pet of list) {
    if (typeof pet !== 'object' || pet === null) continue;
    const record = pet as Record<string, unknown>;
    const serverId = record['serverId'] ?? record['id'];
    if (typeof serverId !== 'string' || serverId === '') continue;
    const name = typeof record['name'] === 'string' && record['name'] !== '' ? record['name'] : serverId;
    pets.push({ serverId, name });
  }
  return pets;
}

export interface MainActions {
  togglePet(): Promise<void>;
  setScale(scale: number): Promise<void>;
  switchPet(serverId: string): Promise<void>;
  setLocale(locale: PageLocale): Promise<void>;
  setLaunchAtLogin(enabled: boolean): Promise<void>;
  setWellness(enabled: boolean, frequency: Frequency): Promise<void>;
  openReminders(): void;
  openAsk(): Promise<void>;
  signIn(provider: Provider): Promise<void>;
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
  systemState: string | null;
  // The last failure of a user action, by area.
  problems: Partial<Record<'pet' | 'settings' | 'account' | 'ask' | 'updates', string>>;
  signingIn: boolean;
  remindersOpen: boolean;
  // Draws the account's pets and the account's deletion.
  petsPanel?: {
    draw(doc: PageDocument, box: PageElement, locale: PageLocale): void;
    drawAccount(doc: PageDocument, box: PageElement, locale: PageLocale): void;
  };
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

// Draws the whole window from the state; called again after every change. The window
// is small, so drawing anew keeps every control honest about the state it shows.
export function drawMain(doc: PageDocument, root: PageElement, state: MainState, actions: MainActions): void {
  const el = builder(doc);
  const locale = localeFromSettings(state.settings);
  const t: MainTexts = mainTexts(locale);
  const s = state.settings ?? {};
  root.textContent = '';

  const page = el('main', { class: 'home', 'data-locale': locale });
  const header = el('header', { class: 'home-header' });
  header.appendChild(el('h1', {}, t.title));
  if (state.systemState !== null) {
    const system = el('p', { class: 'home-system', 'data-row': 'System' }, state.systemState);
    header.appendChild(system);
  }
  page.appendChild(header);
  if (!state.serviceConfigured) page.appendChild(el('p', { class: 'notice', role: 'status', 'data-notice': 'offline' }, t.offline));

  const section = (name: string, heading: string) => {
    const box = el('section', { class: 'card', 'data-section': name });
    box.appendChild(el('h2', {}, heading));
    page.appendChild(box);
    return box;
  };
  const problem = (box: PageElement, area: keyof MainState['problems']) => {
    const text = state.problems[area];
    if (text) box.appendChild(el('p', { class: 'problem', role: 'alert', 'data-problem': area }, t.failed(text)));
  };

  // The pet: shown or hidden, and its size.
  const pet = section('pet', t.pet);
  const shown = s['petEnabled'] === true;
  const hasPet = typeof s['activePetId'] === 'string' && s['activePetId'] !== '';
  const visibility = !shown ? t.petHidden : hasPet ? t.petShown : t.petShownWithoutPet;
  pet.appendChild(el('p', { 'data-state': 'pet-visibility' }, visibility));
  const toggle = el('button', { type: 'button', 'data-action': 'toggle-pet' }, shown ? t.hidePet : t.showPet);
  on(toggle, 'click', () => void actions.togglePet());
  pet.appendChild(toggle);
  const scale = typeof s['petScale'] === 'number' && Number.isFinite(s['petScale']) ? s['petScale'] : 1;
  const sizeLabel = el('label', { class: 'field' });
  sizeLabel.appendChild(el('span', {}, `${t.petSize} ${Math.round(scale * 100)}%`));
  const slider = el('input', {
    type: 'range',
    min: String(SCALE_MIN),
    max: String(SCALE_MAX),
    step: '0.05',
    value: String(scale),
    'data-action': 'pet-scale',
  });
  (slider as HTMLInputElement).value = String(scale);
  on(slider, 'change', () => void actions.setScale(Number((slider as HTMLInputElement).value)));
  sizeLabel.appendChild(slider);
  pet.appendChild(sizeLabel);
  problem(pet, 'pet');

  // The account's pets.
  const pets = section('pets', t.petsHeading);
  state.petsPanel?.draw(doc, pets, locale);

  // Settings.
  const settings = section('settings', t.settingsHeading);
  const languageField = el('label', { class: 'field' });
  languageField.appendChild(el('span', {}, t.language));
  const select = el('select', { 'data-action': 'locale' });
  for (const [tag, name] of LANGUAGE_NAMES) {
    const option = el('option', { value: tag }, name);
    if (tag === locale) option.setAttribute('selected', '');
    select.appendChild(option);
  }
  (select as HTMLSelectElement).value = locale;
  on(select, 'change', () => void actions.setLocale((select as HTMLSelectElement).value as PageLocale));
  languageField.appendChild(select);
  settings.appendChild(languageField);

  const checkbox = (action: string, label: string, checked: boolean, change: (checked: boolean) => void) => {
    const field = el('label', { class: 'field check' });
    const input = el('input', { type: 'checkbox', 'data-action': action });
    setChecked(input, checked);
    on(input, 'change', () => change((input as HTMLInputElement).checked));
    field.appendChild(input);
    field.appendChild(el('span', {}, label));
    settings.appendChild(field);
    return input;
  };
  checkbox('launch-at-login', t.launchAtLogin, s['launchAtStartup'] === true, (checked) =>
    void actions.setLaunchAtLogin(checked),
  );
  const frequency: Frequency = FREQUENCIES.includes(s['wellnessFrequency'] as Frequency)
    ? (s['wellnessFrequency'] as Frequency)
    : 'balanced';
  const wellnessOn = s['wellnessEnabled'] === true;
  checkbox('wellness', t.wellness, wellnessOn, (checked) => void actions.setWellness(checked, frequency));
  const frequencyField = el('label', { class: 'field' });
  frequencyField.appendChild(el('span', {}, t.wellnessFrequency));
  const frequencySelect = el('select', { 'data-action': 'wellness-frequency' });
  for (const value of FREQUENCIES) {
    const option = el('option', { value }, t.frequencies[value]);
    if (value === frequency) option.setAttribute('selected', '');
    frequencySelect.appendChild(option);
  }
  (frequencySelect as HTMLSelectElement).value = frequency;
  setDisabled(frequencySelect, !wellnessOn);
  on(frequencySelect, 'change', () =>
    void actions.setWellness(wellnessOn, (frequencySelect as HTMLSelectElement).value as Frequency),
  );
  frequencyField.appendChild(frequencySelect);
  settings.appendChild(frequencyField);
  problem(settings, 'settings');

  // Reminders.
  const reminders = section('reminders', t.remindersHeading);
  const openReminders = el('button', { type: 'button', 'data-action': 'open-reminders' }, t.openReminders);
  on(openReminders, 'click', () => actions.openReminders());
  reminders.appendChild(openReminders);
  if (state.remindersOpen) {
    reminders.appendChild(el('p', { 'data-state': 'reminders' }, t.remindersOffline));
  }

  // Ask.
  const ask = section('ask', t.askHeading);
  const signedIn = state.session.accountUid !== null;
  const openAsk = el('button', { type: 'button', 'data-action': 'open-ask' }, t.openAsk);
  setDisabled(openAsk, !signedIn);
  on(openAsk, 'click', () => void actions.openAsk());
  ask.appendChild(openAsk);
  if (!signedIn) ask.appendChild(el('p', { class: 'hint' }, t.askNeedsAccount));
  problem(ask, 'ask');

  // Account.
  const account = section('account', t.accountHeading);
  if (signedIn) {
    const name = state.session.displayName ?? state.session.email ?? state.session.accountUid ?? '';
    account.appendChild(el('p', { 'data-state': 'account' }, t.signedInAs(name)));
    const out = el('button', { type: 'button', 'data-action': 'sign-out' }, t.signOut);
    on(out, 'click', () => void actions.signOut());
    account.appendChild(out);
    state.petsPanel?.drawAccount(doc, account, locale);
  } else {
    account.appendChild(el('p', { 'data-state': 'account' }, state.signingIn ? t.signingIn : t.signedOut));
    for (const [provider, label] of [
      ['google', 'Google'],
      ['apple', 'Apple'],
      ['facebook', 'Facebook'],
    ] as const) {
      const button = el('button', { type: 'button', 'data-action': `sign-in-${provider}` }, t.signInWith(label));
      setDisabled(button, state.signingIn || !state.serviceConfigured);
      on(button, 'click', () => void actions.signIn(provider));
      account.appendChild(button);
    }
  }
  problem(account, 'account');

  // Updates.
  const updates = section('updates', t.updatesHeading);
  if (state.version) updates.appendChild(el('p', { class: 'hint' }, t.version(state.version)));
  const phase = state.update;
  const status = (() => {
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
        return t.updateFailed(phase.error);
      default:
        return '';
    }
  })();
  if (status) updates.appendChild(el('p', { role: 'status', 'data-state': 'update' }, status));
  if (phase.kind === 'ready') {
    const restart = el('button', { type: 'button', 'data-action': 'restart' }, t.restart);
    on(restart, 'click', () => void actions.restart());
    updates.appendChild(restart);
  } else if (phase.kind === 'failed' && phase.version !== null) {
    const website = el('button', { type: 'button', 'data-action': 'open-website' }, t.openWebsite);
    on(website, 'click', () => void actions.openWebsite());
    updates.appendChild(website);
  } else {
    const check = el('button', { type: 'button', 'data-action': 'check-updates' }, t.checkForUpdates);
    setDisabled(check, phase.kind === 'checking' || phase.kind === 'downloading');
    on(check, 'click', () => void actions.checkForUpdates());
    updates.appendChild(check);
  }
  problem(updates, 'updates');

  root.appendChild(page);
}
