import { invokeQuietly } from "../bridge/bridge";
import { logListeningEventDebounced } from "../listening/events";
import { ARRANGEMENT_EVENT } from "../neighbours/spatial";
import { toast } from "../shell/toast";
import { onSoundState } from "../sound_state/sound_state";
import { dispatch, onWindowEvent } from "../store/events";
import { clamp, isRecord, readNumber, readText, writeJson, writeText } from "../store/local";
import { OBJECT_SPREAD_EVENT, ROOM_RESTORED_EVENT } from "./arrangements";
import { spatialClient } from "./client";
import { builtInEnvironment } from "./environment_table";
import { ROOM_APPLIED_EVENT, type RoomAppliedDetail, setActiveEnvId } from "./environments";
import { roomDefaultMix, spreadPosition, widthToSpread } from "./geometry";
import { SOURCE_POLL_MS, forgetMixer, holdSync, pollSources, presetForLabel, refreshSources, selectSource, setWorldPosition } from "./mixer";
import { asRoom, parseRoom } from "./room_record";
import { rememberPreviousSession } from "./room_startup";
import type { Listener, SpeakerAt, VirtualRoom } from "./types";
import { type HoverId, type WorkspaceState, resetWorkspaceState, updateWorkspace, watchWorkspace, workspaceState } from "./workspace_store";

// Keeps the room, the listener and the mix in step with the engine from
// start-up to the window's close, whichever page is showing.

export const LISTENER_POLL_MS = 100;
const LISTENER_KEY = "brelvantine_listener_position";

let started = false;
const stops: Array<() => void> = [];
const timers = new Map<string, ReturnType<typeof setTimeout>>();

function debounce(name: string, ms: number, work: () => void): void {
  clearTimeout(timers.get(name));
  timers.set(name, setTimeout(work, ms));
}

async function fetchReflections(): Promise<void> {
  try {
    const paths = await spatialClient.getReflectionPaths();
    updateWorkspace({ reflectionPaths: Array.isArray(paths) ? paths : [] });
  } catch {
    /* the old paths stay */
  }
}

export function setDepth(v: number): void {
  updateWorkspace({ depth: v });
  void invokeQuietly("set_reverb_amount", { amount: v });
  writeText("kq_reverb_amount", String(v));
  logListeningEventDebounced("reverb", { value: v });
}

export function setWidth(v: number): void {
  const spread = widthToSpread(v);
  updateWorkspace({ width: v });
  void invokeQuietly("set_object_spread", { spread });
  writeText("kq_object_width", String(v));
  writeText("kq_object_spread", String(spread));
  dispatch(OBJECT_SPREAD_EVENT, spread);
  logListeningEventDebounced("width", { value: v });
}

export function takeRoom(room: VirtualRoom, applyDefaults = true): void {
  updateWorkspace({ room });
  if (applyDefaults) {
    const mix = roomDefaultMix(room);
    setWidth(mix.width01);
    setDepth(mix.reverb01);
  }
  const listener = { ...room.listener };
  updateWorkspace({ listener });
  writeJson(LISTENER_KEY, listener);
  void invokeQuietly("set_listener_position", { ...listener });
  debounce("room-paths", 160, () => void fetchReflections());
  void refreshSources();
}

export function setRoomView(view: "2d" | "3d"): void {
  updateWorkspace({ roomView: view });
  writeText("kq_room_view", view);
}

export function room3dUnsupported(): void {
  setRoomView("2d");
  toast.error("This machine cannot draw the room in 3D", {
    message: "The GPU canvas could not start, so the room stays as the plan view.",
  });
}

export function toggleRays(): void {
  const showRays = !workspaceState().showRays;
  updateWorkspace({ showRays });
  writeText("kq_show_rays", String(showRays));
}

export function raysUnsupported(): void {
  updateWorkspace({ showRays: false });
  writeText("kq_show_rays", "false");
  toast.error("This machine cannot draw the sound", {
    message: "The GPU canvas could not start, so the traced paths stay as static lines.",
  });
}

// ---- handlers the views call while the listener drags things ----

export function objectMove(id: number, x: number, y: number, z: number): void {
  holdSync(600);
  selectSource(id);
  setWorldPosition(id, x, y, z);
  void invokeQuietly("set_source_world_position", { sourceId: id, x, y, z });
}

export const objectMoved = () => void fetchReflections();

export function roomSourceMove(id: number, x: number, y: number, z: number): void {
  void invokeQuietly("set_source_position", { sourceId: id, x, y, z });
}

export function listenerMove(x: number, y: number, z: number, azimuth: number): void {
  void invokeQuietly("set_listener_target_position", { x, y, z, azimuth });
}

export function listenerMoved(position: Listener): void {
  writeJson(LISTENER_KEY, position);
  void fetchReflections();
}

export const hover = (id: HoverId) => updateWorkspace({ hoveredId: id });

// ---- derived requests ----

export function sourcesSignature(s: WorkspaceState): string {
  return s.sources
    .map((src) => {
      const flags = `${src.muted ? "m" : ""}${src.solo ? "s" : ""}`;
      const at = [src.world_x, src.world_y, src.world_z].map((v) => Number(v).toFixed(2)).join(",");
      return `${src.id}${flags}:${at}`;
    })
    .join("|");
}

export function raySpeakers(s: WorkspaceState): SpeakerAt[] {
  const room = s.room;
  if (!room) return [];
  if (s.sources.length === 0) return room.sources.map(({ id, x, y, z }) => ({ id, x, y, z }));
  const anySolo = s.sources.some((src) => src.solo);
  const spread = widthToSpread(s.width);
  return s.sources
    .filter((src) => !src.muted && (!anySolo || src.solo))
    .map((src) => {
      const p = spreadPosition(src.world_x, src.world_y, s.listener.x, s.listener.y, spread, room.width, room.length);
      return { id: src.id, x: p.x, y: p.y, z: src.world_z };
    });
}

