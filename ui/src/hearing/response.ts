// Magnitude response of a headphone correction's filters, evaluated exactly
// for biquads at 48 kHz (the cookbook peaking and shelf designs).

export interface CorrectionFilter {
  freq: number;
  gain_db: number;
  q: number;
  filter_type?: string;
}

const RATE = 48000;

function coefficients(filter: CorrectionFilter): { b: number[]; a: number[] } {
  const A = 10 ** (filter.gain_db / 40);
  const w0 = (2 * Math.PI * filter.freq) / RATE;
  const cos = Math.cos(w0);
  const alpha = Math.sin(w0) / (2 * Math.max(0.1, filter.q));
  const shelf = 2 * Math.sqrt(A) * alpha;
  switch (filter.filter_type) {
    case "lowshelf":
      return {
        b: [A * (A + 1 - (A - 1) * cos + shelf), 2 * A * (A - 1 - (A + 1) * cos), A * (A + 1 - (A - 1) * cos - shelf)],
        a: [A + 1 + (A - 1) * cos + shelf, -2 * (A - 1 + (A + 1) * cos), A + 1 + (A - 1) * cos - shelf],
      };
    case "highshelf":
      return {
        b: [A * (A + 1 + (A - 1) * cos + shelf), -2 * A * (A - 1 + (A + 1) * cos), A * (A + 1 + (A - 1) * cos - shelf)],
        a: [A + 1 - (A - 1) * cos + shelf, 2 * (A - 1 - (A + 1) * cos), A + 1 - (A - 1) * cos - shelf],
      };
    default:
      return { b: [1 + alpha * A, -2 * cos, 1 - alpha * A], a: [1 + alpha / A, -2 * cos, 1 - alpha / A] };
  }
}

function powerAt(c: number[], w: number): number {
  const re = c[0] + c[1] * Math.cos(w) + c[2] * Math.cos(2 * w);
  const im = -c[1] * Math.sin(w) - c[2] * Math.sin(2 * w);
  return re * re + im * im;
}

// Summed response in dB of the filters at freq.
export function filtersResponseDb(filters: CorrectionFilter[], freq: number): number {
  const w = (2 * Math.PI * freq) / RATE;
  let total = 0;
  for (const filter of filters) {
    const { b, a } = coefficients(filter);
    total += 10 * Math.log10(powerAt(b, w) / powerAt(a, w));
  }
  return total;
}

// The response relative to 1 kHz.
export function relativeResponseDb(filters: CorrectionFilter[], freq: number): number {
  return filtersResponseDb(filters, freq) - filtersResponseDb(filters, 1000);
}

// Mean of five log-spaced points between lo and hi of a curve.
export function bandMean(curve: (freq: number) => number, lo: number, hi: number): number {
  let sum = 0;
  for (let i = 0; i < 5; i++) sum += curve(lo * (hi / lo) ** (i / 4));
  return sum / 5;
}
