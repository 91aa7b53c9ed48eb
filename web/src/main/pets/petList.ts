// The account's pets in the main window: the list with the active pet, choosing a pet,
// each pet's profile with its photos and cached media, the refresh from the service,
// the caching of the pets' generated media, and the move-in of a newly created pet.
import { closesOnEscape } from '../../common/escape';
import type { PageLocale } from '../../common/locale';
import type { Native } from '../../common/native';
import type { SessionSnapshot } from '../../common/session';
import type { PageDocument, PageElement } from '../../viewTypes';
import { deleteAccount, type AccountDeletion } from '../account/accountPurge';
import { AssetCache, assetReadiness, type RemoteAsset, type Requirement } from './assetCaching';
import { MoveIn } from './moveIn';
import { importPetPhotos, withoutPhoto } from './photoImport';
import { AGE_GROUPS, draftOf, overrideArgument, overrideFromDraft, SEXES, TEMPERAMENTS, type ProfileDraft } from './petProfile';
import {
  MAX_PET_PHOTOS,
  petCacheOf,
  type AccountPet,
  type PetCacheView,
  type PetFetcher,
  type PetUpdater,
  type ServerPet,
} from './petRecords';
import { petTexts, type PetTexts } from '../words/petTexts';
import { mainTexts } from '../words/texts';
import { errorText } from '../../common/errorText';
import { failureWords } from '../words/failureWords';
import { assetUrl } from '../../common/localVideo';
import { sameJson } from '../../common/records';
import { brokenPetVideoOf } from '../../common/brokenPetVideo';
import type { Timers } from '../../common/timers';
import { builder, type Build } from '../../common/elementBuilder';

export interface PetsPanelOptions {
  readonly native: Native;
  readonly timers: Timers;
  readonly uuid: () => string;
  readonly nextFrame: (callback: () => void) => void;
  // Null when the build names no service: the page shows the pets it has and says so.
  readonly fetchPets: PetFetcher | null;
  // Renames a pet or changes its species at the service; null without a service.
  readonly updatePet: PetUpdater | null;
  readonly session: () => SessionSnapshot;
  // Applies a settings snapshot a command answered to the whole page.
  readonly applySnapshot: (snapshot: unknown) => void;
  readonly switchPet: (serverId: string) => Promise<void>;
  readonly redraw: () => void;
  // The local date as YYYY-MM-DD.
  readonly today: () => string;
  readonly deletion: Omit<AccountDeletion, 'native'> | null;
  readonly log?: (line: string) => void;
}

const SPECIES = ['cat', 'dog', 'other'] as const;
type Species = (typeof SPECIES)[number];

// A failure keeps its own text until it is drawn in the user's words.
type Note = { readonly kind: 'problem' | 'info' | 'failure'; readonly text: string };
type CacheLine = { readonly kind: 'downloading'; readonly count: number } | { readonly kind: 'failed'; readonly failure: string };

interface ProfileView {
  readonly serverId: string;
  readonly name: string;
  // Counts the times the page put new values in the form.
  readonly revision: number;
  readonly renamable: boolean;
  readonly today: string;
  readonly note: Note | null;
  readonly photos: readonly string[];
  readonly media: readonly string[];
  readonly cache: CacheLine | null;
}

export interface PetsView {
  readonly locale: PageLocale;
  readonly banner:
    | { readonly kind: 'offline' | 'signed-out' | 'refreshing' }
    | { readonly kind: 'refresh-failed'; readonly error: string }
    | null;
  readonly movingIn: string | null;
  readonly profile: ProfileView | null;
  readonly list: {
    readonly noPets: boolean;
    readonly pets: readonly {
      readonly serverId: string;
      readonly name: string;
      readonly kind: string;
      readonly active: boolean;
      readonly cache: CacheLine | null;
    }[];
    readonly refresh: { readonly disabled: boolean } | null;
  } | null;
}

export interface DeletionView {
  readonly locale: PageLocale;
  readonly confirming: boolean;
  readonly problem: string | null;
}
type Refresh = { readonly status: 'idle' | 'loading' } | { readonly status: 'failed'; readonly error: string };

