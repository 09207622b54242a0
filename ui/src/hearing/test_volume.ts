import { readText, removeKey, writeJson } from "../store/local";
import { PENDING_VOLUME_KEY } from "./catalogue";
import { volumeDb } from "./calibration";
import { type HearingIo, quietly } from "./io";
import { finite, parseStored, type TestVolumeRecord, text } from "./records";
import { rememberTransport } from "./stored_context";

// The output volume during an assessment: captured at the start, set by the
// test where it needs to (full-volume anchors), followed when the listener
// moves it, and handed back at the end, or at the next start after a crash.

export interface OutputLevel {
  device: string;
  scalar: number;
  db: number | null;
}

const MOVE_SCALAR = 0.015;
const RESTORE_SCALAR = 0.005;
const SETTLE_MS = 250;

export async function readOutputLevel(io: HearingIo): Promise<OutputLevel | null> {
  const answer = await quietly(io, "get_output_level");
  if (typeof answer !== "object" || answer === null) return null;
  const level = answer as Record<string, unknown>;
  const device = text(level.device);
  const scalar = finite(level.scalar);
  if (device === null || scalar === null) return null;
  rememberTransport(device, level.transport);
  return { device, scalar, db: finite(level.db) };
}

export class TestVolume {
  private startLevel: OutputLevel | null = null;
  private latest: OutputLevel | null = null;
  private lastSet = 0;
  private restore = 0;
  private ended = false;
  private lost = false;
  private stopListening: () => void = () => {};
  private cancelSettle: () => void = () => {};

  // onLost runs once when the output device is no longer the one the test started on.
  constructor(
    private readonly io: HearingIo,
    private readonly headphone: { name: string | null; id: string | null },
    private readonly onLost: () => void = () => {},
  ) {}

  async start(): Promise<TestVolumeRecord> {
    const level = await readOutputLevel(this.io);
    const record: TestVolumeRecord = {
      mode: "own",
      scalar: level?.scalar ?? null,
      db: level?.db ?? null,
      device: level?.device ?? null,
      headphone: this.headphone.name,
      headphone_id: this.headphone.id,
      listen_scalar: level?.scalar ?? null,
      listen_db: level?.db ?? null,
    };
    if (!level) return record;
    this.startLevel = level;
    this.latest = level;
    this.lastSet = level.scalar;
    this.restore = level.scalar;
    writeJson(PENDING_VOLUME_KEY, { device: level.device, scalar: level.scalar });
    this.stopListening = this.io.listen("default-volume-changed", () => {
      this.cancelSettle();
      this.cancelSettle = this.io.after(SETTLE_MS, () => void this.followListener());
    });
    return record;
  }

  get known(): boolean {
    return this.startLevel !== null;
  }

  get startScalar(): number | null {
    return this.startLevel?.scalar ?? null;
  }

  get isLost(): boolean {
    return this.lost;
  }

  private async followListener(): Promise<void> {
    if (this.ended || !(await this.check())) return;
    if (Math.abs(this.latest!.scalar - this.lastSet) >= MOVE_SCALAR) {
      this.restore = this.latest!.scalar;
      writeJson(PENDING_VOLUME_KEY, { device: this.startLevel!.device, scalar: this.restore });
    }
  }

  // Re-reads the level; false once the output is another device. A failed
  // read changes nothing.
  async check(): Promise<boolean> {
    if (!this.startLevel || this.lost) return !this.lost;
    const level = await readOutputLevel(this.io);
    if (!level) return true;
    if (level.device !== this.startLevel.device) {
      this.lost = true;
      this.finish();
      this.onLost();
      return false;
    }
    this.latest = level;
    return true;
  }

  async hold(scalar: number): Promise<void> {
    if (!this.startLevel || this.ended || !(await this.check())) return;
    this.lastSet = scalar;
    await quietly(this.io, "set_output_volume", { scalar });
    await this.check();
  }

  // Back to the volume of the start, when the test had set another.
  async holdStart(): Promise<void> {
    if (this.startLevel && this.lastSet !== this.startLevel.scalar) await this.hold(this.startLevel.scalar);
  }

  // dB change of the output volume since the start.
  drift(): number {
    if (!this.startLevel || !this.latest) return 0;
    return volumeDb(this.latest.scalar, this.latest.db) - volumeDb(this.startLevel.scalar, this.startLevel.db);
  }

  private finish(): void {
    this.ended = true;
    this.stopListening();
    this.cancelSettle();
  }

  async end(): Promise<void> {
    if (this.ended || !this.startLevel) return;
    const current = await readOutputLevel(this.io);
    if (current && current.device !== this.startLevel.device) {
      this.lost = true;
      this.finish();
      return;
    }
    this.finish();
    const now = current?.scalar ?? this.lastSet;
    if (Math.abs(now - this.restore) >= RESTORE_SCALAR) await quietly(this.io, "set_output_volume", { scalar: Math.min(1, this.restore) });
    removeKey(PENDING_VOLUME_KEY);
  }
}

// At start-up: a volume a test left raised goes back when its device is
// current again; the record waits while another device is current or the
// level cannot be read.
export async function finishTestVolume(io: HearingIo): Promise<void> {
  if (readText(PENDING_VOLUME_KEY) === null) return;
  const pending = parseStored(PENDING_VOLUME_KEY);
  if (typeof pending !== "object" || pending === null) {
    removeKey(PENDING_VOLUME_KEY);
    return;
  }
  const record = pending as Record<string, unknown>;
  const scalar = finite(record.scalar);
  const device = text(record.device);
  if (scalar === null || device === null) {
    removeKey(PENDING_VOLUME_KEY);
    return;
  }
  const level = await readOutputLevel(io);
  if (!level || level.device !== device) return;
  await quietly(io, "set_output_volume", { scalar: Math.min(1, Math.max(0, scalar)) });
  removeKey(PENDING_VOLUME_KEY);
}
