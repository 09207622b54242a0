import type { ArrangementSnapshot, MixSource } from "../neighbours/spatial";
import { isRecord, readJson, writeJson } from "../store/local";

// The mix saved with each environment: environment id → snapshot. Stored
// snapshots are outside input and are read back field by field.

const KEY = "kq_room_arrangements";

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function asSource(value: unknown): MixSource | null {
  if (!isRecord(value)) return null;
  const source: MixSource = {
    name: typeof value.name === "string" ? value.name : "Source",
    azimuth: finite(value.azimuth) ? value.azimuth : 0,
    elevation: finite(value.elevation) ? value.elevation : 0,
    distance: finite(value.distance) && value.distance > 0 ? value.distance : 2,
    gain: finite(value.gain) ? value.gain : 1,
    muted: value.muted === true,
    sourceType: typeof value.sourceType === "string" ? value.sourceType : "mono",
  };
  if (typeof value.role === "string") source.role = value.role;
  if (Array.isArray(value.eq)) source.eq = value.eq.map((g) => (finite(g) ? g : 0));
  if (finite(value.reverbSend)) source.reverbSend = value.reverbSend;
  return source;
}

export function asSnapshot(value: unknown): ArrangementSnapshot | null {
  if (!isRecord(value) || !Array.isArray(value.sources)) return null;
  const snapshot: ArrangementSnapshot = {
    label: typeof value.label === "string" ? value.label : "Custom",
    sources: value.sources.map(asSource).filter((s) => s !== null),
  };
  for (const key of ["width", "spread", "depth", "upmixWidth", "upmixDepth"] as const) {
    if (finite(value[key])) snapshot[key] = value[key];
  }
  if (typeof value.savedAt === "string") snapshot.savedAt = value.savedAt;
  return snapshot;
}

function readAll(): Record<string, unknown> {
  const map = readJson<unknown>(KEY, {});
  return isRecord(map) ? map : {};
}

export function getRoomArrangement(envId: string): ArrangementSnapshot | null {
  return asSnapshot(readAll()[envId]);
}

export function setRoomArrangement(envId: string, snapshot: ArrangementSnapshot): void {
  writeJson(KEY, { ...readAll(), [envId]: snapshot });
}

export function deleteRoomArrangement(envId: string): void {
  const map = readAll();
  delete map[envId];
  writeJson(KEY, map);
}
