import { clamp } from "../store/local";

// Low-frequency hits in the "audio-levels" stream, for the pulses and halos.

export interface AudioLevels {
  rms_l?: number;
  rms_r?: number;
  bands?: number[];
}

export interface Hit {
  strength: number;
  l: number;
  r: number;
}

export class BeatDetector {
  levelL = 0;
  levelR = 0;
  baseline = 0;
  private lastHit = -Infinity;

  feed(levels: AudioLevels, nowMs: number): Hit | null {
    const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
    this.levelL += (clamp(n(levels.rms_l), 0, 1) - this.levelL) * 0.45;
    this.levelR += (clamp(n(levels.rms_r), 0, 1) - this.levelR) * 0.45;
    const bands = Array.isArray(levels.bands) ? levels.bands : [];
    if (bands.length < 2) return null;
    const o = Math.max(n(bands[0]), 0.85 * n(bands[1]));
    const c = o - this.baseline;
    this.baseline += c > 0 ? c * 0.1 : c * 0.045;
    if (o > 0.3 && c > 0.055 && nowMs - this.lastHit >= 115) {
      this.lastHit = nowMs;
      const strength = Math.min(1, 0.4 + 4.5 * c);
      return { strength, l: this.levelL * strength, r: this.levelR * strength };
    }
    return null;
  }
}
