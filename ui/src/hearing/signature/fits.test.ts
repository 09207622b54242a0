import { describe, expect, it } from "vitest";
import { deriveAssistParams, kneeDbFor, kneesDbFor } from "./assist_fit";
import { clarityAmount, clarityShape, softenedShape } from "./clarity";
import { ProgramFollower, STAGE_BANDS, stageBand, stageFit, stageWorthRunning } from "./stage_fit";
import { HD600, inputs, testContext, testResult } from "./testing/fixtures";

const NO_TOLERANCE = { caps: [Infinity, Infinity, Infinity] as [number, number, number], ceilings: [0, 0, 0] as [number, number, number] };
const onHd600 = { attDb: -20, headphone: "HD600", profileId: HD600, device: null };
const at1k = STAGE_BANDS.indexOf(1000);

describe("hearing stage", () => {
  it("a band at 1 kHz with 40 dB absolute loss: T 37, C 100, MPO 95 and the gain tables", () => {
    expect(stageBand(1000, 30, null, "speech")).toEqual({ T: 37, C: 100, mpo: 95, gains: [14.7, 11.5, 8.4, 5.2, 2.1] });
    expect(stageBand(1000, 30, null, "music").gains).toEqual([11.5, 10, 8.4, 6.8, 5.2]);
    // the same band from a test on a calibrated headphone: no coarse deduction
    const fit = stageFit(inputs({ threshold: testResult({ 1000: 40 }) }), onHd600, "speech", [0, 0, 0])!;
    expect(fit.gains_l[at1k]).toEqual([14.7, 11.5, 8.4, 5.2, 2.1]);
    expect(fit.mpo_r[at1k]).toBe(95);
    expect(fit.release_ms).toBe(150);
    // 3.01 + 106.1 (105.1 dB/V at 1 dBV) − 20
    expect(fit.spl_offset[at1k]).toBe(89.1);
    expect(stageWorthRunning(fit)).toBe(true);
  });

  it("losses of 10 dB or less give zeros and MPO 95: not worth running", () => {
    const fit = stageFit(inputs({ threshold: testResult({ 250: 10, 1000: 5, 4000: 10 }) }), onHd600, "music", [0, 0, 0])!;
    expect(new Set(fit.gains_l.flat().concat(fit.gains_r.flat()))).toEqual(new Set([0]));
    expect(new Set(fit.mpo_l.concat(fit.mpo_r))).toEqual(new Set([95]));
    expect(stageWorthRunning(fit)).toBe(false);
    expect(stageFit(inputs(), onHd600, "music", [0, 0, 0])).toBeNull();
  });

  it("a coarse headphone deducts 10 dB more, caps gains under the MPO; a tolerance ceiling lowers the MPO", () => {
    const coarse = { ...onHd600, profileId: null, headphone: "Unknown" };
    const result = testResult({ 1000: 50 }, undefined, {}, null);
    const fit = stageFit(inputs({ threshold: result }), coarse, "speech", [0, -30, 0])!;
    // R = 50 − 10 − 10 = 30 as above; MPO 95 caps the 75 and 90 dB inputs at 10 and 0 dB,
    // and a −30 dBFS ceiling at 104 − 20 dB SPL of full scale lowers it to 54 dB SPL
    expect(fit.gains_l[at1k]).toEqual([14.7, 11.5, 8.4, 5.2, 0]);
    expect(fit.mpo_l[at1k]).toBe(54);
  });

  it("program switching needs two consecutive readings", () => {
    const follower = new ProgramFollower();
    expect(follower.follow({ speech: 0.7 })).toBe(false);
    expect(follower.follow({ speech: 0.1, music: 0.9 })).toBe(false);
    expect(follower.follow({ speech: 0.7 })).toBe(false);
    expect(follower.program).toBe("music");
    expect(follower.follow({ speech: 0.8 })).toBe(true);
    expect(follower.program).toBe("speech");
    // singing is music whatever the speech score; an undecided reading resets the count
    expect(follower.follow({ speech: 0.9, singing: 0.4 })).toBe(false);
    expect(follower.follow({ speech: 0.5 })).toBe(false);
    expect(follower.follow({ speech: 0.2 })).toBe(false);
    expect(follower.program).toBe("speech");
  });
});

