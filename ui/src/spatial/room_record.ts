import { isRecord } from "../store/local";
import type { Listener, RoomObject, RoomSource, VirtualRoom } from "./types";

// Rooms come from storage, snapshots and the listener: outside input. A room
// counts only when its three sizes are finite numbers above 0; everything
// else is rebuilt in the engine's key order so nothing malformed is sent.

const finite = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const num = (value: unknown, fallback: number) => (finite(value) ? value : fallback);
const text = (value: unknown, fallback: string) => (typeof value === "string" ? value : fallback);

function asListener(value: unknown, width: number, length: number): Listener {
  const l = isRecord(value) ? value : {};
  return { x: num(l.x, width / 2), y: num(l.y, length / 2), z: num(l.z, 1.7), azimuth: num(l.azimuth, 0) };
}

function asSource(value: unknown): RoomSource | null {
  if (!isRecord(value) || !finite(value.x) || !finite(value.y)) return null;
  return { id: num(value.id, 0), x: value.x, y: value.y, z: num(value.z, 1.2), gain: num(value.gain, 1) };
}

function asObject(value: unknown): RoomObject | null {
  if (!isRecord(value)) return null;
  const keys = ["x", "y", "z", "w", "l", "h"] as const;
  if (!keys.every((key) => finite(value[key]))) return null;
  const n = (key: (typeof keys)[number]) => value[key] as number;
  return {
    name: text(value.name, ""),
    x: n("x"),
    y: n("y"),
    z: n("z"),
    w: n("w"),
    l: n("l"),
    h: n("h"),
    material: text(value.material, "wood"),
  };
}

export function asRoom(value: unknown): VirtualRoom | null {
  if (!isRecord(value)) return null;
  const { width, length, height } = value;
  if (!finite(width) || !finite(length) || !finite(height) || width <= 0 || length <= 0 || height <= 0) return null;
  const a = isRecord(value.absorption) ? value.absorption : {};
  const room: VirtualRoom = {
    width,
    length,
    height,
    absorption: { walls: text(a.walls, "plaster"), floor: text(a.floor, "wood"), ceiling: text(a.ceiling, "plaster") },
    listener: asListener(value.listener, width, length),
    sources: (Array.isArray(value.sources) ? value.sources : []).map(asSource).filter((s) => s !== null),
  };
  if (Array.isArray(value.objects)) room.objects = value.objects.map(asObject).filter((o) => o !== null);
  return room;
}

export function parseRoom(json: string | null): VirtualRoom | null {
  if (json === null) return null;
  try {
    return asRoom(JSON.parse(json));
  } catch {
    return null;
  }
}

export function roomJson(room: VirtualRoom): string {
  return JSON.stringify(room);
}

// "40 × 24 × 12 m" style sizes: whole numbers as integers, others with one decimal.
export function sizeText(value: number): string {
  return Number.isInteger(value) ? String(value) : value.toFixed(1);
}
