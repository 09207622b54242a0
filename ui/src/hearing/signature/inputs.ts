import { isRecord, readText } from "../../store/local";
import type { CalibrationContext } from "../calibration";
import { AUDIOGRAM_KEY, TEST_KEYS } from "../catalogue";
import { type Grade, RECOMMENDATIONS } from "../masking";
import { type HearingReading, hearingReading } from "../reading";
import { type ClinicalAudiogram, type ThresholdResult, finite, parseStored, readAudiogram, readThresholdResult } from "../records";
import { storedContext } from "../stored_context";

// Everything the fits read, taken from storage once per derivation. Each
// number comes through a typed reader: storage is outside input.

export type Style = "reference" | "warm" | "energetic";
export type Strength = "high" | "low" | "normal";

export interface MaskingInputs {
  upward: Strength | null;
  eqMaxQ: number;
  clarityDefault: number;
  stereoWidth: number | null;
  reverbMax: number | null;
  separation: number | null;
}

export interface ToleranceBandRecord {
  freq: number;
  ldl_dbfs: number | null;
  aversion: number;
  capped: boolean;
}

export interface ToleranceRecord {
  bands: ToleranceBandRecord[];
  broadband: { ldl_dbfs: number | null; capped: boolean } | null;
  output_volume: number | null;
}

export interface HearingInputs {
  ctx: CalibrationContext;
  threshold: ThresholdResult | null;
  audiogram: ClinicalAudiogram | null;
  masking: MaskingInputs | null;
  tolerance: ToleranceRecord | null;
  age: number | null;
  style: Style;
  // The stored catch-trial accuracy when it is a number, else null (the
  // threshold reader fills a missing one in); absent: the result's own.
  accuracy?: number | null;
}

export const AGE_BANDS: Array<{ id: string; label: string; age: number }> = [
  { id: "under25", label: "Under 25", age: 22 },
  { id: "25_34", label: "25 to 34", age: 30 },
  { id: "35_44", label: "35 to 44", age: 40 },
  { id: "45_54", label: "45 to 54", age: 50 },
  { id: "55_64", label: "55 to 64", age: 60 },
  { id: "65plus", label: "65 or over", age: 70 },
];

export const STYLES: Record<Style, { low: number; high: number }> = {
  reference: { low: 0, high: 0 },
  warm: { low: 2, high: -1.5 },
  energetic: { low: 2.5, high: 2 },
};

export function ageOfBand(band: string | null): number | null {
  return AGE_BANDS.find((entry) => entry.id === band)?.age ?? null;
}

export function readStyle(): Style {
  const prefs = parseStored("brelvantine_preferences");
  const style = isRecord(prefs) ? prefs.style : null;
  return style === "warm" || style === "energetic" ? style : "reference";
}

const STRENGTHS = ["high", "low", "normal"];

export function readMasking(value: unknown): MaskingInputs | null {
  if (!isRecord(value) || !isRecord(value.signature)) return null;
  const signature = value.signature;
  const rec = isRecord(value.recommendations) ? value.recommendations : {};
  const grade = typeof signature.resolution_grade === "string" && signature.resolution_grade in RECOMMENDATIONS ? (signature.resolution_grade as Grade) : null;
  const fallback = grade ? RECOMMENDATIONS[grade] : null;
  const pick = (field: keyof (typeof RECOMMENDATIONS)["good"]) => finite(rec[field]) ?? fallback?.[field] ?? null;
  const upward = typeof signature.upward_masking_strength === "string" && STRENGTHS.includes(signature.upward_masking_strength) ? (signature.upward_masking_strength as Strength) : null;
  return {
    upward,
    eqMaxQ: pick("eq_max_q") ?? 6,
    clarityDefault: pick("clarity_enhancement_default") ?? 0.4,
    stereoWidth: pick("stereo_width_default"),
    reverbMax: pick("reverb_max_send"),
    separation: pick("source_separation_strength"),
  };
}

export function readTolerance(value: unknown): ToleranceRecord | null {
  if (!isRecord(value)) return null;
  const bands: ToleranceBandRecord[] = [];
  for (const band of Array.isArray(value.bands) ? value.bands : []) {
    if (!isRecord(band) || finite(band.freq) === null) continue;
    const aversion = finite(band.aversion) ?? 0;
    bands.push({ freq: band.freq as number, ldl_dbfs: finite(band.ldl_dbfs), aversion: Math.min(3, Math.max(0, Math.round(aversion))), capped: band.capped === true });
  }
  const broadband = isRecord(value.broadband) ? { ldl_dbfs: finite(value.broadband.ldl_dbfs), capped: value.broadband.capped === true } : null;
  if (bands.length === 0 && !broadband) return null;
  return { bands, broadband, output_volume: finite(value.output_volume) };
}

export function readInputs(ctx: CalibrationContext = storedContext()): HearingInputs {
  const stored = parseStored(TEST_KEYS.threshold);
  return {
    ctx,
    threshold: readThresholdResult(stored),
    accuracy: isRecord(stored) ? finite(stored.catch_trial_accuracy) : null,
    audiogram: readAudiogram(parseStored(AUDIOGRAM_KEY)),
    masking: readMasking(parseStored(TEST_KEYS.masking)),
    tolerance: readTolerance(parseStored(TEST_KEYS.tolerance)),
    age: ageOfBand(readText("kq_age_band")),
    style: readStyle(),
  };
}

export function readingOf(inputs: HearingInputs): HearingReading | null {
  return hearingReading(inputs.ctx, inputs.threshold, inputs.audiogram);
}
