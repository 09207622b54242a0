import { clampTo, interpolateLog2, normalCdf, normalPdf, round } from "./normal";

// One ear's thresholds at every test frequency as one Gaussian process over
// log frequency. Each yes/no answer is a probit observation of the threshold
// at one frequency; the update is the exact moment match of that observation,
// spread to the neighbours through the covariance. The next tone goes where
// the posterior is widest.

export const THRESHOLD_FREQS = [250, 354, 500, 707, 1000, 1414, 2000, 2828, 4000, 5657, 8000];
export const EXTENSION_FREQS = [125, 177, 10000, 12000];

export interface AudiogramConfig {
  freqs: number[];
  slope: number;
  priorMeanDb: number | number[];
  priorSd: number;
  lengthOct: number;
  minDb: number;
  maxDb: number;
  targetSd: number;
  minTrials: number;
  maxTrials: number;
  normalAt?: (freq: number) => number;
  absTrusted: boolean;
}

export const THRESHOLD_TEST_CONFIG: AudiogramConfig = {
  freqs: THRESHOLD_FREQS,
  slope: 5,
  priorMeanDb: -55,
  priorSd: 18,
  lengthOct: 1.2,
  minDb: -105,
  maxDb: 0,
  targetSd: 3.5,
  minTrials: 8,
  maxTrials: 36,
  absTrusted: false,
};

export interface CurvePoint {
  freq: number;
  threshold_db: number;
  sd: number;
}

export class AudiogramEstimator {
  readonly config: AudiogramConfig;
  freqs: number[];
  mu: number[];
  Sigma: number[][];
  trials = 0;
  extended = false;
  maxTrials: number;
  // Per asked frequency: whether a tone there was heard yet, and the loudest
  // tone missed there.
  private asked = new Map<number, { heard: boolean; loudestMiss: number }>();

  constructor(config: Partial<AudiogramConfig> = {}) {
    this.config = { ...THRESHOLD_TEST_CONFIG, ...config };
    const { freqs, priorMeanDb, priorSd } = this.config;
    this.freqs = freqs.slice();
    this.maxTrials = this.config.maxTrials;
    this.mu = freqs.map((_, i) => (Array.isArray(priorMeanDb) ? priorMeanDb[i] : priorMeanDb));
    this.Sigma = this.kernel(freqs.map(() => priorSd));
  }

  private kernel(sds: number[]): number[][] {
    const { lengthOct } = this.config;
    return this.freqs.map((fi, i) =>
      this.freqs.map((fj, j) => {
        const d = Math.log2(fi / fj) / lengthOct;
        const k = sds[i] * sds[j] * Math.exp(-0.5 * d * d);
        return i === j ? k + 1e-4 * sds[i] * sds[i] : k;
      }),
    );
  }

  next(): { freqIndex: number; freq: number; level: number } {
    let best = 0;
    for (let i = 1; i < this.freqs.length; i++) if (this.Sigma[i][i] > this.Sigma[best][best]) best = i;
    const level = clampTo(Math.round(this.mu[best]), this.config.minDb, this.config.maxDb);
    return { freqIndex: best, freq: this.freqs[best], level };
  }

