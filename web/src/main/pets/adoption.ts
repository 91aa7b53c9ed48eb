// Adopting a companion: the companions on offer come from the service, each card plays
// its preview clips from the local cache, and the adoption certificate frames the
// companion's portrait. Without a service in this build the screen says it is offline.
import type { Native } from '../../common/native';
import type { SessionSnapshot } from '../../common/session';
import { errorText } from '../../common/errorText';
import { isRecord } from '../../common/records';

export interface Companion {
  readonly id: string;
  readonly name: string;
  readonly species: string | null;
  readonly description: string | null;
  readonly previewUrls: readonly string[];
  // A companion without one has its portrait shipped with the program.
  readonly portraitUrl: string | null;
}

// Companion ids and preview slots become folder and file names on the native side.
const IDENTIFIER = /^[A-Za-z0-9_-]{1,160}$/;
const MAX_PREVIEWS = 9;

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

function httpUrl(value: unknown): value is string {
  if (!nonEmpty(value)) return false;
  try {
    const url = new URL(value);
    return (url.protocol === 'https:' || url.protocol === 'http:') && url.username === '' && url.password === '';
  } catch {
    return false;
  }
}

// The service's companion list: {"companions": [...]}; a malformed entry is skipped so
// one bad record does not empty the screen.
export function companionsOf(body: unknown): Companion[] | null {
  if (!isRecord(body)) return null;
  const list = body['companions'];
  if (!Array.isArray(list)) return null;
  const companions: Companion[] = [];
  const seen = new Set<string>();
  for (const entry of list) {
    if (!isRecord(entry)) continue;
    const record = entry;
    const { id, name } = record;
    if (typeof id !== 'string' || !IDENTIFIER.test(id) || seen.has(id) || !nonEmpty(name)) continue;
    const previews = Array.isArray(record['previewVideoUrls']) ? record['previewVideoUrls'].filter(httpUrl) : [];
    seen.add(id);
    companions.push({
      id,
      name,
      species: nonEmpty(record['species']) ? record['species'] : null,
      description: nonEmpty(record['description']) ? record['description'] : null,
      previewUrls: previews.slice(0, MAX_PREVIEWS),
      portraitUrl: httpUrl(record['portraitUrl']) ? record['portraitUrl'] : null,
    });
  }
  return companions;
}

// The cache slot of a companion's preview clip: "0", its position from 1, "-transition".
export function previewSlot(position: number): string {
  return `0${position}-transition`;
}

// The shipped folder the native side reads companion portraits from.
export const SHIPPED_PORTRAITS = 'companions';

export type Fetcher = (url: string, init?: RequestInit) => Promise<Pick<Response, 'ok' | 'status' | 'json'>>;

export type CompanionList =
  | { readonly kind: 'offline' }
  | { readonly kind: 'loading' }
  // `retrying`: the list is asked for again; the failure stays in its place meanwhile,
  // so the window does not shrink and grow back under the user's pointer.
  | { readonly kind: 'failed'; readonly error: string; readonly retrying?: boolean }
  | { readonly kind: 'ready'; readonly companions: readonly Companion[] };

export interface AdoptionOptions {
  readonly native: Native;
  readonly serviceBaseUrl: string;
  readonly fetcher: Fetcher;
  readonly session: () => SessionSnapshot;
  readonly onChange: () => void;
  // The companion became the account's pet: its id at the service.
  readonly onAdopted: (petId: string, companion: Companion) => void;
}

export class Adoption {
  list: CompanionList;
  // Cached preview files by companion id, in preview order (null until cached).
  readonly previews = new Map<string, (string | null)[]>();
  readonly portraits = new Map<string, unknown>();
  chosen: Companion | null = null;
  adopting = false;
  problem: string | null = null;
  // One preview download per companion and slot, and one portrait analysis per companion
  // and portrait, at a time; a failed one is dropped so the next look tries again.
  private readonly previewCalls = new Map<string, Promise<string | null>>();
  private readonly portraitCalls = new Map<string, Promise<unknown>>();

  constructor(private readonly options: AdoptionOptions) {
    this.list = options.serviceBaseUrl === '' ? { kind: 'offline' } : { kind: 'loading' };
  }

  private headers(): Record<string, string> {
    const token = this.options.session().idToken;
    return token ? { Authorization: `Bearer ${token}` } : {};
  }

