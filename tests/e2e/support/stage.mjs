// What the hearing stage should do to a steady tone, from the fit the page
// sent and the band levels the engine reports: the gain rule per band and the
// 512-point Hann filter bank that spreads the band gains over the bins.
import { RATE } from './sound.mjs';

export const STAGE_BANDS = [100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150,
  4000, 5000, 6300, 8000, 10000, 12500];
const LEVELS = [30, 45, 60, 75, 90];
const N = 512;

// Normal hearing thresholds in dB SPL, linear over log2 frequency.
const NORMAL_SPL = [
  [125, 45], [177, 32.5], [250, 25.5], [354, 17], [500, 11.5], [707, 9], [1000, 7], [1414, 6.5],
  [2000, 9], [2828, 10], [4000, 9.5], [5657, 13], [8000, 13], [10000, 22], [12000, 28],
];
export function normalSpl(f) {
  if (f <= NORMAL_SPL[0][0]) return NORMAL_SPL[0][1];
  for (let i = 1; i < NORMAL_SPL.length; i++) {
    const [f1, v1] = NORMAL_SPL[i];
    if (f <= f1) {
      const [f0, v0] = NORMAL_SPL[i - 1];
      return v0 + (Math.log2(f / f0) / Math.log2(f1 / f0)) * (v1 - v0);
    }
  }
  return NORMAL_SPL.at(-1)[1];
}

// A band's gain in dB at input level L (dB SPL): the fit's five gains, the
// fade below 30 dB, the output limit and the clamp.
export function fitGainDb(gains, mpo, L) {
  let gain;
  if (L <= 30) gain = gains[0] > 0 ? Math.max(gains[0] + (L - 30), 0) : gains[0];
  else if (L >= 90) gain = gains[4];
  else {
    const j = L > 75 ? 3 : L > 60 ? 2 : L > 45 ? 1 : 0;
    const t = (L - LEVELS[j]) / (LEVELS[j + 1] - LEVELS[j]);
    gain = t * gains[j + 1] + (1 - t) * gains[j];
  }
  return Math.min(40, Math.max(-20, Math.min(gain, mpo - L)));
}

// A bin's gain in dB: the band gains interpolated over log frequency.
function binGainDb(k, bandGains) {
  const f = Math.max((k * RATE) / N, 1);
  if (f <= STAGE_BANDS[0]) return bandGains[0];
  if (f >= STAGE_BANDS.at(-1)) return bandGains.at(-1);
  let b = 0;
  while (!(STAGE_BANDS[b] < f && f <= STAGE_BANDS[b + 1])) b += 1;
  const t = Math.log2(f / STAGE_BANDS[b]) / Math.log2(STAGE_BANDS[b + 1] / STAGE_BANDS[b]);
  return t * bandGains[b + 1] + (1 - t) * bandGains[b];
}

// |W(d)|² of the periodic Hann window d bins away from a bin.
function hannPower(d) {
  let re = 0;
  let im = 0;
  for (let n = 0; n < N; n++) {
    const w = 0.5 - 0.5 * Math.cos((2 * Math.PI * n) / N);
    re += w * Math.cos((2 * Math.PI * d * n) / N);
    im -= w * Math.sin((2 * Math.PI * d * n) / N);
  }
  return re * re + im * im;
}

// The gain in dB a steady tone at `freq` gets from band gains `bandGains`:
// with Hann analysis and synthesis, the bins' linear gains weighted by the
// window's power at the tone's distance from each bin.
export function toneGainDb(freq, bandGains) {
  const centre = (freq * N) / RATE;
  let sum = 0;
  let weights = 0;
  for (let k = Math.max(1, Math.floor(centre) - 4); k <= Math.min(255, Math.ceil(centre) + 4); k++) {
    const w = hannPower(centre - k);
    sum += w * 10 ** (binGainDb(k, bandGains) / 20);
    weights += w;
  }
  return 20 * Math.log10(sum / weights);
}
