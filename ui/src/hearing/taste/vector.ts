import type { EqBand, EqProfile } from "../../options/eq_profile";
import { isRecord } from "../../store/local";

// The listener's taste as ten dimensions (each −1…1), built from the answers
// of the "Sound Preferences" questions, and what the vector means: a name,
// a sentence and a gentle EQ.

export const DIMENSIONS = [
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

export type Dimension = (typeof DIMENSIONS)[number];
export type PreferenceSettings = Record<Dimension, number>;
type Contributions = Partial<PreferenceSettings>;

export interface Choice {
  id: string;
  label: string;
  add: Contributions;
}

export const GENRES: Choice[] = [
  { id: "pop", label: "Pop", add: { presence: 0.3, brightness: 0.2, bass_quantity: 0.3 } },
  { id: "rock", label: "Rock", add: { presence: 0.4, midrange_forwardness: 0.25, brightness: 0.2, dynamic_range: 0.2 } },
  { id: "hiphop", label: "Hip-Hop / Rap", add: { bass_quantity: 0.7, bass_character: 0.35, warmth: 0.2 } },
  { id: "electronic", label: "Electronic / EDM", add: { bass_quantity: 0.55, brightness: 0.3, spatial_width: 0.4, presence: 0.2 } },
  { id: "rnb", label: "R&B / Soul", add: { warmth: 0.4, bass_quantity: 0.4, midrange_forwardness: 0.2 } },
  { id: "jazz", label: "Jazz", add: { warmth: 0.4, dynamic_range: 0.4, spatial_depth: 0.35, bass_character: 0.25 } },
  { id: "classical", label: "Classical", add: { dynamic_range: 0.55, spatial_width: 0.5, spatial_depth: 0.4, reverb_amount: 0.3, warmth: 0.1 } },
  { id: "acoustic", label: "Acoustic / Folk", add: { warmth: 0.4, midrange_forwardness: 0.3, presence: 0.2 } },
  { id: "metal", label: "Metal", add: { presence: 0.5, midrange_forwardness: 0.3, brightness: 0.3, bass_quantity: 0.2, dynamic_range: 0.2 } },
  { id: "country", label: "Country", add: { warmth: 0.3, midrange_forwardness: 0.3, presence: 0.2 } },
  { id: "lofi", label: "Lo-fi / Chill", add: { warmth: 0.5, bass_quantity: 0.2, brightness: -0.2, reverb_amount: 0.2 } },
];

export const GENRE_WEIGHT = 1;
export const WISH_WEIGHT = 1.5;

export const WISHES: Choice[] = [
  { id: "deep_bass", label: "Deep, punchy bass", add: { bass_quantity: 0.6, bass_character: 0.3 } },
  { id: "clear_vocals", label: "Clear vocals", add: { midrange_forwardness: 0.5, presence: 0.4 } },
  { id: "crisp_detail", label: "Crisp detail", add: { brightness: 0.5, presence: 0.3 } },
  { id: "warm_smooth", label: "Warm & smooth", add: { warmth: 0.6, brightness: -0.2 } },
  { id: "wide_space", label: "Wide, open space", add: { spatial_width: 0.6, spatial_depth: 0.4, reverb_amount: 0.2 } },
  { id: "punchy", label: "Punch & dynamics", add: { dynamic_range: 0.5 } },
];

export type ContentType = "music" | "video" | "voice" | "general";

export interface QuestionSet {
  label: string;
  title: string;
  choices: Choice[];
}

export const QUESTIONS: Record<ContentType, QuestionSet> = {
  music: {
    label: "Music",
    title: "How do you like your music?",
    choices: [
      { id: "bass", label: "More bass", add: { bass_quantity: 0.5 } },
      { id: "warm", label: "Warm & smooth", add: { warmth: 0.4, brightness: -0.2 } },
      { id: "bright", label: "Bright & detailed", add: { brightness: 0.4, presence: 0.2 } },
      { id: "vocal", label: "Vocals up front", add: { presence: 0.4, midrange_forwardness: 0.3 } },
      { id: "wide", label: "Wide & spacious", add: { spatial_width: 0.4, spatial_depth: 0.2 } },
      { id: "punch", label: "Punchy & dynamic", add: { bass_quantity: 0.3, dynamic_range: 0.3 } },
    ],
  },
  video: {
    label: "Video / Movies",
    title: "How do you watch: YouTube, movies, shows?",
    choices: [
      { id: "dialogue", label: "Clear dialogue", add: { presence: 0.5, midrange_forwardness: 0.3 } },
      { id: "cinematic", label: "Cinematic bass", add: { bass_quantity: 0.5, dynamic_range: 0.2 } },
      { id: "immersive", label: "Wide & spacious", add: { spatial_width: 0.5, spatial_depth: 0.3 } },
      { id: "night", label: "Even & easy (night)", add: { dynamic_range: -0.4 } },
      { id: "crisp", label: "Crisp detail", add: { brightness: 0.3, presence: 0.2 } },
    ],
  },
  voice: {
    label: "Calls / Voice",
    title: "For calls and voice",
    choices: [
      { id: "clarity", label: "Maximum clarity", add: { presence: 0.5, brightness: 0.3, bass_quantity: -0.2 } },
      { id: "natural", label: "Natural & warm", add: { warmth: 0.3, presence: 0.2 } },
      { id: "less_rumble", label: "Less rumble", add: { bass_quantity: -0.3 } },
    ],
  },
  general: {
    label: "General",
    title: "How do you like it?",
    choices: [
      { id: "bass", label: "More bass", add: { bass_quantity: 0.4 } },
      { id: "warm", label: "Warm", add: { warmth: 0.4 } },
      { id: "bright", label: "Bright", add: { brightness: 0.4 } },
      { id: "vocal", label: "Vocals forward", add: { presence: 0.4 } },
      { id: "wide", label: "Wide", add: { spatial_width: 0.4 } },
    ],
  },
};

export const PRIORITIES: Choice[] = [
  { id: "clarity", label: "Clarity", add: { presence: 0.25, brightness: 0.15 } },
  { id: "punch", label: "Punch", add: { bass_quantity: 0.3, dynamic_range: 0.2 } },
  { id: "immersion", label: "Immersion", add: { spatial_width: 0.3, spatial_depth: 0.25, reverb_amount: 0.2 } },
  { id: "smoothness", label: "Smoothness", add: { brightness: -0.2, warmth: 0.2 } },
  { id: "detail", label: "Detail", add: { brightness: 0.2, presence: 0.15 } },
];

export interface TasteAnswers {
  genres: string[];
  wishes: string[];
  // The chosen answers of a content type's questions, when asked for a profile.
  choices: string[];
  priorities: string[];
}

const round2 = (x: number) => Math.round(x * 100) / 100;
const round1 = (x: number) => Math.round(x * 10) / 10;
const clamp1 = (x: number) => Math.min(1, Math.max(-1, x));

export function zeroVector(): PreferenceSettings {
  return Object.fromEntries(DIMENSIONS.map((d) => [d, 0])) as PreferenceSettings;
}

// Ids that match no choice are ignored.
function picked(list: Choice[], ids: string[]): Choice[] {
  return ids.map((id) => list.find((c) => c.id === id)).filter((c): c is Choice => c !== undefined);
}

// Adds each choice's deltas, clamping and rounding after every addition.
function addStepwise(vector: PreferenceSettings, choices: Choice[]): void {
  for (const choice of choices) {
    for (const [d, delta] of Object.entries(choice.add) as Array<[Dimension, number]>) vector[d] = round2(clamp1(vector[d] + delta));
  }
}

export function buildVector(answers: TasteAnswers, contentType: ContentType | null): PreferenceSettings {
  const vector = zeroVector();
  if (contentType === null) {
    const weighted: Array<[number, Choice]> = [
      ...picked(GENRES, answers.genres).map((c): [number, Choice] => [GENRE_WEIGHT, c]),
      ...picked(WISHES, answers.wishes).map((c): [number, Choice] => [WISH_WEIGHT, c]),
    ];
    const total = weighted.reduce((sum, [w]) => sum + w, 0);
    for (const [w, c] of weighted) for (const [d, v] of Object.entries(c.add) as Array<[Dimension, number]>) vector[d] += w * v;
    if (total > 0) for (const d of DIMENSIONS) vector[d] = clamp1(round2(vector[d] / total));
  } else {
    addStepwise(vector, picked(QUESTIONS[contentType].choices, answers.choices));
  }
  addStepwise(vector, picked(PRIORITIES, answers.priorities));
  return vector;
}

// A stored vector, each dimension finite and within −1…1 (missing ones 0);
// null when the value is not an object.
export function readVector(value: unknown): PreferenceSettings | null {
  if (!isRecord(value)) return null;
  const vector = zeroVector();
  for (const d of DIMENSIONS) {
    const v = value[d];
    if (typeof v === "number" && Number.isFinite(v)) vector[d] = clamp1(v);
  }
  return vector;
}

export function profileName(v: PreferenceSettings): string {
  const first = v.warmth > 0.2 ? "Warm" : v.brightness > 0.2 || v.warmth < -0.2 ? "Bright" : "Natural";
  const second = v.spatial_width > 0.3 ? "Expansive" : v.spatial_width < -0.2 ? "Intimate" : v.bass_quantity > 0.3 ? "Bold" : "Balanced";
  return `${first} & ${second}`;
}

export function tasteText(v: PreferenceSettings): string {
  const words: string[] = [];
  if (v.warmth > 0.3) words.push("warm");
  else if (v.warmth < -0.3) words.push("bright");
  if (v.bass_quantity > 0.3) words.push("rich bass");
  else if (v.bass_quantity < -0.3) words.push("lean bass");
  if (v.spatial_width > 0.3) words.push("a wide soundstage");
  if (v.spatial_depth > 0.3) words.push("depth");
  if (v.presence > 0.3) words.push("forward presence");
  if (v.reverb_amount > 0.3) words.push("a touch of space");
  return words.length ? `Your Signature: ${words.join(", ")}.` : "Your Signature: clean and natural.";
}

export const NEUTRAL_TASTE_BAND: EqBand = { freq: 1000, gain_db: 0, q: 1 };

export function tasteBands(v: PreferenceSettings): EqBand[] {
  const { warmth: w, bass_quantity: bq, bass_character: bc, midrange_forwardness: m, presence: p, brightness: br } = v;
  const bands: EqBand[] = [
    { freq: 80, q: 0.7, gain_db: 2 * w + 3 * bq },
    { freq: 200, q: 1, gain_db: 1.5 * w + bq + 1.5 * bc },
    { freq: 1000, q: 1.2, gain_db: 2 * m },
    { freq: 3500, q: 1.5, gain_db: 2.5 * p },
    { freq: 10000, q: 0.8, gain_db: 3 * br - 1.5 * w },
  ]
    .map((b) => ({ freq: b.freq, gain_db: round1(b.gain_db), q: b.q }))
    .filter((b) => Math.abs(b.gain_db) > 0.3);
  return bands.length ? bands : [{ ...NEUTRAL_TASTE_BAND }];
}

export function tasteEq(v: PreferenceSettings): EqProfile {
  return { profile_name: "Your Signature", explanation: tasteText(v), bands: tasteBands(v) };
}
