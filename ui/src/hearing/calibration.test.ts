import { describe, expect, it } from "vitest";
import { type CalibrationContext, headphoneLevel, levelSetup, modelTokens, normalThresholdDbfs, referenceThresholdSpl, volumeDb, volumeToDb } from "./calibration";
import { CURATED } from "./headphones/catalog";
import { LEVEL_DATABASE } from "./level_database";
import type { ClinicalAudiogram, ThresholdResult } from "./records";
import { readThresholdResult } from "./records";
import { hardwareOffset, hearingReading, lossAt, lossGrade } from "./reading";

function context(transports: Record<string, string> = {}, offsets: Record<string, number> = {}): CalibrationContext {
  return {
    levelDb: LEVEL_DATABASE,
    transportOf: (device) => transports[device] ?? null,
    learnedOffset: (key) => (key in offsets ? { offset_db: offsets[key], n: 3, learned_at: "" } : null),
    correction: (id) => CURATED.find((r) => r.id === id)?.filters ?? null,
    correctionIdByName: (name) => CURATED.find((r) => `${r.manufacturer} ${r.name}`.toLowerCase() === name)?.id ?? null,
  };
}

describe("level arithmetic", () => {
  it.each([
    [0.5, null, -12.04],
    [0, null, -80],
    [0.005, null, -80],
    [1, null, 0],
    [0.5, -18.06, -18.06],
    [0.5, Infinity, -12.04],
  ])("volume %s with db %s is %s dB", (scalar, db, expected) => {
    expect(volumeDb(scalar, db)).toBeCloseTo(expected, 2);
  });

  it.each([
    [10000, 22],
    [9000, 17.75],
    [100, 45],
    [20000, 28],
    [1000, 7],
  ])("reference threshold at %s Hz is %s dB SPL", (freq, spl) => {
    expect(referenceThresholdSpl(freq)).toBeCloseTo(spl, 1);
  });

  it("volumeToDb clamps at 1 %", () => {
    expect(volumeToDb(0.01)).toBe(-80);
  });
});

describe("headphone level", () => {
  it("sennheiser-hd600 on an unmatched builtin output", () => {
    const ctx = context({ "Built-in Audio Analog Stereo": "builtin" });
    const setup = levelSetup(ctx, "Sennheiser HD 600", "sennheiser-hd600", -12.04, true, "Built-in Audio Analog Stereo");
    expect(setup.maxSpl).toBeCloseTo(106.1, 5);
    expect(setup.confidence).toBe("calibrated");
    expect(normalThresholdDbfs(ctx, 1000, setup, -12.04)).toBeCloseTo(-81.04, 5);
  });

  it.each([
    {
      case: "a Bluetooth output named like the headphone guesses the endpoint and falls to the name table",
      transports: { "WH-1000XM4": "bluetooth" },
      name: "Sony WH-1000XM4",
      id: "sony-wh1000xm4",
      device: "WH-1000XM4",
      expected: { maxSpl: 108, confidence: "estimated", endpointGuess: true },
    },
    {
      case: "an output sharing a model token with the headphone id guesses the endpoint",
      transports: {},
      name: "Sony WH-1000XM4",
      id: "sony-wh1000xm4",
      device: "WH1000XM4 Stereo",
      expected: { maxSpl: 108, confidence: "estimated", endpointGuess: true },
    },
    {
      case: "an output not named like the headphone uses its record and the default 1 dBV",
      transports: {},
      name: "Sony WH-1000XM4",
      id: "sony-wh1000xm4",
      device: "USB Audio DAC",
      expected: { maxSpl: 115.7 + 1, confidence: "measured" },
    },
    {
      case: "a matched output device adds its level",
      transports: {},
      name: "AKG K702",
      id: "akg-k702",
      device: "ASUS Essence One",
      expected: { maxSpl: 99.8 + 4.9, confidence: "estimated" },
    },
    {
      case: "an unknown name is coarse",
      transports: {},
      name: "Nameless Cans",
      id: null,
      device: null,
      expected: { maxSpl: 104, confidence: "coarse" },
    },
  ])("$case", ({ transports, name, id, device, expected }) => {
    const level = headphoneLevel(context(transports as Record<string, string>), name, { profileId: id, device });
    expect({ maxSpl: Number(level.maxSpl.toFixed(2)), confidence: level.confidence, ...(level.endpointGuess ? { endpointGuess: true } : {}) }).toEqual({
      ...expected,
      maxSpl: Number(expected.maxSpl.toFixed(2)),
    });
  });

  it("model tokens keep letter-digit words and long numbers, not sizes and rates", () => {
    expect(modelTokens("WH-1000XM4 40mm 24bit 48khz 7.1ch HD 600 K702")).toEqual(["1000xm4", "600", "k702"]);
  });

  it.each([
    ["measured in the level data but without a correction record", "apple-earpods", "Apple EarPods", "coarse"],
    ["with a learned offset", "sennheiser-hd600", "Sennheiser HD 600", "personal"],
  ])("confidence %s", (_case, id, name, confidence) => {
    const setup = levelSetup(context({}, { "sennheiser-hd600": 2 }), name, id, -12.04);
    expect(setup.confidence).toBe(confidence);
  });

  it("a Bluetooth endpoint guess marks the setup a guess", () => {
    const setup = levelSetup(context({ "WH-1000XM4": "bluetooth" }), "Sony WH-1000XM4", "sony-wh1000xm4", 0, true, "WH-1000XM4");
    expect(setup.levelGuess).toBe(true);
  });
});

