import { afterEach, describe, expect, it } from "vitest";
import { ageText, completeness, getResults, hasPersonalization, shouldRetest } from "./catalogue";
import { provideSignatureHooks, resetSignatureHooks } from "./hooks";
import { LoudnessScaler, fitScaling, loudnessPoints } from "./loudness_scaler";
import { loudnessText, maskingBar, maskingRound, maskingSummary } from "./masking";
import { adaptiveSectionDone, posteriorSd, scoreSpatial, spatialText } from "./spatial_scoring";

afterEach(() => {
  localStorage.clear();
  resetSignatureHooks();
});

describe("loudness scaling", () => {
  it("rises by 10 dB until very loud, then rates five shuffled levels across the range", () => {
    const scaler = new LoudnessScaler(500, -52.4, () => 0.5);
    const heard: number[] = [];
    for (const cu of [5, 15, 25, 45]) {
      heard.push(scaler.level);
      scaler.rate(cu);
    }
    expect(heard).toEqual([-42, -32, -22, -12]);
    expect(scaler.stage).toBe("spread");
    const spread = [scaler.level, ...scaler.spread].sort((a, b) => a - b);
    // bottom −47, top −12: −47 + 35 (i + 0.5) / 5, rounded half up
    expect(spread).toEqual([-43, -36, -29, -22, -15]);
    for (const cu of [10, 15, 25, 30, 40]) scaler.rate(cu);
    expect(scaler.stage).toBe("done");
  });

  it("a first rating of Too loud builds its spread below that level minus 3 dB", () => {
    const scaler = new LoudnessScaler(4000, -20, () => 0);
    scaler.rate(50);
    // first tone at −10: top −13, bottom −18
    expect([scaler.level, ...scaler.spread].sort((a, b) => a - b)).toEqual([-17, -16, -15, -14, -13]);
  });

  it("fits a knee at Medium with slopes on either side", () => {
    const points = [-50, -40, -30, -25, -20].map((level) => ({ level, cu: 25 + (level + 30) * (level <= -30 ? 1 : 2) }));
    const fit = fitScaling(points)!;
    expect(fit).toEqual({ l25: -30, l15: -40, l35: -25, l50: -17.5, mLo: 1, mHi: 2 });
    const scaler = new LoudnessScaler(500, -60, () => 0);
    scaler.points = points;
    expect(loudnessPoints(scaler, fit, "right")).toEqual([
      { freq: 500, level_db: -17, category: 5, ear: "right" },
      { freq: 500, level_db: -30, category: 3, ear: "right" },
    ]);
    expect(fitScaling(points.slice(0, 2))).toBeNull();
  });

  it("each side's line runs through the knee, so one point above it gives that side's slope", () => {
    // Medium at −30 dB, then one rating 15 units louder 5 dB higher: slope 3 above.
    const points = [
      { level: -50, cu: 5 },
      { level: -40, cu: 15 },
      { level: -30, cu: 25 },
      { level: -25, cu: 40 },
    ];
    expect(fitScaling(points)).toEqual({ l25: -30, l15: -40, l35: -26.7, l50: -21.7, mLo: 1, mHi: 3 });
  });
});

describe("masking", () => {
  it("every round at −25 dB is excellent, both strengths low, critical band 5", () => {
    const rounds = [[500, 600], [500, 1500], [1000, 800]].map(([m, p]) => maskingRound(m, p, -45));
    expect(maskingSummary(rounds).signature).toEqual({
      upward_masking_strength: "low",
      downward_masking_strength: "low",
      critical_band_width: 5,
      resolution_grade: "excellent",
    });
    expect(rounds[1].separation_octaves).toBe(1.58);
  });

  it.each([
    [-14, "good", 0.4],
    [-6, "average", 0.55],
    [-5.9, "reduced", 0.8],
  ])("all at %s grades %s", (db, grade, separation) => {
    const summary = maskingSummary([maskingRound(1000, 1200, db - 20)]);
    expect([summary.signature.resolution_grade, summary.recommendations.source_separation_strength]).toEqual([grade, separation]);
  });

  it("bars", () => {
    expect(maskingBar(maskingRound(500, 600, -40))).toEqual({ height: 55, opacity: 0.7 });
  });
});

describe("loudness text", () => {
  it.each([
    [[], "We’ll use the standard loudness contour."],
    [[-20, -36], "more"],
    [[-22, -27], "less"],
    [[-20, -30], "about as"],
  ] as const)("%j", (levels, expected) => {
    const text = loudnessText(levels.map((equal_level_db) => ({ equal_level_db })));
    if (levels.length === 0) expect(text).toBe(expected);
    else
      expect(text).toBe(
        `Most people perceive bass and treble as quieter than mids at low volumes. Your curve shows you’re ${expected} sensitive to this. Ondara uses it to keep music balanced at any volume.`,
      );
  });
});

