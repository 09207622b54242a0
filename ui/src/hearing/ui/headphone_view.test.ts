import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fetchDatabase, forgetDatabase } from "../headphones/catalog";
import type { ClinicalAudiogram, ThresholdResult } from "../records";
import { storedContext } from "../stored_context";
import { fitStatus, headphoneCurve, hearingOnThese, notMeasuredSentence, offsetSentence, soundSentence } from "./headphone_view";

// Two test headphones: one whose correction cuts the bass by `bass` dB (so
// it plays that much more bass), one whose correction is flat.
const record = (id: string, bass: number) => ({
  id, name: id, manufacturer: "Test", source: "Test", preampGain: -3,
  filters: [
    { freq: 105, gain_db: bass, q: 0.7, filter_type: "lowshelf" },
    ...[200, 400, 800, 1600].map((freq) => ({ freq, gain_db: 0, q: 1 })),
    { freq: 10000, gain_db: 0, q: 0.7, filter_type: "highshelf" },
    ...[2500, 3500, 5000, 7000].map((freq) => ({ freq, gain_db: 0, q: 1 })),
  ],
});

beforeEach(async () => {
  localStorage.clear();
  const body = JSON.stringify([record("boomy", -12), record("mild", -5), record("flat", 0)]);
  await fetchDatabase((async () => new Response(body)) as unknown as typeof fetch);
});
afterEach(() => forgetDatabase());

describe("how the headphone sounds", () => {
  it.each([
    ["boomy", false, "Compared with neutral: more bass."],
    ["boomy", true, "Neutralized, compared with neutral: more bass."],
    ["mild", false, "Compared with neutral: more bass."],
    ["mild", true, "Neutralized: close to neutral."],
    ["flat", false, "Close to neutral."],
    ["flat", true, "Neutralized: close to neutral."],
  ])("%s, neutralized %s", (id, neutralized, sentence) => {
    expect(soundSentence(storedContext(), id, neutralized)).toBe(sentence);
  });

  it("draws 80 points from 20 Hz to 20 kHz, neutralized as shipped plus the softened correction", () => {
    const curve = headphoneCurve(storedContext(), "boomy");
    expect(curve.freqs).toHaveLength(80);
    expect(curve.freqs[0]).toBeCloseTo(20, 6);
    expect(curve.freqs[79]).toBeCloseTo(20000, 3);
    // The shelf lifts the low end by about 12 dB; neutralizing takes 6 dB off it (12 × 0.65 clamped to 6).
    expect(curve.shipped[0]).toBeGreaterThan(11);
    expect(curve.neutralized[0]).toBeCloseTo(curve.shipped[0] - 6, 0);
    expect(curve.range).toBe(Math.max(6, Math.ceil(Math.max(...curve.shipped.map(Math.abs)) + 1)));
    expect(headphoneCurve(storedContext(), "flat").range).toBe(6);
  });

  it.each([
    [3.4, "They play about 3 dB quieter on this computer than their specification."],
    [-1.5, "They play about 2 dB louder on this computer than their specification."],
    [-0.6, null],
    [0.99, null],
    [null, null],
  ])("a learned offset of %s dB", (offset, sentence) => {
    expect(offsetSentence(offset)).toBe(sentence);
  });

  it("names the headphone it has no measurements for", () => {
    expect(notMeasuredSentence("Acme One")).toBe("No measurements for Acme One, so Ondara treats them as neutral.");
    expect(notMeasuredSentence(null)).toBe("No measurements for these headphones, so Ondara treats them as neutral.");
  });
});

const test = (headphone: string | null, fit?: ThresholdResult["fit_check"]): ThresholdResult =>
  ({ test_volume: { headphone }, thresholds: [], curve: [], ...(fit ? { fit_check: fit } : {}) }) as unknown as ThresholdResult;
const audiogram = { entered_at: "2026-01-01", tested_on: null, left: [], right: [] } as ClinicalAudiogram;

describe("how they sit and which hearing applies", () => {
  it.each([
    [null, "Not checked", "Checked during your hearing test."],
    [test("Acme One"), "Not checked", "Your last hearing test did not check the fit."],
    [test("Acme One", { freq: 250, left: [-40, -46.4], right: [-40, -41], unstable: true }), "Loose",
      "The bass changed by about 6 dB when you put them back on, so Ondara holds back its bass correction."],
    [test("Acme One", { freq: 250, left: [-40, -40.5], right: null, unstable: false }), "Steady", "The bass changed by less than a decibel when you put them back on."],
    [test("Acme One", { freq: 250, left: [-40, -42.6], right: [-40, -40], unstable: false }), "Steady", "The bass changed by about 3 dB when you put them back on."],
    [test("Other Two", { freq: 250, left: [-40, -40], right: [-40, -40], unstable: false }), "Steady",
      "The bass changed by less than a decibel when you put them back on. That was on your Other Two."],
  ])("%#: %s", (result, status, text) => {
    expect(fitStatus(result, "Acme One")).toEqual({ status, warning: status === "Loose", text });
  });

  it.each([
    [null, audiogram, "Audiogram", "From your clinical audiogram.", null],
    [test("Other Two"), audiogram, "Audiogram", "From your clinical audiogram.", null],
    [test("Acme One"), null, "Tested on these", "Your hearing test was taken on these headphones.", null],
    [test("Other Two"), null, "Carried over", "Your hearing test was taken on your Other Two.", "Retest on these"],
    [test(null), null, "Not recorded", "Your hearing test did not record its headphones.", "Retest on these"],
    [null, null, "Not tested", "No hearing test yet.", "Take the test"],
  ])("%#: %s", (result, gram, status, text, action) => {
    expect(hearingOnThese(result, gram, "Acme One")).toEqual({ status, warning: status === "Carried over", text, action });
  });
});