export class PetsPanel {
  cache: PetCacheView | null = null;
  refresh: Refresh = { status: 'idle' };
  readonly caching: AssetCache;
  readonly moveIn: MoveIn;
  private readonly assets = new Map<string, RemoteAsset[]>();
  // The videos the pet could not play before the service listed their pet's media, by pet.
  private readonly brokenVideos = new Map<string, Set<string>>();
  // The pets this page has seen for the signed-in account, to tell a new one.
  private seen: { uid: string; ids: Set<string> } | null = null;
  private profile: {
    serverId: string;
    draft: ProfileDraft;
    identity: { name: string; species: string };
    revision: number;
  } | null = null;
  private formRevision = 0;
  private readonly notes = new Map<string, Note>();
  private confirmingDeletion = false;
  private deletionProblem: string | null = null;
  private readonly log: (line: string) => void;

  hasAccountPets(): boolean {
    return (this.cache?.pets.length ?? 0) > 0;
  }

  // The versions of a pet's pictures the service lists (none for a local pet).
  poseVersions(serverId: string): Requirement[] {
    const assets = this.assets.get(serverId) ?? [];
    return assets.filter((asset) => asset.kind === 'pose_image').map(({ kind, slot, version }) => ({ kind, slot, version }));
  }

  constructor(private readonly options: PetsPanelOptions) {
    this.log = options.log ?? ((line) => console.warn(line));
    this.caching = new AssetCache({
      native: options.native,
      clock: options.timers,
      uuid: options.uuid,
      onSnapshot: (snapshot) => options.applySnapshot(snapshot),
      onChange: () => options.redraw(),
      log: this.log,
    });
    this.moveIn = new MoveIn({
      native: options.native,
      timers: options.timers,
      nextFrame: options.nextFrame,
      activePetId: () => this.cache?.activePetId ?? null,
      applySnapshot: (snapshot) => options.applySnapshot(snapshot),
      repairAssets: async (petId) => {
        await this.reconcile(petId);
        this.caching.forget(petId);
      },
      onChange: () => options.redraw(),
      log: this.log,
    });
  }

  private get uid(): string | null {
    return this.options.session().accountUid;
  }

  // A settings snapshot: its pet cache is taken when it is the signed-in account's.
  // True when that changed the cache (the answer and the event of one change carry the
  // same cache, which is taken once).
  applySnapshot(value: unknown): boolean {
    const cache = petCacheOf(value);
    if (cache === undefined) return false;
    const session = this.options.session();
    if (session.known && cache.accountUid !== session.accountUid) return false;
    if (sameJson(cache, this.cache)) return false;
    this.cache = cache;
    // Pets that reach the page other than through the service refresh (an adoption on
    // this computer, say) are known from then on: their move-in is their own business.
    if (cache.accountUid !== null) {
      if (this.seen?.uid !== cache.accountUid) this.seen = { uid: cache.accountUid, ids: new Set() };
      for (const pet of cache.pets) this.seen.ids.add(pet.serverId);
    }
    if (this.profile && !cache.pets.some((pet) => pet.serverId === this.profile!.serverId)) this.profile = null;
    return true;
  }

  // The session changed: what belonged to the last account goes.
  sessionChanged(session: SessionSnapshot): void {
    if (this.seen && this.seen.uid !== session.accountUid) this.seen = null;
    if (this.cache && this.cache.accountUid !== session.accountUid) this.cache = null;
    this.profile = null;
    this.notes.clear();
    this.refresh = { status: 'idle' };
    this.confirmingDeletion = false;
    this.deletionProblem = null;
    // A pet of the last account must not stay held off the desktop.
    void this.moveIn.abandon();
  }

  // At load: a move-in hold left by an earlier run is let go.
  async start(): Promise<void> {
    await this.moveIn.releaseLeftover();
  }

  // After get_user_pet_cache for a signed-in account: each pet's cached paths are
  // brought into line with its folders, then the list is refreshed from the service.
  async accountLoaded(): Promise<void> {
    const uid = this.uid;
    if (uid === null) return;
    for (const pet of this.cache?.pets ?? []) {
      if (this.uid !== uid) return;
      await this.reconcile(pet.serverId);
    }
    await this.refreshFromService();
  }

