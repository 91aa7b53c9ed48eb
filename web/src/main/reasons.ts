// A control that cannot be used now says why in a line beside it. The line is tied to
// the control, so a screen reader reads the reason with the control instead of as a
// stray sentence somewhere after it.
import type { Build } from '../common/elementBuilder';
import type { PageElement } from '../viewTypes';

// The id of the line that explains the control of `action`; one such control stands on
// the page at a time.
export function reasonId(action: string): string {
  return `reason-${action}`;
}

export function drawReason(el: Build, box: PageElement, control: PageElement, action: string, text: string): void {
  control.setAttribute('aria-describedby', reasonId(action));
  box.appendChild(el('p', { class: 'hint', id: reasonId(action), 'data-reason': action }, text));
}
