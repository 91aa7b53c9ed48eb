import {
  AskSession,
  EDGES,
  FrameSender,
  frameOf,
  resizedFrame,
  saveDownload,
  type AskFrame,
  type DraftStore,
  type Edge,
  type PanelMode,
} from './askSession';
import type { PageElement, ViewContext } from '../viewTypes';

// Shown while the page has no assistant service to talk to: it never makes up answers.
export const NOT_CONNECTED = 'Ask is not connected. Sign in from the main window to talk to your assistant.';
const DRAFT_KEY = 'ask.draft';

function draftStore(): DraftStore {
  const storage = (globalThis as { localStorage?: Storage }).localStorage;
  return {
    save: (draft) => {
      try {
        storage?.setItem(DRAFT_KEY, draft);
      } catch {
        // A full or missing store only costs the draft.
      }
    },
    load: () => {
      try {
        return storage?.getItem(DRAFT_KEY) ?? '';
      } catch {
        return '';
      }
    },
  };
}

function element<K extends keyof HTMLElementTagNameMap>(
  context: ViewContext,
  tag: K,
  className: string,
  text = '',
): HTMLElementTagNameMap[K] {
  const node = context.document.createElement(tag) as HTMLElementTagNameMap[K];
  node.className = className;
  if (text) node.textContent = text;
  return node;
}

function attachResizeHandles(context: ViewContext, shell: PageElement, sender: FrameSender): void {
  for (const edge of EDGES) {
    const handle = element(context, 'div', `ask-resize ask-resize-${edge}`);
    handle.setAttribute('data-edge', edge);
    handle.addEventListener('pointerdown', (event: PointerEvent) => {
      if (event.button !== 0) return;
      void startResize(context, handle, edge, event, sender);
    });
    shell.appendChild(handle);
  }
}

async function startResize(
  context: ViewContext,
  handle: HTMLElement,
  edge: Edge,
  down: PointerEvent,
  sender: FrameSender,
): Promise<void> {
  let start: AskFrame | null = null;
  try {
    start = frameOf(await context.native.invoke('get_ask_window_frame'));
  } catch (error) {
    console.warn('[ask] get_ask_window_frame failed', error);
  }
  if (!start) return;
  const frame = start;
  handle.setPointerCapture?.(down.pointerId);
  const move = (event: PointerEvent) => {
    void sender.send(resizedFrame(frame, edge, event.screenX - down.screenX, event.screenY - down.screenY));
  };
  const end = () => {
    handle.removeEventListener('pointermove', move);
    handle.removeEventListener('pointerup', end);
    handle.removeEventListener('pointercancel', end);
  };
  handle.addEventListener('pointermove', move);
  handle.addEventListener('pointerup', end);
  handle.addEventListener('pointercancel', end);
}

export async function render(context: ViewContext): Promise<void> {
  const drafts = draftStore();
  const shell = element(context, 'div', 'ask-shell ask-bar');
  const header = element(context, 'header', 'ask-header');
  const title = element(context, 'h1', 'ask-title', 'Ask');
  const expand = element(context, 'button', 'ask-expand', 'Expand');
  const close = element(context, 'button', 'ask-close', 'Close');
  header.appendChild(title);
  header.appendChild(expand);
  header.appendChild(close);
  const conversation = element(context, 'section', 'ask-conversation');
  const notice = element(context, 'p', 'ask-notice', NOT_CONNECTED);
  notice.setAttribute('role', 'status');
  conversation.appendChild(notice);
  const failure = element(context, 'p', 'ask-failure');
  failure.setAttribute('role', 'alert');
  const composer = element(context, 'textarea', 'ask-composer');
  composer.setAttribute('placeholder', 'Ask anything');
  composer.setAttribute('aria-label', 'Message');
  composer.value = drafts.load();
  const send = element(context, 'button', 'ask-send', 'Send');
  const form = element(context, 'form', 'ask-form');
  form.appendChild(composer);
  form.appendChild(send);
  shell.appendChild(header);
  shell.appendChild(conversation);
  shell.appendChild(failure);
  shell.appendChild(form);
  context.root.appendChild(shell);

  const showMode = (mode: PanelMode) => {
    shell.className = `ask-shell ask-${mode}`;
  };
  const session = new AskSession(
    context.native,
    {
      presented: (_id, mode) => {
        showMode(mode);
        failure.textContent = '';
        composer.focus();
        conversation.scrollTop = conversation.scrollHeight;
      },
      focusComposer: () => composer.focus(),
      closed: () => {
        failure.textContent = '';
      },
      closeFailed: (message) => {
        failure.textContent = message;
      },
    },
    drafts,
  );
  session.draftSource(() => composer.value);

  let expanded = false;
  expand.addEventListener('click', () => {
    void session.setExpanded(!expanded).then((done) => {
      if (!done) return;
      expanded = !expanded;
      expand.textContent = expanded ? 'Restore' : 'Expand';
    });
  });
  close.addEventListener('click', () => {
    composer.blur();
    void session.close();
  });
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (composer.value.trim() === '') return;
    drafts.save(composer.value);
    // Nothing was sent, so the bar stays a bar and the question stays in the composer.
    failure.textContent = NOT_CONNECTED;
  });
  composer.addEventListener('keydown', (event: KeyboardEvent) => {
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      form.requestSubmit();
    }
    if (event.key === 'Escape') void session.close();
  });
  composer.addEventListener('input', () => drafts.save(composer.value));
  attachResizeHandles(context, shell, new FrameSender(context.native));

  // Downloads the assistant offers arrive as links with their bytes inline.
  conversation.addEventListener('click', (event: Event) => {
    const link = (event.target as HTMLElement | null)?.closest?.('a[data-download]');
    if (!link) return;
    event.preventDefault();
    const name = link.getAttribute('data-download') ?? 'download';
    const body = link.getAttribute('data-base64') ?? '';
    void saveDownload(context.native, name, body).then((outcome) => {
      failure.textContent = outcome.kind === 'failed' ? outcome.message : '';
    });
  });

  // The conversation cache is empty until a signed-in session exists.
  try {
    showMode((await context.native.invoke('set_ask_conversation_present', { present: false })) === 'panel' ? 'panel' : 'bar');
  } catch (error) {
    console.warn('[ask] set_ask_conversation_present failed', error);
  }
  await session.start();
}