describe("hearing assist", () => {
  const extended = { triggered: true as const, volume_at_test: 0.3, headphone: "HD600", spl_confidence: "estimated", anchor_probes: [], loudness: [], scaling: [], est_hl: [] };

  it("an extended high-band mean of 30 dB at amount 1 gives 15 dB and a pre-gain of −1 dB", () => {
    const threshold = testResult({ 4000: 30, 8000: 30 }, undefined, { extended });
    expect(deriveAssistParams(1, inputs({ threshold }), onHd600, NO_TOLERANCE)).toEqual({
      gainsDb: [0, 0, 15],
      preGainDb: -1,
      mpoDb: [0, 0, 0],
      slopes: [0.6, 0.6, 0.6],
      prescriptive: true,
    });
  });

  it("trusted very-loud ratings set the band's MPO, close ratings its slope; tolerance caps and ceilings apply", () => {
    const loudness = [
      { freq: 4000, level_db: -10, category: 5, ear: "left" },
      { freq: 4000, level_db: -20, category: 3, ear: "left" },
      // untrusted: its scaling record never reached 45
      { freq: 1000, level_db: -30, category: 5, ear: "left" },
    ];
    const scaling = [{ freq: 1000, ear: "left", points: [{ level: -30, cu: 35 }], fit: null }];
    const threshold = testResult({ 4000: 30, 8000: 30 }, undefined, { extended: { ...extended, loudness, scaling } });
    const params = deriveAssistParams(1, inputs({ threshold }), onHd600, { caps: [Infinity, Infinity, 3], ceilings: [-25, 0, 0] });
    // same chain now as at the test: −10 − 6.02 − 3
    expect(params.mpoDb).toEqual([-25, 0, -19]);
    expect(params.slopes).toEqual([0.6, 0.6, 0.75]);
    expect(params.gainsDb).toEqual([0, 0, 3]);
  });

  it("without an extended measurement the relative losses give a gentle lift; nothing measured gives the defaults", () => {
    const threshold = testResult({ 4000: 30, 8000: 30 });
    expect(deriveAssistParams(0.6, inputs({ threshold }), null, NO_TOLERANCE)).toMatchObject({ gainsDb: [0, 0, 6.3], preGainDb: 0, prescriptive: false });
    expect(deriveAssistParams(1, inputs(), null, NO_TOLERANCE).gainsDb).toEqual([0, 2.1, 4.9]);
  });

  it("knee: the dBFS level that is 60 dB SPL now, −50…−20 in 0.5 dB steps", () => {
    expect(kneeDbFor(testContext, 1, 0, null)).toBe(-44);
    expect(kneeDbFor(testContext, 1, -30, null)).toBe(-20);
    expect(kneeDbFor(testContext, 0.5, -12.2, "HD600", { profileId: HD600 })).toBe(-34);
    expect(kneesDbFor(testContext, 1, 0, null, {}, [0, 20, 60])).toEqual([-44, -39, -29]);
  });
});

describe("speech clarity", () => {
  it("without hearing or masking: presence 3.5, air 2, mid 3.9, makeup −1", () => {
    expect(clarityShape(inputs(), true)).toEqual({
      mid_db: 3.9,
      side_db: -3.5,
      makeup_db: -1,
      bands: [[280, -2.5, 1], [2600, 3.5, 1.1], [4200, 2, 1.6]],
    });
  });

  it("follows the hearing (when asked), the masking strength, and halves lifts for presence sensitivity", () => {
    const masking = { upward: "high" as const, eqMaxQ: 1.8, clarityDefault: 0.7, stereoWidth: 0.85, reverbMax: 0.35, separation: 0.8 };
    const given = inputs({ threshold: testResult({ 2000: 20, 4000: 20, 8000: 20 }), masking });
    // speech 20 → presence 3.5 + 4 (capped); high 20 → air 2 + 5 (capped); mid 3 + 1.98;
    // makeup −(1 + 0.5·2.5) rounded as Math.round
    const shape = clarityShape(given, true);
    expect(shape).toEqual({ mid_db: 5, side_db: -5, makeup_db: -2.2, bands: [[280, -4, 1], [2600, 7.5, 1.1], [4200, 7, 1.6]] });
    expect(clarityShape(given, false).bands[1][1]).toBe(3.5);
    expect(softenedShape(shape).bands).toEqual([[280, -4, 1], [2600, 3.8, 1.1], [4200, 3.5, 1.6]]);
  });

  it.each([
    [null, "voice", 0.5, 0.4],
    [null, "music", 0.5, 0],
    [{ speech: 0.9, singing: 0.3 }, "voice", 1, 0],
    [{ speech: 0.3 }, "voice", 1, 0],
    [{ speech: 0.5, music: 0.5 }, "music", 0.8, 0.32],
  ])("amount for tags %o in %s at %d is %d", (tags, mode, strength, amount) => {
    expect(clarityAmount(tags, mode, strength)).toBe(amount);
  });
});
