// The report window: the report's own document in a sandboxed frame under a small
// bar with its title, a save control and a status line.
import { localeFromSettings, type PageLocale } from '../common/locale';
import type { Native } from '../common/native';
import type { PageElement, ViewContext } from '../viewTypes';
import { frameDocument, RELAY_MESSAGE_TAG } from './frameRelay';
import { dataUrlBase64, openableLink, suggestedFileName, textToBase64 } from './links';
import { reportPayloadOf, type ReportPayload } from './payload';
import { failureReason, reportTexts, type ReportTexts } from './texts';
import { ReportSharer } from './share';
import { browserTimers, type Timers } from '../common/timers';
import { randomUuid } from '../common/uuid';
import { isRecord } from '../common/records';
import { builder } from '../common/elementBuilder';

export interface FrameMessage {
  readonly source: unknown;
  readonly data: unknown;
}

// What the view needs of the browser window around it.
export interface ReportHost {
  // Whether a click or key press of the user is still active (the frame's clicks
  // count: activation reaches the page that holds the frame).
  userActive(): boolean;
  now(): number;
  onMessage(listener: (message: FrameMessage) => void): void;
  setTitle(title: string): void;
  // The share's time-out runs on these; the browser's by default.
  readonly timers?: Timers;
  readonly uuid?: () => string;
}

// One action per click: a report's script could post many messages within one.
export const ACTION_SPACING_MS = 1000;

export interface ReportController {
  readonly frame: PageElement;
  load(): Promise<void>;
  save(): Promise<void>;
  handleMessage(message: FrameMessage): Promise<void>;
  readonly sharer: ReportSharer;
}

