import { normalCdf } from "../normal";

// Seeded randomness and simulated listeners for the estimators' tests.

export function seededRandom(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// A listener who hears a tone at level with probability Φ((level − T) / slope).
export function probitListener(threshold: (freq: number) => number, random: () => number, slope = 2) {
  return (freq: number, level: number) => random() < normalCdf((level - threshold(freq)) / slope);
}
