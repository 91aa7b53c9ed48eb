// The first-run welcome: a few pages that introduce the pet, where it lives and what
// an account adds. It is open while the settings say the user may still see it, and it
// ends for good with complete_onboarding, whether the user finished or skipped it.
import type { Native } from '../../common/native';
import type { SettingsRecord } from '../../common/settings';
import { errorText } from '../../common/errorText';

export const ONBOARDING_STEPS = ['welcome', 'pet', 'account'] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];

export interface OnboardingOptions {
  readonly native: Native;
  readonly settings: () => SettingsRecord | null;
  // complete_onboarding answers the settings snapshot.
  readonly applySnapshot: (snapshot: unknown) => void;
  readonly onChange: () => void;
}

export class Onboarding {
  step = 0;
  finishing = false;
  problem: string | null = null;
  // Set once completed here, so the flow closes before the settings change arrives.
  private completed = false;

  constructor(private readonly options: OnboardingOptions) {}

  get open(): boolean {
    return !this.completed && this.options.settings()?.['onboardingEligible'] === true;
  }

  get current(): OnboardingStep {
    return ONBOARDING_STEPS[this.step] ?? 'welcome';
  }

  next(): void {
    if (this.step < ONBOARDING_STEPS.length - 1) this.step += 1;
    this.options.onChange();
  }

  back(): void {
    if (this.step > 0) this.step -= 1;
    this.options.onChange();
  }

  // Ends the flow; a failure keeps it open and says so.
  async finish(): Promise<boolean> {
    if (!this.open || this.finishing) return false;
    this.finishing = true;
    this.problem = null;
    this.options.onChange();
    try {
      const snapshot = await this.options.native.invoke('complete_onboarding');
      this.completed = true;
      this.options.applySnapshot(snapshot);
      return true;
    } catch (error) {
      console.warn('[onboarding] complete_onboarding failed', error);
      this.problem = errorText(error);
      return false;
    } finally {
      this.finishing = false;
      this.options.onChange();
    }
  }

  // Signing out with the welcome still open ends it: the next account starts fresh
  // rather than inside someone else's first run.
  async beforeSignOut(): Promise<void> {
    if (this.open) await this.finish();
  }

  // Once the settings have recorded the end, they alone decide again: they may offer
  // the flow anew later (every pet was removed), and it starts from its first page.
  settingsChanged(): void {
    if (this.completed && this.options.settings()?.['onboardingEligible'] !== true) {
      this.completed = false;
      this.step = 0;
    }
  }
}
