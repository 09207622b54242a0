import { readBalance } from "../options/listening_options";
import { writeJson } from "../store/local";
import { TEST_KEYS } from "./catalogue";
import { currentHeadphoneId, currentHeadphoneName } from "./headphones/choice";
import { type HearingIo, quietly } from "./io";
import { hardwareOffset } from "./reading";
import { type TestVolumeRecord, type ThresholdResult, parseStored, readAudiogram } from "./records";
import { Cancelled, type Session } from "./session";
import { readSpatialProfile } from "./spatial_apply";
import { storeLearnedOffset, storedContext } from "./stored_context";
import { TestVolume } from "./test_volume";
import { OutputChanged } from "./threshold_test";

// The shell every assessment runs in: the test volume captured at the start
// and handed back at the end, balances centred for the test tones, and the
// engine returned to processing when the view goes away for any reason.

export const OUTPUT_CHANGED_TEXT = "Your output changed, so the test stopped.";

export async function leaveTestPlayback(io: HearingIo): Promise<void> {
  await quietly(io, "stop_tone");
  await quietly(io, "resume_after_test");
  await quietly(io, "set_user_balance", { balance: readBalance() });
  await quietly(io, "set_channel_balance", { balance: readSpatialProfile()?.asymmetry ?? 0 });
}

export interface Taken<T> {
  result: T | null;
  stopped: "output" | "closed" | null;
}

export async function takeAssessment<T>(
  session: Session,
  body: (volume: TestVolume, record: TestVolumeRecord) => Promise<T>,
): Promise<Taken<T>> {
  const io = session.io;
  const volume = new TestVolume(io, { name: currentHeadphoneName(), id: currentHeadphoneId() });
  try {
    const record = await volume.start();
    await quietly(io, "set_user_balance", { balance: 0 });
    await quietly(io, "set_channel_balance", { balance: 0 });
    const result = await body(volume, record);
    await volume.end();
    return { result, stopped: null };
  } catch (error) {
    if (error instanceof OutputChanged) {
      if (!session.isClosed) session.show({ step: "stopped", title: OUTPUT_CHANGED_TEXT, buttons: [{ label: "Close", value: "close" }] });
      return { result: null, stopped: "output" };
    }
    if (error instanceof Cancelled) return { result: null, stopped: "closed" };
    throw error;
  } finally {
    await leaveTestPlayback(io);
    await volume.end();
  }
}

// Stores a finished record; a write that fails is ignored.
export function storeResult(kind: keyof typeof TEST_KEYS, record: unknown): void {
  writeJson(TEST_KEYS[kind], record);
}

export function learnHardwareOffset(result: ThresholdResult | null, now: Date): void {
  const learned = hardwareOffset(storedContext(), result, readAudiogram(parseStored("brelvantine_audiogram")), now);
  if (learned) storeLearnedOffset(learned.key, learned.entry);
}

