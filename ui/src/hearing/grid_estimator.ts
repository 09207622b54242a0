import { clampTo, round } from "./normal";

// One threshold as a posterior over a 1 dB grid, with a logistic
// psychometric function that allows for guesses and lapses.

export interface GridSettings {
  minDb: number;
  maxDb: number;
  stepDb: number;
  slope: number;
  guess: number;
  lapse: number;
  startDb: number;
  priorSd: number;
  minTrials: number;
  maxTrials: number;
  targetSd: number;
}

export const GRID_DEFAULTS: GridSettings = {
  minDb: -60,
  maxDb: 0,
  stepDb: 1,
  slope: 5,
  guess: 0.02,
  lapse: 0.03,
  startDb: -30,
  priorSd: 15,
  minTrials: 4,
  maxTrials: 12,
  targetSd: 4.5,
};

export const LOUDNESS_GRID: Partial<GridSettings> = { minDb: -50, maxDb: -5, startDb: -25, slope: 4, priorSd: 12, minTrials: 4, maxTrials: 12, targetSd: 4 };
export const MASKING_GRID: Partial<GridSettings> = { minDb: -70, maxDb: -14, startDb: -40, slope: 4, priorSd: 12, minTrials: 4, maxTrials: 12, targetSd: 4.5 };
export const RESEAT_GRID: Partial<GridSettings> = { minDb: -105, maxDb: 0, slope: 5, priorSd: 10, minTrials: 4, maxTrials: 8, targetSd: 4.5 };

export class GridThresholdEstimator {
  readonly settings: GridSettings;
  readonly grid: number[] = [];
  private logPost: number[];
  trials = 0;

  constructor(settings: Partial<GridSettings> = {}) {
    this.settings = { ...GRID_DEFAULTS, ...settings };
    const { minDb, maxDb, stepDb, startDb, priorSd } = this.settings;
    for (let i = 0; minDb + i * stepDb <= maxDb + 1e-6; i++) this.grid.push(minDb + i * stepDb);
    this.logPost = this.grid.map((g) => -0.5 * ((g - startDb) / priorSd) ** 2);
    this.normalise();
  }

  private normalise(): void {
    const top = Math.max(...this.logPost);
    this.logPost = this.logPost.map((value) => value - top);
  }

  pDetect(level: number, threshold: number): number {
    const { guess, lapse, slope } = this.settings;
    return guess + (1 - guess - lapse) / (1 + Math.exp(-(level - threshold) / slope));
  }

  update(level: number, yes: boolean): void {
    this.trials += 1;
    this.logPost = this.grid.map((g, i) => {
      const p = this.pDetect(level, g);
      return this.logPost[i] + Math.log(Math.max(1e-9, yes ? p : 1 - p));
    });
    this.normalise();
  }

  weights(): number[] {
    const top = Math.max(...this.logPost);
    const raw = this.logPost.map((value) => Math.exp(value - top));
    const sum = raw.reduce((a, b) => a + b, 0);
    return raw.map((w) => w / (sum === 0 ? 1 : sum));
  }

  mean(): number {
    const w = this.weights();
    return this.grid.reduce((acc, g, i) => acc + g * w[i], 0);
  }

  sd(): number {
    const w = this.weights();
    const mean = this.mean();
    return Math.sqrt(this.grid.reduce((acc, g, i) => acc + w[i] * (g - mean) ** 2, 0));
  }

  nextLevel(): number {
    return clampTo(Math.round(this.mean()), this.settings.minDb, this.settings.maxDb);
  }

  done(): boolean {
    const { minTrials, maxTrials, targetSd } = this.settings;
    return this.trials >= minTrials && (this.sd() <= targetSd || this.trials >= maxTrials);
  }

  estimate(): { threshold: number; sd: number; confidence: number } {
    const sd = this.sd();
    return { threshold: round(this.mean(), 0.1), sd, confidence: clampTo(1 - sd / this.settings.priorSd, 0, 1) };
  }
}
