import { readText, writeText } from "../../store/local";
import { lookup } from "../headphones/catalog";
import type { CorrectionFilter } from "../response";

// "Neutralize sound": a softened copy of the chosen headphone's correction.

export const NEUTRALIZE_KEY = "kq_reference_sound";
export const NATURAL_MIGRATION_KEY = "kq_natural_default_v1";
const SOFTEN = 0.65;
const LIMIT_DB = 6;

export function neutralizeOn(): boolean {
  return readText(NEUTRALIZE_KEY) === "1";
}

export function storeNeutralize(on: boolean): void {
  writeText(NEUTRALIZE_KEY, on ? "1" : "0");
}

// Each correction gain × 0.65 within ±6 dB, to 0.1 dB; frequency, q and
// filter type kept. None without a correction record.
export function neutralizeBands(headphoneId: string | null): CorrectionFilter[] {
  const record = lookup(headphoneId);
  if (!record) return [];
  return record.filters.map((f) => {
    const gain = Math.round(Math.min(LIMIT_DB, Math.max(-LIMIT_DB, f.gain_db * SOFTEN)) * 10) / 10;
    const band: CorrectionFilter = { freq: f.freq, gain_db: gain, q: f.q };
    if (f.filter_type !== undefined) band.filter_type = f.filter_type;
    return band;
  });
}

// The bands in use now: none while the switch is off.
export function activeNeutralizeBands(headphoneId: string | null): CorrectionFilter[] {
  return neutralizeOn() ? neutralizeBands(headphoneId) : [];
}

// Runs once: answers true when the switch is off (the caller then applies
// the house profile), recording the date so it never runs again.
export function migrateNaturalDefault(now: Date): boolean {
  if (readText(NATURAL_MIGRATION_KEY) !== null) return false;
  writeText(NATURAL_MIGRATION_KEY, now.toISOString());
  return !neutralizeOn();
}
