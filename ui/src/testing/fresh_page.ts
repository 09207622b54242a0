import { forgetDriverlessAnswer } from "../capture/driverless";
import { stopConductor } from "../conductor/conductor";
import { forgetHeadTracking } from "../head/head_tracking";
import { resetHearing } from "../neighbours/hearing";
import { resetSpatial } from "../neighbours/spatial";
import { forgetOptionState } from "../options/listening_options";
import { stopLoudnessFollow } from "../options/loudness";
import { forgetRemote } from "../remote/remote";
import { forgetPages } from "../shell/pages";
import { resetShellState } from "../shell/shell_state";
import { forgetToasts } from "../shell/toast";
import { forgetVolumeTimers } from "../shell/volume";
import { forgetSoundHistory } from "../sound_state/sound_state";
import { forgetSpatial } from "../spatial/forget";
import { type FakeAnswer, type FakeBridgeControl, installFakeBridge } from "./fake_bridge";

// Every test case starts as a fresh load of the page: empty storage, no
// remembered answers, neutral neighbours and a new recording bridge.
export function freshPage(answers: Record<string, FakeAnswer> = {}, stored: Record<string, string | undefined> = {}): FakeBridgeControl {
  localStorage.clear();
  for (const [key, value] of Object.entries(stored)) if (value !== undefined) localStorage.setItem(key, value);
  forgetDriverlessAnswer();
  stopConductor();
  forgetOptionState();
  stopLoudnessFollow();
  forgetRemote();
  forgetVolumeTimers();
  forgetSoundHistory();
  resetHearing();
  resetSpatial();
  forgetHeadTracking();
  forgetSpatial();
  resetShellState();
  forgetToasts();
  forgetPages();
  installFakeBridge(answers);
  return window.__ONDARA_FAKE__!;
}

export function names(fake: FakeBridgeControl, ignore: string[] = ["get_now_playing", "log_listening_event"]): string[] {
  return fake.calls.map((call) => call.name).filter((name) => !ignore.includes(name));
}

export function argsOf(fake: FakeBridgeControl, name: string): Array<Record<string, unknown>> {
  return fake.calls.filter((call) => call.name === name).map((call) => call.args);
}

export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await new Promise((resolve) => setTimeout(resolve, 0));
}

export { ONBOARDED } from "./onboarded";
