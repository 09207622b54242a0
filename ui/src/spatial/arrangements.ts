import { invoke, invokeQuietly } from "../bridge/bridge";
import { logListeningEvent } from "../listening/events";
import { ARRANGEMENT_EVENT, type ArrangementSnapshot, type MixSource } from "../neighbours/spatial";
import { dispatch } from "../store/events";
import { readNumber, readText, writeText } from "../store/local";
import { type SpeakerRow, arrangementTable, inferChannelRole, mixerPresetTable } from "./arrangement_tables";
import { readSources } from "./client";
import { forgetSourceSettings, loadSourceEq, loadSourceReverb, setSourceEqStored, setSourceReverbStored, toneActive } from "./source_settings";
import type { EngineSource } from "./types";

export const ROOM_RESTORED_EVENT = "kq:room-restored";
export const OBJECT_SPREAD_EVENT = "kq-object-spread";

// Everything that replaces the engine's sources runs one after another, so
// two applies never interleave their deletes and creates.
let queue: Promise<unknown> = Promise.resolve();
export function serialised<T>(work: () => Promise<T>): Promise<T> {
  const run = queue.then(work, work);
  queue = run.catch(() => undefined);
  return run;
}

export function setArrangementLabel(label: string): void {
  writeText("kq_arrangement", label);
  dispatch(ARRANGEMENT_EVENT, label);
}

async function listedIds(): Promise<number[] | null> {
  try {
    return (await readSources()).list.map((s) => Number(s.id));
  } catch {
    return null;
  }
}

async function deleteSources(ids: number[], stopOnFailure = false): Promise<void> {
  for (const id of ids) {
    try {
      await invoke("delete_audio_source", { sourceId: id });
      forgetSourceSettings(id);
    } catch (error) {
      if (stopOnFailure) throw error;
    }
  }
}

async function clearAll(): Promise<void> {
  await deleteSources((await listedIds()) ?? []);
}

export const clearAllSources = () => serialised(clearAll);

// A new source starts flat with a full reverb send, whatever its id carried.
async function createSource(name: string, sourceType: string, role: string | null): Promise<number> {
  const id = await invoke<number>("create_audio_source", { name, sourceType, channelRole: role });
  forgetSourceSettings(id);
  return id;
}

async function buildRow(row: SpeakerRow, role: string | null, strict: boolean): Promise<void> {
  let id: number;
  try {
    id = await createSource(row.name, "mono", role);
  } catch (error) {
    if (strict) throw error;
    return;
  }
  const place = { sourceId: id, azimuth: row.az, elevation: row.el, distance: row.dist };
  if (strict) {
    await invoke("set_source_3d_position", place);
    if (row.gain !== undefined) await invoke("set_source_gain", { sourceId: id, gain: row.gain });
  } else {
    await invokeQuietly("set_source_3d_position", place);
    if (row.gain !== undefined) await invokeQuietly("set_source_gain", { sourceId: id, gain: row.gain });
  }
}

// Replaces the engine's sources with an arrangement of arrangementTable.
export function applyArrangement(key: string, options: { log?: boolean } = {}): Promise<number> {
  const arrangement = Object.hasOwn(arrangementTable, key) ? arrangementTable[key] : undefined;
  if (!arrangement) return Promise.resolve(0);
  return serialised(async () => {
    await clearAll();
    for (const row of arrangement.rows) await buildRow(row, row.role ?? inferChannelRole(row.name), false);
    setArrangementLabel(arrangement.label);
    if (options.log !== false) void logListeningEvent("arrangement", { name: key });
    return arrangement.rows.length;
  });
}

// The picker's apply: the first rejection ends it, what was done stays.
export function applyMixerPreset(key: string, lastShown: EngineSource[]): Promise<boolean> {
  const preset = Object.hasOwn(mixerPresetTable, key) ? mixerPresetTable[key] : undefined;
  if (!preset) return Promise.resolve(false);
  return serialised(async () => {
    const ids = (await listedIds()) ?? lastShown.map((s) => s.id);
    await deleteSources(ids, true);
    for (const row of preset.rows) await buildRow(row, row.role ?? "auto", true);
    setArrangementLabel(preset.label);
    return true;
  });
}

