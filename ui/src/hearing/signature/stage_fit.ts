import { type CalibrationContext, type LevelSetup, headphoneResponseDb, levelSetup, referenceThresholdSpl } from "../calibration";
import { round } from "../normal";
import { type HearingReading, type Loss, lossAt, testLevelSetup } from "../reading";
import type { ThresholdResult } from "../records";
import { type HearingInputs, readingOf } from "./inputs";
import type { ThreeBands } from "./tolerance";

// The prescription of the 22-band hearing stage ("ondara-1"): per band and
// ear, the gain that maps the normal range of loudness onto the listener's,
// in dB SPL at the current volume.

export const FORMULA_ID = "ondara-1";
export const STAGE_BANDS = [100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500];
export const INPUT_LEVELS = [30, 45, 60, 75, 90];

export type Program = "music" | "speech";

export interface CurrentSetup {
  attDb: number;
  headphone: string | null;
  profileId: string | null;
  device: string | null;
}

export interface StageFit {
  spl_offset: number[];
  gains_l: number[][];
  gains_r: number[][];
  mpo_l: number[];
  mpo_r: number[];
  attack_ms: number;
  release_ms: number;
}

export interface StageBand {
  T: number;
  C: number;
  mpo: number;
  gains: number[];
}

const UCL_NORMAL = 100;

// Gains at the five input levels for normal threshold D, listener threshold
// T and uncomfortable level C (dB SPL).
export function bandGains(D: number, T: number, C: number, program: Program): number[] {
  const map = (h: number) => {
    const x = Math.max(h, D);
    return x >= 100 ? 0 : T + ((x - D) * (C - T)) / (100 - D) - x;
  };
  const g = (h: number) => 0.65 * map(h);
  const centre = g(60);
  const factor = program === "music" ? 0.5 : 1;
  return INPUT_LEVELS.map((L) => round(Math.min(40, Math.max(-20, centre + factor * (g(L) - centre))), 0.1));
}

// One band before the level cap and the tolerance ceiling: R is the loss
// left after the deductions, ucl the ear's uncomfortable level or null.
export function stageBand(freq: number, R: number, ucl: number | null, program: Program): StageBand {
  const D = referenceThresholdSpl(freq);
  const T = D + R;
  const C = Math.max(ucl ?? UCL_NORMAL, T + 15);
  const mpo = Math.min(C - 5, 100);
  return { T, C, mpo, gains: bandGains(D, T, C, program) };
}

// The trusted category-5 loudness points of the extended measurement as dB
// SPL per ear; empty without the test's volume.
export function uncomfortableLevels(ctx: CalibrationContext, result: ThresholdResult | null): { left: Loss[]; right: Loss[] } {
  const out = { left: [] as Loss[], right: [] as Loss[] };
  const extended = result?.extended;
  if (!result || !extended) return out;
  const test = testLevelSetup(ctx, result);
  if (test.attDb === null) return out;
  for (const point of trustedLoudness(result, 5)) {
    const spl = point.level_db - 6.02 + test.maxSpl + test.attDb + headphoneResponseDb(ctx, test.profileId, point.freq);
    const entry = { freq: point.freq, loss: spl };
    if (point.ear !== "right") out.left.push(entry);
    if (point.ear !== "left") out.right.push(entry);
  }
  return out;
}

// A loudness point counts unless a scaling record of its frequency (and ear)
// exists whose ratings never reached 45.
export function trustedLoudness(result: ThresholdResult, category: number): Array<{ freq: number; level_db: number; ear?: string }> {
  const extended = result.extended;
  if (!extended) return [];
  return extended.loudness.filter((point) => {
    if (point.category !== category) return false;
    const records = extended.scaling.filter((s) => s.freq === point.freq && (typeof point.ear !== "string" || s.ear === point.ear));
    if (records.length === 0) return true;
    return records.some((s) => Array.isArray(s.points) && s.points.some((p) => typeof p?.cu === "number" && p.cu >= 45));
  });
}

