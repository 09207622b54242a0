import { describe, expect, it } from "vitest";
import { earSentence, hearingExplanation, referralAdvice, TEXTS } from "./hearing_texts";
import { readMasking, readTolerance, readingOf } from "./inputs";
import { ageShift, BALANCED_EXPLANATION, earEq, signatureEq, STYLE_EXPLANATION } from "./signature_eq";
import { audiogram, inputs, testResult } from "./testing/fixtures";
import { gainCaps, presenceSensitive, toleranceCeilings, toleranceCuts, toleranceLimits } from "./tolerance";

describe("Signature EQ", () => {
  it.each([
    ["flat 20 dB everywhere is no relative loss", inputs({ audiogram: audiogram({ 250: 20, 500: 20, 1000: 20, 2000: 20, 4000: 20, 8000: 20 }) }), [{ freq: 1000, gain_db: 0, q: 1 }]],
    ["30 dB at 4 kHz, warm: min(8, 10.5) − 1.5 and the low tilt", inputs({ audiogram: audiogram({ 4000: 30 }), style: "warm" }), [
      { freq: 250, gain_db: 2, q: 1 },
      { freq: 4000, gain_db: 6.5, q: 1 },
      // the Signature pitch 6 kHz reads 12.45 dB between 4 and 8 kHz
      { freq: 6000, gain_db: 2.9, q: 1 },
      { freq: 8000, gain_db: -1.5, q: 1 },
    ]],
    ["masking narrows nothing above q 1 but a coarse resolution lowers it", inputs({ audiogram: audiogram({ 2000: 10 }), masking: { upward: null, eqMaxQ: 0.8, clarityDefault: 0.4, stereoWidth: null, reverbMax: null, separation: null } }), [
      { freq: 2000, gain_db: 3.5, q: 0.8 },
    ]],
  ])("%s", (_name, given, bands) => {
    const profile = signatureEq(given);
    expect(profile.bands).toEqual(bands);
    expect(profile.profile_name).toBe("Your Signature");
  });

  it("an unstable fit check holds back the lift at 250 Hz but keeps the style's low tilt", () => {
    const stable = signatureEq(inputs({ threshold: testResult({ 250: 30 }), style: "warm" }));
    expect(stable.bands.find((b) => b.freq === 250)?.gain_db).toBe(10);
    const unstable = testResult({ 250: 30 }, undefined, { fit_check: { freq: 250, left: [1, 8], right: [1, 7], unstable: true } });
    const bands = signatureEq(inputs({ threshold: unstable, style: "warm" })).bands;
    expect(bands.find((b) => b.freq === 250)?.gain_db).toBe(2);
    expect(hearingExplanation(inputs({ threshold: unstable }))).toContain(TEXTS.unstable);
  });

  it("without hearing, or when the stage owns the loss, carries the style alone", () => {
    expect(signatureEq(inputs({ style: "energetic" }))).toEqual({
      profile_name: "Your Signature",
      explanation: STYLE_EXPLANATION,
      bands: [{ freq: 150, gain_db: 2.5, q: 0.9 }, { freq: 6000, gain_db: 2, q: 0.9 }],
    });
    expect(signatureEq(inputs({ audiogram: audiogram({ 4000: 30 }) }), true).bands).toEqual([]);
    expect(signatureEq(inputs({ audiogram: audiogram({ 4000: 30 }) })).explanation).toBe(BALANCED_EXPLANATION);
  });

  it("blends in the loss expected at the listener's age for a test reading", () => {
    // a(4000) (60 − 18)² = 22.05 dB; the smallest shift over the test's pitches is at 250 Hz
    expect(ageShift(4000, 60)).toBeCloseTo(22.05, 6);
    expect(ageShift(20000, 60)).toBeCloseTo(ageShift(8000, 60), 9);
    const bands = signatureEq(inputs({ threshold: testResult({}), age: 60 })).bands;
    const base = ageShift(250, 60);
    // weight 0.15 with a perfect catch-trial record and a curve
    expect(bands.find((b) => b.freq === 8000)?.gain_db).toBeCloseTo(Math.round(0.35 * 0.15 * (ageShift(8000, 60) - base) * 10) / 10, 9);
    expect(signatureEq(inputs({ threshold: testResult({}) })).bands).toEqual([{ freq: 1000, gain_db: 0, q: 1 }]);
    // weight 0.15 + 0.25 (1 − 0.85 · 0.9) without a stored accuracy or a curve
    const unknown = signatureEq(inputs({ threshold: testResult({}, undefined, { curve: [] }), age: 60, accuracy: null })).bands;
    expect(unknown.find((b) => b.freq === 8000)?.gain_db).toBeCloseTo(Math.round(0.35 * 0.20875 * (ageShift(8000, 60) - base) * 10) / 10, 9);
  });
});

