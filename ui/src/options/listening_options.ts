import { invoke, invokeQuietly } from "../bridge/bridge";
import { dispatch } from "../store/events";
import { clamp, isRecord, readJson, readNumber, readText, writeJson, writeText } from "../store/local";
import { logListeningEvent } from "../listening/events";

// The small persistent processing switches. Each is stored in local storage
// and sent through one command; start-up sends them all again.

export interface LoudGuard {
  enabled: boolean;
  strength: number;
}
export interface BassEnhance {
  enabled: boolean;
  amount: number;
}
export interface Tinnitus {
  freq: number;
  enabled: boolean;
}
export interface CallMode {
  enabled: boolean;
  force: boolean;
  duck: boolean;
  duckDb: number;
}
export type ContentKind = "music" | "voice" | null;

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

// ---- loud guard ----

export function readLoudGuard(): LoudGuard {
  const stored = readJson<unknown>("kq_loud_guard", null);
  const record = isRecord(stored) ? stored : {};
  return {
    enabled: record.enabled !== false,
    strength: finite(record.strength) ? clamp(record.strength, 0, 1) : 0.25,
  };
}

export function storeLoudGuard(guard: LoudGuard): void {
  const clean = { enabled: guard.enabled, strength: clamp(guard.strength, 0, 1) };
  writeJson("kq_loud_guard", clean);
  void logListeningEvent("loud_guard", clean);
}

// Music keeps its dynamics; speech with a wide loudness range gets at least
// a strength that grows with the range.
export function effectiveGuardStrength(strength: number, kind: ContentKind, loudnessRange?: number | null): number {
  if (kind === "music") return Math.min(strength, 0);
  if (kind === "voice") {
    const v = finite(loudnessRange)
      ? Math.round(Math.min(0.75, Math.max(0, (loudnessRange - 12) / 20)) * 100) / 100
      : 0;
    return Math.max(strength, v);
  }
  return strength;
}

let guardContent: { kind: ContentKind; range: number | null } = { kind: null, range: null };
let lastGuardSent: number | null = null;

export async function applyLoudGuard(strength: number, enabled: boolean): Promise<void> {
  const effective = effectiveGuardStrength(strength, guardContent.kind, guardContent.range);
  lastGuardSent = effective;
  await invokeQuietly("set_loud_guard", { enabled, strength: effective });
}

export async function loudGuardContent(kind: ContentKind, loudnessRange?: number | null): Promise<void> {
  guardContent = { kind, range: finite(loudnessRange) ? loudnessRange : null };
  const stored = readLoudGuard();
  const effective = effectiveGuardStrength(stored.strength, kind, guardContent.range);
  if (lastGuardSent === null || Math.abs(effective - lastGuardSent) >= 0.1 - 1e-9) {
    await applyLoudGuard(stored.strength, stored.enabled);
  }
}

// ---- balance and boost ----

export function readBalance(): number {
  return clamp(readNumber("kq_balance", 0), -1, 1);
}
export function storeBalance(b: number): void {
  writeText("kq_balance", String(clamp(b, -1, 1)));
}
export async function applyBalance(b: number = readBalance()): Promise<void> {
  await invokeQuietly("set_user_balance", { balance: clamp(b, -1, 1) });
}
// Once, an old non-zero balance goes back to centre.
export function migrateBalanceReset(): void {
  if (readText("kq_balance_reset_v1") === "1") return;
  if (readBalance() !== 0) storeBalance(0);
  writeText("kq_balance_reset_v1", "1");
}

export function readBoost(): number {
  return clamp(readNumber("kq_volume_boost", 1), 1, 2);
}
export function storeBoost(g: number): void {
  writeText("kq_volume_boost", String(clamp(g, 1, 2)));
}
export async function applyBoost(g: number): Promise<void> {
  await invokeQuietly("set_volume_boost", { gain: clamp(g, 1, 2) });
}

// ---- linear phase ----

export function readLinearPhase(): boolean {
  return readText("kq_linear_phase_eq") === "true";
}
export async function setLinearPhase(on: boolean): Promise<void> {
  writeText("kq_linear_phase_eq", on ? "true" : "false");
  await invokeQuietly("set_linear_phase_eq", { enabled: on });
}
export async function linearPhaseForContent(kind: ContentKind, allowed: boolean): Promise<void> {
  const on = allowed && kind === "music";
  if (on !== readLinearPhase()) await setLinearPhase(on);
}

// ---- tinnitus notch ----

export function readTinnitus(): Tinnitus {
  return {
    freq: Math.round(readNumber("kq_tinnitus_freq", 0)),
    enabled: readText("kq_tinnitus_enabled") === "true",
  };
}
export function storeTinnitus(t: Tinnitus): void {
  writeText("kq_tinnitus_freq", String(Math.round(t.freq)));
  writeText("kq_tinnitus_enabled", t.enabled ? "true" : "false");
}
// A notch below 1 kHz is never sent: such a stored frequency is off.
export async function applyTinnitus(t: Tinnitus = readTinnitus()): Promise<void> {
  const on = t.enabled && t.freq >= 1000;
  await invokeQuietly("set_tinnitus_notch", { freq: on ? t.freq : 0, depthDb: 28, q: 3.5, enabled: on });
}

// ---- call mode ----

export const CALL_MODE_DEFAULT: CallMode = { enabled: true, force: false, duck: true, duckDb: 20 };

export function readCallMode(): CallMode {
  const stored = readJson<unknown>("kq_call_mode", null);
  return { ...CALL_MODE_DEFAULT, ...(isRecord(stored) ? (stored as Partial<CallMode>) : {}) };
}
export function storeCallMode(mode: CallMode): void {
  writeJson("kq_call_mode", mode);
}
// The stored duck flag is kept for the settings page but never sent.
export async function applyCallMode(mode: CallMode = readCallMode()): Promise<void> {
  await invokeQuietly("set_call_mode", { enabled: mode.enabled, force: mode.force, duck: false, duckDb: mode.duckDb });
}
export async function readCallStatus(): Promise<unknown> {
  try {
    const text = await invoke<unknown>("get_call_status");
    const status = typeof text === "string" ? JSON.parse(text) : text;
    dispatch("ondara:call-status", status);
    return status ?? null;
  } catch {
    return null;
  }
}

// ---- bass enhancer ----

export function readBass(): BassEnhance {
  const stored = readJson<unknown>("kq_bass_enhance", null);
  const record = isRecord(stored) ? stored : {};
  return {
    enabled: record.enabled === true,
    amount: finite(record.amount) ? clamp(record.amount, 0, 1) : 0.5,
  };
}
export function storeBass(bass: BassEnhance): void {
  const clean = { enabled: bass.enabled, amount: clamp(bass.amount, 0, 1) };
  writeJson("kq_bass_enhance", clean);
  void logListeningEvent("bass_enhance", clean);
}
export async function applyBass(amount: number, enabled: boolean): Promise<void> {
  await invokeQuietly("set_bass_enhance", { amount: clamp(amount, 0, 1), enabled });
}

// Tests start every case as a fresh page load.
export function forgetOptionState(): void {
  guardContent = { kind: null, range: null };
  lastGuardSent = null;
}
