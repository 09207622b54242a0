import { type CalibrationContext, levelSetup, normalThresholdDbfs } from "../../calibration";
import { LEVEL_DATABASE } from "../../level_database";
import type { ClinicalAudiogram, ThresholdResult } from "../../records";
import type { HearingInputs } from "../inputs";

// Small hearing records whose losses are known by construction.

export const HD600 = "sennheiser-hd600";

// The HD600 has a (flat) correction record, so its level counts as calibrated.
export const testContext: CalibrationContext = {
  levelDb: LEVEL_DATABASE,
  transportOf: () => null,
  learnedOffset: () => null,
  correction: (id) => (id === HD600 ? [] : null),
  correctionIdByName: () => null,
};

export const FREQS = [250, 500, 1000, 2000, 4000, 8000];

export type Losses = Partial<Record<number, number>>;

// A test taken at −20 dB on the HD600 whose absolute losses (dB above a
// normal ear) are the given ones, 0 elsewhere.
export function testResult(
  left: Losses,
  right: Losses = left,
  extra: Partial<ThresholdResult> = {},
  headphoneId: string | null = HD600,
  ctx: CalibrationContext = testContext,
): ThresholdResult {
  const attDb = -20;
  const setup = levelSetup(ctx, "HD600", headphoneId, attDb, false);
  const entries = (losses: Losses) => FREQS.map((freq) => ({ freq, threshold_db: normalThresholdDbfs(ctx, freq, setup, attDb) + (losses[freq] ?? 0) }));
  const perEar = left !== right;
  const result: ThresholdResult = {
    version: 2,
    completed_at: "2026-12-01T10:00:00Z",
    thresholds: entries(Object.fromEntries(FREQS.map((f) => [f, Math.min(left[f] ?? 0, right[f] ?? 0)]))),
    curve: [{ freq: 1000, threshold_db: -60 }],
    catch_trial_accuracy: 1,
    test_duration_seconds: 300,
    test_volume: { mode: "own", scalar: 0.3, db: attDb, device: null, headphone: "HD600", headphone_id: headphoneId, listen_scalar: null, listen_db: null },
    ...extra,
  };
  if (perEar) result.ears = { left: entries(left), right: entries(right), left_curve: [], right_curve: [] };
  return result;
}

export function audiogram(left: Losses, right: Losses = left): ClinicalAudiogram {
  const list = (losses: Losses) => FREQS.map((freq) => ({ freq, hl: losses[freq] ?? 0 }));
  return { entered_at: "2026-12-01T10:00:00Z", tested_on: null, left: list(left), right: list(right) };
}

export function inputs(over: Partial<HearingInputs> = {}): HearingInputs {
  return { ctx: testContext, threshold: null, audiogram: null, masking: null, tolerance: null, age: null, style: "reference", ...over };
}