describe("per-ear EQ and texts", () => {
  it("a left ear 20 dB worse at 4 kHz gets 4.9 dB and the sentence names it", () => {
    for (const given of [inputs({ audiogram: audiogram({ 4000: 20 }, {}) }), inputs({ threshold: testResult({ 4000: 20 }, {}) })]) {
      expect(earEq(given)).toEqual({ left: [{ freq: 4000, gain_db: 4.9, q: 1 }], right: [] });
      expect(earSentence(readingOf(given))).toBe("Your left ear hears less in the highs than your right, so each ear gets its own correction.");
    }
  });

  it.each([
    [{ 250: 0 }, { 250: 15, 500: 12 }, "Your right ear hears less in the lows than your left, so each ear gets its own correction."],
    [{ 1000: 12, 4000: 15 }, {}, "Your left ear hears less across part of the range than your right, so each ear gets its own correction."],
    [{ 4000: 8 }, {}, ""],
  ])("ear sentence for %o against %o", (left, right, text) => {
    expect(earSentence(readingOf(inputs({ audiogram: audiogram(left, right) })))).toBe(text);
  });

  it("both ears alike give no per-ear bands", () => {
    expect(earEq(inputs({ audiogram: audiogram({ 4000: 20 }) }))).toEqual({ left: [], right: [] });
    expect(earEq(inputs())).toEqual({ left: [], right: [] });
  });

  it.each([
    ["no reading", inputs(), "We’ll use a balanced, natural tuning."],
    ["even", inputs({ audiogram: audiogram({ 4000: 10 }) }), "From your audiogram: your better ear averages 3 dB across the speech pitches (normal hearing). Your hearing is even across pitches, so we keep the tuning natural."],
    ["upper dip", inputs({ threshold: testResult({ 4000: 20, 8000: 25 }) }), TEXTS.upperDip],
    ["high range", inputs({ threshold: testResult({ 2000: 20, 4000: 30, 8000: 30 }) }), "Your hearing is weaker in the high range than at your best pitches, so Ondara lifts it."],
    ["low range", inputs({ threshold: testResult({ 250: 20, 500: 20, 1000: 14 }) }), "Your hearing is weaker in the low range than at your best pitches, so Ondara lifts it."],
    ["mid-range", inputs({ threshold: testResult({ 1000: 20, 2000: 20 }) }), "Your hearing is weaker in the mid-range than at your best pitches, so Ondara lifts it."],
  ])("explanation: %s", (_name, given, text) => {
    expect(hearingExplanation(given)).toBe(text);
  });

  it("advises an audiologist for ears that differ and for a large loss", () => {
    const differ = audiogram({ 500: 25, 1000: 25, 2000: 25, 4000: 25 }, {});
    expect(referralAdvice(readingOf(inputs({ audiogram: differ })))).toBe(TEXTS.earsDiffer);
    const large = audiogram({ 250: 50, 500: 50, 1000: 55, 2000: 60, 4000: 60, 8000: 60 });
    expect(hearingExplanation(inputs({ audiogram: large }))).toBe(
      `From your audiogram: your better ear averages 56 dB across the speech pitches (moderately severe loss). ${TEXTS.even} ${TEXTS.seeAudiologist}`,
    );
    // A test on headphones Ondara does not know is rough: the advice says so from 40 dB.
    const coarse = testResult({ 250: 45, 500: 45, 1000: 45, 2000: 45, 4000: 45, 8000: 45 }, undefined, {}, null);
    expect(referralAdvice(readingOf(inputs({ threshold: coarse })))).toBe(TEXTS.beyondOndara);
  });
});

