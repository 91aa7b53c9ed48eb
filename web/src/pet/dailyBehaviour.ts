// Whether the shown pet is in its ordinary daily behaviour: enabled, and not busy with a
// Skill, a pointer watch, a timed-away Skill, a wellness break, its open menu or a lesson.
// The reminder card may show the pet only then, so every change reaches the native side
// through one place, which also withdraws the mark of the previous pet.

export type BusyReason = 'skill' | 'pointer-watch' | 'away' | 'wellness' | 'menu' | 'lesson';

export interface DailyPetSink {
  // Marks `petId` (or no pet) daily or not; withdraws the previous pet's mark itself.
  setDailyPet(petId: string | null, daily: boolean): Promise<void>;
}

export class DailyBehaviour {
  private petId: string | null = null;
  private enabled = false;
  private readonly busy = new Set<BusyReason>();
  private stopped = false;
  private last: Promise<void> = Promise.resolve();

  // The sink may still be starting (the reminders read their state first); marks made
  // meanwhile go out once it is there, the last one winning.
  constructor(private readonly sink: DailyPetSink | Promise<DailyPetSink>) {}

  get daily(): boolean {
    return this.petId !== null && this.enabled && this.busy.size === 0;
  }

  // The shown pet (its service id, or its local id) and whether the pet is enabled.
  setPet(petId: string | null, enabled: boolean): Promise<void> {
    this.petId = petId;
    this.enabled = enabled;
    return this.publish();
  }

  setBusy(reason: BusyReason, on: boolean): Promise<void> {
    if (on) this.busy.add(reason);
    else this.busy.delete(reason);
    return this.publish();
  }

  // The view goes away: the pet is no longer there to be shown.
  stop(): Promise<void> {
    this.stopped = true;
    this.last = this.send(null, false);
    return this.last;
  }

  private publish(): Promise<void> {
    if (this.stopped) return this.last;
    // The sink skips a repeat of what it last sent.
    this.last = this.send(this.petId, this.daily);
    return this.last;
  }

  private async send(petId: string | null, daily: boolean): Promise<void> {
    const sink = await this.sink;
    await sink.setDailyPet(petId, daily);
  }
}
