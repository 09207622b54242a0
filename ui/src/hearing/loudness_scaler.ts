import { round } from "./normal";
import type { ScalingFit } from "./records";

// Categorical loudness scaling at one frequency: a rising range of levels
// until the tone is very loud, then five shuffled levels across that range.

export const LOUDNESS_CATEGORIES: Array<[string, number]> = [
  ["Can’t hear", 0],
  ["Very soft", 5],
  ["Soft", 15],
  ["Medium", 25],
  ["Loud", 35],
  ["Very loud", 45],
  ["Too loud", 50],
];

export class LoudnessScaler {
  readonly freq: number;
  readonly maxDb = 0;
  level: number;
  stage: "range" | "spread" | "done" = "range";
  points: Array<{ level: number; cu: number }> = [];
  spread: number[] = [];

  constructor(freq: number, threshold: number, private readonly random: () => number) {
    this.freq = freq;
    this.level = Math.min(0, Math.round(threshold + 10));
  }

  rate(cu: number): void {
    this.points.push({ level: this.level, cu });
    if (this.stage === "range") {
      if (cu >= 45 || this.level >= this.maxDb) {
        const top = cu === 50 ? this.level - 3 : this.level;
        const bottom = Math.min(top - 5, this.points[0].level - 5);
        this.spread = [0, 1, 2, 3, 4].map((i) => Math.round(bottom + ((top - bottom) * (i + 0.5)) / 5));
        for (let i = this.spread.length - 1; i > 0; i--) {
          const j = Math.floor(this.random() * (i + 1));
          [this.spread[i], this.spread[j]] = [this.spread[j], this.spread[i]];
        }
        this.stage = "spread";
        this.level = this.spread.shift()!;
      } else {
        this.level = Math.min(this.maxDb, this.level + 10);
      }
      return;
    }
    if (this.spread.length === 0) this.stage = "done";
    else this.level = this.spread.shift()!;
  }
}

// The least-squares slope of a line through (knee, Medium): no intercept of
// its own, so the knee places it and one point off the knee gives a slope.
function slopeThrough(points: Array<{ level: number; cu: number }>, knee: number): number | null {
  let sxx = 0;
  let sxy = 0;
  for (const p of points) {
    const x = p.level - knee;
    sxx += x * x;
    sxy += x * (p.cu - 25);
  }
  return sxx === 0 ? null : sxy / sxx;
}

// A broken-stick fit of the ratings around the Medium level.
export function fitScaling(all: Array<{ level: number; cu: number }>): ScalingFit | null {
  const points = all.filter((p) => p.cu > 0);
  if (points.length < 3) return null;
  const levels = points.map((p) => p.level);
  const lowest = Math.min(...levels);
  const highest = Math.max(...levels);
  const clampSlope = (s: number) => Math.min(3, Math.max(0.1, s));
  let best: { k: number; lo: number; hi: number; error: number } | null = null;
  for (let k = lowest - 10; k <= highest + 10 + 1e-9; k += 0.5) {
    const below = slopeThrough(points.filter((p) => p.level <= k), k);
    const above = slopeThrough(points.filter((p) => p.level > k), k);
    if (below === null && above === null) continue;
    const lo = clampSlope(below ?? above!);
    const hi = clampSlope(above ?? below!);
    let error = 0;
    for (const p of points) {
      const slope = p.level <= k ? lo : hi;
      error += (Math.min(50, Math.max(0, 25 + slope * (p.level - k))) - p.cu) ** 2;
    }
    if (!best || error < best.error) best = { k, lo, hi, error };
  }
  if (!best) return null;
  const { k, lo, hi } = best;
  return {
    l25: round(k, 0.1),
    l15: round(k - 10 / lo, 0.1),
    l35: round(k + 10 / hi, 0.1),
    l50: round(k + 25 / hi, 0.1),
    mLo: round(lo, 0.01),
    mHi: round(hi, 0.01),
  };
}

// The loudness points a finished scaler contributes.
export function loudnessPoints(scaler: LoudnessScaler, fit: ScalingFit | null, ear: string) {
  if (!fit) return [];
  const out: Array<{ freq: number; level_db: number; category: number; ear: string }> = [];
  if (scaler.points.length === 0 || scaler.points.some((p) => p.cu >= 45)) out.push({ freq: scaler.freq, level_db: Math.min(0, Math.round(fit.l50)), category: 5, ear });
  out.push({ freq: scaler.freq, level_db: Math.min(0, Math.round(fit.l25)), category: 3, ear });
  return out;
}
