import { AUDIOGRAM_KEY, TEST_KEYS } from "./catalogue";
import { parseStored, readAudiogram, readThresholdResult, type ThresholdResult } from "./records";
import { hearingReading } from "./reading";
import { learnHardwareOffset, storeResult, takeAssessment } from "./runner";
import type { Session } from "./session";
import { storedContext } from "./stored_context";
import { ThresholdTest } from "./threshold_test";

// The threshold test from start to stored record.
export async function takeThresholdTest(session: Session, update: (partial: Record<string, unknown>) => void): Promise<ThresholdResult | null> {
  const startedAt = session.io.now();
  const ctx = storedContext();
  const previous = readThresholdResult(parseStored(TEST_KEYS.threshold));
  const audiogram = readAudiogram(parseStored(AUDIOGRAM_KEY));
  const taken = await takeAssessment(session, (volume, record) =>
    new ThresholdTest({ session, volume, record, ctx, previous, reading: hearingReading(ctx, previous, audiogram) }).run(startedAt),
  );
  const result = taken.result;
  if (!result) return null;
  update({ hearingTest: result });
  storeResult("threshold", result);
  learnHardwareOffset(result, session.io.now());
  return result;
}