const finiteStored = (key: string, fallback: number) => readNumber(key, fallback);

export async function captureArrangement(label: string): Promise<ArrangementSnapshot> {
  let list: EngineSource[] = [];
  try {
    list = (await readSources()).list;
  } catch {
    list = [];
  }
  const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
  const sources = list.map((entry): MixSource => {
    const source: MixSource = {
      name: typeof entry.name === "string" && entry.name ? entry.name : "Source",
      azimuth: num(entry.azimuth, 0),
      elevation: num(entry.elevation, 0),
      distance: num(entry.base_distance, num(entry.distance, 2)),
      gain: num(entry.gain, 1),
      muted: entry.muted === true,
      sourceType: typeof entry.type === "string" ? entry.type : "mono",
      eq: loadSourceEq(entry.id),
      reverbSend: loadSourceReverb(entry.id),
    };
    if (entry.role && entry.role !== "auto") source.role = entry.role;
    return source;
  });
  return {
    label,
    sources,
    width: finiteStored("kq_object_width", 0.5),
    spread: finiteStored("kq_object_spread", 1),
    depth: finiteStored("kq_reverb_amount", 0.5),
    upmixWidth: finiteStored("kq_upmix_width", 0.5),
    upmixDepth: finiteStored("kq_upmix_depth", 0.5),
    savedAt: new Date().toISOString(),
  };
}

async function rebuildSource(source: MixSource): Promise<void> {
  const role = source.role ?? inferChannelRole(source.name);
  let id: number;
  try {
    id = await createSource(source.name, source.sourceType ?? "mono", role);
  } catch {
    return;
  }
  await invokeQuietly("set_source_3d_position", {
    sourceId: id,
    azimuth: source.azimuth,
    elevation: source.elevation,
    distance: source.distance,
  });
  await invokeQuietly("set_source_gain", { sourceId: id, gain: source.gain });
  if (source.muted) await invokeQuietly("set_source_mute", { sourceId: id, muted: true });
  if (source.eq && toneActive(source.eq)) await setSourceEqStored(id, source.eq);
  if (source.reverbSend !== undefined) await setSourceReverbStored(id, source.reverbSend);
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function restoreArrangement(snapshot: ArrangementSnapshot): Promise<void> {
  return serialised(async () => {
    await clearAll();
    for (const source of snapshot.sources) await rebuildSource(source);
    if (finite(snapshot.depth)) {
      writeText("kq_reverb_amount", String(snapshot.depth));
      await invokeQuietly("set_reverb_amount", { amount: snapshot.depth });
    }
    if (finite(snapshot.width)) writeText("kq_object_width", String(snapshot.width));
    if (finite(snapshot.spread)) {
      writeText("kq_object_spread", String(snapshot.spread));
      await invokeQuietly("set_object_spread", { spread: snapshot.spread });
      dispatch(OBJECT_SPREAD_EVENT, snapshot.spread);
    }
    if (finite(snapshot.upmixWidth)) {
      writeText("kq_upmix_width", String(snapshot.upmixWidth));
      await invokeQuietly("set_upmix_width", { width: snapshot.upmixWidth });
    }
    if (finite(snapshot.upmixDepth)) {
      writeText("kq_upmix_depth", String(snapshot.upmixDepth));
      await invokeQuietly("set_upmix_depth", { depth: snapshot.upmixDepth });
    }
    setArrangementLabel(snapshot.label);
    dispatch(ROOM_RESTORED_EVENT);
  });
}

export function storedArrangementLabel(): string | null {
  return readText("kq_arrangement");
}

export function forgetArrangementQueue(): void {
  queue = Promise.resolve();
}
