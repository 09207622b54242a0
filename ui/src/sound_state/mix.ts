import { invoke, invokeQuietly } from "../bridge/bridge";
import { spatial, type ArrangementSnapshot, type MixSource } from "../neighbours/spatial";
import { dispatch } from "../store/events";
import { isRecord, writeText } from "../store/local";
import { sameValue } from "./same_value";

type Mix = Omit<ArrangementSnapshot, "savedAt">;

const ZERO_EQ = [0, 0, 0, 0];

async function engineSourceIds(): Promise<number[]> {
  try {
    const answer = await invoke<unknown>("get_all_sources");
    const list = typeof answer === "string" ? JSON.parse(answer) : answer;
    if (!Array.isArray(list)) return [];
    return list.filter(isRecord).map((entry) => Number(entry.id));
  } catch {
    return [];
  }
}

function sameLayout(a: MixSource[], b: MixSource[]): boolean {
  if (a.length !== b.length) return false;
  return a.every(
    (source, i) =>
      source.name === b[i].name &&
      (source.role ?? null) === (b[i].role ?? null) &&
      (source.sourceType ?? "mono") === (b[i].sourceType ?? "mono"),
  );
}

async function applySource(id: number, from: MixSource, to: MixSource): Promise<void> {
  if (!sameValue(from.gain, to.gain)) await invokeQuietly("set_source_gain", { sourceId: id, gain: to.gain });
  if (!sameValue(from.muted, to.muted)) await invokeQuietly("set_source_mute", { sourceId: id, muted: to.muted });
  const where = (s: MixSource) => [s.azimuth, s.elevation, s.distance];
  if (!sameValue(where(from), where(to))) {
    await invokeQuietly("set_source_3d_position", {
      sourceId: id,
      azimuth: to.azimuth,
      elevation: to.elevation,
      distance: to.distance,
    });
  }
  const toEq = to.eq ?? ZERO_EQ;
  if (!sameValue(from.eq ?? ZERO_EQ, toEq)) {
    if (toEq.some((gain) => gain !== 0)) await spatial.setSourceEqStored(id, toEq);
    else await spatial.resetSourceEqStored(id);
  }
  if (to.reverbSend !== undefined && !sameValue(from.reverbSend, to.reverbSend)) {
    await invokeQuietly("set_source_reverb_send", { sourceId: id, amount: to.reverbSend });
  }
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export async function applyMix(current: Mix | null, target: Mix): Promise<void> {
  if (sameValue(current, target)) return;
  const ids = await engineSourceIds();
  const currentSources = current?.sources ?? [];
  if (!sameLayout(currentSources, target.sources) || ids.length !== target.sources.length) {
    await spatial.restoreArrangement({ ...target, savedAt: new Date().toISOString() });
    return;
  }
  for (let i = 0; i < target.sources.length; i++) {
    await applySource(ids[i], currentSources[i], target.sources[i]);
  }
  const differs = (key: "depth" | "width" | "spread" | "upmixWidth" | "upmixDepth") =>
    finite(target[key]) && !sameValue(current?.[key], target[key]);
  if (differs("depth")) {
    writeText("kq_reverb_amount", String(target.depth));
    await invokeQuietly("set_reverb_amount", { amount: target.depth });
  }
  if (differs("width")) writeText("kq_object_width", String(target.width));
  if (differs("spread")) {
    writeText("kq_object_spread", String(target.spread));
    await invokeQuietly("set_object_spread", { spread: target.spread });
    dispatch("kq-object-spread", target.spread);
  }
  if (differs("upmixWidth")) {
    writeText("kq_upmix_width", String(target.upmixWidth));
    await invokeQuietly("set_upmix_width", { width: target.upmixWidth });
  }
  if (differs("upmixDepth")) {
    writeText("kq_upmix_depth", String(target.upmixDepth));
    await invokeQuietly("set_upmix_depth", { depth: target.upmixDepth });
  }
  if (target.label !== current?.label) spatial.setArrangementLabel(target.label);
}