describe("tolerance", () => {
  const record = (bands: Array<{ freq: number; ldl_dbfs: number | null; aversion: number; capped?: boolean }>, extra = {}) => ({
    bands: bands.map((b) => ({ capped: false, ...b })),
    broadband: null,
    output_volume: null,
    ...extra,
  });

  it("aversion 3 cuts 6 dB, limits to 0 and caps its band's gain at 0", () => {
    const given = inputs({ tolerance: record([{ freq: 1000, ldl_dbfs: null, aversion: 3 }, { freq: 6000, ldl_dbfs: null, aversion: 1 }]) });
    expect(toleranceCuts(given)).toEqual([{ freq: 1000, gain_db: -6, q: 1.4 }, { freq: 6000, gain_db: -2, q: 1.4 }]);
    expect(toleranceLimits(given)).toEqual([[1000, 0], [6000, 1.5]]);
    expect(gainCaps(given)).toEqual([Infinity, 0, Infinity]);
    expect(presenceSensitive(given)).toBe(false);
  });

  it("a narrow range near a test pitch takes a dB more, caps at 3 dB and marks presence", () => {
    const threshold = testResult({});
    const at3k = threshold.thresholds.find((t) => t.freq === 4000)!.threshold_db;
    // 3 kHz lies within 0.75 octave of 4 kHz; range 20 dB
    const given = inputs({ threshold, tolerance: record([{ freq: 3000, ldl_dbfs: at3k - 3.01 + 20, aversion: 1 }]) });
    expect(toleranceCuts(given)).toEqual([{ freq: 3000, gain_db: -3, q: 1.4 }]);
    expect(toleranceLimits(given)).toEqual([[3000, 0]]);
    expect(gainCaps(given)).toEqual([Infinity, Infinity, 3]);
    expect(presenceSensitive(given)).toBe(true);
  });

  it("ceilings take the band's loudest comfortable level, the broadband one and a louder volume", () => {
    const given = inputs({
      tolerance: record([{ freq: 200, ldl_dbfs: -10, aversion: 0 }, { freq: 1000, ldl_dbfs: -2, aversion: 0, capped: true }], {
        broadband: { ldl_dbfs: -5, capped: false },
        output_volume: 0.5,
      }),
    });
    // 200 Hz: −14, broadband −13.8 elsewhere; each −6.02
    expect(toleranceCeilings(given)).toEqual([-20, -19.8, -19.8]);
    // volume 0.5 → 0.8: 40 log10(1.6) = 8.16 dB lower
    expect(toleranceCeilings(given, 0.8)).toEqual([-28.2, -28, -28]);
    expect(toleranceCeilings(inputs())).toEqual([0, 0, 0]);
  });
});

describe("stored records as outside input", () => {
  it.each([
    ["garbage", "nope", null],
    ["bands of the wrong types", { bands: [{ freq: "1000", aversion: 3 }, { freq: 2000, aversion: "x", ldl_dbfs: 1e999 }] }, { bands: [{ freq: 2000, ldl_dbfs: null, aversion: 0, capped: false }], broadband: null, output_volume: null }],
    ["an aversion out of range", { bands: [{ freq: 500, aversion: 9 }], output_volume: 0.4 }, { bands: [{ freq: 500, ldl_dbfs: null, aversion: 3, capped: false }], broadband: null, output_volume: 0.4 }],
  ])("tolerance: %s", (_name, value, read) => {
    expect(readTolerance(value)).toEqual(read);
  });

  it("masking without numbers falls back to its grade's recommendations, or none", () => {
    expect(readMasking({ signature: { resolution_grade: "good", upward_masking_strength: 7 }, recommendations: { eq_max_q: "x" } })).toEqual({
      upward: null, eqMaxQ: 4.5, clarityDefault: 0.3, stereoWidth: 0.6, reverbMax: 0.75, separation: 0.4,
    });
    expect(readMasking({ signature: {} })).toEqual({ upward: null, eqMaxQ: 6, clarityDefault: 0.4, stereoWidth: null, reverbMax: null, separation: null });
    expect(readMasking([1, 2])).toBeNull();
  });
});
