import { invoke } from "../bridge/bridge";
import { logListeningEvent } from "../listening/events";
import { clamp, isRecord, readJson, readNumber, readText, writeJson, writeText } from "../store/local";
import { type EqBand, type EqProfile, readActiveProfile, sendEq, storeActiveProfile } from "./eq_profile";

// Loudness compensation: at low listening levels the EQ gains bands that
// follow the listener's own equal-loudness measurement.

const PREFERENCES_KEY = "brelvantine_preferences";
const LOUDNESS_RESULT_KEY = "brelvantine_loudness";
export const FOLLOW_PERIOD_MS = 15000;

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function loudnessCompensationOn(): boolean {
  const prefs = readJson<unknown>(PREFERENCES_KEY, null);
  return !(isRecord(prefs) && prefs.loudnessComp === false);
}

export function storeLoudnessCompensation(on: boolean): void {
  const prefs = readJson<unknown>(PREFERENCES_KEY, null);
  writeJson(PREFERENCES_KEY, { ...(isRecord(prefs) ? prefs : {}), loudnessComp: on });
  void logListeningEvent("loudness", { enabled: on });
}

// Once, a stored "off" from older versions goes back on.
export function migrateLoudnessAuto(): void {
  if (readText("kq_loudness_auto_v1") === "1") return;
  if (!loudnessCompensationOn()) storeLoudnessCompensation(true);
  writeText("kq_loudness_auto_v1", "1");
}

interface OutputReading {
  scalar?: unknown;
  db?: unknown;
}

function readingDb(reading: OutputReading): number {
  if (finite(reading.db)) return reading.db;
  const scalar = finite(reading.scalar) ? reading.scalar : 0.6;
  return 40 * Math.log10(clamp(scalar, 0.01, 1));
}

function loudnessResult(): Record<string, unknown> | null {
  const result = readJson<unknown>(LOUDNESS_RESULT_KEY, null);
  return isRecord(result) ? result : null;
}

export async function measureListeningLevel(): Promise<number | null> {
  try {
    const analysis = await invoke<unknown>("get_track_analysis");
    if (!isRecord(analysis)) return null;
    const recent = analysis.recent_level_dbfs;
    if (!finite(recent) || recent < -70 || analysis.content === "silence") return null;
    const now = await invoke<unknown>("get_output_level");
    if (!isRecord(now) || !finite(now.scalar)) return null;
    const stored = loudnessResult()?.test_volume;
    const test: OutputReading = isRecord(stored) ? stored : { scalar: 0.6 };
    return Math.round((recent + 3.01 + 6.02 + readingDb(now) - readingDb(test)) * 10) / 10;
  } catch {
    return null;
  }
}

export function estimatedListeningLevel(volume: number): number {
  return -3 - (100 - clamp(volume, 0, 100)) * 0.45;
}

let rememberedLevel: number | null = null;

export async function applyCompensatedEq(volume: number): Promise<void> {
  const profile = readActiveProfile();
  if (!profile) return;
  const result = loudnessResult();
  const points = result?.equal_loudness_points;
  if (!Array.isArray(points) || points.length === 0) {
    await sendEq(profile);
    return;
  }
  try {
    const measured = await measureListeningLevel();
    if (measured !== null) rememberedLevel = measured;
    const answer = await invoke<unknown>("loudness_compensation_bands", {
      pointsJson: JSON.stringify(points),
      listeningLevelDb: measured ?? estimatedListeningLevel(volume),
      referenceLevelDb: finite(result?.reference_level_db) ? result.reference_level_db : -25,
    });
    const extra = typeof answer === "string" ? JSON.parse(answer) : answer;
    if (!Array.isArray(extra)) throw new Error("compensation bands are not a list");
    await sendEq({ ...profile, bands: [...profile.bands, ...(extra as EqBand[])] });
  } catch {
    await sendEq(profile);
  }
}

// Stores the profile as the active one and sends it, with the compensation
// bands while compensation is on, as every EQ send does.
export async function storeAndSendProfile(profile: EqProfile): Promise<void> {
  storeActiveProfile(profile);
  if (loudnessCompensationOn()) await applyCompensatedEq(readNumber("kq_volume", 80));
  else await sendEq(profile);
}

let followTimer: ReturnType<typeof setInterval> | undefined;

export function startLoudnessFollow(): void {
  if (followTimer !== undefined) return;
  followTimer = setInterval(() => void followOnce(), FOLLOW_PERIOD_MS);
}

export async function followOnce(): Promise<void> {
  if (!loudnessCompensationOn()) return;
  const level = await measureListeningLevel();
  if (level === null) return;
  if (rememberedLevel === null || Math.abs(level - rememberedLevel) >= 3) {
    await applyCompensatedEq(readNumber("kq_volume", 80));
  }
}

export function stopLoudnessFollow(): void {
  if (followTimer !== undefined) clearInterval(followTimer);
  followTimer = undefined;
  rememberedLevel = null;
}
