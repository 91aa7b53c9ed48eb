// The pet window's display state as get_pet_display_state answers it, and what it
// says about whether the pet shows: read by the main page's display watchdog and by
// the pet page when it checks a display it has just drawn.
import { isRecord } from './records';

export interface DisplayState {
  readonly displayRecoveryActive: boolean;
  readonly hasAvailablePet: boolean;
  readonly monitorCount: number | null;
  readonly petEnabled: boolean;
  readonly moveInSuppressed: boolean;
  readonly rendererDecoded: boolean;
  readonly rendererHasPresentedFrame: boolean;
  readonly rendererPresentationStage: 'none' | 'target' | 'decoded' | 'presented';
  readonly rendererReady: boolean;
  readonly shouldShow: boolean;
  readonly wellnessGate: 'allow' | 'hide' | 'preserve';
  readonly windowExists: boolean;
  readonly windowDwmCloaked: boolean | null;
  readonly windowReachable: boolean | null;
  readonly windowLogicallyVisible: boolean | null;
}

const BOOLEAN_KEYS = [
  'displayRecoveryActive',
  'hasAvailablePet',
  'petEnabled',
  'moveInSuppressed',
  'rendererDecoded',
  'rendererHasPresentedFrame',
  'rendererReady',
  'shouldShow',
  'windowExists',
] as const;
const NULLABLE_BOOLEAN_KEYS = ['windowDwmCloaked', 'windowReachable', 'windowLogicallyVisible'] as const;
const STAGES = ['none', 'target', 'decoded', 'presented'];
const GATES = ['allow', 'hide', 'preserve'];
const ALL_KEYS = new Set<string>([
  ...BOOLEAN_KEYS,
  ...NULLABLE_BOOLEAN_KEYS,
  'monitorCount',
  'rendererPresentationStage',
  'wellnessGate',
]);

// The record as get_pet_display_state answers it, or null for any other shape.
export function displayStateOf(value: unknown): DisplayState | null {
  if (!isRecord(value)) return null;
  const record = value;
  if (Object.keys(record).some((key) => !ALL_KEYS.has(key))) return null;
  if (!BOOLEAN_KEYS.every((key) => typeof record[key] === 'boolean')) return null;
  if (!NULLABLE_BOOLEAN_KEYS.every((key) => record[key] === null || typeof record[key] === 'boolean')) return null;
  const monitors = record['monitorCount'];
  if (monitors !== null && !(Number.isInteger(monitors) && (monitors as number) >= 0)) return null;
  if (!STAGES.includes(record['rendererPresentationStage'] as string)) return null;
  if (!GATES.includes(record['wellnessGate'] as string)) return null;
  return record as unknown as DisplayState;
}

export type DisplayOutcome = 'blocked' | 'failed' | 'unknown' | 'visible_expected';

export interface DisplayClassification {
  readonly outcome: DisplayOutcome;
  readonly reason: string;
}

type Rule = readonly [(state: DisplayState) => boolean, DisplayOutcome, string];

// First matching rule wins.
const RULES: readonly Rule[] = [
  [(s) => !s.petEnabled, 'blocked', 'pet_disabled'],
  [(s) => !s.hasAvailablePet, 'blocked', 'pet_missing'],
  [(s) => s.wellnessGate === 'hide', 'blocked', 'wellness_hidden'],
  [(s) => s.wellnessGate === 'preserve', 'blocked', 'wellness_transition'],
  [(s) => !s.windowExists, 'failed', 'window_missing'],
  [(s) => s.displayRecoveryActive, 'unknown', 'display_recovery_in_progress'],
  [(s) => !s.rendererReady, 'failed', 'renderer_not_ready'],
  [(s) => !s.shouldShow, 'failed', 'native_gate_closed'],
  [(s) => s.windowLogicallyVisible === null, 'unknown', 'native_state_failed'],
  [(s) => s.windowLogicallyVisible === false, 'failed', 'window_not_visible'],
  [(s) => s.windowDwmCloaked === true, 'failed', 'window_cloaked'],
  [(s) => s.windowReachable === false, 'failed', 'window_offscreen'],
  [(s) => s.windowReachable === null, 'unknown', 'window_geometry_unknown'],
];

// A failed probe (null) counts as an unknown state.
export function classifyDisplayState(state: DisplayState | null): DisplayClassification {
  if (!state) return { outcome: 'unknown', reason: 'native_state_failed' };
  for (const [applies, outcome, reason] of RULES) {
    if (applies(state)) return { outcome, reason };
  }
  return { outcome: 'visible_expected', reason: 'none' };
}