  async load(): Promise<void> {
    if (this.options.serviceBaseUrl === '') return;
    const previous = this.list;
    if (previous.kind === 'failed' && previous.retrying) return;
    this.list = previous.kind === 'failed' ? { ...previous, retrying: true } : { kind: 'loading' };
    this.options.onChange();
    try {
      const response = await this.options.fetcher(`${this.options.serviceBaseUrl}/api/companions`, {
        headers: this.headers(),
      });
      if (!response.ok) throw new Error(`the service answered ${response.status}`);
      const companions = companionsOf(await response.json());
      if (!companions) throw new Error('the service sent a companion list of the wrong shape');
      this.list = { kind: 'ready', companions };
    } catch (error) {
      console.warn('[adoption] loading the companions failed', error);
      this.list = { kind: 'failed', error: errorText(error) };
    }
    this.options.onChange();
  }

  // The card's clips, cached one by one; each shows as soon as it is there.
  async showPreviews(companion: Companion): Promise<void> {
    const files: (string | null)[] = this.previews.get(companion.id) ?? companion.previewUrls.map(() => null);
    this.previews.set(companion.id, files);
    await Promise.all(
      companion.previewUrls.map(async (url, index) => {
        if (files[index]) return;
        const path = await this.cachePreview(companion.id, previewSlot(index + 1), url);
        if (path) {
          files[index] = path;
          this.options.onChange();
        }
      }),
    );
  }

  private cachePreview(companionId: string, slot: string, url: string): Promise<string | null> {
    const key = `${companionId}\n${slot}`;
    const running = this.previewCalls.get(key);
    if (running) return running;
    const call = this.options.native
      .invoke('cache_companion_video', { companionId, slot, url })
      .then((path) => {
        if (typeof path !== 'string' || path === '') throw new Error('no cached file was named');
        return path;
      })
      .catch((error: unknown) => {
        console.warn(`[adoption] caching preview ${slot} of ${companionId} failed`, error);
        this.previewCalls.delete(key);
        return null;
      });
    this.previewCalls.set(key, call);
    return call;
  }

  // Opens the certificate of the companion and frames its portrait.
  async choose(companion: Companion): Promise<void> {
    this.chosen = companion;
    this.problem = null;
    this.options.onChange();
    const analysis = await this.analyzePortrait(companion);
    if (analysis !== undefined) this.portraits.set(companion.id, analysis);
    this.options.onChange();
  }

  // Answers undefined when the analysis failed (a later look tries again).
  private analyzePortrait(companion: Companion): Promise<unknown> {
    const key = `${companion.id}\n${companion.portraitUrl ?? ''}`;
    const running = this.portraitCalls.get(key);
    if (running) return running;
    const call = this.options.native
      .invoke('analyze_certificate_portrait', {
        companionId: companion.id,
        resourceDir: companion.portraitUrl === null ? SHIPPED_PORTRAITS : null,
        url: companion.portraitUrl,
      })
      .catch((error: unknown) => {
        console.warn(`[adoption] analysing the portrait of ${companion.id} failed`, error);
        this.portraitCalls.delete(key);
        return undefined;
      });
    this.portraitCalls.set(key, call);
    return call;
  }

  closeCertificate(): void {
    this.chosen = null;
    this.problem = null;
    this.options.onChange();
  }

  // Adopts the chosen companion at the service for the signed-in account.
  async adopt(): Promise<boolean> {
    const companion = this.chosen;
    if (!companion || this.adopting) return false;
    if (this.options.session().accountUid === null) {
      this.problem = 'sign in to adopt a companion';
      this.options.onChange();
      return false;
    }
    this.adopting = true;
    this.problem = null;
    this.options.onChange();
    try {
      const response = await this.options.fetcher(
        `${this.options.serviceBaseUrl}/api/companions/${encodeURIComponent(companion.id)}/adopt`,
        { method: 'POST', headers: { 'Content-Type': 'application/json', ...this.headers() }, body: '{}' },
      );
      if (!response.ok) throw new Error(`the service answered ${response.status}`);
      const body = (await response.json()) as Record<string, unknown> | null;
      const petId = body?.['serverId'];
      if (typeof petId !== 'string' || !IDENTIFIER.test(petId)) throw new Error('the service named no pet');
      this.chosen = null;
      this.options.onAdopted(petId, companion);
      return true;
    } catch (error) {
      console.warn('[adoption] adopting failed', error);
      this.problem = errorText(error);
      return false;
    } finally {
      this.adopting = false;
      this.options.onChange();
    }
  }
}