  update(t: number, level: number, heard: boolean): void {
    const { slope, minDb, maxDb } = this.config;
    this.trials += 1;
    const m = this.mu[t];
    const v = this.Sigma[t][t];
    const u = heard ? 1 : -1;
    const a = -u / slope;
    const b = (u * level) / slope;
    const c = Math.sqrt(1 + a * a * v);
    const z = (a * m + b) / c;
    const phi = Math.max(1e-9, normalCdf(z));
    const r = normalPdf(z) / phi;
    const k = a / c;
    const m2 = m + v * k * r;
    const v2 = Math.max(1e-4, v * (1 - v * k * k * r * (z + r)));
    const column = this.Sigma.map((row) => row[t]);
    const delta = (m2 - m) / v;
    const kappa = (1 - v2 / v) / v;
    const n = this.freqs.length;
    for (let i = 0; i < n; i++) this.mu[i] += column[i] * delta;
    for (let i = 0; i < n; i++) {
      for (let j = i; j < n; j++) {
        const value = this.Sigma[i][j] - kappa * column[i] * column[j];
        this.Sigma[i][j] = value;
        this.Sigma[j][i] = value;
      }
    }
    this.mu[t] = clampTo(this.mu[t], minDb - 5, maxDb + 5);
    const before = this.asked.get(this.freqs[t]) ?? { heard: false, loudestMiss: -Infinity };
    this.asked.set(this.freqs[t], { heard: before.heard || heard, loudestMiss: heard ? before.loudestMiss : Math.max(before.loudestMiss, level) });
    this.reopenUnheard();
  }

  // A miss far below the mean carries almost no information, so a frequency
  // asked only with tones the listener missed, all well under its estimate,
  // can sit far under its true threshold while its neighbours' answers make
  // it look certain (a notch of 40 dB over half an octave read as 15). Such a
  // frequency, once it looks certain, gets back half the prior's spread on
  // its own and is asked again; not when it was missed near full scale
  // already (past what the test reaches).
  private reopenUnheard(): void {
    const extra = (this.config.priorSd / 2) ** 2;
    const certain = this.config.targetSd ** 2;
    const top = this.config.maxDb - 6;
    this.freqs.forEach((f, i) => {
      const answers = this.asked.get(f);
      if (!answers || answers.heard || this.Sigma[i][i] > certain) return;
      if (answers.loudestMiss < Math.min(top, this.mu[i] - this.config.slope / 2)) this.Sigma[i][i] += extra;
    });
  }

  sdMax(): number {
    let largest = 0;
    for (let i = 0; i < this.freqs.length; i++) largest = Math.max(largest, this.Sigma[i][i]);
    return Math.sqrt(largest);
  }

  done(): boolean {
    return this.trials >= this.config.minTrials && (this.sdMax() <= this.config.targetSd || this.trials >= this.maxTrials);
  }

  thresholdAt(freq: number): number {
    return interpolateLog2(this.freqs.map((f, i) => ({ freq: f, value: this.mu[i] })), freq);
  }

  lossSuspected(): boolean {
    if (this.trials < 10) return false;
    const { normalAt, maxDb, absTrusted } = this.config;
    const r = this.freqs.map((f, i) => this.mu[i] - (normalAt ? normalAt(f) : 0));
    const rmin = Math.min(...r);
    const count = (test: (i: number) => boolean) => this.freqs.filter((_, i) => test(i)).length;
    if (count((i) => r[i] - rmin >= 22) >= 2) return true;
    if (count((i) => this.mu[i] >= maxDb - 6) >= 2) return true;
    if (normalAt && absTrusted && count((i) => r[i] >= 30 && Math.sqrt(this.Sigma[i][i]) <= 6) >= 2) return true;
    return false;
  }

  extend(freqs: number[], sd = 12, extraTrials = 20): void {
    const known = new Map(this.freqs.map((f, i) => [f, { mean: this.mu[i], sd: Math.sqrt(this.Sigma[i][i]) }]));
    const added = freqs.filter((f) => !known.has(f)).map((f) => [f, { mean: this.thresholdAt(f), sd }] as const);
    for (const [f, point] of added) known.set(f, point);
    this.freqs = [...known.keys()].sort((a, b) => a - b);
    this.mu = this.freqs.map((f) => known.get(f)!.mean);
    this.Sigma = this.kernel(this.freqs.map((f) => known.get(f)!.sd));
    this.maxTrials += extraTrials;
    this.extended = true;
  }

  curve(): CurvePoint[] {
    return this.freqs.map((freq, i) => ({ freq, threshold_db: round(this.mu[i], 0.1), sd: Math.sqrt(this.Sigma[i][i]) }));
  }
}
