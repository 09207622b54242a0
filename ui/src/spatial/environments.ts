import { invoke, invokeQuietly } from "../bridge/bridge";
import { logListeningEvent } from "../listening/events";
import { updateShell } from "../shell/shell_state";
import { toast } from "../shell/toast";
import { dispatch } from "../store/events";
import { isRecord, readJson, readText, removeKey, writeJson, writeText } from "../store/local";
import { restoreArrangement } from "./arrangements";
import { builtInEnvironment, builtInEnvironments } from "./environment_table";
import { asRoom, roomJson } from "./room_record";
import { deleteRoomArrangement, getRoomArrangement } from "./room_mixes";
import type { VirtualRoom } from "./types";

export const ROOM_APPLIED_EVENT = "kq-room-applied";
export const ROOMS_CHANGED_EVENT = "kq:rooms-changed";

export interface RoomAppliedDetail {
  room: VirtualRoom;
  name: string;
  // The workspace keeps its Depth and Width (start-up restore, save to room).
  keepMix?: boolean;
}

export interface CustomRoomRecord {
  id: string;
  name: string;
  room: VirtualRoom;
  savedAt: string;
}

export interface Environment {
  id: string;
  name: string;
  room: VirtualRoom;
}

const CUSTOM_KEY = "kq_custom_rooms";
const HISTORY_KEY = "kq_room_history";

export const isCustomRoomId = (id: string) => id.startsWith("custom-");

export function loadCustomRooms(): CustomRoomRecord[] {
  const stored = readJson<unknown>(CUSTOM_KEY, []);
  if (!Array.isArray(stored)) return [];
  const rooms: CustomRoomRecord[] = [];
  for (const entry of stored) {
    if (!isRecord(entry) || typeof entry.id !== "string" || !isCustomRoomId(entry.id)) continue;
    const room = asRoom(entry.room);
    if (!room) continue;
    const name = typeof entry.name === "string" && entry.name.trim() ? entry.name : "Your Room";
    rooms.push({ id: entry.id, name, room, savedAt: typeof entry.savedAt === "string" ? entry.savedAt : "" });
  }
  return rooms;
}

export function findCustomRoom(id: string): CustomRoomRecord | undefined {
  return loadCustomRooms().find((r) => r.id === id);
}

function freshId(rooms: CustomRoomRecord[]): string {
  const base = `custom-${Date.now().toString(36)}`;
  let id = base;
  for (let n = 2; rooms.some((r) => r.id === id); n++) id = `${base}-${n}`;
  return id;
}

export function saveCustomRoom(name: string, room: VirtualRoom, id?: string): CustomRoomRecord {
  const rooms = loadCustomRooms();
  const record: CustomRoomRecord = {
    id: id ?? freshId(rooms),
    name: name.trim() || "Your Room",
    room,
    savedAt: new Date().toISOString(),
  };
  const at = id === undefined ? -1 : rooms.findIndex((r) => r.id === id);
  if (at >= 0) rooms[at] = record;
  else rooms.unshift(record);
  writeJson(CUSTOM_KEY, rooms);
  return record;
}

export function deleteCustomRoom(id: string): void {
  writeJson(
    CUSTOM_KEY,
    loadCustomRooms().filter((r) => r.id !== id),
  );
  deleteRoomArrangement(id);
}

export function copyToCustomRoom(name: string, room: VirtualRoom): CustomRoomRecord {
  const taken = new Set(loadCustomRooms().map((r) => r.name));
  let n = 2;
  while (taken.has(`${name} ${n}`)) n++;
  return saveCustomRoom(`${name} ${n}`, room);
}

export function getActiveEnvId(): string | null {
  return readText("kq_active_env_id");
}

export function setActiveEnvId(id: string | null): void {
  if (id === null) removeKey("kq_active_env_id");
  else writeText("kq_active_env_id", id);
}

export function recordRoomHistory(id: string): void {
  const stored = readJson<unknown>(HISTORY_KEY, []);
  const list = Array.isArray(stored) ? stored.filter((e): e is string => typeof e === "string" && e !== id) : [];
  writeJson(HISTORY_KEY, [id, ...list].slice(0, 8));
}

export function findEnvironment(id: string): Environment | null {
  const builtIn = builtInEnvironment(id);
  if (builtIn) return { id, name: builtIn.name, room: builtIn.room };
  const custom = findCustomRoom(id);
  return custom ? { id, name: custom.name, room: custom.room } : null;
}

// Custom rooms first, then the built-in environments.
export function allRooms(): Array<{ id: string; name: string }> {
  return [...loadCustomRooms(), ...builtInEnvironments].map(({ id, name }) => ({ id, name }));
}

export function describeEnvironment(id: string): { id: string; name: string; sub: string } | null {
  const builtIn = builtInEnvironment(id);
  if (builtIn) return { id, name: builtIn.name, sub: builtIn.description };
  const custom = findCustomRoom(id);
  if (!custom) return null;
  const { width, length, height } = custom.room;
  return { id, name: custom.name, sub: `Custom · ${width}×${length}×${height}m` };
}

export function markRoomActive(env: Environment, keepMix = false): void {
  setActiveEnvId(env.id);
  writeText("kq_active_env", env.name);
  writeText("kq_active_room", roomJson(env.room));
  updateShell({ envName: env.name });
  const detail: RoomAppliedDetail = { room: env.room, name: env.name };
  if (keepMix) detail.keepMix = true;
  dispatch(ROOM_APPLIED_EVENT, detail);
}

// The one apply of an environment. A room the engine refuses changes
// nothing: it must not become the room every start re-sends.
export async function applyRoom(env: Environment, walls?: string): Promise<boolean> {
  try {
    await invoke("set_virtual_room", { roomJson: roomJson(env.room) });
  } catch (error) {
    toast.error("This room could not be applied", { message: error instanceof Error ? error.message : String(error) });
    return false;
  }
  if (walls !== undefined) await invokeQuietly("set_room_material", { surface: "walls", material: walls });
  markRoomActive(env);
  recordRoomHistory(env.id);
  const snapshot = getRoomArrangement(env.id);
  if (snapshot) await restoreArrangement(snapshot);
  void logListeningEvent("room", { id: env.id, name: env.name });
  return true;
}

export async function applyEnvironment(id: string): Promise<boolean> {
  const env = typeof id === "string" ? findEnvironment(id) : null;
  return env ? applyRoom(env) : false;
}