  private async reconcile(serverId: string): Promise<void> {
    const pet = this.cache?.pets.find((candidate) => candidate.serverId === serverId);
    try {
      const answer = await this.options.native.invoke('reconcile_pet_asset_paths', {
        accountUid: this.uid,
        petId: serverId,
        observedImagePaths: pet ? [...pet.override.generatedImagePaths] : [],
        observedVideoPaths: pet ? [...pet.override.generatedVideoPaths] : [],
      });
      if (answer !== null && answer !== undefined) this.options.applySnapshot(answer);
    } catch (error) {
      this.log(`[pets] reconciling the media paths of ${serverId} failed: ${errorText(error)}`);
    }
  }

  // The pet could not play a cached video: it is fetched again, once per version (see
  // AssetCache.repair). One heard of before the service listed the pet's media waits
  // for the list; a local pet's videos have no copy to fetch.
  async videoBroken(payload: unknown): Promise<void> {
    const broken = brokenPetVideoOf(payload);
    if (!broken) return this.log('[pets] refused a broken-video notice of the wrong shape');
    const slots = this.brokenVideos.get(broken.petId) ?? new Set<string>();
    slots.add(broken.slot);
    this.brokenVideos.set(broken.petId, slots);
    if (this.assets.has(broken.petId)) await this.repairVideos(broken.petId);
  }

  private async repairVideos(serverId: string): Promise<void> {
    const uid = this.uid;
    const slots = this.brokenVideos.get(serverId);
    if (uid === null || !slots) return;
    this.brokenVideos.delete(serverId);
    const assets = this.assets.get(serverId) ?? [];
    for (const slot of slots) {
      const asset = assets.find((candidate) => candidate.kind === 'transition_video' && candidate.slot === slot);
      if (!asset) this.log(`[pets] the service lists no video ${slot} of ${serverId} to fetch again`);
      else await this.caching.repair(uid, serverId, asset);
    }
  }

  // Reads the account's pets from the service, stores them natively, caches their
  // generated media, and moves a pet in that appeared since the page last looked.
  async refreshFromService(): Promise<void> {
    const session = this.options.session();
    const uid = session.accountUid;
    if (uid === null || !this.options.fetchPets || this.refresh.status === 'loading') return;
    this.refresh = { status: 'loading' };
    this.options.redraw();
    const known = this.seen?.uid === uid ? new Set(this.seen.ids) : null;
    const generating = new Set(
      (this.cache?.pets ?? [])
        .filter((pet) => pet.generationStatus === 'generating' || pet.generationStatus === 'setup')
        .map((pet) => pet.serverId),
    );
    try {
      const listed = await this.options.fetchPets(uid, session.idToken);
      if (this.uid !== uid) return;
      this.options.applySnapshot(await this.options.native.invoke('set_user_pets', { uid, pets: listed.pets }));
      for (const [serverId, assets] of listed.assets) this.assets.set(serverId, assets);
      this.seen = { uid, ids: new Set(listed.pets.map((pet) => pet.serverId)) };
      this.refresh = { status: 'idle' };
      this.options.redraw();
      const arrived = known && known.size > 0 ? listed.pets.filter((pet) => !known.has(pet.serverId)) : [];
      const newest = arrived[arrived.length - 1];
      if (newest) void this.startMoveIn(newest.serverId, true);
      for (const pet of listed.pets) {
        if (pet.serverId === newest?.serverId) continue;
        if (this.uid !== uid) return;
        await this.repairVideos(pet.serverId);
        await this.caching.ensureAll(uid, pet.serverId, this.assets.get(pet.serverId) ?? []);
        // The active pet's media has just been generated and fetched: it can come out.
        if (generating.has(pet.serverId) && pet.generationStatus === 'ready' && this.cache?.activePetId === pet.serverId) {
          await this.options.native.invoke('show_pet').catch((error: unknown) => {
            this.log(`[pets] showing the pet after its media was generated failed: ${errorText(error)}`);
          });
        }
      }
    } catch (error) {
      if (this.uid !== uid) return;
      this.log(`[pets] refreshing the pets from the service failed: ${errorText(error)}`);
      this.refresh = { status: 'failed', error: errorText(error) };
      this.options.redraw();
    }
  }

