import { PageAnalytics, knownUsageRecordOf } from './common/analytics';
import { installContextMenuRule, type ContextMenuHost } from './contextMenu';
import { applyLocale, localeFromSettings, type LocaleTarget } from './common/locale';
import type { CommandName, Native } from './common/native';
import type { View } from './routing';
import { SettingsFeed } from './common/settings';

// What each view asks of the native side before it renders.
export interface StartupPlan {
  readonly superpowerAnalytics: boolean;
  readonly runtimeEnvironment: boolean;
  readonly crashSummary: boolean;
}

export function startupPlanFor(view: View): StartupPlan {
  return {
    superpowerAnalytics: view === 'main',
    runtimeEnvironment: view === 'main' || view === 'report',
    crashSummary: view === 'main' || view === 'ask' || view === 'report',
  };
}

export interface StartupDocument extends ContextMenuHost {
  readonly documentElement: LocaleTarget;
}

export interface StartupResult {
  readonly settings: SettingsFeed;
  readonly analytics: PageAnalytics;
  readonly runtimeEnvironment: unknown;
  readonly crashSummary: unknown;
}

// A start-up command that fails means the data is absent; the page still has to come up.
async function invokeOrNull(
  native: Native,
  command: CommandName,
  args?: Record<string, unknown>,
): Promise<unknown> {
  try {
    return (await native.invoke(command, args)) ?? null;
  } catch (error) {
    console.warn(`[startup] ${command} failed`, error);
    return null;
  }
}

async function listenQuietly(
  native: Native,
  event: string,
  handler: (payload: unknown) => void,
): Promise<void> {
  try {
    await native.listen(event, ({ payload }) => handler(payload));
  } catch (error) {
    console.warn(`[startup] listening to ${event} failed`, error);
  }
}

// The page's one listener for "settings://changed": it feeds the page's settings, which
// pass each change on to the views once. Resolves once it is in place.
export function listenForSettings(native: Native, feed: SettingsFeed): Promise<void> {
  return listenQuietly(native, 'settings://changed', (payload) => feed.fromChangeEvent(payload));
}

async function followSettings(native: Native, doc: StartupDocument, feed: SettingsFeed) {
  feed.subscribe((settings) => applyLocale(doc.documentElement, localeFromSettings(settings)));
  // Listen first: a change between the query and its answer must not be lost. The
  // bridge sends calls in the order they are made and the native side takes them in
  // that order, so the query goes out at once behind the listen instead of waiting a
  // round trip for its answer.
  const listening = listenForSettings(native, feed);
  const answer = invokeOrNull(native, 'get_settings');
  await listening;
  feed.fromQueryAnswer(await answer);
}

async function recordAnswer(
  analytics: PageAnalytics,
  event: string,
  answer: Promise<unknown>,
): Promise<unknown> {
  const value = await answer;
  if (value !== null) analytics.record(event, { value });
  return value;
}

export async function runStartup(
  view: View,
  native: Native,
  doc: StartupDocument,
  analytics: PageAnalytics = new PageAnalytics(),
): Promise<StartupResult> {
  const plan = startupPlanFor(view);
  const settings = new SettingsFeed();
  installContextMenuRule(doc, view);

  const forwarding = plan.superpowerAnalytics
    ? listenQuietly(native, 'superpower://analytics', (payload) => {
        const usage = knownUsageRecordOf(payload);
        if (usage) analytics.record(usage.event, usage.properties);
        else console.warn('[analytics] dropped a usage record of an unknown name or shape');
      })
    : Promise.resolve();
  const runtimeEnvironment = plan.runtimeEnvironment
    ? recordAnswer(
        analytics,
        'desktop_runtime_environment',
        invokeOrNull(native, 'get_desktop_runtime_environment'),
      )
    : Promise.resolve(null);
  const crashSummary = plan.crashSummary
    ? recordAnswer(
        analytics,
        'desktop_crash_summary',
        invokeOrNull(native, 'get_recent_desktop_crash_summary', { buildChannel: 'prod' }),
      )
    : Promise.resolve(null);

  const [, , environment, crashes] = await Promise.all([
    followSettings(native, doc, settings),
    forwarding,
    runtimeEnvironment,
    crashSummary,
  ]);
  return { settings, analytics, runtimeEnvironment: environment, crashSummary: crashes };
}
