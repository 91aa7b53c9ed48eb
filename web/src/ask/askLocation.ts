// The user's location for a turn that asked for it: asked of the user once per turn,
// and sent coarse, never finer than the service needs.
import { dateFormat } from '../common/dateFormats';
import { isRecord } from '../common/records';

export const REMEMBERED_TURNS = 100;
export const MIN_ACCURACY_METERS = 1500;

// Halves away from zero, so the same place north and south of the equator rounds alike.
function twoDecimals(value: number): number {
  const rounded = Math.round(Math.abs(value) * 100) / 100;
  return value < 0 && rounded !== 0 ? -rounded : rounded;
}

function inRange(value: unknown, limit: number): value is number {
  return typeof value === 'number' && Number.isFinite(value) && Math.abs(value) <= limit;
}

// What the service is sent for an answer of `get_assistant_location` (or the user's
// refusal): a usable reading with latitude and longitude at two decimals and an
// accuracy of at least 1500 m, else the status alone; always with the time zone.
export function locationReply(answer: unknown, timeZone: string): Record<string, unknown> {
  if (!isRecord(answer)) return { status: 'unavailable', timeZone };
  const { status, latitude, longitude, accuracyMeters, capturedAt } = answer;
  if (status !== 'available') {
    const reason = status === 'denied' || status === 'not_requested' ? 'denied' : 'unavailable';
    return { status: reason, timeZone };
  }
  const accuracyOk = typeof accuracyMeters === 'number' && Number.isFinite(accuracyMeters) && accuracyMeters >= 0;
  if (!inRange(latitude, 90) || !inRange(longitude, 180) || !accuracyOk || typeof capturedAt !== 'string') {
    return { status: 'unavailable', timeZone };
  }
  return {
    status: 'available',
    source: 'system',
    latitude: twoDecimals(latitude),
    longitude: twoDecimals(longitude),
    accuracyMeters: Math.max(accuracyMeters, MIN_ACCURACY_METERS),
    capturedAt,
    timeZone,
  };
}

// The turns whose location request the user was already asked about, the latest 100.
export class TurnMemory {
  private readonly turns: string[] = [];

  constructor(private readonly limit = REMEMBERED_TURNS) {}

  // True the first time a turn is seen; it is remembered from then on.
  firstTime(turnId: string): boolean {
    if (this.turns.includes(turnId)) return false;
    this.turns.push(turnId);
    if (this.turns.length > this.limit) this.turns.shift();
    return true;
  }
}

// The computer's time zone, read once and again only when the offset from UTC moves (a
// change of zone or of summer time), from the pages' kept formatter (see dateFormats.ts):
// a formatter made for every turn stayed for good in a quiet panel.
export function timeZoneReader(
  zoneNow: () => string = () => dateFormat(undefined, {}).resolvedOptions().timeZone,
  offsetNow: () => number = () => new Date().getTimezoneOffset(),
): () => string {
  let known: { readonly offset: number; readonly zone: string } | null = null;
  return () => {
    const offset = offsetNow();
    if (known !== null && known.offset === offset) return known.zone;
    try {
      known = { offset, zone: zoneNow() || 'UTC' };
      return known.zone;
    } catch {
      return 'UTC';
    }
  };
}

export const localTimeZone = timeZoneReader();