  // Moves a pet in: held off the desktop until its media is cached and ready, repaired
  // when a download fails, given up when repairs do not help.
  async startMoveIn(serverId: string, activate: boolean): Promise<void> {
    const uid = this.uid;
    try {
      await this.moveIn.begin(serverId, activate);
    } catch (error) {
      this.log(`[pets] starting the move-in of ${serverId} failed: ${errorText(error)}`);
      return;
    }
    for (;;) {
      if (this.moveIn.current?.petId !== serverId) return;
      const assets = this.assets.get(serverId) ?? [];
      await this.caching.ensureAll(uid, serverId, assets);
      if (this.moveIn.current?.petId !== serverId) return;
      if (await this.mediaReady(serverId, assets)) return this.moveIn.complete();
      await this.moveIn.repair(serverId);
    }
  }

  private async mediaReady(serverId: string, assets: readonly RemoteAsset[]): Promise<boolean> {
    if (assets.length === 0) return true;
    try {
      const answers = await assetReadiness(this.options.native, this.options.timers, serverId, assets);
      return answers.every((answer) => answer.status === 'ready');
    } catch (error) {
      this.log(`[pets] reading the media readiness of ${serverId} failed: ${errorText(error)}`);
      return false;
    }
  }

  private pet(serverId: string): AccountPet | undefined {
    return this.cache?.pets.find((pet) => pet.serverId === serverId);
  }

  private note(serverId: string, note: Note | null): void {
    if (note) this.notes.set(serverId, note);
    else this.notes.delete(serverId);
    this.options.redraw();
  }

  openProfile(serverId: string): void {
    const pet = this.pet(serverId);
    if (!pet) return;
    this.profile = {
      serverId,
      draft: draftOf(pet.override),
      identity: { name: pet.name, species: pet.species ?? '' },
      revision: (this.formRevision += 1),
    };
    this.notes.delete(serverId);
    this.options.redraw();
  }

  closeProfile(): void {
    this.profile = null;
    this.options.redraw();
  }

  async saveProfile(t: PetTexts): Promise<void> {
    const profile = this.profile;
    const pet = profile ? this.pet(profile.serverId) : undefined;
    if (!profile || !pet) return;
    const result = overrideFromDraft(pet.override, profile.draft, this.options.today());
    if ('problem' in result) return this.note(pet.serverId, { kind: 'problem', text: t.invalid[result.problem] });
    const name = profile.identity.name.trim();
    const species = profile.identity.species.trim() || null;
    const renamed = name !== pet.name || species !== pet.species;
    if (renamed && (name === '' || name.length > 40)) return this.note(pet.serverId, { kind: 'problem', text: t.invalid.name });
    if (renamed && !this.options.updatePet) return this.note(pet.serverId, { kind: 'problem', text: t.renameNeedsService });
    if (!(await this.saveOverride(pet.serverId, overrideArgument(result.override), renamed ? null : t.saved))) return;
    if (renamed && (await this.rename(pet.serverId, name, species))) this.note(pet.serverId, { kind: 'info', text: t.saved });
  }

  // The service takes the new name or species first; the stored list then follows it.
  private async rename(serverId: string, name: string, species: string | null): Promise<boolean> {
    const session = this.options.session();
    const uid = session.accountUid;
    if (uid === null || !this.options.updatePet || !this.cache) return false;
    try {
      await this.options.updatePet(uid, session.idToken, serverId, { name, species });
      const pets: ServerPet[] = this.cache.pets.map(({ override: _override, ...pet }) =>
        pet.serverId === serverId ? { ...pet, name, species } : pet,
      );
      this.options.applySnapshot(await this.options.native.invoke('set_user_pets', { uid, pets }));
      const pet = this.pet(serverId);
      if (this.profile?.serverId === serverId && pet) {
        this.profile.identity = { name: pet.name, species: pet.species ?? '' };
        this.profile.revision = this.formRevision += 1;
      }
      return true;
    } catch (error) {
      this.log(`[pets] renaming ${serverId} failed: ${errorText(error)}`);
      this.note(serverId, { kind: 'failure', text: errorText(error) });
      return false;
    }
  }