export async function mountReport(context: ViewContext, host: ReportHost): Promise<ReportController> {
  const { document: doc, root, native } = context;
  let locale: PageLocale = localeFromSettings(context.settings.current);
  let texts: ReportTexts = reportTexts(locale);

  const el = builder(doc);
  const section = el('section', { class: 'report' });
  const bar = el('header', { class: 'report-bar' });
  const heading = el('h1');
  const saveButton = el('button', { type: 'button', disabled: '' });
  const status = el('p', { class: 'report-status', role: 'status' });
  // Scripts only: no same origin (so no way to this page or its bridge), no popups,
  // no top navigation, no forms; and the report's requests name no referrer.
  const frame = el('iframe', { class: 'report-frame', sandbox: 'allow-scripts', referrerpolicy: 'no-referrer' });
  // Sharing: the link (or what went wrong) shows beside its copy control.
  const shareButton = el('button', { type: 'button', 'data-action': 'share-report', disabled: '' });
  const shareLine = el('p', { class: 'report-share', role: 'status' });
  const copyButton = el('button', { type: 'button', 'data-action': 'copy-share' });
  for (const part of [heading, saveButton, shareButton, status, shareLine, copyButton]) bar.appendChild(part);
  section.appendChild(bar);
  section.appendChild(frame);
  root.appendChild(section);

  let shown: ReportPayload | null = null;
  let loads = 0;
  let saving = false;
  let lastActionAt = Number.NEGATIVE_INFINITY;

  let copyNote = '';
  const sharer = new ReportSharer({
    native,
    timers: host.timers ?? browserTimers,
    uuid: host.uuid ?? randomUuid,
    onChange: () => {
      copyNote = '';
      label();
    },
  });
  const label = () => {
    saveButton.textContent = saving ? texts.saving : texts.save;
    const share = sharer.state;
    shareButton.textContent = share.kind === 'sharing' ? texts.sharing : texts.share;
    if (shown && share.kind !== 'sharing') shareButton.removeAttribute('disabled');
    else shareButton.setAttribute('disabled', '');
    shareLine.textContent =
      share.kind === 'shared' ? texts.shared(share.url) : share.kind === 'failed' ? texts.shareFailed(share.details) : '';
    if (copyNote) shareLine.textContent += ` ${copyNote}`;
    copyButton.textContent = share.kind === 'failed' ? texts.copyDetails : texts.copyLink;
    if (share.kind === 'shared' || share.kind === 'failed') copyButton.removeAttribute('hidden');
    else copyButton.setAttribute('hidden', '');
    frame.setAttribute('title', texts.frameTitle);
    if (!shown) heading.textContent = texts.empty;
  };
  const say = (text: string) => {
    status.textContent = text;
  };
  label();
  context.settings.subscribe((settings) => {
    locale = localeFromSettings(settings);
    texts = reportTexts(locale);
    label();
  });

  const show = (payload: ReportPayload) => {
    shown = payload;
    heading.textContent = payload.title;
    host.setTitle(payload.title);
    saveButton.removeAttribute('disabled');
    sharer.reset();
    say('');
    frame.setAttribute('srcdoc', frameDocument(payload.html));
  };

  const load = async () => {
    const ticket = ++loads;
    let answer: unknown;
    try {
      answer = await native.invoke('take_report_payload');
    } catch (error) {
      console.warn('[report] take_report_payload failed', error);
      if (ticket === loads) say(texts.unreadable);
      return;
    }
    // A newer report arrived while this one was asked for: it wins.
    if (ticket !== loads) return;
    const payload = reportPayloadOf(answer);
    if (payload === null) return;
    if (typeof payload === 'string') {
      console.warn(`[report] refused a report: ${payload}`);
      say(texts.unreadable);
      return;
    }
    show(payload);
  };

  const saveFile = async (name: string, dataBase64: string) => {
    if (saving) return;
    saving = true;
    label();
    say(texts.saving);
    try {
      const saved = await native.invoke<unknown>('save_assistant_download', { name, dataBase64 });
      say(typeof saved === 'string' && saved !== '' ? texts.savedTo(saved) : '');
    } catch (error) {
      console.warn('[report] save_assistant_download failed', error);
      say(texts.saveFailed(failureReason('save', error, locale)));
    } finally {
      saving = false;
      label();
    }
  };

  const save = async () => {
    if (!shown) return;
    await saveFile(suggestedFileName(shown.fileName), textToBase64(shown.html));
  };

  const openLink = async (href: unknown) => {
    const url = openableLink(href);
    if (!url) {
      say(texts.unsupportedLink);
      return;
    }
    try {
      await native.invoke('open_external_url', { url });
      say('');
    } catch (error) {
      console.warn('[report] open_external_url failed', error);
      say(texts.linkFailed(failureReason('link', error, locale)));
    }
  };

  const handleMessage = async ({ source, data }: FrameMessage) => {
    // Only our frame speaks to us, and only for a click the user just made.
    if (source === null || source === undefined || source !== (frame as { contentWindow?: unknown }).contentWindow) {
      return;
    }
    if (!isRecord(data) || data['tag'] !== RELAY_MESSAGE_TAG) return;
    if (!host.userActive()) {
      console.warn('[report] ignored a report action made without a click');
      return;
    }
    const now = host.now();
    if (now - lastActionAt < ACTION_SPACING_MS) {
      console.warn('[report] ignored a second report action within one click');
      return;
    }
    lastActionAt = now;
    if (data['kind'] === 'link') {
      await openLink(data['href']);
    } else if (data['kind'] === 'download') {
      const contents = dataUrlBase64(data['href']);
      if (contents === null) {
        say(texts.downloadUnreadable);
        return;
      }
      await saveFile(suggestedFileName(data['name']), contents);
    }
  };

  saveButton.addEventListener('click', () => void save());
  shareButton.addEventListener('click', () => {
    if (shown) void sharer.share(shown);
  });
  copyButton.addEventListener('click', async () => {
    const copied = await sharer.copy();
    copyNote = copied ? texts.copied : texts.copyFailed;
    label();
    copyNote = '';
  });
  await sharer.listen();
  host.onMessage((message) => void handleMessage(message));
  await listenForReports(native, load);
  await load();
  return { frame, load, save, handleMessage, sharer };
}

async function listenForReports(native: Native, load: () => Promise<void>): Promise<void> {
  // Listen before the first take, so a report handed over in between is not missed.
  try {
    await native.listen('report://open', () => void load());
  } catch (error) {
    console.warn('[report] listening to report://open failed', error);
  }
}