const thresholds = (values: number[]) => [250, 500, 1000, 2000, 4000, 6000, 8000].map((freq, i) => ({ freq, threshold_db: values[i] }));

function result(overrides: Partial<ThresholdResult> = {}): ThresholdResult {
  return readThresholdResult({
    completed_at: "2026-06-01T00:00:00.000Z",
    thresholds: thresholds([-60, -70, -75, -70, -60, -50, -45]),
    curve: [],
    catch_trial_accuracy: 1,
    test_volume: { mode: "own", scalar: 0.5, db: null, device: "Built-in", headphone: "Sennheiser HD 600", headphone_id: "sennheiser-hd600" },
    ...overrides,
  })!;
}

const audiogram = (testedOn: string): ClinicalAudiogram => ({
  entered_at: "2026-06-02T00:00:00.000Z",
  tested_on: testedOn,
  left: [500, 1000, 2000, 4000].map((freq) => ({ freq, hl: 20 })),
  right: [],
});

describe("hearing reading", () => {
  it.each([
    ["30 months before the test is ignored", "2023-12-01", "test"],
    ["20 months before the test replaces it", "2024-10-01", "audiogram"],
    ["an unreadable date counts as recent", "not a date", "audiogram"],
  ])("an audiogram %s", (_case, testedOn, source) => {
    expect(hearingReading(context(), result(), audiogram(testedOn))?.source).toBe(source);
  });

  it("relative losses rest on the two best pitches and absolute ones on the level", () => {
    const reading = hearingReading(context(), result(), null)!;
    expect(reading.better.relative.map((e) => e.loss).filter((l) => l === 0).length).toBeGreaterThanOrEqual(1);
    expect(reading.left.absolute).not.toBeNull();
    expect(reading.perEar).toBe(false);
  });

  it("an unheard anchor probe replaces nearby thresholds with an at-least entry", () => {
    const r = result({ extended: { triggered: true, volume_at_test: 0.5, headphone: null, spl_confidence: "coarse", anchor_probes: [{ freq: 8000, threshold_dbfs: null, ear: "left" }], loudness: [], scaling: [], est_hl: [] } });
    const reading = hearingReading(context(), r, null)!;
    const at8k = reading.left.absolute!.filter((e) => e.freq === 8000);
    expect(at8k).toEqual([{ freq: 8000, loss: null, atLeast: expect.any(Number) }]);
    expect(reading.left.absolute!.find((e) => e.freq === 6000)?.loss).toEqual(expect.any(Number));
    expect(reading.right.absolute!.find((e) => e.freq === 8000)?.loss).toEqual(expect.any(Number));
    expect(lossAt(reading.left.absolute!, 8000)).toBe(at8k[0].atLeast);
  });

  it.each([
    [19.9, "normal"],
    [20, "mild"],
    [49.9, "moderate"],
    [64, "moderately severe"],
    [79, "severe"],
    [80, "profound"],
  ])("loss %s reads %s", (loss, grade) => expect(lossGrade(loss)).toBe(grade));
});

describe("learned hardware offset", () => {
  const now = new Date("2026-06-03T00:00:00.000Z");
  it.each([
    ["four usable frequencies", [-60, -70, -75, -70, -60, -50, -45], 4],
    ["two usable frequencies (2 and 4 kHz near full scale)", [-60, -70, -75, -3, -3, -50, -45], null],
  ])("%s", (_case, values, n) => {
    const learned = hardwareOffset(context(), result({ thresholds: thresholds(values) }), audiogram("2026-05-01"), now);
    expect(learned?.entry.n ?? null).toBe(n);
  });

  it("is the median of tested minus normal minus clinical, keyed by the headphone id", () => {
    const ctx = context();
    const r = result();
    const learned = hardwareOffset(ctx, r, audiogram("2026-05-01"), now)!;
    const setup = levelSetup(ctx, "Sennheiser HD 600", "sennheiser-hd600", volumeDb(0.5, null), false, "Built-in");
    const d = [500, 1000, 2000, 4000].map((f) => r.thresholds.find((t) => t.freq === f)!.threshold_db - normalThresholdDbfs(ctx, f, setup, setup.attDb!) - 20).sort((a, b) => a - b);
    expect(learned.key).toBe("sennheiser-hd600");
    expect(learned.entry.offset_db).toBeCloseTo(Math.round(((d[1] + d[2]) / 2) * 10) / 10, 5);
    expect(learned.entry.base_spl).toBeCloseTo(106.1, 5);
  });
});