  // `done` names a saved profile: the form then shows what was stored. A photo's removal
  // leaves the form's unsaved changes alone.
  private async saveOverride(serverId: string, petOverride: Record<string, unknown>, done: string | null): Promise<boolean> {
    try {
      this.options.applySnapshot(await this.options.native.invoke('save_user_pet_override', { serverId, petOverride }));
      const pet = this.pet(serverId);
      if (done && this.profile?.serverId === serverId && pet) {
        this.profile.draft = draftOf(pet.override);
        this.profile.revision = this.formRevision += 1;
      }
      this.note(serverId, done ? { kind: 'info', text: done } : null);
      return true;
    } catch (error) {
      this.log(`[pets] saving the profile of ${serverId} failed: ${errorText(error)}`);
      this.note(serverId, { kind: 'failure', text: errorText(error) });
      return false;
    }
  }

  async addPhotos(serverId: string, t: PetTexts): Promise<void> {
    const pet = this.pet(serverId);
    if (!pet) return;
    try {
      const result = await importPetPhotos(this.options.native, pet, t.photoDialogTitle);
      if (result.kind === 'full') return this.note(serverId, { kind: 'problem', text: t.photoLimit(MAX_PET_PHOTOS) });
      if (result.kind === 'cancelled') return;
      this.options.applySnapshot(result.snapshot);
      this.note(serverId, { kind: 'info', text: t.photosAdded(result.count) });
    } catch (error) {
      this.log(`[pets] importing photos of ${serverId} failed: ${errorText(error)}`);
      this.note(serverId, { kind: 'failure', text: errorText(error) });
    }
  }

  async removePhoto(serverId: string, path: string): Promise<void> {
    const pet = this.pet(serverId);
    const override = pet ? withoutPhoto(pet.override, path) : null;
    if (!override) return;
    await this.saveOverride(serverId, overrideArgument(override), null);
  }

  async openFile(serverId: string, path: string): Promise<void> {
    try {
      await this.options.native.invoke('open_asset_path', { path });
    } catch (error) {
      this.note(serverId, { kind: 'failure', text: errorText(error) });
    }
  }

  async deleteAccount(): Promise<void> {
    const uid = this.uid;
    const deletion = this.options.deletion;
    if (uid === null || !deletion) return;
    try {
      await deleteAccount(uid, { native: this.options.native, ...deletion });
      this.confirmingDeletion = false;
      this.deletionProblem = null;
    } catch (error) {
      this.log(`[pets] deleting the account failed: ${errorText(error)}`);
      this.deletionProblem = errorText(error);
    }
    this.options.redraw();
  }

  // What the pets section shows, as plain data: the section is drawn again only when
  // this changes. The profile form's values are left out: the form itself holds what
  // the user types, and `revision` tells when the page replaced them.
  view(locale: PageLocale): PetsView {
    const session = this.options.session();
    const signedIn = session.accountUid !== null;
    const banner: PetsView['banner'] = !this.options.fetchPets
      ? { kind: 'offline' }
      : !signedIn && session.known
        ? { kind: 'signed-out' }
        : this.refresh.status === 'loading'
          ? { kind: 'refreshing' }
          : this.refresh.status === 'failed'
            ? { kind: 'refresh-failed', error: this.refresh.error }
            : null;
    const moving = this.moveIn.current;
    const movingIn = moving ? this.pet(moving.petId)?.name || moving.petId : null;
    const profilePet = this.profile ? this.pet(this.profile.serverId) : undefined;
    if (this.profile && profilePet) {
      return { locale, banner, movingIn, profile: this.profileView(profilePet, this.profile.revision), list: null };
    }
    const pets = this.cache?.pets ?? [];
    // Signed out, the sign-in hint above already says why the list is empty.
    const askedToSignIn = this.options.fetchPets !== null && !signedIn && session.known;
    const t = petTexts(locale);
    return {
      locale,
      banner,
      movingIn,
      profile: null,
      list: {
        noPets: pets.length === 0 && !askedToSignIn,
        pets: pets.map((pet) => {
          const species = pet.species && pet.species in t.speciesNames ? t.speciesNames[pet.species as Species] : pet.species;
          return {
            serverId: pet.serverId,
            name: pet.name || pet.serverId,
            kind: [species, pet.override.breed || pet.breed].filter((part): part is string => !!part).join(' · '),
            active: this.cache?.activePetId === pet.serverId,
            cache: this.cacheLine(pet.serverId),
          };
        }),
        refresh: signedIn && this.options.fetchPets ? { disabled: this.refresh.status === 'loading' } : null,
      },
    };
  }

