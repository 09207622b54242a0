import { type HearingReading, type Loss, beyondRange, lossAt, lossGrade } from "../reading";
import { type HearingInputs, readingOf } from "./inputs";
import { unstableTest } from "./signature_eq";

// The plain-language texts that explain the Signature and advise seeing an
// audiologist when the loss is large or the ears differ a lot.

const SPEECH_PITCHES = [500, 1000, 2000, 4000];

export const TEXTS = {
  noReading: "We’ll use a balanced, natural tuning.",
  even: "Your hearing is even across pitches, so we keep the tuning natural.",
  upperDip: "Your hearing dips a little in the upper highs, which is common. Ondara lifts them gently.",
  unstable:
    "Your headphones sat differently each time you put them on, which changes the bass, so we left the bass alone. Wearing them the same way each time helps.",
  earsDiffer: "A difference this large between your ears is worth having checked by an audiologist or a doctor, especially if it is new.",
  beyondRange:
    "Some pitches were too quiet to hear even at full volume, which is past what these headphones can measure. Ondara corrects only up to what it measured there. An audiologist can measure them properly.",
  seeAudiologist:
    "Hearing loss at this level is worth seeing an audiologist about, if you have not already. Ondara can make listening easier, but it does not replace care fitted to your ears.",
  beyondOndara:
    "Your results suggest your hearing loss may be more than Ondara is built for. These headphones are not ones Ondara knows exactly, so the reading is rough. If speech is often hard to follow, an audiologist can measure your hearing properly.",
};

const mean = (values: number[]) => values.reduce((sum, v) => sum + v, 0) / values.length;

export function earSentence(reading: HearingReading | null): string {
  if (!reading || !reading.perEar) return "";
  const differing = reading.left.relative
    .map((entry) => ({ freq: entry.freq, diff: (entry.loss ?? lossAt(reading.left.relative, entry.freq)) - lossAt(reading.right.relative, entry.freq) }))
    .filter((entry) => Math.abs(entry.diff) >= 10);
  if (differing.length === 0) return "";
  const weaker = mean(differing.map((entry) => entry.diff)) > 0 ? "left" : "right";
  const other = weaker === "left" ? "right" : "left";
  const where = differing.every((entry) => entry.freq >= 4000)
    ? "in the highs"
    : differing.every((entry) => entry.freq <= 500)
      ? "in the lows"
      : "across part of the range";
  return `Your ${weaker} ear hears less ${where} than your ${other}, so each ear gets its own correction.`;
}

// The mean better-ear absolute loss over the speech pitches, or null.
export function speechAverage(reading: HearingReading): number | null {
  const absolute = reading.better.absolute;
  return absolute && absolute.length ? mean(SPEECH_PITCHES.map((f) => lossAt(absolute, f))) : null;
}

export function referralAdvice(reading: HearingReading | null): string {
  if (!reading) return "";
  const parts: string[] = [];
  if (reading.perEar) {
    const list = (losses: { relative: Loss[]; absolute: Loss[] | null }) => losses.absolute ?? losses.relative;
    const diffs = SPEECH_PITCHES.map((f) => Math.abs(lossAt(list(reading.left), f) - lossAt(list(reading.right), f)));
    if (mean(diffs) >= 15 || diffs.filter((d) => d >= 20).length >= 2) parts.push(TEXTS.earsDiffer);
  }
  const avg = speechAverage(reading);
  const coarse = reading.setup.confidence === "coarse";
  if (reading.source === "test" && beyondRange(reading)) parts.push(TEXTS.beyondRange);
  else if (avg !== null && avg >= 50 && (reading.source === "audiogram" || !coarse)) parts.push(TEXTS.seeAudiologist);
  else if (avg !== null && avg >= 40 && reading.source === "test" && coarse) parts.push(TEXTS.beyondOndara);
  return parts.join(" ");
}

function mainSentence(inputs: HearingInputs, reading: HearingReading): string {
  const unstable = unstableTest(inputs, reading);
  const weak = reading.better.relative.filter((entry) => (entry.loss ?? 0) > 12 && !(unstable && entry.freq <= 300));
  if (weak.length === 0) return TEXTS.even;
  if (weak.length <= 2 && weak.some((entry) => entry.freq >= 4000) && !weak.some((entry) => entry.freq <= 500)) return TEXTS.upperDip;
  const low = weak.filter((entry) => entry.freq <= 500).length;
  const high = weak.filter((entry) => entry.freq >= 4000).length;
  const mid = weak.length - low - high;
  const range = high >= mid && high >= low ? "high range" : low >= mid ? "low range" : "mid-range";
  return `Your hearing is weaker in the ${range} than at your best pitches, so Ondara lifts it.`;
}

export function hearingExplanation(inputs: HearingInputs): string {
  const reading = readingOf(inputs);
  if (!reading) return TEXTS.noReading;
  const parts: string[] = [];
  const avg = speechAverage(reading);
  if (reading.source === "audiogram" && avg !== null) {
    const n = Math.round(avg);
    const grade = lossGrade(n);
    parts.push(`From your audiogram: your better ear averages ${n} dB across the speech pitches (${grade === "normal" ? "normal hearing" : `${grade} loss`}).`);
  }
  parts.push(mainSentence(inputs, reading));
  parts.push(earSentence(reading));
  if (unstableTest(inputs, reading)) parts.push(TEXTS.unstable);
  parts.push(referralAdvice(reading));
  return parts.filter(Boolean).join(" ");
}
