import { type CalibrationContext, type LearnedOffset, type LevelSetup, levelSetup, normalThresholdDbfs, volumeDb } from "./calibration";
import { round } from "./normal";
import type { ClinicalAudiogram, ThresholdEntry, ThresholdResult } from "./records";

// The listener's hearing as losses per frequency and ear, from a threshold
// result or a recent clinical audiogram.

export interface Loss {
  freq: number;
  loss: number | null;
  atLeast?: number;
}

export interface EarLosses {
  relative: Loss[];
  absolute: Loss[] | null;
}

export interface HearingReading {
  left: EarLosses;
  right: EarLosses;
  better: EarLosses;
  setup: LevelSetup;
  perEar: boolean;
  source: "test" | "audiogram";
}

const DAY_MS = 86400000;
const AUDIOGRAM_MONTHS = 24;

export function testLevelSetup(ctx: CalibrationContext, result: ThresholdResult, useLearnedOffset = true): LevelSetup {
  const volume = result.test_volume;
  const name = volume.headphone ?? result.extended?.headphone ?? null;
  const profileId = "headphone_id" in volume ? volume.headphone_id : name ? ctx.correctionIdByName(name.trim().toLowerCase()) : null;
  const scalar = volume.scalar ?? result.extended?.volume_at_test ?? null;
  const attDb = scalar === null ? null : volumeDb(scalar, volume.db);
  return levelSetup(ctx, name, profileId, attDb, useLearnedOffset, volume.device);
}

// An audiogram counts for a result unless it was taken more than two years
// before it; unreadable dates count as recent.
export function audiogramIsRecent(result: ThresholdResult | null, audiogram: ClinicalAudiogram): boolean {
  if (!result || !result.completed_at) return true;
  const done = Date.parse(result.completed_at);
  const taken = Date.parse(audiogram.tested_on ?? audiogram.entered_at);
  if (Number.isNaN(done) || Number.isNaN(taken)) return true;
  return done - taken <= AUDIOGRAM_MONTHS * 30.44 * DAY_MS;
}

function valueOf(entry: Loss, fallback: number): number {
  return entry.loss ?? entry.atLeast ?? fallback;
}

export function lossAt(list: Loss[], freq: number, fallback = 60): number {
  if (list.length === 0) return fallback;
  const sorted = [...list].sort((a, b) => a.freq - b.freq);
  if (freq <= sorted[0].freq) return valueOf(sorted[0], fallback);
  const last = sorted[sorted.length - 1];
  if (freq >= last.freq) return valueOf(last, fallback);
  const i = sorted.findIndex((entry) => entry.freq >= freq);
  const lo = sorted[i - 1];
  const hi = sorted[i];
  const t = Math.log2(freq / lo.freq) / Math.log2(hi.freq / lo.freq);
  return valueOf(lo, fallback) + t * (valueOf(hi, fallback) - valueOf(lo, fallback));
}

export function meanLossInRange(list: Loss[], lo: number, hi: number, fallback = 60): number {
  const inside = list.filter((entry) => entry.freq >= lo && entry.freq < hi);
  return inside.length === 0 ? 0 : inside.reduce((sum, entry) => sum + valueOf(entry, fallback), 0) / inside.length;
}

export function beyondRange(reading: HearingReading): boolean {
  if (reading.source !== "test") return false;
  const unheard = (list: Loss[] | null) => (list ?? []).some((entry) => entry.loss === null && entry.freq >= 250 && entry.freq <= 8000);
  return unheard(reading.left.absolute) || unheard(reading.right.absolute);
}

export function lossGrade(loss: number): string {
  if (loss < 20) return "normal";
  if (loss < 35) return "mild";
  if (loss < 50) return "moderate";
  if (loss < 65) return "moderately severe";
  if (loss < 80) return "severe";
  return "profound";
}

function meanOfTwoSmallest(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  if (sorted.length === 0) return 0;
  return sorted.length === 1 ? sorted[0] : (sorted[0] + sorted[1]) / 2;
}

function betterOf(left: Loss[], right: Loss[]): Loss[] {
  const freqs = [...new Set([...left, ...right].map((entry) => entry.freq))].sort((a, b) => a - b);
  return freqs.map((freq) => {
    const l = left.find((entry) => entry.freq === freq);
    const r = right.find((entry) => entry.freq === freq);
    if (l && r && l.loss === null && r.loss === null) return { freq, loss: null, atLeast: Math.min(l.atLeast ?? 0, r.atLeast ?? 0) };
    return { freq, loss: round(Math.min(lossAt(left, freq), lossAt(right, freq)), 0.1) };
  });
}

function audiogramReading(ctx: CalibrationContext, result: ThresholdResult | null, audiogram: ClinicalAudiogram): HearingReading {
  const sortHl = (list: Array<{ freq: number; hl: number }>) => [...list].sort((a, b) => a.freq - b.freq);
  const left = sortHl(audiogram.left.length ? audiogram.left : audiogram.right);
  const right = sortHl(audiogram.right.length ? audiogram.right : audiogram.left);
  const base = meanOfTwoSmallest([...left, ...right].map((entry) => entry.hl));
  const ear = (list: typeof left): EarLosses => ({
    relative: list.map((entry) => ({ freq: entry.freq, loss: round(Math.max(0, entry.hl - base), 0.1) })),
    absolute: list.map((entry) => ({ freq: entry.freq, loss: round(Math.max(0, entry.hl), 0.1) })),
  });
  const l = ear(left);
  const r = ear(right);
  return {
    left: l,
    right: r,
    better: { relative: betterOf(l.relative, r.relative), absolute: betterOf(l.absolute!, r.absolute!) },
    setup: result ? testLevelSetup(ctx, result) : levelSetup(ctx, null, null, null),
    perEar: audiogram.left.length > 0 && audiogram.right.length > 0,
    source: "audiogram",
  };
}

