import { clamp, isRecord, readText, writeJson, writeText } from "../../store/local";
import type { HearingIo } from "../io";
import { finite, parseStored } from "../records";

// The stored listening settings the fits follow, and the one-time markers.

export const STAGE_KEY = "kq_hearing_stage";
export const ASSIST_KEY = "kq_hearing_assist";
export const DIALOGUE_KEY = "kq_dialogue_boost";

export interface Setting {
  amount: number;
  enabled: boolean;
}

export const DEFAULT_DIALOGUE: Setting = { enabled: false, amount: 0.6 };

// "0" switches the stage off; anything else, or nothing, means on.
export function stageEnabled(): boolean {
  return readText(STAGE_KEY) !== "0";
}

// While A/B compares, the listener hears the sound without the Signature:
// the stage, the assist and the per-ear EQ are sent off whatever is stored.
let comparing = false;

export function comparingWithoutSignature(): boolean {
  return comparing;
}

export function setComparingWithoutSignature(on: boolean): void {
  comparing = on;
}

export function storeStageEnabled(on: boolean): void {
  writeText(STAGE_KEY, on ? "1" : "0");
}

// A stored {enabled, amount} with a boolean and a finite amount (clamped 0…1).
export function readSetting(key: string): Setting | null {
  const value = parseStored(key);
  if (!isRecord(value) || typeof value.enabled !== "boolean") return null;
  const amount = finite(value.amount);
  return amount === null ? null : { enabled: value.enabled, amount: clamp(amount, 0, 1) };
}

export function storeSetting(key: string, setting: Setting): void {
  writeJson(key, { enabled: setting.enabled === true, amount: clamp(finite(setting.amount) ?? 0, 0, 1) });
}

// Runs once ever per marker: answers false when it already ran.
export function firstTime(io: HearingIo, marker: string): boolean {
  if (readText(marker) !== null) return false;
  writeText(marker, io.now().toISOString().slice(0, 10));
  return true;
}