let lastSignature = "";
let lastRayKey = "";

function onStateChange(s: WorkspaceState): void {
  const signature = sourcesSignature(s);
  if (signature !== lastSignature) {
    lastSignature = signature;
    if (s.showRays) debounce("paths", 120, () => void fetchReflections());
  }
  const r = s.room;
  const rayKey = JSON.stringify([
    signature,
    s.showRays,
    s.width,
    r && [r.width, r.length, r.height, r.listener.x, r.listener.y],
    Math.round(s.listener.x * 10),
    Math.round(s.listener.y * 10),
  ]);
  if (rayKey === lastRayKey) return;
  lastRayKey = rayKey;
  if (!s.showRays || !s.room) {
    clearTimeout(timers.get("rays"));
    if (s.tracedRays.length > 0) updateWorkspace({ tracedRays: [] });
    return;
  }
  debounce("rays", 150, () => void fetchRays());
}

async function fetchRays(): Promise<void> {
  const s = workspaceState();
  if (!s.showRays || !s.room) return;
  let rays: unknown = [];
  try {
    rays = await spatialClient.getTracedRays(raySpeakers(s));
  } catch {
    rays = [];
  }
  updateWorkspace({ tracedRays: Array.isArray(rays) ? rays : [] });
}

async function pollListener(): Promise<void> {
  try {
    const at = await spatialClient.getCurrentListenerPosition();
    if (!isRecord(at)) return;
    const n = (v: unknown) => typeof v === "number" && Number.isFinite(v);
    if (![at.x, at.y, at.z, at.azimuth].every(n)) return;
    const old = workspaceState().listener;
    if (old.x !== at.x || old.y !== at.y || old.z !== at.z || old.azimuth !== at.azimuth) {
      updateWorkspace({ listener: { x: at.x, y: at.y, z: at.z, azimuth: at.azimuth } });
    }
  } catch {
    /* the next poll tries again */
  }
}

function every(ms: number, work: () => void): void {
  const timer = setInterval(work, ms);
  stops.push(() => clearInterval(timer));
}

const storedUnit = (key: string) => readNumber(key, 0.5);

function onRoomApplied(detail: unknown): void {
  const d = isRecord(detail) ? (detail as Partial<RoomAppliedDetail>) : {};
  const room = asRoom(d.room);
  if (!room) return;
  takeRoom(room, d.keepMix !== true);
  if (typeof d.name === "string" && d.name) {
    updateWorkspace({ envName: d.name });
    writeText("kq_active_env", d.name);
  }
}

function followLabel(): void {
  updateWorkspace({ label: readText("kq_arrangement") || "Custom", activePreset: presetForLabel() });
}

// The workspace's start-up; runs once per load. It starts no capture and
// sets no device or volume: the shell's start-up owns those.
export async function startWorkspace(): Promise<void> {
  if (started) return;
  started = true;
  // Before the first poll overwrites the last session's list.
  rememberPreviousSession();
  stops.push(watchWorkspace(onStateChange));
  followLabel();
  void refreshSources();
  every(SOURCE_POLL_MS, pollSources);
  const depth = readNumber("kq_reverb_amount", NaN);
  if (readText("kq_reverb_amount") !== null && Number.isFinite(depth)) {
    void invokeQuietly("set_reverb_amount", { amount: clamp(depth, 0, 1) });
  }
  if (readText(LISTENER_KEY) !== null) void invokeQuietly("set_listener_position", { ...workspaceState().listener });
  every(LISTENER_POLL_MS, () => void pollListener());
  if (!workspaceState().room) {
    const stored = parseRoom(readText("kq_active_room"));
    if (stored) {
      void invokeQuietly("set_virtual_room", { roomJson: JSON.stringify(stored) });
      takeRoom(stored, false);
      const name = readText("kq_active_env");
      if (name) updateWorkspace({ envName: name });
    } else {
      const studio = builtInEnvironment("recording-studio")!;
      void invokeQuietly("set_virtual_room", { roomJson: JSON.stringify(studio.room) });
      takeRoom(studio.room);
      updateWorkspace({ envName: studio.name });
      // What plays is this room: the footer names it, Spaces and the Home
      // tiles mark it (told before this workspace listens itself).
      writeText("kq_active_env", studio.name);
      setActiveEnvId(studio.id);
      const detail: RoomAppliedDetail = { room: studio.room, name: studio.name, keepMix: true };
      dispatch(ROOM_APPLIED_EVENT, detail);
    }
  }
  stops.push(onWindowEvent(ROOM_APPLIED_EVENT, onRoomApplied));
  stops.push(
    onWindowEvent(ROOM_RESTORED_EVENT, () => {
      updateWorkspace({ width: storedUnit("kq_object_width"), depth: storedUnit("kq_reverb_amount") });
      followLabel();
    }),
  );
  stops.push(onWindowEvent(ARRANGEMENT_EVENT, followLabel));
  stops.push(
    onSoundState(({ state }) => {
      const mix = state?.mix;
      if (!mix) return;
      const change: Partial<WorkspaceState> = {};
      if (typeof mix.width === "number" && Number.isFinite(mix.width)) change.width = mix.width;
      if (typeof mix.depth === "number" && Number.isFinite(mix.depth)) change.depth = mix.depth;
      updateWorkspace(change);
    }),
  );
}

// Tests start every case as a fresh page load.
export function stopWorkspace(): void {
  for (const stop of stops.splice(0)) stop();
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
  started = false;
  lastSignature = "";
  lastRayKey = "";
  forgetMixer();
  resetWorkspaceState();
}
