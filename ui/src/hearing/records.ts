import { isRecord, readText } from "../store/local";

// Typed readers of the stored results. Storage is outside input: a value of
// the wrong type or a non-finite number (JSON 1e999 parses to Infinity) drops
// its entry, and a record left with nothing usable reads as absent.

export interface ThresholdEntry {
  freq: number;
  threshold_db: number;
  confidence?: number;
  trials?: number;
  raw_responses?: unknown[];
}

export interface CurveEntry {
  freq: number;
  threshold_db: number;
}

export interface TestVolumeRecord {
  mode: "own";
  scalar: number | null;
  db: number | null;
  device: string | null;
  headphone: string | null;
  headphone_id: string | null;
  listen_scalar: number | null;
  listen_db: number | null;
}

export interface AnchorProbe {
  freq: number;
  threshold_dbfs: number | null;
  ear?: string;
}

export interface ScalingFit {
  l25: number;
  l15: number;
  l35: number;
  l50: number;
  mLo: number;
  mHi: number;
}

export interface ExtendedMeasurement {
  triggered: true;
  volume_at_test: number | null;
  headphone: string | null;
  spl_confidence: string;
  anchor_probes: AnchorProbe[];
  loudness: Array<{ freq: number; level_db: number; category: number; ear: string }>;
  scaling: Array<{ freq: number; ear: string; points: Array<{ level: number; cu: number }>; fit: ScalingFit | null }>;
  est_hl: Array<{ freq: number; hl: number | null }>;
}

export interface FitCheck {
  freq: 250;
  left: [number, number] | null;
  right: [number, number] | null;
  unstable: boolean;
}

export interface ThresholdResult {
  version: 2;
  completed_at: string;
  thresholds: ThresholdEntry[];
  curve: CurveEntry[];
  ears?: { left: ThresholdEntry[]; right: ThresholdEntry[]; left_curve: CurveEntry[]; right_curve: CurveEntry[] };
  catch_trial_accuracy: number;
  test_duration_seconds: number;
  test_volume: TestVolumeRecord;
  fit_check?: FitCheck;
  extended?: ExtendedMeasurement;
}

export interface ClinicalAudiogram {
  entered_at: string;
  tested_on: string | null;
  left: Array<{ freq: number; hl: number }>;
  right: Array<{ freq: number; hl: number }>;
}

export function finite(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

export function text(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

export function parseStored(key: string): unknown {
  const raw = readText(key);
  if (raw === null) return null;
  try {
    return JSON.parse(raw);
  } catch {
    return null;
  }
}

// The entries of a list whose named fields are all finite numbers.
export function numericEntries<T>(value: unknown, fields: string[]): T[] {
  if (!Array.isArray(value)) return [];
  return value.filter((entry) => isRecord(entry) && fields.every((field) => finite(entry[field]) !== null)) as T[];
}

export function readTestVolume(value: unknown): TestVolumeRecord | null {
  if (!isRecord(value)) return null;
  return {
    mode: "own",
    scalar: finite(value.scalar),
    db: finite(value.db),
    device: text(value.device),
    headphone: text(value.headphone),
    headphone_id: text(value.headphone_id),
    listen_scalar: finite(value.listen_scalar),
    listen_db: finite(value.listen_db),
  };
}

function readFitCheck(value: unknown): FitCheck | undefined {
  if (!isRecord(value)) return undefined;
  const pair = (p: unknown): [number, number] | null =>
    Array.isArray(p) && p.length === 2 && finite(p[0]) !== null && finite(p[1]) !== null ? [p[0], p[1]] : null;
  return { freq: 250, left: pair(value.left), right: pair(value.right), unstable: value.unstable === true };
}

function readExtended(value: unknown): ExtendedMeasurement | undefined {
  if (!isRecord(value)) return undefined;
  const probes = Array.isArray(value.anchor_probes)
    ? value.anchor_probes.filter((p) => isRecord(p) && finite(p.freq) !== null && (p.threshold_dbfs === null || finite(p.threshold_dbfs) !== null))
    : [];
  const estHl = Array.isArray(value.est_hl)
    ? value.est_hl.filter((p) => isRecord(p) && finite(p.freq) !== null && (p.hl === null || finite(p.hl) !== null))
    : [];
  return {
    triggered: true,
    volume_at_test: finite(value.volume_at_test),
    headphone: text(value.headphone),
    spl_confidence: text(value.spl_confidence) ?? "coarse",
    anchor_probes: probes as AnchorProbe[],
    loudness: numericEntries(value.loudness, ["freq", "level_db", "category"]),
    scaling: Array.isArray(value.scaling) ? (value.scaling.filter(isRecord) as ExtendedMeasurement["scaling"]) : [],
    est_hl: estHl as ExtendedMeasurement["est_hl"],
  };
}

export function readThresholdResult(value: unknown): ThresholdResult | null {
  if (!isRecord(value)) return null;
  const thresholds = numericEntries<ThresholdEntry>(value.thresholds, ["freq", "threshold_db"]);
  if (thresholds.length === 0) return null;
  const ears = isRecord(value.ears)
    ? {
        left: numericEntries<ThresholdEntry>(value.ears.left, ["freq", "threshold_db"]),
        right: numericEntries<ThresholdEntry>(value.ears.right, ["freq", "threshold_db"]),
        left_curve: numericEntries<CurveEntry>(value.ears.left_curve, ["freq", "threshold_db"]),
        right_curve: numericEntries<CurveEntry>(value.ears.right_curve, ["freq", "threshold_db"]),
      }
    : undefined;
  const result: ThresholdResult = {
    version: 2,
    completed_at: text(value.completed_at) ?? "",
    thresholds,
    curve: numericEntries<CurveEntry>(value.curve, ["freq", "threshold_db"]),
    catch_trial_accuracy: finite(value.catch_trial_accuracy) ?? 1,
    test_duration_seconds: finite(value.test_duration_seconds) ?? 0,
    test_volume: readTestVolume(value.test_volume) ?? readTestVolume({})!,
  };
  if (ears) result.ears = ears;
  const fit = readFitCheck(value.fit_check);
  if (fit) result.fit_check = fit;
  const extended = readExtended(value.extended);
  if (extended) result.extended = extended;
  // Whether test_volume carried headphone_id at all matters to testLevelSetup.
  if (!(isRecord(value.test_volume) && "headphone_id" in value.test_volume)) delete (result.test_volume as Partial<TestVolumeRecord>).headphone_id;
  return result;
}

export function readAudiogram(value: unknown): ClinicalAudiogram | null {
  if (!isRecord(value) || !Array.isArray(value.left) || !Array.isArray(value.right)) return null;
  const left = numericEntries<{ freq: number; hl: number }>(value.left, ["freq", "hl"]);
  const right = numericEntries<{ freq: number; hl: number }>(value.right, ["freq", "hl"]);
  if (left.length + right.length === 0) return null;
  return { entered_at: text(value.entered_at) ?? "", tested_on: text(value.tested_on), left, right };
}

// A name-keyed object read with own-property lookups only.
export function ownEntry(value: unknown, key: string): unknown {
  return isRecord(value) && Object.prototype.hasOwnProperty.call(value, key) ? value[key] : undefined;
}
