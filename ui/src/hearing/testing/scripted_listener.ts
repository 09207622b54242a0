import { LOUDNESS_CATEGORIES } from "../loudness_scaler";
import { referenceThresholdSpl } from "../calibration";

// A listener who answers from the tones actually sent: heard when the tone's
// level plus the output's dB reaches the threshold of that ear, and rating
// loudness one category per 10 dB above it.

export type Ear = "left" | "right";

// Thresholds in dB re full scale at full volume.
export const LEFT_EAR = (f: number) => referenceThresholdSpl(f) - 104 + 6.02 + 10;
export const RIGHT_EAR = (f: number) => {
  const loss = f <= 500 ? 10 : 10 + (55 * Math.log2(f / 500)) / 4;
  return referenceThresholdSpl(f) - 104 + 6.02 + loss;
};

export interface Tone {
  freq: number;
  dbLevel: number;
  ear?: Ear;
}

export function hears(tone: Tone, outputDb: number, ears = { left: LEFT_EAR, right: RIGHT_EAR }): boolean {
  const ear = tone.ear ?? "left";
  return tone.dbLevel + outputDb >= ears[ear](tone.freq);
}

export function loudnessCategory(tone: Tone, outputDb: number, ears = { left: LEFT_EAR, right: RIGHT_EAR }): string {
  const above = tone.dbLevel + outputDb - ears[tone.ear ?? "left"](tone.freq);
  if (above < 0) return "0";
  const index = Math.min(LOUDNESS_CATEGORIES.length - 1, 1 + Math.floor(above / 10));
  return String(LOUDNESS_CATEGORIES[index][1]);
}

// The answer for a screen, from the last tone sent since the previous answer.
export function answerFor(step: string, tone: Tone | null, outputDb: number): string {
  switch (step) {
    case "trial":
    case "anchor":
      return tone && hears(tone, outputDb) ? "yes" : "no";
    case "scaling":
      return tone ? loudnessCategory(tone, outputDb) : "0";
    default:
      return "go";
  }
}
