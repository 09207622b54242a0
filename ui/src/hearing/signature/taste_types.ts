import type { EqBand } from "../../options/eq_profile";

// What the house profile needs of the taste side (preference vectors, fine
// adjustments, "Neutralize sound"). The taste module installs its own with
// provideTaste; until then every answer is neutral.

export const TASTE_DIMENSIONS = [
  "warmth",
  "brightness",
  "bass_quantity",
  "bass_character",
  "midrange_forwardness",
  "presence",
  "spatial_width",
  "spatial_depth",
  "dynamic_range",
  "reverb_amount",
] as const;

export type TasteDimension = (typeof TASTE_DIMENSIONS)[number];

// Each dimension −1…1, finite.
export type PreferenceVector = Record<TasteDimension, number>;

export interface TasteOperations {
  // The active application profile's preference vector, or null.
  activePreferenceVector(): PreferenceVector | null;
  // A stored preference (outside input) as a vector, or null.
  readVector(value: unknown): PreferenceVector | null;
  // The active profile's fine adjustments (stored, else its default).
  currentAdjust(): unknown;
  // The EQ bands of a fine-adjustment object (sanitised; unknown input gives []).
  fineBands(adjust: unknown): EqBand[];
  // The softened headphone correction while "Neutralize sound" is on, else [].
  neutralizeBands(): EqBand[];
  // "Your Signature: …" for a vector.
  tasteText(vector: PreferenceVector): string;
}

function neutral(): TasteOperations {
  return {
    activePreferenceVector: () => null,
    readVector: () => null,
    currentAdjust: () => ({}),
    fineBands: () => [],
    neutralizeBands: () => [],
    tasteText: () => "Your Signature: clean and natural.",
  };
}

export const taste: TasteOperations = neutral();

export function provideTaste(operations: Partial<TasteOperations>): void {
  Object.assign(taste, operations);
}

export function resetTaste(): void {
  Object.assign(taste, neutral());
}
