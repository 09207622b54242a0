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

function takeVolume(volume: number): void {
  updateShell({ volume, muted: false });
  writeText("kq_volume", String(volume));
  if (loudnessCompensationOn()) {
    if (compensationTimer !== undefined) clearTimeout(compensationTimer);
    compensationTimer = setTimeout(() => {
      compensationTimer = undefined;
      void applyCompensatedEq(volume);
    }, COMPENSATION_SETTLE_MS);
  }
}

export async function setVolume(v: number): Promise<void> {
  const volume = clamp(Math.round(Number.isFinite(v) ? v : 0), 0, 100);
  takeVolume(volume);
  await applyVolume(volume / 100);
}

// The endpoint's own volume becomes the listener's. In driverless mode the
// endpoint already plays it and the engine stays at unity, so nothing is
// written back: by the time a write arrived the default output could be
// another device, which would be set to this one's volume.
function adoptEndpointVolume(volume: number): void {
  takeVolume(volume);
  if (!driverlessSupportedCached()) void invokeQuietly("set_volume", { volume: volume / 100 });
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
    // In driverless mode the endpoint is already silent; writing 0 would
    // reach whichever output is the default by the time it lands.
    if (!shellState().muted) {
      if (driverlessSupportedCached()) updateShell({ muted: true });
      else void toggleMute();
    }
    return;
  }
  if (typeof change?.volume !== "number" || !Number.isFinite(change.volume)) return;
  const echoed = clamp(Math.round(change.volume * 100), 0, 100);
  // Muting in driverless mode drives the endpoint to 0; its echo must not
  // replace the listener's volume or lift the mute.
  if (shellState().muted && echoed === 0) return;
  if (Math.abs(shellState().volume - echoed) > 1) {
    adoptEndpointVolume(echoed);
  } else if (shellState().muted) {
    // The endpoint plays again at about the listener's volume.
    if (driverlessSupportedCached()) updateShell({ muted: false });
    else adoptEndpointVolume(shellState().volume);
  }
}

export function forgetVolumeTimers(): void {
  if (compensationTimer !== undefined) clearTimeout(compensationTimer);
  compensationTimer = undefined;
}