  private profileView(pet: AccountPet, revision: number): ProfileView {
    return {
      serverId: pet.serverId,
      name: pet.name || pet.serverId,
      revision,
      renamable: this.options.updatePet !== null,
      today: this.options.today(),
      note: this.notes.get(pet.serverId) ?? null,
      photos: [...pet.override.sourcePhotoPaths],
      media: [...pet.override.generatedImagePaths, ...pet.override.generatedVideoPaths],
      cache: this.cacheLine(pet.serverId),
    };
  }

  private cacheLine(serverId: string): CacheLine | null {
    const state = this.caching.stateOf(serverId);
    if (state.downloading > 0) return { kind: 'downloading', count: state.downloading };
    if (state.failure) return { kind: 'failed', failure: state.failure };
    return null;
  }

  // Draws the pet list, or the open profile, into the window's pets section.
  draw(doc: PageDocument, box: PageElement, locale: PageLocale): void {
    this.drawView(doc, box, this.view(locale));
  }

  drawView(doc: PageDocument, box: PageElement, view: PetsView): void {
    const t = petTexts(view.locale);
    const mt = mainTexts(view.locale);
    const el = builder(doc);
    const banner = view.banner;
    if (banner?.kind === 'offline') {
      box.appendChild(el('p', { class: 'notice', role: 'status', 'data-state': 'pets-offline' }, t.servicePetsOffline));
    } else if (banner?.kind === 'signed-out') {
      box.appendChild(el('p', { class: 'hint', 'data-state': 'pets-signed-out' }, t.signInForPets));
    } else if (banner?.kind === 'refreshing') {
      box.appendChild(el('p', { role: 'status', 'data-state': 'pets-refreshing' }, t.refreshing));
    } else if (banner?.kind === 'refresh-failed') {
      box.appendChild(el('p', { class: 'problem', role: 'alert', 'data-state': 'pets-refresh-failed' }, t.refreshFailed(failureWords(banner.error, view.locale))));
    }
    if (view.movingIn !== null) box.appendChild(el('p', { role: 'status', 'data-state': 'moving-in' }, t.movingIn(view.movingIn)));

    if (view.profile && this.profile?.serverId === view.profile.serverId) {
      this.drawProfile(el, box, view.profile, this.profile.draft, this.profile.identity, t, view.locale);
      return;
    }
    const list = view.list;
    if (!list) return;
    if (list.noPets) box.appendChild(el('p', { 'data-state': 'no-pets' }, mt.noPets));
    const items = el('ul', { class: 'pet-list' });
    for (const pet of list.pets) {
      const item = el('li', { 'data-pet': pet.serverId });
      item.appendChild(el('span', { class: 'pet-name' }, pet.name));
      if (pet.kind) item.appendChild(el('span', { class: 'hint' }, pet.kind));
      if (pet.active) {
        item.appendChild(el('span', { class: 'badge' }, mt.activePet));
      } else {
        const choose = el('button', { type: 'button', 'data-action': 'switch-pet', 'aria-label': t.chooseOf(pet.name) }, mt.choosePet);
        choose.addEventListener('click', () => void this.options.switchPet(pet.serverId));
        item.appendChild(choose);
      }
      const profile = el('button', { type: 'button', 'data-action': 'open-profile', 'aria-label': t.profileOf(pet.name) }, t.profile);
      profile.addEventListener('click', () => this.openProfile(pet.serverId));
      item.appendChild(profile);
      drawCacheLine(el, item, pet.cache, t, view.locale);
      items.appendChild(item);
    }
    box.appendChild(items);
    if (list.refresh) {
      const refresh = el('button', { type: 'button', 'data-action': 'refresh-pets' }, t.refresh);
      if (list.refresh.disabled) refresh.setAttribute('disabled', '');
      refresh.addEventListener('click', () => void this.refreshFromService());
      box.appendChild(refresh);
    }
  }

