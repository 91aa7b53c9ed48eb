// The pet says a notice of the main page over itself for a few seconds (Ask needs an
// account, say): the user who double-clicked the pet or pressed the Ask shortcut sees
// why nothing opened.
import { PET_NOTICE_EVENT, petNoticeOf } from '../common/petNotice';
import { inLocale, localeFromSettings } from '../common/locale';
import type { Native } from '../common/native';
import type { SettingsFeed } from '../common/settings';
import type { Timers } from '../common/timers';
import type { PageDocument, PageElement } from '../viewTypes';
import { builder } from '../common/elementBuilder';
import { stageBox } from './layout';
import { PET_NOTICE_TEXTS } from './texts';

export const PET_NOTICE_MS = 4000;

export interface PetNoticeOptions {
  readonly native: Native;
  readonly document: PageDocument;
  readonly root: PageElement;
  readonly settings: SettingsFeed;
  readonly timers: Timers;
}

export async function startPetNotices(options: PetNoticeOptions): Promise<PageElement> {
  const { native, document, root, settings, timers } = options;
  // Looks like the pet's other words and, like them, takes no clicks.
  const line = builder(document)('div', { class: 'pet-skill-phrase pet-notice', role: 'status', 'data-open': 'false' });
  root.appendChild(line);
  let timer: unknown = null;
  await native.listen(PET_NOTICE_EVENT, ({ payload }) => {
    const notice = petNoticeOf(payload);
    if (notice === null) return console.warn('[pet] ignored a notice of the wrong shape');
    const box = stageBox(settings.current?.['petScale']);
    line.setAttribute('style', `left:${box.left}px;width:${box.size}px;top:${box.top}px`);
    line.textContent = inLocale(localeFromSettings(settings.current), PET_NOTICE_TEXTS)[notice];
    line.setAttribute('data-open', 'true');
    if (timer !== null) timers.clearTimeout(timer);
    timer = timers.setTimeout(() => {
      timer = null;
      line.setAttribute('data-open', 'false');
    }, PET_NOTICE_MS);
  });
  return line;
}