export function stageFit(
  inputs: HearingInputs,
  current: CurrentSetup,
  program: Program,
  ceilings: ThreeBands,
  reading: HearingReading | null = readingOf(inputs),
): StageFit | null {
  if (!reading) return null;
  const setup: LevelSetup = levelSetup(inputs.ctx, current.headphone, current.profileId, current.attDb, true, current.device);
  const attDb = current.attDb;
  const splOffset = STAGE_BANDS.map((f) => round(3.01 + setup.maxSpl + attDb + headphoneResponseDb(inputs.ctx, current.profileId, f), 0.1));
  const coarseNow = setup.confidence === "coarse";
  const deduction = (reading.source === "test" ? reading.setup.confidence === "coarse" : coarseNow) ? 10 : 0;
  const ucl = uncomfortableLevels(inputs.ctx, inputs.threshold);
  const cap = coarseNow || setup.levelGuess === true;
  const unstable = reading.source === "test" && inputs.threshold?.fit_check?.unstable === true;
  const ear = (losses: HearingReading["left"], ucls: Loss[]) => {
    const gains: number[][] = [];
    const mpos: number[] = [];
    for (const f of STAGE_BANDS) {
      let R = losses.absolute ? lossAt(losses.absolute, f) - deduction : lossAt(losses.relative, f);
      if (f > 8000) R *= 0.5;
      R = Math.max(0, R - 10);
      if (unstable && f <= 300) R = 0;
      const band = stageBand(f, R, ucls.length ? lossAt(ucls, f) : null, program);
      let g = band.gains;
      if (cap) g = g.map((gain, i) => (gain > 0 ? round(Math.min(gain, Math.max(0, band.mpo - 10 - INPUT_LEVELS[i])), 0.1) : gain));
      let mpo = band.mpo;
      const ceiling = ceilings[f < 300 ? 0 : f < 2500 ? 1 : 2];
      if (ceiling < 0) mpo = Math.min(mpo, ceiling + setup.maxSpl + attDb);
      gains.push(g);
      mpos.push(round(mpo, 0.1));
    }
    return { gains, mpos };
  };
  const left = ear(reading.left, ucl.left);
  const right = ear(reading.right, ucl.right);
  return {
    spl_offset: splOffset,
    gains_l: left.gains,
    gains_r: right.gains,
    mpo_l: left.mpos,
    mpo_r: right.mpos,
    attack_ms: 10,
    release_ms: program === "music" ? 1000 : 150,
  };
}

export function stageWorthRunning(fit: StageFit | null): boolean {
  if (!fit) return false;
  const gains = [...fit.gains_l, ...fit.gains_r].flat();
  return gains.some((g) => g > 0.5) || [...fit.mpo_l, ...fit.mpo_r].some((m) => m < 94.5);
}

export interface ContentTags {
  speech?: number;
  music?: number;
  singing?: number;
  rap?: number;
}

// Switches the program after two consecutive readings that ask for the other one.
export class ProgramFollower {
  program: Program = "music";
  private count = 0;

  // Answers true when the program switched.
  follow(tags: ContentTags): boolean {
    const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
    const sung = Math.max(num(tags.singing), num(tags.rap)) >= 0.3;
    const speech = num(tags.speech);
    const candidate: Program | null = !sung && speech >= 0.6 ? "speech" : sung || speech < 0.35 ? "music" : null;
    if (candidate === null || candidate === this.program) {
      this.count = 0;
      return false;
    }
    this.count += 1;
    if (this.count < 2) return false;
    this.count = 0;
    this.program = candidate;
    return true;
  }
}

// Mean, largest and where of gains_l − gains_r at the 60 dB input level, 500–4000 Hz.
export function earDifference(fit: StageFit): { left_minus_right_db: number; biggest_db: number; biggest_near_hz: number } {
  const level = INPUT_LEVELS.indexOf(60);
  const bands = STAGE_BANDS.map((f, i) => ({ f, d: (fit.gains_l[i]?.[level] ?? 0) - (fit.gains_r[i]?.[level] ?? 0) })).filter((b) => b.f >= 500 && b.f <= 4000);
  const biggest = bands.reduce((a, b) => (Math.abs(b.d) > Math.abs(a.d) ? b : a), bands[0]);
  const mean = bands.reduce((sum, b) => sum + b.d, 0) / bands.length;
  return { left_minus_right_db: round(mean, 0.1), biggest_db: round(Math.abs(biggest.d), 0.1), biggest_near_hz: biggest.f };
}