  private drawProfile(
    el: Build,
    box: PageElement,
    view: ProfileView,
    draft: ProfileDraft,
    identity: { name: string; species: string },
    t: PetTexts,
    locale: PageLocale,
  ): void {
    const serverId = view.serverId;
    const screen = el('div', { class: 'pet-profile', 'data-profile': serverId });
    const back = el('button', { type: 'button', 'data-action': 'close-profile' }, t.back);
    back.addEventListener('click', () => this.closeProfile());
    closesOnEscape(screen, () => this.closeProfile());
    screen.appendChild(back);
    screen.appendChild(el('h3', {}, t.profileHeading(view.name)));

    const field = (key: keyof ProfileDraft, label: string, control: PageElement) => {
      const wrap = el('label', { class: 'field' });
      wrap.appendChild(el('span', {}, label));
      control.setAttribute('data-field', key);
      const update = () => {
        draft[key] = (control as HTMLInputElement).value;
      };
      control.addEventListener('input', update);
      control.addEventListener('change', update);
      wrap.appendChild(control);
      screen.appendChild(wrap);
    };
    const choice = (key: keyof ProfileDraft, label: string, options: Readonly<Record<string, string>>, order: readonly string[]) => {
      const select = el('select');
      for (const value of order) {
        const option = el('option', { value }, options[value] ?? value);
        if (value === draft[key]) option.setAttribute('selected', '');
        select.appendChild(option);
      }
      (select as HTMLSelectElement).value = draft[key];
      field(key, label, select);
    };
    const input = (key: keyof ProfileDraft, label: string, attributes: Record<string, string> = {}) => {
      const control = el('input', { type: 'text', value: draft[key], ...attributes });
      (control as HTMLInputElement).value = draft[key];
      field(key, label, control);
    };
    for (const [key, label] of [
      ['name', t.name],
      ['species', t.speciesField],
    ] as const) {
      const wrap = el('label', { class: 'field' });
      wrap.appendChild(el('span', {}, label));
      let control: PageElement;
      if (key === 'species') {
        // The stored list keeps only these species.
        control = el('select', { 'data-field': key });
        for (const value of ['', ...SPECIES]) {
          const option = el('option', { value }, value === '' ? '—' : t.speciesNames[value as Species]);
          if (value === identity.species) option.setAttribute('selected', '');
          control.appendChild(option);
        }
      } else {
        control = el('input', { type: 'text', value: identity[key], maxlength: '40', 'data-field': key });
      }
      (control as HTMLInputElement).value = identity[key];
      const update = () => {
        identity[key] = (control as HTMLInputElement).value;
      };
      control.addEventListener('input', update);
      control.addEventListener('change', update);
      if (!view.renamable) control.setAttribute('disabled', '');
      wrap.appendChild(control);
      screen.appendChild(wrap);
    }
    choice('sex', t.sex, t.sexes, SEXES);
    input('breed', t.breed, { maxlength: '80' });
    choice('temperament', t.temperament, t.temperaments, TEMPERAMENTS);
    choice('ageGroup', t.ageGroup, t.ageGroups, AGE_GROUPS);
    input('birthday', t.birthday, { type: 'date', max: view.today });
    input('mealTimes', t.mealTimes);
    input('sleepFrom', t.sleepFrom, { type: 'time' });
    input('sleepUntil', t.sleepUntil, { type: 'time' });
    input('playPreference', t.playPreference, { type: 'range', min: '0', max: '1', step: '0.05' });
    input('attentionSeeking', t.attentionSeeking, { type: 'range', min: '0', max: '1', step: '0.05' });
    const save = el('button', { type: 'button', 'data-action': 'save-profile' }, t.save);
    save.addEventListener('click', () => void this.saveProfile(t));
    screen.appendChild(save);
    const note = view.note;
    if (note) {
      const attributes = note.kind === 'info' ? { class: 'hint', role: 'status' } : { class: 'problem', role: 'alert' };
      const text = note.kind === 'failure' ? failureWords(note.text, locale) : note.text;
      screen.appendChild(el('p', { ...attributes, 'data-state': 'profile-note' }, text));
    }

    const photos = view.photos;
    screen.appendChild(el('h4', {}, t.photosHeading));
    screen.appendChild(el('p', { class: 'hint', 'data-state': 'photo-count' }, t.photoCount(photos.length, MAX_PET_PHOTOS)));
    screen.appendChild(this.fileList(el, serverId, photos, 'photo', t, (path) => this.removePhoto(serverId, path)));
    const add = el('button', { type: 'button', 'data-action': 'add-photos' }, t.addPhotos);
    add.addEventListener('click', () => void this.addPhotos(serverId, t));
    screen.appendChild(add);

    screen.appendChild(el('h4', {}, t.mediaHeading));
    if (view.media.length === 0) screen.appendChild(el('p', { class: 'hint' }, t.noMedia));
    else screen.appendChild(this.fileList(el, serverId, view.media, 'media', t, null));
    drawCacheLine(el, screen, view.cache, t, locale);
    box.appendChild(screen);
  }

