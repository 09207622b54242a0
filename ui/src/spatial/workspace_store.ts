import { useSyncExternalStore } from "react";
import { readJson, readNumber, readText } from "../store/local";
import type { EngineSource, Listener, ReflectionPath, TracedRay, VirtualRoom } from "./types";

// The workspace's state: the room, the listener and the mix as the engine
// last reported them. The Mix page and both room views render from it.

export type HoverId = number | "listener" | null;

export interface WorkspaceState {
  room: VirtualRoom | null;
  envName: string;
  listener: Listener;
  reflectionPaths: ReflectionPath[];
  tracedRays: TracedRay[];
  showRays: boolean;
  roomView: "2d" | "3d";
  depth: number;
  width: number;
  sources: EngineSource[];
  selectedId: number | null;
  hoveredId: HoverId;
  activePreset: string | null;
  label: string;
  eqGains: Record<number, number[]>;
  reverbSends: Record<number, number>;
  saveMsg: string;
}

const unit = (key: string) => readNumber(key, 0.5);

function storedListener(): Listener {
  const stored = readJson<Partial<Listener> | null>("brelvantine_listener_position", null);
  const n = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);
  return { x: n(stored?.x, 0), y: n(stored?.y, 0), z: n(stored?.z, 1.7), azimuth: n(stored?.azimuth, 0) };
}

export function initialWorkspace(): WorkspaceState {
  return {
    room: null,
    envName: readText("kq_active_env") || "None",
    listener: storedListener(),
    reflectionPaths: [],
    tracedRays: [],
    showRays: readText("kq_show_rays") === "true",
    roomView: readText("kq_room_view") === "3d" ? "3d" : "2d",
    depth: unit("kq_reverb_amount"),
    width: unit("kq_object_width"),
    sources: [],
    selectedId: null,
    hoveredId: null,
    activePreset: null,
    label: readText("kq_arrangement") || "Custom",
    eqGains: {},
    reverbSends: {},
    saveMsg: "",
  };
}

let state: WorkspaceState = initialWorkspace();
const listeners = new Set<() => void>();
const watchers = new Set<(s: WorkspaceState) => void>();

export const workspaceState = () => state;

export function updateWorkspace(change: Partial<WorkspaceState>): void {
  state = { ...state, ...change };
  for (const watch of watchers) watch(state);
  for (const listener of listeners) listener();
}

export function subscribeWorkspace(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// Called after every change, before the pages re-render.
export function watchWorkspace(watch: (s: WorkspaceState) => void): () => void {
  watchers.add(watch);
  return () => watchers.delete(watch);
}

export function resetWorkspaceState(): void {
  state = initialWorkspace();
  watchers.clear();
}

export function useWorkspace(): WorkspaceState {
  return useSyncExternalStore(subscribeWorkspace, workspaceState, workspaceState);
}
