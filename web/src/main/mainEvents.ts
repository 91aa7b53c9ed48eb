// The native events the main window follows, each checked for its shape and handed to
// the part of the page it concerns.
import type { Native } from '../common/native';
import { PET_DISPLAY_ATTEMPT_EVENT, PET_DISPLAY_COMPLETE_EVENT, petDisplayNoticeOf } from '../common/petDisplay';
import { PET_VIDEO_BROKEN_EVENT } from '../common/brokenPetVideo';
import { isRecord } from '../common/records';
import type { Timers } from '../common/timers';
import type { PageAnalytics } from '../common/analytics';
import type { ScreensaverStateFeed } from '../common/screensaverState';
import { relayAskNativeState } from './ask/askNativeState';
import type { AskGateAnnouncer } from './ask/askGate';
import { SIGN_IN_ADDRESS_EVENT, signInAddressOf } from './account/sessionOwner';
import type { ActivePetWatch } from './pets/activePetWatch';
import type { PetsPanel } from './pets/petList';
import type { Adoption } from './pets/adoption';
import type { HeartbeatDrain } from './service/heartbeatDrain';
import type { UpdateCadence } from './service/updateCadence';
import type { UsageUpload } from './service/usageUpload';
import { SKILL_LESSON_CLOSED_EVENT, SKILL_LESSON_SHOWN_EVENT, type SkillScreens } from './tutorials/skills';
import type { ReminderTutorial } from './tutorials/reminderTutorial';
import type { AssistantTutorialHook } from './tutorials/assistantTutorialHook';
import type { ReportShareService } from './reportShare';

// The usage record a measurement of the pet window's surface becomes.
export const GEOMETRY_DIAGNOSTIC_EVENT = 'pet_window_geometry_diagnostic';
// How long after the network comes back the work that waited for it starts again.
const NETWORK_SETTLE_MS = 300;

// The page's parts the events reach, and the page's own answers to the rest.
export interface MainEventsHost {
  readonly timers: Timers;
  readonly pets: PetsPanel;
  readonly petWatch: ActivePetWatch;
  readonly drain: HeartbeatDrain;
  readonly updates: UpdateCadence;
  readonly usage: UsageUpload | null;
  readonly adoption: Adoption;
  readonly analytics: PageAnalytics;
  readonly screensaver: ScreensaverStateFeed;
  readonly skills: SkillScreens;
  readonly askGate: AskGateAnnouncer;
  readonly reminderTutorial: ReminderTutorial;
  readonly assistantTutorial: AssistantTutorialHook;
  readonly reportShare: ReportShareService;
  draw(): void;
  quitRequested(): Promise<void>;
  openReminders(): void;
  showSystemState(state: string | null): void;
  presented(payload: unknown): void;
  askRequested(payload: unknown): Promise<void>;
  petAway(until: number | null): void;
  signInAddress(address: string): void;
}

// Listens to every event; answers once all the listeners are in place.
export function followMainEvents(native: Native, host: MainEventsHost): Promise<unknown> {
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
  const { pets, petWatch } = host;
  return Promise.all([
    // The event's settings reach the window through the page's settings; its account
    // pets through the panel, which keeps only the signed-in account's.
    listen('settings://changed', (payload) => {
      if (pets.applySnapshot(payload)) host.draw();
    }),
    listen('app://heartbeat-samples-ready', () => void host.drain.request(false)),
    listen('app://quit-requested', () => void host.quitRequested()),
    listen('reminder://open-manager', () => host.openReminders()),
    listen('wellness://system-state-changed', (payload) => {
      if (payload === 'active') petWatch.watchdog.restartClock();
      // Told again after sleep (the desk back in use, or locked): the timers stood still.
      if (payload === 'active' || payload === 'locked') host.updates.systemWoke();
      if (payload === 'active' || payload === 'locked' || payload === 'sleeping') host.showSystemState(payload);
    }),
    listen('pet-display://recovery-completed', () => petWatch.watchdog.restartClock()),
    listen('pet-display://geometry-diagnostic', (payload) => {
      if (!isRecord(payload)) return console.warn('[pet-display] refused a geometry diagnostic of the wrong shape');
      host.analytics.record(GEOMETRY_DIAGNOSTIC_EVENT, payload);
    }),
    listen(PET_DISPLAY_ATTEMPT_EVENT, (payload) => {
      if (!petDisplayNoticeOf(payload)) return console.warn('[pet-display] refused an attempt notice of the wrong shape');
      petWatch.attempted();
    }),
    listen(PET_DISPLAY_COMPLETE_EVENT, (payload) => {
      const notice = petDisplayNoticeOf(payload);
      if (!notice) return console.warn('[pet-display] refused a display notice of the wrong shape');
      petWatch.completed(notice.assetStateId);
    }),
    listen('app://main-window-presented', (payload) => host.presented(payload)),
    listen('pet-assets://cache-change', (payload) => pets.caching.handleChange(payload)),
    listen('pet-assets://cache-progress', (payload) => pets.caching.handleProgress(payload)),
    listen(PET_VIDEO_BROKEN_EVENT, (payload) => void pets.videoBroken(payload)),
    listen('ask://shortcut-requested', (payload) => void host.askRequested(payload)),
    host.screensaver.start(native),
    listen('skills://pet-away', (payload) => {
      const until = isRecord(payload) ? payload['returnsAt'] : undefined;
      if (until !== null && !(typeof until === 'number' && Number.isFinite(until))) {
        return console.warn('[pet] refused a pet-away notice of the wrong shape');
      }
      host.petAway(until);
    }),
    listen(SIGN_IN_ADDRESS_EVENT, (payload) => {
      const address = signInAddressOf(payload);
      if (!address) return console.warn('[session] refused a sign-in address of the wrong shape');
      host.signInAddress(address);
    }),
    listen(SKILL_LESSON_SHOWN_EVENT, (payload) => void host.skills.lessonShown(payload)),
    listen(SKILL_LESSON_CLOSED_EVENT, (payload) => host.skills.lessonClosed(payload)),
    relayAskNativeState(native),
    host.askGate.start(),
    host.reminderTutorial.listen(),
    host.assistantTutorial.start(),
    host.reportShare.listen(),
    listen('desktop-network-changed', () => {
      host.timers.setTimeout(() => {
        void host.updates.trigger();
        void host.drain.request(false);
        void host.usage?.flush();
        void pets.refreshFromService();
        if (host.adoption.list.kind === 'failed') void host.adoption.load();
      }, NETWORK_SETTLE_MS);
    }),
  ]);
}
