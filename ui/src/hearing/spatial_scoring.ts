import { round } from "./normal";

// Scores the spatial hearing answers into a profile and its texts.

export interface SpatialAnswers {
  lateral: Array<{ actual: number; perceived: number }>;
  elevation: Array<{ az: number; actual_el: number; perceived_el: number }>;
  front_back: Array<{ is_back: boolean; elevation: number; correct: boolean }>;
  distance: Array<{ actual: number; perceived_index: number }>;
  motion: Array<{ pattern: number; correct: boolean }>;
}

export type Accuracy = "excellent" | "good" | "average" | "reduced";

export interface SpatialHearingProfile {
  lateral_accuracy: Accuracy;
  elevation_accuracy: number;
  front_back_confusion: number;
  asymmetry: number;
  distance_accuracy: number;
  motion_tracking: number;
  recommendations: string[];
}

const mean = (values: number[]) => (values.length ? values.reduce((a, b) => a + b, 0) / values.length : 0);
const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));

export function distanceClass(metres: number): number {
  if (metres < 0.5) return 0;
  if (metres < 1.2) return 1;
  if (metres < 3) return 2;
  if (metres < 8) return 3;
  return 4;
}

export function scoreSpatial(a: SpatialAnswers): SpatialHearingProfile {
  const lateralError = mean(a.lateral.map((t) => Math.abs(t.perceived - t.actual)));
  const lateral: Accuracy = lateralError < 10 ? "excellent" : lateralError < 20 ? "good" : lateralError < 35 ? "average" : "reduced";
  const asymmetry = clamp(mean(a.lateral.map((t) => t.perceived - t.actual)) / 35, -1, 1);
  const elevation = clamp(1 - mean(a.elevation.map((t) => Math.abs(t.perceived_el - t.actual_el))) / 60, 0, 1);
  const correctRate = a.front_back.length ? a.front_back.filter((t) => t.correct).length / a.front_back.length : 1;
  const confusion = clamp(1 - correctRate, 0, 1);
  const distance = clamp(1 - mean(a.distance.map((t) => Math.abs(t.perceived_index - distanceClass(t.actual)))) / 3, 0, 1);
  const motion = a.motion.length ? a.motion.filter((t) => t.correct).length / a.motion.length : 0;
  const recommendations: string[] = [];
  if (confusion > 0.3) recommendations.push("boost_front_back_cues");
  if (elevation < 0.5) recommendations.push("enhance_elevation_cues");
  if (Math.abs(asymmetry) > 0.2) recommendations.push("balance_ears");
  if (lateral === "reduced" || lateral === "average") recommendations.push("enhance_itd");
  if (distance < 0.5) recommendations.push("amplify_distance_cues");
  return {
    lateral_accuracy: lateral,
    elevation_accuracy: round(elevation, 0.01),
    front_back_confusion: round(confusion, 0.01),
    asymmetry: round(asymmetry, 0.01),
    distance_accuracy: round(distance, 0.01),
    motion_tracking: round(motion, 0.01),
    recommendations,
  };
}

// Standard deviation of the Beta(1 + k, 1 + n − k) posterior of a correct rate.
export function posteriorSd(answered: number, correct: number): number {
  const a = 1 + correct;
  const b = 1 + answered - correct;
  return Math.sqrt((a * b) / ((a + b) ** 2 * (a + b + 1)));
}

export function adaptiveSectionDone(answered: number, correct: number): boolean {
  return answered >= 4 && posteriorSd(answered, correct) <= 0.16;
}

const LATERAL_BAR: Record<Accuracy, number> = { excellent: 1, good: 0.75, average: 0.5, reduced: 0.3 };

export function spatialBars(p: SpatialHearingProfile): Array<[string, number]> {
  return [
    ["L/R", LATERAL_BAR[p.lateral_accuracy]],
    ["up", p.elevation_accuracy],
    ["F/B", 1 - p.front_back_confusion],
    ["dist", p.distance_accuracy],
    ["move", p.motion_tracking],
  ];
}

export function spatialText(p: SpatialHearingProfile | null): string {
  if (!p) return "We’ll use balanced spatial settings.";
  const strengths: string[] = [];
  if (p.lateral_accuracy === "excellent" || p.lateral_accuracy === "good") strengths.push("strong left/right awareness");
  if (p.distance_accuracy >= 0.6) strengths.push("a good sense of distance");
  if (p.front_back_confusion <= 0.25) strengths.push("clear front/back separation");
  if (p.motion_tracking >= 0.6) strengths.push("sharp motion tracking");
  const two = strengths.slice(0, 2);
  const opening = two.length === 0 ? "" : `Your spatial hearing shows ${two.join(" and ")}. `;
  let closing = "Ondara will give you precise, natural 3D positioning.";
  if (p.front_back_confusion > 0.3) closing = "Front and back can blur together (very common). We’ve enhanced those cues for you.";
  else if (p.elevation_accuracy < 0.5) closing = "Up-and-down placement is subtle for you, so we’ve lifted those cues.";
  else if (Math.abs(p.asymmetry) > 0.2) closing = "Your ears lean slightly to one side, so we’ve balanced the spatial image.";
  return opening + closing;
}
