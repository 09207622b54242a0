import { invokeQuietly } from "../bridge/bridge";
import { dispatch } from "../store/events";
import { readNumber, readText } from "../store/local";
import { applyArrangement, captureArrangement, restoreArrangement } from "./arrangements";
import { arrangementTable, keyForLabel } from "./arrangement_tables";
import { builtInEnvironment } from "./environment_table";
import {
  ROOMS_CHANGED_EVENT,
  copyToCustomRoom,
  findCustomRoom,
  getActiveEnvId,
  markRoomActive,
} from "./environments";
import { parseRoom, roomJson } from "./room_record";
import { getRoomArrangement, setRoomArrangement } from "./room_mixes";
import { loadSourceEq, loadSourceReverb, setSourceEqStored, setSourceReverbStored, toneActive } from "./source_settings";
import { readSources } from "./client";
import { isRecord, readJson } from "../store/local";

let restoring: Promise<void> | null = null;

// The tones and sends of the last session's sources, in list order. Engine
// ids restart every run, so they are carried to the rebuilt sources by
// position where the names match.
interface Carried {
  name: string;
  eq: number[];
  send: number;
}
let previousSession: Carried[] | null = null;

export function rememberPreviousSession(): void {
  if (previousSession !== null) return;
  const list = readJson<unknown>("brelvantine_sources", []);
  previousSession = (Array.isArray(list) ? list : [])
    .filter(isRecord)
    .filter((s) => typeof s.id === "number" && typeof s.name === "string")
    .map((s) => ({ name: s.name as string, eq: loadSourceEq(s.id as number), send: loadSourceReverb(s.id as number) }));
}

async function carryPreviousSession(): Promise<void> {
  const previous = previousSession ?? [];
  if (!previous.some((p) => toneActive(p.eq) || Math.abs(p.send - 1) > 0.001)) return;
  let list: Array<{ id: number; name: string }> = [];
  try {
    list = (await readSources()).list;
  } catch {
    return;
  }
  for (let i = 0; i < list.length; i++) {
    const before = previous[i];
    if (!before || before.name !== list[i].name) continue;
    if (toneActive(before.eq)) await setSourceEqStored(list[i].id, before.eq);
    if (Math.abs(before.send - 1) > 0.001) await setSourceReverbStored(list[i].id, before.send);
  }
}

async function restoreRoom(): Promise<void> {
  const room = parseRoom(readText("kq_active_room"));
  if (room) {
    await invokeQuietly("set_virtual_room", { roomJson: roomJson(room) });
    dispatch("kq-room-applied", { room, name: readText("kq_active_env") ?? "", keepMix: true });
  }
  const width = readNumber("kq_upmix_width", NaN);
  if (Number.isFinite(width)) await invokeQuietly("set_upmix_width", { width });
  const depth = readNumber("kq_upmix_depth", NaN);
  if (Number.isFinite(depth)) await invokeQuietly("set_upmix_depth", { depth });
  const envId = getActiveEnvId();
  const snapshot = room && envId ? getRoomArrangement(envId) : null;
  if (snapshot && snapshot.sources.length > 0) {
    await restoreArrangement(snapshot);
    return;
  }
  rememberPreviousSession();
  await applyArrangement(keyForLabel(arrangementTable, readText("kq_arrangement")) ?? "stereo", { log: false });
  await carryPreviousSession();
}

// Runs once per page load; later calls share the first call's result.
export function restoreRoomAtStartup(): Promise<void> {
  restoring ??= restoreRoom();
  return restoring;
}

export function forgetRoomStartup(): void {
  restoring = null;
  previousSession = null;
}

// The Mix page's "Save to room": answers the message to show and how long.
export async function saveArrangementToRoom(): Promise<{ text: string; ms: number }> {
  const id = getActiveEnvId();
  const custom = id ? findCustomRoom(id) : undefined;
  const builtIn = id ? builtInEnvironment(id) : undefined;
  if (!custom && !builtIn) return { text: "Pick a room first", ms: 1800 };
  const snapshot = await captureArrangement(readText("kq_arrangement") ?? "Custom");
  if (custom) {
    setRoomArrangement(custom.id, snapshot);
    return { text: `Saved to ${custom.name || "room"}`, ms: 2200 };
  }
  const copy = copyToCustomRoom(builtIn!.name, builtIn!.room);
  setRoomArrangement(copy.id, snapshot);
  markRoomActive(copy, true);
  dispatch(ROOMS_CHANGED_EVENT);
  return { text: `Saved as ${copy.name}`, ms: 2200 };
}
