import { type CalibrationContext, headphoneLevel, volumeDb } from "../calibration";
import { clampTo, round } from "../normal";
import { type HearingReading, type Loss, meanLossInRange, testLevelSetup } from "../reading";
import { type HearingInputs, readingOf } from "./inputs";
import { type CurrentSetup, trustedLoudness } from "./stage_fit";
import type { ThreeBands } from "./tolerance";

// The three-band hearing assist (low below 300 Hz, mid to 2500 Hz, high
// above), which runs while the hearing stage is off.

export const ASSIST_AMOUNT = 1;
export const KNEE_SPL = 60;
export const DEFAULT_AMOUNT = 0.6;
const BAND_EDGES: Array<[number, number]> = [
  [0, 300],
  [300, 2500],
  [2500, Infinity],
];

export interface AssistParams {
  gainsDb: ThreeBands;
  preGainDb: number;
  mpoDb: ThreeBands;
  slopes: ThreeBands;
  prescriptive: boolean;
}

export interface ToleranceShape {
  caps: ThreeBands;
  ceilings: ThreeBands;
}

function extendedLosses(inputs: HearingInputs, reading: HearingReading | null): Loss[] {
  if (!inputs.threshold?.extended || !reading?.better.absolute) return [];
  const lower = reading.source === "test" && reading.setup.confidence === "coarse" ? 10 : 0;
  return reading.better.absolute
    .filter((entry) => entry.freq >= 250 && entry.freq <= 8000)
    .map((entry) => (entry.loss === null ? { ...entry, atLeast: entry.atLeast === undefined ? undefined : entry.atLeast - lower } : { ...entry, loss: entry.loss - lower }));
}

// The band means the assist is prescribed from.
export function bandLossDb(inputs: HearingInputs, reading: HearingReading | null = readingOf(inputs)): ThreeBands {
  const extended = extendedLosses(inputs, reading);
  const list = inputs.threshold?.extended ? extended : (reading?.better.relative ?? []);
  return BAND_EDGES.map(([lo, hi]) => meanLossInRange(list, lo, hi)) as ThreeBands;
}

function applyTolerance(params: AssistParams, tolerance: ToleranceShape): AssistParams {
  const gainsDb = params.gainsDb.map((g, i) => Math.min(g, tolerance.caps[i])) as ThreeBands;
  const mpoDb = params.mpoDb.map((m, i) => {
    const ceiling = tolerance.ceilings[i];
    if (ceiling >= 0) return m;
    return m === 0 ? ceiling : Math.min(m, ceiling);
  }) as ThreeBands;
  return { ...params, gainsDb, mpoDb };
}

function loudnessLimits(inputs: HearingInputs, current: CurrentSetup | null): Pick<AssistParams, "mpoDb" | "slopes"> {
  const result = inputs.threshold!;
  const ctx = inputs.ctx;
  const test = testLevelSetup(ctx, result);
  const testChain = test.maxSpl + (test.attDb ?? 0);
  const currentChain = current ? headphoneLevel(ctx, current.headphone, { profileId: current.profileId, device: current.device }).maxSpl + current.attDb : testChain;
  const W = -6.02 + testChain - currentChain;
  const loud = trustedLoudness(result, 5);
  const comfortable = (result.extended?.loudness ?? []).filter((p) => p.category === 3);
  const mpoDb: ThreeBands = [0, 0, 0];
  const slopes: ThreeBands = [0.6, 0.6, 0.6];
  BAND_EDGES.forEach(([lo, hi], i) => {
    const inBand = (p: { freq: number }) => p.freq >= lo && p.freq < hi;
    const five = loud.filter(inBand).map((p) => p.level_db);
    if (five.length === 0) return;
    const lowest5 = Math.min(...five);
    mpoDb[i] = round(Math.min(0, lowest5 + W - 3), 0.1);
    const three = comfortable.filter(inBand).map((p) => p.level_db);
    if (test.attDb !== null && three.length && lowest5 - Math.min(...three) < 15) slopes[i] = 0.75;
  });
  return { mpoDb, slopes };
}

export function deriveAssistParams(amount: number, inputs: HearingInputs, current: CurrentSetup | null, tolerance: ToleranceShape): AssistParams {
  const a = clampTo(Number.isFinite(amount) ? amount : 0, 0, 1);
  const reading = readingOf(inputs);
  if (inputs.threshold?.extended) {
    const means = bandLossDb(inputs, reading);
    const gainsDb = means.map((S) => (S >= 20 ? round(a * Math.min(25, 0.5 * S), 0.1) : 0)) as ThreeBands;
    if (gainsDb.some((g) => g > 0)) {
      const excess = Math.min(6, Math.max(0, Math.max(...gainsDb) - 14));
      const limits = loudnessLimits(inputs, current);
      return applyTolerance({ gainsDb, preGainDb: excess === 0 ? 0 : -round(excess, 0.1), ...limits, prescriptive: true }, tolerance);
    }
  }
  const relative = reading?.better.relative;
  const means: ThreeBands = relative ? (BAND_EDGES.map(([lo, hi]) => meanLossInRange(relative, lo, hi)) as ThreeBands) : [0, 6, 14];
  const gainsDb = means.map((m) => round(a * Math.min(12, 0.35 * m), 0.1)) as ThreeBands;
  return applyTolerance({ gainsDb, preGainDb: 0, mpoDb: [0, 0, 0], slopes: [0.6, 0.6, 0.6], prescriptive: false }, tolerance);
}

const roundHalf = (v: number) => Math.round(v * 2) / 2;

// The dBFS level that is 60 dB SPL now.
export function kneeDbFor(ctx: CalibrationContext, scalar: number, db: unknown, headphone: string | null, ids: { profileId?: string | null; device?: string | null } = {}): number {
  return roundHalf(clampTo(KNEE_SPL - headphoneLevel(ctx, headphone, ids).maxSpl - volumeDb(scalar, db), -50, -20));
}

export function kneesDbFor(
  ctx: CalibrationContext,
  scalar: number,
  db: unknown,
  headphone: string | null,
  ids: { profileId?: string | null; device?: string | null },
  losses: ThreeBands,
): ThreeBands {
  const knee = KNEE_SPL - headphoneLevel(ctx, headphone, ids).maxSpl - volumeDb(scalar, db);
  return losses.map((loss) => roundHalf(clampTo(knee + Math.min(15, 0.5 * Math.max(0, loss - 10)), -50, -20))) as ThreeBands;
}
