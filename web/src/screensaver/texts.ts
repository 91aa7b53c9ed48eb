// The fullscreen overlay's own words, in each released language.
import type { Catalogue } from '../common/locale';

export interface OverlayTexts {
  // The control that ends a break before its time, as Escape does.
  readonly endBreak: string;
  // The time left of a break, already written as m:ss.
  readonly timeLeft: (clock: string) => string;
  // What ends the screensaver.
  readonly screensaverHint: string;
  readonly breakLabel: string;
}

export const OVERLAY_TEXTS: Catalogue<OverlayTexts> = {
  en: {
    endBreak: 'End break',
    timeLeft: (clock) => `${clock} left`,
    screensaverHint: 'Press any key or click to come back',
    breakLabel: 'Break',
  },
  ja: {
    endBreak: '休憩を終える',
    timeLeft: (clock) => `残り ${clock}`,
    screensaverHint: 'キーを押すかクリックすると戻ります',
    breakLabel: '休憩',
  },
  ko: {
    endBreak: '휴식 끝내기',
    timeLeft: (clock) => `${clock} 남음`,
    screensaverHint: '아무 키나 누르거나 클릭하면 돌아가요',
    breakLabel: '휴식',
  },
};

// Whole seconds as m:ss.
export function minutesAndSeconds(totalSeconds: number): string {
  const seconds = Math.max(0, Math.ceil(totalSeconds));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}
