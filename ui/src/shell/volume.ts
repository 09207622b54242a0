import { invokeQuietly } from "../bridge/bridge";
import { driverlessSupportedCached } from "../capture/driverless";
import { applyCompensatedEq, loudnessCompensationOn } from "../options/loudness";
import { clamp, readNumber, writeText } from "../store/local";
import { shellState, updateShell } from "./shell_state";

// The volume model. With per-application capture the listener's volume is
// the system endpoint's and the engine stays at unity; through the cable the
// endpoint stays at full and the engine scales.

export const COMPENSATION_SETTLE_MS = 130;
const CABLE_ENDPOINT_WORDS = ["cable input", "vb-audio", "voicemeeter input", "ondara audio"];

export async function applyVolume(x: number): Promise<void> {
  const level = clamp(x, 0, 1);
  if (driverlessSupportedCached()) {
    await invokeQuietly("set_output_volume", { scalar: level });
    await invokeQuietly("set_volume", { volume: 1 });
  } else {
    await invokeQuietly("set_volume", { volume: level });
  }
}

let compensationTimer: ReturnType<typeof setTimeout> | undefined;

export async function setVolume(v: number): Promise<void> {
  const volume = clamp(Math.round(Number.isFinite(v) ? v : 0), 0, 100);
  updateShell({ volume, muted: false });
  writeText("kq_volume", String(volume));
  const applied = applyVolume(volume / 100);
  if (loudnessCompensationOn()) {
    if (compensationTimer !== undefined) clearTimeout(compensationTimer);
    compensationTimer = setTimeout(() => {
      compensationTimer = undefined;
      void applyCompensatedEq(volume);
    }, COMPENSATION_SETTLE_MS);
  }
  await applied;
}

export async function toggleMute(): Promise<void> {
  if (shellState().muted) {
    updateShell({ muted: false });
    await applyVolume(readNumber("kq_volume", 80) / 100);
  } else {
    updateShell({ muted: true });
    await applyVolume(0);
  }
}

export interface DefaultVolumeChange {
  name?: unknown;
  volume?: unknown;
  muted?: unknown;
}

// Follows the system endpoint's volume where it is the listener's volume:
// in driverless mode, or when the default output is the cable.
export function followEndpointVolume(change: DefaultVolumeChange | null | undefined): void {
  const name = typeof change?.name === "string" ? change.name.toLowerCase() : "";
  const endpointIsCable = CABLE_ENDPOINT_WORDS.some((word) => name.includes(word));
  if (!driverlessSupportedCached() && !endpointIsCable) return;
  if (change?.muted === true) {
    if (!shellState().muted) void toggleMute();
    return;
  }
  if (typeof change?.volume !== "number" || !Number.isFinite(change.volume)) return;
  const echoed = clamp(Math.round(change.volume * 100), 0, 100);
  // Muting in driverless mode drives the endpoint to 0; its echo must not
  // replace the listener's volume or lift the mute.
  if (shellState().muted && echoed === 0) return;
  if (Math.abs(shellState().volume - echoed) > 1) {
    void setVolume(echoed);
  } else if (shellState().muted) {
    updateShell({ muted: false });
    void applyVolume(shellState().volume / 100);
  }
}

export function forgetVolumeTimers(): void {
  if (compensationTimer !== undefined) clearTimeout(compensationTimer);
  compensationTimer = undefined;
}
