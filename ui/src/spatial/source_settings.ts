import { invokeQuietly } from "../bridge/bridge";
import { clamp, readJson, readText, removeKey, writeJson, writeText } from "../store/local";

// Per-source tone (four bands, dB) and reverb send, stored under the
// engine's source id. Engine ids restart at 0 every run, so every path that
// deletes or creates a source forgets the id's keys first.

export const FLAT: readonly number[] = [0, 0, 0, 0];
const eqKey = (id: number) => `kq_source_eq_${id}`;
const reverbKey = (id: number) => `kq_source_reverb_${id}`;

export function toneGains(value: unknown): number[] {
  if (!Array.isArray(value) || value.length !== 4) return [...FLAT];
  return value.map((g) => (typeof g === "number" && Number.isFinite(g) ? clamp(g, -12, 12) : 0));
}

export const toneActive = (gains: readonly number[]) => gains.some((g) => Math.abs(g) > 0.1);

export function loadSourceEq(id: number): number[] {
  return toneGains(readJson<unknown>(eqKey(id), null));
}

export async function setSourceEqStored(id: number, gains: number[]): Promise<void> {
  const clean = toneGains(gains);
  writeJson(eqKey(id), clean);
  await invokeQuietly("set_source_eq", { sourceId: id, gainsDb: clean });
}

export async function resetSourceEqStored(id: number): Promise<void> {
  writeJson(eqKey(id), FLAT);
  await invokeQuietly("reset_source_eq", { sourceId: id });
}

export async function restoreSourceEq(id: number): Promise<number[]> {
  const gains = loadSourceEq(id);
  if (toneActive(gains)) await invokeQuietly("set_source_eq", { sourceId: id, gainsDb: gains });
  return gains;
}

export function loadSourceReverb(id: number): number {
  const text = readText(reverbKey(id));
  if (text === null) return 1;
  try {
    const value = JSON.parse(text);
    return typeof value === "number" && Number.isFinite(value) ? clamp(value, 0, 1) : 1;
  } catch {
    return 1;
  }
}

export async function setSourceReverbStored(id: number, send: number): Promise<void> {
  const amount = clamp(send, 0, 1);
  writeText(reverbKey(id), String(amount));
  await invokeQuietly("set_source_reverb_send", { sourceId: id, amount });
}

export async function restoreSourceReverb(id: number): Promise<number> {
  const send = loadSourceReverb(id);
  if (Math.abs(send - 1) > 0.001) await invokeQuietly("set_source_reverb_send", { sourceId: id, amount: send });
  return send;
}

export function forgetSourceSettings(id: number): void {
  removeKey(eqKey(id));
  removeKey(reverbKey(id));
}
