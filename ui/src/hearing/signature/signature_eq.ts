import type { EqBand, EqProfile } from "../../options/eq_profile";
import { clampTo, interpolateLog2, round } from "../normal";
import { type HearingReading, lossAt } from "../reading";
import { type HearingInputs, STYLES, readingOf } from "./inputs";

// The Signature EQ: a gentle lift of the pitches heard less well, blended
// with the loss expected at the listener's age, plus the style's tilt; and
// the per-ear EQ for ears that differ.

export const SIGNATURE_FREQS: Array<[number, string]> = [
  [250, "Bass body"],
  [500, "Low mids"],
  [1000, "Midrange"],
  [2000, "Presence"],
  [4000, "Detail"],
  [6000, "Air"],
  [8000, "Brilliance"],
];

// dB per year² past 18.
const AGE_COEFFICIENTS: Array<[number, number]> = [
  [125, 0.003], [250, 0.003], [500, 0.0035], [1000, 0.004], [1500, 0.0045],
  [2000, 0.0065], [3000, 0.0095], [4000, 0.0125], [6000, 0.015], [8000, 0.0185],
];

export const BALANCED_EXPLANATION = "Built from your measured hearing. It lifts the frequencies you hear less well and matches your style.";
export const STYLE_EXPLANATION = "Matched to your chosen listening style.";
const NEUTRAL: EqBand = { freq: 1000, gain_db: 0, q: 1 };

export function ageShift(freq: number, age: number | null): number {
  if (age === null) return 0;
  const a = interpolateLog2(AGE_COEFFICIENTS.map(([f, value]) => ({ freq: f, value })), clampTo(freq, 125, 8000));
  return a * (age - 18) ** 2;
}

export function blendWeight(inputs: HearingInputs): number {
  const result = inputs.threshold;
  if (inputs.age === null || !result) return 0;
  const accuracy = inputs.accuracy === undefined ? result.catch_trial_accuracy : inputs.accuracy;
  const n = accuracy === null ? 0.85 : clampTo(accuracy, 0, 1);
  const o = result.curve.length === 0 ? n * 0.9 : n;
  return clampTo(0.15 + 0.25 * (1 - o), 0.15, 0.4);
}

export function unstableTest(inputs: HearingInputs, reading: HearingReading): boolean {
  return reading.source === "test" && inputs.threshold?.fit_check?.unstable === true;
}

export function eqQ(inputs: HearingInputs): number {
  return Math.min(1, inputs.masking?.eqMaxQ ?? 6);
}

export function signatureEq(inputs: HearingInputs, noHearing = false): EqProfile {
  const style = STYLES[inputs.style];
  const reading = readingOf(inputs);
  if (!reading || noHearing) {
    const bands: EqBand[] = [];
    if (style.low !== 0) bands.push({ freq: 150, gain_db: style.low, q: 0.9 });
    if (style.high !== 0) bands.push({ freq: 6000, gain_db: style.high, q: 0.9 });
    return { profile_name: "Your Signature", explanation: STYLE_EXPLANATION, bands };
  }
  const q = eqQ(inputs);
  const fromTest = reading.source === "test" && inputs.threshold !== null;
  const freqs = fromTest ? [...new Set(inputs.threshold!.thresholds.map((entry) => entry.freq))].sort((a, b) => a - b) : SIGNATURE_FREQS.map(([f]) => f);
  const weight = fromTest ? blendWeight(inputs) : 0;
  const base = weight > 0 ? Math.min(...freqs.map((f) => ageShift(f, inputs.age))) : 0;
  const unstable = unstableTest(inputs, reading);
  const bands: EqBand[] = [];
  for (const f of freqs) {
    const heldBack = unstable && f <= 300;
    const loss = heldBack ? 0 : lossAt(reading.better.relative, f);
    const age = heldBack ? 0 : Math.max(0, ageShift(f, inputs.age) - base);
    const k = weight > 0 ? loss * (1 - weight) + age * weight : loss;
    let gain = Math.min(8, 0.35 * k);
    if (f <= 300) gain += style.low;
    if (f >= 4000) gain += style.high;
    const rounded = round(gain, 0.1);
    if (Math.abs(rounded) > 0.3) bands.push({ freq: f, gain_db: rounded, q });
  }
  return { profile_name: "Your Signature", explanation: BALANCED_EXPLANATION, bands: bands.length ? bands : [{ ...NEUTRAL }] };
}

export interface EarEq {
  left: EqBand[];
  right: EqBand[];
}

const lift = (x: number) => Math.min(6, 0.35 * Math.max(0, x - 6));

export function earEq(inputs: HearingInputs): EarEq {
  const reading = readingOf(inputs);
  const out: EarEq = { left: [], right: [] };
  if (!reading || !reading.perEar) return out;
  const q = eqQ(inputs);
  const unstable = unstableTest(inputs, reading);
  for (const entry of reading.left.relative) {
    if (unstable && entry.freq <= 300) continue;
    const l = entry.loss ?? lossAt(reading.left.relative, entry.freq);
    const r = lossAt(reading.right.relative, entry.freq);
    const m = Math.min(l, r);
    const left = round(lift(l - m), 0.1);
    const right = round(lift(r - m), 0.1);
    if (left > 0.3) out.left.push({ freq: entry.freq, gain_db: left, q });
    if (right > 0.3) out.right.push({ freq: entry.freq, gain_db: right, q });
  }
  return out;
}
