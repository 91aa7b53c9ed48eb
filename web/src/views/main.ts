import { showSettings } from '../panel';
import type { ViewContext } from '../viewTypes';

export type SystemState = 'active' | 'locked' | 'sleeping';

const SYSTEM_STATES: readonly string[] = ['active', 'locked', 'sleeping'];

export function systemStateOf(answer: unknown): SystemState | null {
  return typeof answer === 'string' && SYSTEM_STATES.includes(answer)
    ? (answer as SystemState)
    : null;
}

export async function render(context: ViewContext): Promise<void> {
  const panel = showSettings(context, 'Home');
  panel.setRow('System', 'reading…');

  let state: SystemState | null = null;
  try {
    state = systemStateOf(await context.native.invoke('get_wellness_system_state'));
  } catch (error) {
    console.warn('[main] get_wellness_system_state failed', error);
  }
  panel.setRow('System', state ?? 'unknown');

  // Tells whoever drives the program that the page is up and has shown native data.
  try {
    await context.native.emit('page://system-state-shown', { view: context.view, state });
  } catch (error) {
    console.warn('[main] announcing the system state failed', error);
  }
}
