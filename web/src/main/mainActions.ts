// What the main window's controls do: each action asks the native side (or the session,
// the update check, the clipboard) and brings the window's state in line with the answer.
import { localeFromSettings, type PageLocale } from '../common/locale';
import type { CommandName, Native } from '../common/native';
import { isRecord } from '../common/records';
import { errorText } from '../common/errorText';
import type { Timers } from '../common/timers';
import { PET_SCALE_MAX, PET_SCALE_MIN } from '../generated/petScale';
import { closeAskWindow } from './ask/askClose';
import type { SessionOwner } from './account/sessionOwner';
import type { UpdateCadence } from './service/updateCadence';
import type { MainActions, MainState } from './mainSections';
import { feedbackMailUrl } from './helpLinks';
import { pageCopier, type Copier } from './addressToCopy';

// How long the check button says it is checking, however soon the answer comes.
const CHECK_SHOWN_AT_LEAST_MS = 800;
export const PRODUCT_WEBSITE = 'https://pemblynook.com/download';

// The page's state and parts the actions work on.
export interface MainActionsHost {
  readonly native: Native;
  readonly timers: Timers;
  readonly state: MainState;
  readonly session: SessionOwner;
  readonly updates: UpdateCadence;
  // Where the users' feedback mail goes; empty: the window offers none.
  readonly feedbackEmail: string;
  // Puts an address the user copies on the clipboard; the page's own clipboard by default.
  readonly copyText?: Copier | undefined;
  draw(): void;
  // A settings snapshot a command answered.
  takeSnapshot(value: unknown): void;
}

// A user action: its answer (a settings snapshot when it is one) is applied; a failure
// is shown in its area and changes nothing.
async function act(host: MainActionsHost, area: keyof MainState['problems'], command: CommandName, args?: Record<string, unknown>) {
  try {
    const answer = await host.native.invoke(command, args);
    delete host.state.problems[area];
    if (isRecord(answer) && 'settings' in answer) host.takeSnapshot(answer);
    host.draw();
    return true;
  } catch (error) {
    console.warn(`[main] ${command} failed`, error);
    host.state.problems[area] = errorText(error);
    host.draw();
    return false;
  }
}

// The shell's opener first; when it fails, the program's own way to the browser (our
// web views open no windows of their own).
export async function openUrl(host: MainActionsHost, url: string): Promise<void> {
  try {
    await host.native.invoke('plugin:opener|open_url', { url });
  } catch (error) {
    console.warn('[main] opening the address failed; trying open_external_url', error);
    await act(host, 'updates', 'open_external_url', { url });
  }
}

// An address of the help card, in the desktop's mail program or browser; answers
// whether the desktop took it.
async function openOutside(host: MainActionsHost, url: string): Promise<boolean> {
  let opened = true;
  try {
    await host.native.invoke('open_external_url', { url });
    host.state.helpProblem = null;
  } catch (error) {
    console.warn(`[main] open_external_url failed: ${errorText(error)}`);
    opened = false;
    if (!url.startsWith('mailto:')) host.state.helpProblem = errorText(error);
  }
  host.draw();
  return opened;
}

// An address the user copies by hand; the page says whether the clipboard took it.
async function copyAddress(host: MainActionsHost, text: string): Promise<void> {
  let copied = true;
  try {
    await (host.copyText ?? pageCopier)(text);
  } catch (error) {
    console.warn(`[main] copying the address failed: ${errorText(error)}`);
    copied = false;
  }
  host.state.copied = { text, copied };
  host.draw();
}

export function mainActions(host: MainActionsHost): MainActions {
  const { state } = host;
  let wellnessBusy = false;
  const actions: MainActions = {
    dismissTrayNotice: () => {
      state.trayNotice = false;
      host.draw();
    },
    togglePet: async () => {
      await act(host, 'pet', 'toggle_pet');
    },
    setScale: async (scale) => {
      if (!Number.isFinite(scale)) return host.draw();
      await act(host, 'pet', 'set_pet_scale', { scale: Math.min(PET_SCALE_MAX, Math.max(PET_SCALE_MIN, scale)) });
    },
    switchPet: async (serverId) => {
      await act(host, 'pet', 'switch_active_user_pet', { serverId });
    },
    setLocale: async (locale: PageLocale) => {
      if (locale === localeFromSettings(state.settings)) return;
      await act(host, 'settings', 'set_locale', { locale });
    },
    setLaunchAtLogin: async (enabled) => {
      await act(host, 'settings', 'set_launch_at_startup', { enabled });
    },
    setWellness: async (enabled, frequency) => {
      const settings = state.settings ?? {};
      const unchanged = settings['wellnessEnabled'] === enabled && settings['wellnessFrequency'] === frequency;
      if (wellnessBusy || unchanged) return host.draw();
      wellnessBusy = true;
      try {
        await act(host, 'settings', 'set_wellness_preferences', { enabled, frequency });
      } finally {
        wellnessBusy = false;
      }
    },
    openReminders: () => {
      state.remindersOpen = true;
      host.draw();
    },
    openAsk: async () => {
      if (state.session.accountUid === null) return;
      await act(host, 'ask', 'present_ask_window');
    },
    signIn: async (provider) => {
      state.signingIn = true;
      delete state.problems.account;
      host.draw();
      try {
        await host.session.signIn(provider);
      } catch (error) {
        state.problems.account = errorText(error);
      } finally {
        state.signingIn = false;
        state.signInAddress = null;
        host.draw();
      }
    },
    cancelSignIn: async () => {
      await host.session.cancelSignIn();
    },
    signOut: async () => {
      try {
        await host.session.signOut();
      } catch (error) {
        state.problems.account = errorText(error);
        host.draw();
      }
    },
    checkForUpdates: async () => {
      if (state.updateAsked) return;
      const { timers } = host;
      state.updateAsked = true;
      host.draw();
      const pressed = timers.now();
      try {
        await host.updates.checkNow();
      } finally {
        // A check answered at once still shows that it ran before its outcome replaces it.
        const left = CHECK_SHOWN_AT_LEAST_MS - (timers.now() - pressed);
        if (left > 0) await new Promise<void>((resolve) => timers.setTimeout(resolve, left));
        state.updateAsked = false;
        host.draw();
      }
    },
    restart: async () => {
      await closeAskWindow(host.native, host.timers);
      await act(host, 'updates', 'plugin:process|restart');
    },
    openWebsite: async () => {
      await openUrl(host, PRODUCT_WEBSITE);
    },
    openFeedbackMail: async () => {
      const address = host.feedbackEmail;
      const url = feedbackMailUrl(address, state.version);
      if (url === null) return;
      // The desktop refuses a mail address only when no program takes such addresses:
      // the user is given the address to write to instead of a failure.
      state.feedbackAddress = (await openOutside(host, url)) ? null : address;
      host.draw();
    },
    copyAddress: (text: string) => void copyAddress(host, text),
    openMailConnector: async () => {
      const url = state.mailConnectorUrl;
      if (url !== null && state.session.accountUid !== null) await openOutside(host, url);
    },
  };
  return actions;
}
