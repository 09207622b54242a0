import { round } from "./normal";

// The masking test's pairs, summary and texts.

export const MASKING_PAIRS: Array<[number, number]> = [
  [500, 600],
  [500, 1500],
  [1000, 1200],
  [1000, 800],
  [2000, 2400],
  [4000, 5000],
];
export const MASKER_DB = -20;

export interface MaskingRound {
  masker_freq: number;
  probe_freq: number;
  separation_octaves: number;
  masking_threshold_db: number;
}

export type Grade = "excellent" | "good" | "average" | "reduced";

export const RECOMMENDATIONS: Record<Grade, { eq_max_q: number; source_separation_strength: number; stereo_width_default: number; reverb_max_send: number; clarity_enhancement_default: number }> = {
  excellent: { eq_max_q: 6, source_separation_strength: 0.25, stereo_width_default: 0.5, reverb_max_send: 0.9, clarity_enhancement_default: 0.15 },
  good: { eq_max_q: 4.5, source_separation_strength: 0.4, stereo_width_default: 0.6, reverb_max_send: 0.75, clarity_enhancement_default: 0.3 },
  average: { eq_max_q: 3, source_separation_strength: 0.55, stereo_width_default: 0.7, reverb_max_send: 0.55, clarity_enhancement_default: 0.5 },
  reduced: { eq_max_q: 1.8, source_separation_strength: 0.8, stereo_width_default: 0.85, reverb_max_send: 0.35, clarity_enhancement_default: 0.7 },
};

export function maskingRound(maskerFreq: number, probeFreq: number, threshold: number): MaskingRound {
  return {
    masker_freq: maskerFreq,
    probe_freq: probeFreq,
    separation_octaves: round(Math.log2(probeFreq / maskerFreq), 0.01),
    masking_threshold_db: round(threshold - MASKER_DB, 0.1),
  };
}

const avg = (rounds: MaskingRound[]) => (rounds.length ? rounds.reduce((s, r) => s + r.masking_threshold_db, 0) / rounds.length : -20);
const strength = (x: number) => (x > -8 ? "high" : x < -20 ? "low" : "normal");

export function maskingSummary(rounds: MaskingRound[]) {
  const all = avg(rounds);
  const grade: Grade = all <= -22 ? "excellent" : all <= -14 ? "good" : all <= -6 ? "average" : "reduced";
  return {
    signature: {
      upward_masking_strength: strength(avg(rounds.filter((r) => r.probe_freq > r.masker_freq))),
      downward_masking_strength: strength(avg(rounds.filter((r) => r.probe_freq < r.masker_freq))),
      critical_band_width: round(all + 30, 0.1),
      resolution_grade: grade,
    },
    recommendations: { ...RECOMMENDATIONS[grade] },
  };
}

export const MASKING_TEXTS: Record<Grade | "none", string> = {
  excellent: "Excellent sound separation. You can hear fine details in busy mixes.",
  good: "Good separation. Ondara will give you precise spatial positioning.",
  average: "Average separation. We’ll help bring out details that might otherwise blend together.",
  reduced: "Some difficulty separating sounds in busy mixes. We’ll keep things clear and focused for you.",
  none: "We’ll keep your mixes clear and balanced.",
};

export function maskingText(grade: Grade | null): string {
  return MASKING_TEXTS[grade ?? "none"];
}

// Height (%) and opacity of a round's bar in the chart.
export function maskingBar(round: MaskingRound): { height: number; opacity: number } {
  const n = Math.min(1, Math.max(0, -round.masking_threshold_db / 40));
  return { height: 10 + 90 * n, opacity: 0.45 + 0.5 * n };
}

export const LOUDNESS_FREQS = [250, 500, 2000, 4000, 8000];
export const LOUDNESS_REFERENCE = { freq: 1000, levelDb: -25 };
export const TYPICAL_LOUDNESS: Array<[number, number]> = [
  [250, 6],
  [500, 2],
  [1000, 0],
  [2000, -2],
  [4000, -4],
  [8000, 3],
];

export function loudnessText(points: Array<{ equal_level_db: number }>, referenceDb = -25): string {
  if (points.length === 0) return "We’ll use the standard loudness contour.";
  const values = points.map((p) => p.equal_level_db - referenceDb);
  const r = Math.max(...values) - Math.min(...values);
  const word = r > 14 ? "more" : r < 6 ? "less" : "about as";
  return `Most people perceive bass and treble as quieter than mids at low volumes. Your curve shows you’re ${word} sensitive to this. Ondara uses it to keep music balanced at any volume.`;
}
