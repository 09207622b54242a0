import { AudiogramEstimator, THRESHOLD_FREQS } from "./audiogram_estimator";
import { type CalibrationContext, levelSetup, normalThresholdDbfs, volumeDb } from "./calibration";
import { clampTo, interpolateLog2 } from "./normal";
import { type HearingReading, lossAt } from "./reading";
import type { TestVolumeRecord, ThresholdResult } from "./records";

// The starting point of one ear's estimator: the normal threshold at this
// volume, or the listener's last curve on the same headphone and volume, or
// the losses already known.

export type Ear = "left" | "right";

export interface PriorInputs {
  ctx: CalibrationContext;
  volume: TestVolumeRecord;
  previous: ThresholdResult | null;
  reading: HearingReading | null;
}

export function normalAtFor(ctx: CalibrationContext, volume: TestVolumeRecord): { normalAt: (f: number) => number; absTrusted: boolean } | null {
  if (volume.scalar === null) return null;
  const attDb = volumeDb(volume.scalar, volume.db);
  const setup = levelSetup(ctx, volume.headphone, volume.headphone_id, attDb, true, volume.device);
  return { normalAt: (f) => normalThresholdDbfs(ctx, f, setup, attDb), absTrusted: setup.confidence !== "coarse" };
}

export function estimatorForEar(ear: Ear, { ctx, volume, previous, reading }: PriorInputs): AudiogramEstimator {
  const normal = normalAtFor(ctx, volume);
  if (!normal) return new AudiogramEstimator();
  const { normalAt, absTrusted } = normal;
  const base = { normalAt, absTrusted };
  const prevVolume = previous?.test_volume;
  const curve = previous ? (ear === "left" ? previous.ears?.left_curve : previous.ears?.right_curve) ?? previous.curve : [];
  if (
    previous &&
    prevVolume?.headphone &&
    prevVolume.headphone === volume.headphone &&
    prevVolume.scalar !== null &&
    Math.abs(volumeDb(prevVolume.scalar, prevVolume.db) - volumeDb(volume.scalar!, volume.db)) <= 1 &&
    curve.length > 0
  ) {
    const points = [...curve].sort((a, b) => a.freq - b.freq).map((p) => ({ freq: p.freq, value: p.threshold_db }));
    return new AudiogramEstimator({ ...base, priorMeanDb: THRESHOLD_FREQS.map((f) => interpolateLog2(points, f)), priorSd: 7 });
  }
  const absolute = reading?.[ear].absolute;
  if (reading && absolute && absolute.length > 0) {
    return new AudiogramEstimator({
      ...base,
      priorMeanDb: THRESHOLD_FREQS.map((f) => clampTo(lossAt(absolute, f) + normalAt(f), -105, 0)),
      priorSd: reading.source === "audiogram" ? 8 : 12,
    });
  }
  return new AudiogramEstimator({ ...base, priorMeanDb: THRESHOLD_FREQS.map((f) => clampTo(normalAt(f) + 15, -105, 0)) });
}
