import { invoke, invokeQuietly } from "../bridge/bridge";
import { writeText, readText } from "../store/local";
import { applyMixerPreset, serialised, setArrangementLabel } from "./arrangements";
import { keyForLabel, mixerPresetTable } from "./arrangement_tables";
import { readSources } from "./client";
import { saveArrangementToRoom } from "./room_startup";
import {
  forgetSourceSettings,
  restoreSourceEq,
  restoreSourceReverb,
  setSourceEqStored,
  setSourceReverbStored,
  toneGains,
} from "./source_settings";
import type { EngineSource } from "./types";
import { updateWorkspace, workspaceState } from "./workspace_store";

// The Mix page's state operations over the engine's source list.

export const SOURCE_POLL_MS = 700;

let holdUntil = 0;
let lastText: string | null = null;
let lastIds: string | null = null;
let saveTimer: ReturnType<typeof setTimeout> | undefined;

export function holdSync(ms = 600): void {
  holdUntil = Date.now() + ms;
}

export const pollHeld = () => Date.now() < holdUntil;

async function takeList(text: string, list: EngineSource[]): Promise<void> {
  if (text === lastText) return;
  lastText = text;
  writeText("brelvantine_sources", text);
  const ids = list.map((s) => s.id).join(",");
  const selected = workspaceState().selectedId;
  updateWorkspace({
    sources: list,
    selectedId: selected !== null && list.some((s) => s.id === selected) ? selected : null,
  });
  if (ids === lastIds) return;
  lastIds = ids;
  const eqGains: Record<number, number[]> = {};
  const reverbSends: Record<number, number> = {};
  for (const source of list) {
    eqGains[source.id] = await restoreSourceEq(source.id);
    reverbSends[source.id] = await restoreSourceReverb(source.id);
  }
  updateWorkspace({ eqGains, reverbSends });
}

export async function refreshSources(): Promise<void> {
  try {
    const { text, list } = await readSources();
    await takeList(text, list);
  } catch {
    /* the next poll tries again */
  }
}

export function pollSources(): void {
  if (!pollHeld()) void refreshSources();
}

export const selectSource = (id: number | null) => updateWorkspace({ selectedId: id });

export function presetForLabel(): string | null {
  return keyForLabel(mixerPresetTable, readText("kq_arrangement"));
}

export function markCustom(): void {
  updateWorkspace({ activePreset: null });
  setArrangementLabel("Custom");
}

export async function applyPreset(key: string): Promise<void> {
  let done = false;
  try {
    done = await applyMixerPreset(key, workspaceState().sources);
  } catch {
    /* what was done so far stays */
  }
  await refreshSources();
  updateWorkspace(done ? { selectedId: null, activePreset: key } : { selectedId: null });
}

export const START_POSITIONS: Record<string, [number, number, number]> = {
  front: [0, 0, 2.5],
  left: [-90, 0, 2.5],
  right: [90, 0, 2.5],
  behind: [180, 0, 2.5],
  above: [0, 60, 2],
  below: [0, -60, 2],
};

export async function addSource(name: string, type: string, start: string): Promise<void> {
  const [azimuth, elevation, distance] = START_POSITIONS[start] ?? START_POSITIONS.front;
  try {
    const id = await serialised(async () => {
      const created = await invoke<number>("create_audio_source", { name, sourceType: type });
      forgetSourceSettings(created);
      await invoke("set_source_3d_position", { sourceId: created, azimuth, elevation, distance });
      return created;
    });
    await refreshSources();
    updateWorkspace({ selectedId: id });
    markCustom();
  } catch {
    /* the next poll shows what the engine holds */
  }
}

export async function removeSource(id: number): Promise<void> {
  try {
    await serialised(() => invoke("delete_audio_source", { sourceId: id }));
  } catch {
    return;
  }
  forgetSourceSettings(id);
  const s = workspaceState();
  const eqGains = { ...s.eqGains };
  const reverbSends = { ...s.reverbSends };
  delete eqGains[id];
  delete reverbSends[id];
  updateWorkspace({
    eqGains,
    reverbSends,
    sources: s.sources.filter((source) => source.id !== id),
    selectedId: s.selectedId === id ? null : s.selectedId,
  });
  markCustom();
}

function patchSource(id: number, change: Partial<EngineSource>): void {
  updateWorkspace({ sources: workspaceState().sources.map((s) => (s.id === id ? { ...s, ...change } : s)) });
}

export async function toggleMute(id: number): Promise<void> {
  const source = workspaceState().sources.find((s) => s.id === id);
  if (!source) return;
  try {
    await invoke("set_source_mute", { sourceId: id, muted: !source.muted });
    patchSource(id, { muted: !source.muted });
  } catch {
    /* the page stays as it was */
  }
}

export async function toggleSolo(id: number): Promise<void> {
  const source = workspaceState().sources.find((s) => s.id === id);
  if (!source) return;
  try {
    await invoke("set_source_solo", { sourceId: id, soloed: !source.solo });
    patchSource(id, { solo: !source.solo });
  } catch {
    /* the page stays as it was */
  }
}

export function setGain(id: number, gain: number): void {
  holdSync(600);
  patchSource(id, { gain });
  void invokeQuietly("set_source_gain", { sourceId: id, gain });
}

export function setWorldPosition(id: number, x: number, y: number, z: number): void {
  patchSource(id, { world_x: x, world_y: y, world_z: z });
}

export async function setReverb(id: number, send: number): Promise<void> {
  updateWorkspace({ reverbSends: { ...workspaceState().reverbSends, [id]: send } });
  await setSourceReverbStored(id, send);
}

export async function setTone(id: number, gains: number[]): Promise<void> {
  updateWorkspace({ eqGains: { ...workspaceState().eqGains, [id]: toneGains(gains) } });
  await setSourceEqStored(id, gains);
}

export async function saveToRoom(): Promise<void> {
  const { text, ms } = await saveArrangementToRoom();
  clearTimeout(saveTimer);
  updateWorkspace({ saveMsg: text });
  saveTimer = setTimeout(() => updateWorkspace({ saveMsg: "" }), ms);
}

export function forgetMixer(): void {
  holdUntil = 0;
  lastText = null;
  lastIds = null;
  clearTimeout(saveTimer);
}
