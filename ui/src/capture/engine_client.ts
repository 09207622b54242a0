import { invoke, invokeQuietly } from "../bridge/bridge";
import { fixEndpointVolume } from "./endpoint_volume";
import { startAudioCapture } from "./start";

// The pages' thin client for device and tone work. Each operation turns a
// rejection into an Error whose text starts with a fixed prefix.

async function withPrefix<T>(prefix: string, work: () => Promise<T>): Promise<T> {
  try {
    return await work();
  } catch (error) {
    const text = error instanceof Error ? error.message : String(error);
    throw new Error(prefix + text);
  }
}

export const engineClient = {
  playTone: (freq: number, durationMs = 0, volume = 0.4) =>
    withPrefix("Tone playback failed: ", () => invoke("play_calibration_tone", { freq, durationMs, volume })),
  stopTone: () => invokeQuietly("stop_tone").then(() => undefined),
  applyEq: (profile: unknown) =>
    withPrefix("EQ apply failed: ", () => invoke("apply_eq", { profileJson: JSON.stringify(profile) })),
  startPassthrough: () =>
    withPrefix("Could not start audio passthrough: ", async () => {
      await startAudioCapture();
      await fixEndpointVolume();
    }),
  stopPassthrough: () => invokeQuietly("stop_passthrough").then(() => undefined),
  listInputDevices: () =>
    withPrefix("Could not list input devices: ", () => invoke<string[]>("list_input_devices")),
  listOutputDevices: () =>
    withPrefix("Could not list output devices: ", () => invoke<string[]>("list_output_devices")),
  setInputDevice: (name: string | null) =>
    withPrefix("Could not set input device: ", () => invoke("set_input_device", { deviceName: name })),
  setOutputDevice: (name: string | null) =>
    withPrefix("Could not set output device: ", () => invoke("set_output_device", { deviceName: name })),
  setVolume: (v: number) => invokeQuietly("set_volume", { volume: v }).then(() => undefined),
};

export type EngineClient = typeof engineClient;

export function useEngineClient(): EngineClient {
  return engineClient;
}