export function hearingReading(ctx: CalibrationContext, result: ThresholdResult | null, audiogram: ClinicalAudiogram | null): HearingReading | null {
  if (audiogram && audiogramIsRecent(result, audiogram)) return audiogramReading(ctx, result, audiogram);
  if (!result || result.thresholds.length === 0) return null;
  const setup = testLevelSetup(ctx, result);
  const unstable = result.fit_check?.unstable === true;
  const leftList: ThresholdEntry[] = result.ears?.left.length ? result.ears.left : result.thresholds;
  const rightList: ThresholdEntry[] = result.ears?.right.length ? result.ears.right : result.thresholds;
  const att = setup.attDb;
  const normal = (freq: number, attDb: number) => normalThresholdDbfs(ctx, freq, setup, attDb);
  const d = [...leftList, ...rightList]
    .filter((entry) => !(unstable && entry.freq <= 300))
    .map((entry) => entry.threshold_db - normal(entry.freq, att ?? 0));
  const base = meanOfTwoSmallest(d);
  const relative = (list: ThresholdEntry[]): Loss[] =>
    list.map((entry) => ({ freq: entry.freq, loss: round(Math.max(0, entry.threshold_db - normal(entry.freq, att ?? 0) - base), 0.1) }));
  const absolute = (list: ThresholdEntry[], ear: string): Loss[] | null => {
    if (att === null) return null;
    const probes = (result.extended?.anchor_probes ?? []).filter((probe) => probe.ear === ear || probe.ear === undefined);
    const near = (a: number, b: number) => Math.abs(Math.log2(a / b)) <= 1 / 3 + 1e-9;
    const entries: Loss[] = list
      .filter((entry) => !probes.some((probe) => near(probe.freq, entry.freq)))
      .map((entry) => ({ freq: entry.freq, loss: round(Math.max(0, entry.threshold_db - normal(entry.freq, att)), 0.1) }));
    for (const probe of probes) {
      if (!list.some((entry) => near(probe.freq, entry.freq))) continue;
      entries.push(
        probe.threshold_dbfs === null
          ? { freq: probe.freq, loss: null, atLeast: round(Math.max(0, -normal(probe.freq, 0)), 0.1) }
          : { freq: probe.freq, loss: round(Math.max(0, probe.threshold_dbfs - normal(probe.freq, 0)), 0.1) },
      );
    }
    return entries.sort((a, b) => a.freq - b.freq);
  };
  const left: EarLosses = { relative: relative(leftList), absolute: absolute(leftList, "left") };
  const right: EarLosses = { relative: relative(rightList), absolute: absolute(rightList, "right") };
  const betterRelative = left.relative.map((entry, i) => ({
    freq: entry.freq,
    loss: Math.min(entry.loss ?? 0, right.relative[i]?.loss ?? entry.loss ?? 0),
  }));
  return {
    left,
    right,
    better: { relative: betterRelative, absolute: left.absolute && right.absolute ? betterOf(left.absolute, right.absolute) : null },
    setup,
    perEar: result.ears !== undefined,
    source: "test",
  };
}

// The offset between the tested and the clinical thresholds, learned per
// headphone; null without three usable frequencies.
export function hardwareOffset(
  ctx: CalibrationContext,
  result: ThresholdResult | null,
  audiogram: ClinicalAudiogram | null,
  now: Date,
): { key: string; entry: LearnedOffset } | null {
  if (!result || result.thresholds.length === 0 || !audiogram || !audiogramIsRecent(result, audiogram)) return null;
  if ((result.catch_trial_accuracy ?? 1) < 0.8) return null;
  const setup = testLevelSetup(ctx, result, false);
  const key = setup.profileId ?? setup.headphone;
  if (setup.attDb === null || !key) return null;
  const contributions: number[] = [];
  const ears: Array<[ThresholdEntry[], Array<{ freq: number; hl: number }>]> = [
    [result.ears?.left ?? result.thresholds, audiogram.left],
    [result.ears?.right ?? result.thresholds, audiogram.right],
  ];
  for (const [thresholds, hl] of ears) {
    for (const entry of thresholds) {
      if (entry.freq < 500 || entry.freq > 4000 || entry.threshold_db >= -6) continue;
      const clinical = hl.find((point) => point.freq === entry.freq);
      if (clinical) contributions.push(entry.threshold_db - normalThresholdDbfs(ctx, entry.freq, setup, setup.attDb) - clinical.hl);
    }
  }
  if (contributions.length < 3) return null;
  const sorted = contributions.sort((a, b) => a - b);
  const mid = sorted.length / 2;
  const median = sorted.length % 2 ? sorted[Math.floor(mid)] : (sorted[mid - 1] + sorted[mid]) / 2;
  const offset = round(Math.min(25, Math.max(-25, median)), 0.1);
  return { key, entry: { offset_db: offset, n: contributions.length, learned_at: now.toISOString(), base_spl: setup.maxSpl } };
}