  private fileList(
    el: Build,
    serverId: string,
    paths: readonly string[],
    kind: string,
    t: PetTexts,
    remove: ((path: string) => Promise<void>) | null,
  ): PageElement {
    const list = el('ul', { class: 'pet-files', 'data-files': kind });
    for (const path of paths) {
      const item = el('li', { 'data-path': path });
      // Images show through the asset scheme, which serves only the program's own folders.
      if (/\.(png|jpe?g|webp)$/i.test(path)) {
        item.appendChild(el('img', { src: assetUrl(path), alt: '', loading: 'lazy' }));
      }
      const fileName = path.split(/[\\/]/).pop() ?? path;
      item.appendChild(el('span', { class: 'file-name', title: path }, fileName));
      const open = el('button', { type: 'button', 'data-action': 'open-file', 'aria-label': t.openFileOf(fileName) }, t.openFile);
      open.addEventListener('click', () => void this.openFile(serverId, path));
      item.appendChild(open);
      if (remove) {
        const drop = el('button', { type: 'button', 'data-action': 'remove-photo', 'aria-label': t.removePhotoOf(fileName) }, t.removePhoto);
        drop.addEventListener('click', () => void remove(path));
        item.appendChild(drop);
      }
      list.appendChild(item);
    }
    return list;
  }

  // The account deletion, drawn into the account section while signed in; null when
  // there is none to offer.
  accountView(locale: PageLocale): DeletionView | null {
    if (this.uid === null || !this.options.deletion) return null;
    return { locale, confirming: this.confirmingDeletion, problem: this.deletionProblem };
  }

  drawAccount(doc: PageDocument, box: PageElement, locale: PageLocale): void {
    const view = this.accountView(locale);
    if (view) this.drawAccountView(doc, box, view);
  }

  drawAccountView(doc: PageDocument, box: PageElement, view: DeletionView): void {
    const t = petTexts(view.locale);
    const el = builder(doc);
    if (!view.confirming) {
      const start = el('button', { type: 'button', class: 'danger', 'data-action': 'delete-account' }, t.deleteAccount);
      start.addEventListener('click', () => {
        this.confirmingDeletion = true;
        this.options.redraw();
      });
      box.appendChild(start);
    } else {
      box.appendChild(el('p', { role: 'alert', 'data-state': 'confirm-delete' }, t.confirmDeleteAccount));
      const confirm = el('button', { type: 'button', class: 'danger', 'data-action': 'confirm-delete-account' }, t.deleteAccount);
      confirm.addEventListener('click', () => void this.deleteAccount());
      const cancel = el('button', { type: 'button', 'data-action': 'cancel-delete-account', 'aria-label': t.cancelDeletion }, t.cancel);
      cancel.addEventListener('click', () => {
        this.confirmingDeletion = false;
        this.options.redraw();
      });
      box.appendChild(confirm);
      box.appendChild(cancel);
    }
    if (view.problem) {
      box.appendChild(el('p', { class: 'problem', role: 'alert', 'data-problem': 'delete-account' }, t.deleteAccountFailed(failureWords(view.problem, view.locale))));
    }
  }
}

function drawCacheLine(el: Build, box: PageElement, line: CacheLine | null, t: PetTexts, locale: PageLocale): void {
  if (line?.kind === 'downloading') {
    box.appendChild(el('span', { class: 'hint', 'data-state': 'downloading' }, t.downloading(line.count)));
  } else if (line?.kind === 'failed') {
    box.appendChild(el('span', { class: 'problem', 'data-state': 'download-failed' }, t.downloadFailed(failureWords(line.failure, locale))));
  }
}

