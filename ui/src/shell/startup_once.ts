import { driverlessSupportedCached } from "../capture/driverless";
import { KEY_AUDIO_SETUP_DONE } from "../capture/keys";
import { readText } from "../store/local";
import { updateShell } from "./shell_state";
import { runStartup } from "./startup";
import { showVersionNotice } from "./version_notice";

let started = false;

// Without per-application capture the listener picks the cable by hand once.
export function offerAudioSetup(): void {
  if (!driverlessSupportedCached() && readText(KEY_AUDIO_SETUP_DONE) !== "true") {
    updateShell({ audioSetupOpen: true });
  }
}

// The start-up runs once per page load, however often the root mounts.
export function runStartupOnce(): void {
  if (started) return;
  started = true;
  void runStartup().then(() => {
    offerAudioSetup();
    showVersionNotice();
  });
}