describe("spatial hearing", () => {
  it("answers 30° right of every place (90° held at the widget's limit) read average with asymmetry 0.69", () => {
    const lateral = [-90, -45, 0, 45, 90].map((actual) => ({ actual, perceived: Math.min(90, actual + 30) }));
    const profile = scoreSpatial({ lateral, elevation: [], front_back: [], distance: [], motion: [] });
    expect(profile.lateral_accuracy).toBe("average");
    expect(profile.asymmetry).toBe(0.69);
    expect(profile.recommendations).toEqual(["balance_ears", "enhance_itd"]);
  });

  it.each([
    [4, 4, true],
    [4, 2, false],
    [3, 3, false],
  ])("%s answered with %s correct ends the section: %s", (n, k, done) => {
    expect(adaptiveSectionDone(n, k)).toBe(done);
  });

  it("posterior sd of four right answers", () => {
    expect(posteriorSd(4, 4)).toBeCloseTo(Math.sqrt(5 / (36 * 7)), 9);
  });

  it.each([
    [null, "We’ll use balanced spatial settings."],
    [
      { lateral_accuracy: "good", elevation_accuracy: 0.9, front_back_confusion: 0.4, asymmetry: 0, distance_accuracy: 0.7, motion_tracking: 1, recommendations: [] },
      "Your spatial hearing shows strong left/right awareness and a good sense of distance. Front and back can blur together (very common). We’ve enhanced those cues for you.",
    ],
    [
      { lateral_accuracy: "reduced", elevation_accuracy: 0.9, front_back_confusion: 0.3, asymmetry: 0.3, distance_accuracy: 0.1, motion_tracking: 0.5, recommendations: [] },
      "Your ears lean slightly to one side, so we’ve balanced the spatial image.",
    ],
  ] as const)("text %#", (profile, text) => {
    expect(spatialText(profile as never)).toBe(text);
  });
});

describe("catalogue", () => {
  const now = new Date("2026-12-17T00:00:00Z");
  const monthsAgo = (m: number) => new Date(now.getTime() - m * 30 * 86400000).toISOString();

  it("with no results completeness is 0 and nothing is personal", () => {
    expect(completeness()).toBe(0);
    expect(hasPersonalization()).toBe(false);
    expect(ageText(null, now)).toBe("Not taken yet");
  });

  it("a spatial record of 7 months needs a retest, a loudness one does not", () => {
    expect(shouldRetest("spatial", { completed_at: monthsAgo(7) }, now)).toBe(true);
    expect(shouldRetest("loudness", { completed_at: monthsAgo(7) }, now)).toBe(false);
    expect([ageText({ completed_at: monthsAgo(7) }, now), ageText({ completed_at: monthsAgo(1) }, now), ageText({ completed_at: monthsAgo(0.5) }, now)]).toEqual([
      "7 months ago",
      "1 month ago",
      "Completed recently",
    ]);
  });

  it.each([
    ["not JSON", "{"],
    ["wrong type", "[1,2]"],
    ["Infinity", '{"thresholds":[{"freq":1000,"threshold_db":1e999}]}'],
    ["a null", "null"],
  ])("a stored %s counts as absent", (_case, raw) => {
    for (const key of ["brelvantine_hearing_test", "brelvantine_loudness", "brelvantine_masking", "brelvantine_spatial", "brelvantine_spatial_tune", "brelvantine_audiogram"]) localStorage.setItem(key, raw);
    expect(Object.values(getResults()).every((v) => v === null)).toBe(true);
    expect(completeness()).toBe(0);
  });

  it("all six with an active preference is complete", () => {
    provideSignatureHooks({ activePreference: () => ({ warmth: 0 }) });
    localStorage.setItem("brelvantine_hearing_test", JSON.stringify({ thresholds: [{ freq: 1000, threshold_db: -60 }] }));
    localStorage.setItem("brelvantine_loudness", JSON.stringify({ equal_loudness_points: [] }));
    localStorage.setItem("brelvantine_masking", JSON.stringify({ results: [], signature: {} }));
    localStorage.setItem("brelvantine_spatial", JSON.stringify({ profile: {} }));
    localStorage.setItem("brelvantine_spatial_tune", JSON.stringify({ head_radius: 0.09, cue_strength: 0.7, pinna_scale: 1 }));
    expect(completeness()).toBe(1);
  });
});
