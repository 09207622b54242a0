import { isRecord } from "../../store/local";
import { volumeDb } from "../calibration";
import type { HearingIo } from "../io";
import { finite, text } from "../records";

// Sends and reads for the Signature's operations. Every send ignores a
// refusal, but logs it with the engine's text: a refused profile or fit is
// otherwise silent.

export async function send(io: HearingIo, name: string, args: Record<string, unknown> = {}): Promise<void> {
  try {
    await io.invoke(name, args);
  } catch (error) {
    console.log(`[ondara/signature] ${name} refused: ${error instanceof Error ? error.message : String(error)}`);
  }
}

export interface OutputLevel {
  scalar: number;
  db: number | null;
  attDb: number;
  device: string | null;
}

// The current output level, or null when the engine cannot say.
export async function readOutputLevel(io: HearingIo): Promise<OutputLevel | null> {
  try {
    const level = await io.invoke("get_output_level");
    if (!isRecord(level)) return null;
    const scalar = finite(level.scalar);
    if (scalar === null) return null;
    const db = finite(level.db);
    return { scalar, db, attDb: volumeDb(scalar, db), device: text(level.device) };
  } catch {
    return null;
  }
}

export async function readOutputVolume(io: HearingIo): Promise<number | null> {
  try {
    return finite(await io.invoke("get_output_volume"));
  } catch {
    return null;
  }
}

// A restartable delay: a newer call cancels the pending one, whose promise
// then settles at once (its caller must not wait forever).
export class Debounce {
  private pending: { cancel: () => void; resolve: () => void } | null = null;

  run(io: HearingIo, ms: number, work: () => Promise<void>): Promise<void> {
    if (this.pending) {
      this.pending.cancel();
      this.pending.resolve();
    }
    return new Promise((resolve) => {
      const entry = {
        resolve,
        cancel: io.after(ms, () => {
          if (this.pending === entry) this.pending = null;
          void work().finally(resolve);
        }),
      };
      this.pending = entry;
    });
  }
}
