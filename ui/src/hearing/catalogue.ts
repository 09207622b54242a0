import { isRecord } from "../store/local";
import { readActivePreference } from "./hooks";
import { finite, parseStored, readAudiogram, readThresholdResult, text } from "./records";

// The six assessments, their stored results and how complete the set is.

export type AssessmentId = "threshold" | "loudness" | "masking" | "spatial" | "spatialTune" | "preferences";

export interface Assessment {
  id: AssessmentId;
  title: string;
  purpose: string;
  minutes: number;
  recommended?: boolean;
}

export const CATALOGUE: Assessment[] = [
  { id: "threshold", title: "Hearing Threshold", purpose: "The quietest sounds you hear at each pitch, ear by ear", minutes: 5 },
  { id: "loudness", title: "Loudness Sensitivity", purpose: "How sensitive you are to loud pitches", minutes: 4 },
  { id: "masking", title: "Sound Separation", purpose: "Hearing a quiet sound under a louder one", minutes: 4 },
  { id: "spatial", title: "Spatial Hearing", purpose: "Placing sounds left, right, above, behind and far away", minutes: 6, recommended: true },
  { id: "spatialTune", title: "Spatial Profile", purpose: "How spatial audio sits around your head, tuned by ear", minutes: 2 },
  { id: "preferences", title: "Sound Preferences", purpose: "What you listen to and the sound you like", minutes: 1 },
];

export const TEST_KEYS = {
  threshold: "brelvantine_hearing_test",
  tolerance: "brelvantine_sound_tolerance",
  loudness: "brelvantine_loudness",
  masking: "brelvantine_masking",
  spatial: "brelvantine_spatial",
  spatialTune: "brelvantine_spatial_tune",
  preferences: "brelvantine_taste",
} as const;

export const TEST_WEIGHTS = { threshold: 0.24, tolerance: 0, loudness: 0.13, masking: 0.12, spatial: 0.2, spatialTune: 0.12, preferences: 0.19 } as const;
export const RETEST_MONTHS = { threshold: 12, tolerance: 12, loudness: 12, masking: 12, spatial: 6, spatialTune: 12, preferences: 3 } as const;

export const AUDIOGRAM_KEY = "brelvantine_audiogram";
export const PENDING_VOLUME_KEY = "kq_test_volume_pending";

export type ResultKind = keyof typeof TEST_KEYS;
type Results = Record<ResultKind, Record<string, unknown> | null>;

// A stored record counts when it parses into an object whose own fields are
// usable; the threshold result is read field by field.
function readResult(kind: ResultKind): Record<string, unknown> | null {
  const value = parseStored(TEST_KEYS[kind]);
  if (kind === "threshold") return readThresholdResult(value) as unknown as Record<string, unknown> | null;
  if (!isRecord(value)) return null;
  switch (kind) {
    case "loudness":
      return Array.isArray(value.equal_loudness_points) ? value : null;
    case "masking":
      return Array.isArray(value.results) && isRecord(value.signature) ? value : null;
    case "spatial":
      return isRecord(value.profile) ? value : null;
    case "spatialTune":
      return [value.head_radius, value.cue_strength, value.pinna_scale].every((v) => finite(v) !== null) ? value : null;
    case "preferences":
      return isRecord(value.vector) ? value : null;
    default:
      return value;
  }
}

export function getResults(): Results {
  const out = {} as Results;
  for (const kind of Object.keys(TEST_KEYS) as ResultKind[]) out[kind] = readResult(kind);
  return out;
}


function isDone(id: AssessmentId, results: Results): boolean {
  return id === "preferences" ? readActivePreference() !== null : results[id] !== null;
}

export function completeness(results = getResults()): number {
  let sum = 0;
  for (const { id } of CATALOGUE) if (isDone(id, results)) sum += TEST_WEIGHTS[id];
  return Math.round(sum * 100) / 100;
}

export function completedAt(record: Record<string, unknown> | null): string | null {
  return record ? text(record.completed_at) : null;
}

export function monthsSince(record: Record<string, unknown> | null, now: Date): number | null {
  const at = completedAt(record);
  if (at === null) return null;
  const time = Date.parse(at);
  if (Number.isNaN(time)) return null;
  return (now.getTime() - time) / 86400000 / 30;
}

export function shouldRetest(id: AssessmentId, record: Record<string, unknown> | null, now: Date): boolean {
  const months = monthsSince(record, now);
  return months !== null && months > RETEST_MONTHS[id];
}

export function hasPersonalization(results = getResults()): boolean {
  if (results.threshold || results.tolerance || results.loudness || results.masking || results.spatial) return true;
  if (readAudiogram(parseStored(AUDIOGRAM_KEY))) return true;
  return readActivePreference() !== null;
}

export function thresholdHeadphoneMismatch(current: string | null, results = getResults()): { testedOn: string; now: string } | null {
  const tested = (results.threshold as { test_volume?: { headphone?: string | null } } | null)?.test_volume?.headphone ?? null;
  return tested && current && tested !== current ? { testedOn: tested, now: current } : null;
}

// "Not taken yet", "Completed recently" or "N months ago".
export function ageText(record: Record<string, unknown> | null, now: Date): string {
  const months = monthsSince(record, now);
  if (months === null) return "Not taken yet";
  if (months < 1) return "Completed recently";
  const n = Math.round(months);
  return `${n} month${n === 1 ? "" : "s"} ago`;
}

// The threshold test writes records of this version; a stored result without
// it, or with an older one, was taken with an earlier procedure.
export const THRESHOLD_VERSION = 2;

export function thresholdPredatesCurrent(): boolean {
  const stored = parseStored(TEST_KEYS.threshold);
  if (!isRecord(stored)) return false;
  const version = finite(stored.version);
  return version === null || version < THRESHOLD_VERSION;
}

// The assessments beyond the threshold test and the taste questions.
export const OPTIONAL_ASSESSMENTS = ["loudness", "masking", "spatial", "spatialTune"] as const;

export function optionalAssessmentTaken(results = getResults()): boolean {
  return OPTIONAL_ASSESSMENTS.some((id) => results[id] !== null);
}
