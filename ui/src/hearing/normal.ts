// Standard normal distribution: the error function by the Abramowitz–Stegun
// 7.1.26 approximation (absolute error below 1.5e-7), which is plenty for
// psychometric work and keeps the estimators free of any library.

export function erf(x: number): number {
  const sign = x < 0 ? -1 : 1;
  const ax = Math.abs(x);
  const t = 1 / (1 + 0.3275911 * ax);
  const poly = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
  return sign * (1 - poly * Math.exp(-ax * ax));
}

export function normalCdf(z: number): number {
  return 0.5 * (1 + erf(z / Math.SQRT2));
}

export function normalPdf(z: number): number {
  return Math.exp(-0.5 * z * z) / Math.sqrt(2 * Math.PI);
}

export function round(value: number, step: number): number {
  // Rounds to a multiple of step without the binary noise of value / step.
  const digits = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
  return Number((Math.round(value / step) * step).toFixed(digits));
}

export function clampTo(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

// Linear interpolation over log2 frequency with the end values held.
export function interpolateLog2(points: Array<{ freq: number; value: number }>, freq: number): number {
  if (points.length === 0) return NaN;
  if (freq <= points[0].freq) return points[0].value;
  const last = points[points.length - 1];
  if (freq >= last.freq) return last.value;
  for (let i = 1; i < points.length; i++) {
    const hi = points[i];
    if (freq <= hi.freq) {
      const lo = points[i - 1];
      const t = Math.log2(freq / lo.freq) / Math.log2(hi.freq / lo.freq);
      return lo.value + t * (hi.value - lo.value);
    }
  }
  return last.value;
}
