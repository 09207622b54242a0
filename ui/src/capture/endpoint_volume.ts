import { invoke, invokeQuietly } from "../bridge/bridge";
import { dispatch } from "../store/events";
import { clamp, readNumber, writeText } from "../store/local";
import { driverlessSupportedCached } from "./driverless";
import { DEFAULT_VOLUME, KEY_VOLUME } from "./keys";

export const REMOTE_VOLUME_EVENT = "kq:remote-volume";

// Routing through the cable leaves the real endpoint's volume where it was;
// a lowered endpoint would make the processed sound too quiet, so it goes to
// full and the interface volume takes over the same loudness.
export async function fixEndpointVolume(): Promise<void> {
  if (driverlessSupportedCached()) return;
  try {
    const scalar = await invoke<unknown>("get_output_volume");
    if (typeof scalar !== "number" || !Number.isFinite(scalar) || scalar >= 0.985) return;
    await invoke("set_output_volume", { scalar: 1 });
    const volume = clamp(Math.round(readNumber(KEY_VOLUME, DEFAULT_VOLUME) * scalar), 1, 100);
    writeText(KEY_VOLUME, String(volume));
    await invokeQuietly("set_volume", { volume: volume / 100 });
    dispatch(REMOTE_VOLUME_EVENT, volume);
  } catch {
    /* the interface never fails because of routing */
  }
}
