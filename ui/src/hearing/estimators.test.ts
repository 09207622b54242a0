import { describe, expect, it } from "vitest";
import { AudiogramEstimator, EXTENSION_FREQS } from "./audiogram_estimator";
import { type CalibrationContext, levelSetup, normalThresholdDbfs } from "./calibration";
import { GridThresholdEstimator, LOUDNESS_GRID, MASKING_GRID } from "./grid_estimator";
import { LEVEL_DATABASE } from "./level_database";
import { clampTo } from "./normal";
import { probitListener, seededRandom } from "./testing/listener";

const SIGNATURE_FREQS = [250, 500, 1000, 2000, 4000, 6000, 8000];
const bare: CalibrationContext = {
  levelDb: LEVEL_DATABASE,
  transportOf: () => null,
  learnedOffset: () => null,
  correction: () => null,
  correctionIdByName: () => null,
};
// 104 dB coarse full scale at 50 % volume.
const setup = levelSetup(bare, null, null, -12.04);
const normalAt = (f: number) => normalThresholdDbfs(bare, f, setup, -12.04);

// [listener, thresholds in dBFS, median, 90th percentile and largest error allowed]
const LISTENERS: Array<[string, (f: number) => number, number, number, number]> = [
  ["flat", () => normalAt(1000) + 12, 2, 5, 8],
  ["flat loss", (f) => normalAt(f) + 25, 2, 5, 8],
  ["normal-shaped", (f) => normalAt(f) + 5, 2, 5, 8],
  ["sloping 3 dB/octave", (f) => normalAt(f) + 3 * Math.log2(f / 250), 2, 5, 8],
  // Steep enough to extend: the points added below 250 Hz and above 8 kHz
  // start from the end values while the normal curve climbs there, which
  // costs the neighbouring estimates about a decibel.
  ["sloping 10 dB/octave", (f) => normalAt(f) + 10 * Math.log2(f / 250), 3, 6, 8],
];

function runEar(threshold: (f: number) => number, seed: number, freqs = SIGNATURE_FREQS) {
  const random = seededRandom(seed);
  const hears = probitListener(threshold, random);
  const priorMeanDb = [250, 354, 500, 707, 1000, 1414, 2000, 2828, 4000, 5657, 8000].map((f) => clampTo(normalAt(f) + 15, -105, 0));
  const estimator = new AudiogramEstimator({ priorMeanDb, normalAt, absTrusted: false });
  let extensions = 0;
  while (!estimator.done()) {
    const { freqIndex, freq, level } = estimator.next();
    estimator.update(freqIndex, level, hears(freq, level));
    if (!estimator.extended && estimator.lossSuspected()) {
      estimator.extend(EXTENSION_FREQS);
      extensions += 1;
    }
  }
  const errors = freqs.map((f) => Math.abs(estimator.thresholdAt(f) - threshold(f)));
  return { errors, trials: estimator.trials, extended: estimator.extended, extensions };
}

const quantile = (values: number[], q: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
};

describe("AudiogramEstimator with simulated listeners (probit slope 2 dB, seeds 1-20)", () => {
  it.each(LISTENERS)("%s", (_name, threshold, median, p90, largest) => {
    const runs = Array.from({ length: 20 }, (_, i) => runEar(threshold, i + 1));
    const errors = runs.flatMap((run) => run.errors);
    expect(quantile(errors, 0.5)).toBeLessThanOrEqual(median);
    expect(quantile(errors, 0.9)).toBeLessThanOrEqual(p90);
    expect(Math.max(...errors)).toBeLessThanOrEqual(largest);
    for (const run of runs) {
      expect(run.extensions).toBeLessThanOrEqual(1);
      expect(run.trials).toBeGreaterThanOrEqual(8);
      expect(run.trials).toBeLessThanOrEqual(run.extended ? 56 : 36);
    }
  });

  // A miss far below the estimate says little: the notch's frequencies must be
  // asked until they are heard, however certain their neighbours make them look.
  it("finds a notch of 40 dB from 2 to 4 kHz", () => {
    const notch = (f: number) => normalAt(f) + (f >= 2000 && f <= 4000 ? 40 : 0);
    const runs = Array.from({ length: 20 }, (_, i) => runEar(notch, i + 1, [1000, 2000, 2828, 4000]));
    const errors = runs.flatMap((run) => run.errors);
    // Without asking again the median error was 19 dB.
    expect(quantile(errors, 0.5)).toBeLessThanOrEqual(3);
    expect(quantile(errors, 0.9)).toBeLessThanOrEqual(8);
    for (const run of runs) expect(run.trials).toBeLessThanOrEqual(56);
  });

  it("extends once on thresholds near full scale and then allows 56 trials", () => {
    const estimator = new AudiogramEstimator({ normalAt });
    const hears = probitListener((f) => (f >= 2000 ? 10 : normalAt(f) + 5), seededRandom(3));
    let extensions = 0;
    while (!estimator.done()) {
      const { freqIndex, freq, level } = estimator.next();
      estimator.update(freqIndex, level, hears(freq, level));
      if (!estimator.extended && estimator.lossSuspected()) {
        expect(estimator.trials).toBeGreaterThanOrEqual(10);
        estimator.extend(EXTENSION_FREQS);
        extensions += 1;
      }
    }
    expect(extensions).toBe(1);
    expect(estimator.maxTrials).toBe(56);
    expect(estimator.freqs).toEqual([125, 177, 250, 354, 500, 707, 1000, 1414, 2000, 2828, 4000, 5657, 8000, 10000, 12000]);
  });
});

describe("GridThresholdEstimator", () => {
  it.each([
    ["loudness", LOUDNESS_GRID, [-40, -25, -12], 4],
    ["masking", MASKING_GRID, [-60, -40, -20], 5],
  ] as const)("finds %s thresholds", (_name, settings, targets, tolerance) => {
    const errors: number[] = [];
    for (const target of targets) {
      for (let seed = 1; seed <= 20; seed++) {
        const estimator = new GridThresholdEstimator(settings);
        const random = seededRandom(seed);
        while (!estimator.done()) {
          const level = estimator.nextLevel();
          estimator.update(level, random() < estimator.pDetect(level, target));
        }
        errors.push(Math.abs(estimator.estimate().threshold - target));
      }
    }
    expect(quantile(errors, 0.5)).toBeLessThanOrEqual(tolerance);
  });

  it("ends a pair answered only 'About the same' within 6 answers", () => {
    const estimator = new GridThresholdEstimator(LOUDNESS_GRID);
    let answers = 0;
    while (!estimator.done()) {
      const level = estimator.nextLevel();
      estimator.update(level, true);
      estimator.update(level, false);
      answers += 1;
    }
    expect(answers).toBeLessThanOrEqual(6);
  });

  it("reports the prior mean when nothing was learned", () => {
    expect(new GridThresholdEstimator(MASKING_GRID).estimate().threshold - -20).toBeCloseTo(-20.2, 5);
  });

  it("builds its grid inclusive of both ends", () => {
    const estimator = new GridThresholdEstimator({ minDb: -105, maxDb: 0 });
    expect([estimator.grid[0], estimator.grid.at(-1), estimator.grid.length]).toEqual([-105, 0, 106]);
  });
});
