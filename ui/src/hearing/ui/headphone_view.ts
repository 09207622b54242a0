import { type CalibrationContext, headphoneResponseDb } from "../calibration";
import type { ClinicalAudiogram, ThresholdResult } from "../records";
import { bandMean, filtersResponseDb } from "../response";
import { neutralizeBands } from "../taste/neutralize";

// What the Headphones page says about the chosen headphone: its curve, how
// it sounds, how it sat and which hearing measurement applies to it.

export const CURVE_POINTS = 80;

export interface HeadphoneCurve {
  freqs: number[];
  shipped: number[];
  neutralized: number[];
  range: number;
}

export function headphoneCurve(ctx: CalibrationContext, id: string | null): HeadphoneCurve {
  const bands = neutralizeBands(id);
  const rn = (f: number) => filtersResponseDb(bands, f);
  const rn1k = rn(1000);
  const freqs = Array.from({ length: CURVE_POINTS }, (_, j) => 20 * 1000 ** (j / (CURVE_POINTS - 1)));
  const shipped = freqs.map((f) => headphoneResponseDb(ctx, id, f));
  const neutralized = freqs.map((f, j) => shipped[j] + rn(f) - rn1k);
  const largest = Math.max(0, ...shipped.map(Math.abs), ...neutralized.map(Math.abs));
  return { freqs, shipped, neutralized, range: Math.max(6, Math.ceil(largest + 1)) };
}

const REGIONS: Array<[number, number, string, string]> = [
  [40, 150, "more bass", "less bass"],
  [300, 2000, "fuller mids", "thinner mids"],
  [2000, 5000, "more forward vocals", "softer vocals"],
  [5000, 10000, "brighter treble", "softer treble"],
];

export function soundSentence(ctx: CalibrationContext, id: string | null, neutralized: boolean): string {
  const bands = neutralizeBands(id);
  const rn1k = filtersResponseDb(bands, 1000);
  const curve = (f: number) => headphoneResponseDb(ctx, id, f) + (neutralized ? filtersResponseDb(bands, f) - rn1k : 0);
  const words: string[] = [];
  for (const [lo, hi, more, less] of REGIONS) {
    const mean = bandMean(curve, lo, hi);
    if (mean > 2) words.push(more);
    else if (mean < -2) words.push(less);
  }
  if (neutralized) return words.length ? `Neutralized, compared with neutral: ${words.join(", ")}.` : "Neutralized: close to neutral.";
  return words.length ? `Compared with neutral: ${words.join(", ")}.` : "Close to neutral.";
}

export function notMeasuredSentence(name: string | null): string {
  return `No measurements for ${name ?? "these headphones"}, so Ondara treats them as neutral.`;
}

// Nothing below a decibel either way.
export function offsetSentence(offsetDb: number | null): string | null {
  if (offsetDb === null || Math.abs(offsetDb) < 1) return null;
  return `They play about ${Math.round(Math.abs(offsetDb))} dB ${offsetDb > 0 ? "quieter" : "louder"} on this computer than their specification.`;
}

export interface Status {
  status: string;
  warning: boolean;
  text: string;
}

function testedHeadphone(result: ThresholdResult | null): string | null {
  return result?.test_volume?.headphone ?? null;
}

export function fitStatus(result: ThresholdResult | null, current: string | null): Status {
  const check = result?.fit_check ?? null;
  const spreads = [check?.left, check?.right].filter((pair): pair is [number, number] => Array.isArray(pair)).map(([a, b]) => Math.abs(a - b));
  const d = spreads.length ? Math.max(...spreads) : 0;
  let text: string;
  if (!result) text = "Checked during your hearing test.";
  else if (!check) text = "Your last hearing test did not check the fit.";
  else if (check.unstable) text = `The bass changed by about ${Math.round(d)} dB when you put them back on, so Ondara holds back its bass correction.`;
  else text = `The bass changed by ${d < 1 ? "less than a decibel" : `about ${Math.round(d)} dB`} when you put them back on.`;
  const tested = testedHeadphone(result);
  if (result && tested && tested !== current) text += ` That was on your ${tested}.`;
  const status = !check ? "Not checked" : check.unstable ? "Loose" : "Steady";
  return { status, warning: status === "Loose", text };
}

export interface HearingApplies extends Status {
  // "Retest on these" or "Take the test", or null when none is offered.
  action: string | null;
}

export function hearingOnThese(result: ThresholdResult | null, audiogram: ClinicalAudiogram | null, current: string | null): HearingApplies {
  if (audiogram) return { status: "Audiogram", warning: false, text: "From your clinical audiogram.", action: null };
  if (!result) return { status: "Not tested", warning: false, text: "No hearing test yet.", action: "Take the test" };
  const tested = testedHeadphone(result);
  if (!tested) return { status: "Not recorded", warning: false, text: "Your hearing test did not record its headphones.", action: "Retest on these" };
  if (tested === current) return { status: "Tested on these", warning: false, text: "Your hearing test was taken on these headphones.", action: null };
  return { status: "Carried over", warning: true, text: `Your hearing test was taken on your ${tested}.`, action: "Retest on these" };
}
