import { clampTo, round } from "../normal";
import { lossAt } from "../reading";
import { type HearingInputs, readingOf } from "./inputs";
import type { ContentTags } from "./stage_fit";

// The speech-clarity shape (mid/side speech stage) from hearing and masking,
// and the amount that follows how speech-like the content is.

export interface ClarityShape {
  mid_db: number;
  side_db: number;
  makeup_db: number;
  bands: Array<[number, number, number]>;
}

export function relativeLossAt(inputs: HearingInputs, freq: number): number {
  const reading = readingOf(inputs);
  return reading ? lossAt(reading.better.relative, freq) : 0;
}

const MASKING_SHAPE = { high: { low: -4, side: -5 }, low: { low: -1.5, side: -2.5 }, normal: { low: -2.5, side: -3.5 } };

export function clarityShape(inputs: HearingInputs, useHearing: boolean): ClarityShape {
  const speech = useHearing ? (relativeLossAt(inputs, 2000) + relativeLossAt(inputs, 3000)) / 2 : 0;
  const high = useHearing ? relativeLossAt(inputs, 4000) : 0;
  const presence = 3.5 + Math.min(4, 0.25 * speech);
  const air = 2 + Math.min(5, 0.3 * high);
  const masking = MASKING_SHAPE[inputs.masking?.upward ?? "normal"];
  const clarity = inputs.masking?.clarityDefault ?? 0.4;
  const mid = 3 + Math.min(2, Math.max(0, (clarity - 0.15) * 3.6));
  const peak = Math.max(presence, air, mid);
  const r = (v: number) => round(v, 0.1);
  return {
    mid_db: r(mid),
    side_db: r(masking.side),
    makeup_db: r(-Math.min(4, 1 + 0.5 * Math.max(0, peak - 5))),
    bands: [
      [280, r(masking.low), 1],
      [2600, r(presence), 1.1],
      [4200, r(air), 1.6],
    ],
  };
}

// Halves every lift for a listener sensitive to the presence range.
export function softenedShape(shape: ClarityShape): ClarityShape {
  return { ...shape, bands: shape.bands.map(([f, g, q]) => [f, g > 0 ? round(g / 2, 0.1) : g, q]) };
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function clarityAmount(tags: ContentTags | null, mode: string, strength: number): number {
  const s = clampTo(num(strength), 0, 1);
  if (!tags) return mode === "voice" ? round(0.8 * s, 0.01) : 0;
  if (Math.max(num(tags.singing), num(tags.rap)) >= 0.3) return 0;
  const speechiness = clampTo((num(tags.speech) - 0.3) / 0.4, 0, 1);
  if (speechiness === 0) return 0;
  return round(s * speechiness * (0.6 + 0.4 * clampTo(num(tags.music), 0, 1)), 0.01);
}
