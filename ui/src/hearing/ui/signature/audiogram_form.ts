import type { ClinicalAudiogram } from "../../records";

// The clinical audiogram editor's boxes, their checks and the record they
// make.

export const AUDIOGRAM_FREQS = [250, 500, 1000, 2000, 3000, 4000, 6000, 8000];
export const AUDIOGRAM_LABELS = ["250", "500", "1k", "2k", "3k", "4k", "6k", "8k"];
export const REQUIRED_FREQS = [500, 1000, 2000, 4000];
export const EARS = ["left", "right"] as const;
export type Ear = (typeof EARS)[number];

export const RANGE_ERROR = "Each value is in dB HL, from -10 to 120.";
export const REQUIRED_ERROR = "Fill in at least 500, 1000, 2000 and 4000 Hz for one ear.";
export const DATE_ERROR = "Enter the test date as year-month-day.";

// One text per ear and frequency, as typed.
export type AudiogramBoxes = Record<Ear, string[]>;

export function boxesFrom(audiogram: ClinicalAudiogram | null): AudiogramBoxes {
  const row = (points: Array<{ freq: number; hl: number }> | undefined) =>
    AUDIOGRAM_FREQS.map((freq) => {
      const point = points?.find((p) => p.freq === freq);
      return point ? String(point.hl) : "";
    });
  return { left: row(audiogram?.left), right: row(audiogram?.right) };
}

// A box is a number when it is one whole decimal number ("", "1e2" and "0x10" are not).
function valueOf(box: string): number | null {
  const text = box.trim();
  if (!/^[-+]?(\d+(\.\d*)?|\.\d+)$/.test(text)) return null;
  return Number(text);
}

const MIN_YEAR = 1900;
const MAX_YEAR = 2100;

// A typed date must be a real year-month-day (a plain text field accepts anything).
export function validDate(text: string): boolean {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  if (!match) return false;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  if (year < MIN_YEAR || year > MAX_YEAR) return false;
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  return date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

export function audiogramError(boxes: AudiogramBoxes, date: string): string | null {
  for (const ear of EARS) {
    for (const box of boxes[ear]) {
      if (box.trim() === "") continue;
      const value = valueOf(box);
      if (value === null || value < -10 || value > 120) return RANGE_ERROR;
    }
  }
  const complete = (ear: Ear) => REQUIRED_FREQS.every((freq) => boxes[ear][AUDIOGRAM_FREQS.indexOf(freq)].trim() !== "");
  if (!EARS.some(complete)) return REQUIRED_ERROR;
  if (date.trim() !== "" && !validDate(date)) return DATE_ERROR;
  return null;
}

// The record to store: only the filled boxes.
export function audiogramRecord(boxes: AudiogramBoxes, date: string, now: Date): ClinicalAudiogram {
  const points = (ear: Ear) =>
    AUDIOGRAM_FREQS.flatMap((freq, i) => {
      const value = valueOf(boxes[ear][i]);
      return value === null ? [] : [{ freq, hl: value }];
    });
  return { entered_at: now.toISOString(), tested_on: date.trim() === "" ? null : date.trim(), left: points("left"), right: points("right") };
}

const DATE_FORMAT = new Intl.DateTimeFormat("en-US", { year: "numeric", month: "long", day: "numeric", timeZone: "UTC" });

function shownDate(text: string): string {
  const time = Date.parse(validDate(text) ? `${text}T00:00:00Z` : text);
  return Number.isNaN(time) ? text : DATE_FORMAT.format(time);
}

export function audiogramSummary(audiogram: ClinicalAudiogram | null): string {
  if (!audiogram) return "Enter the numbers from a clinic hearing test.";
  const tested = audiogram.tested_on ? `, from a test on ${shownDate(audiogram.tested_on)}` : "";
  return `Entered ${shownDate(audiogram.entered_at)}${tested}.`;
}
