// The Ask gate: what the main window, which owns the account and knows its pets, tells
// the Ask panel about whether Ask can be used and whose pet sits beside it. The panel
// asks for the snapshot when it loads; the main window sends it again whenever it
// changes. The service token is not part of it (it travels with the session).
import { isRecord, sameJson } from './records';
import type { Requirement } from './assetReadiness';

// Ask page to main page: send the gate snapshot.
export const ASK_GATE_REQUEST_EVENT = 'ask://gate-request';
// Main page to Ask page: the gate snapshot.
export const ASK_GATE_EVENT = 'ask://gate-snapshot';

export interface AskGatePet {
  readonly petId: string;
  readonly name: string;
  // The versions of the pet's pictures the service lists; empty for a pet that lives
  // only on this computer, whose pictures are its own files.
  readonly poses: readonly Requirement[];
}

export interface AskGateSnapshot {
  readonly version: 1;
  readonly accountUid: string | null;
  // Whether the account may use Ask now.
  readonly available: boolean;
  readonly pet: AskGatePet | null;
}

const PET_ID = /^[A-Za-z0-9_-]{1,160}$/;

function poseOf(value: unknown): Requirement | null {
  if (!isRecord(value) || value['kind'] !== 'pose_image') return null;
  const { slot, version } = value;
  if (typeof slot !== 'string' || !PET_ID.test(slot)) return null;
  if (!Number.isSafeInteger(version) || (version as number) < 1) return null;
  return { kind: 'pose_image', slot, version: version as number };
}

function gatePetOf(value: unknown): AskGatePet | null | undefined {
  if (value === null) return null;
  if (!isRecord(value)) return undefined;
  const { petId, name, poses } = value;
  if (typeof petId !== 'string' || !PET_ID.test(petId) || typeof name !== 'string') return undefined;
  if (!Array.isArray(poses)) return undefined;
  const read = poses.map(poseOf);
  if (read.some((pose) => pose === null)) return undefined;
  return { petId, name, poses: read as Requirement[] };
}

export function askGateSnapshotOf(payload: unknown): AskGateSnapshot | null {
  if (!isRecord(payload) || payload['version'] !== 1) return null;
  const { accountUid, available } = payload;
  if (accountUid !== null && (typeof accountUid !== 'string' || accountUid === '')) return null;
  if (typeof available !== 'boolean') return null;
  const pet = gatePetOf(payload['pet']);
  if (pet === undefined) return null;
  return { version: 1, accountUid, available: available && accountUid !== null, pet };
}

export function sameGate(a: AskGateSnapshot | null, b: AskGateSnapshot | null): boolean {
  return sameJson(a, b);
}
