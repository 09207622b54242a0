import { driverlessSupportedCached } from "../capture/driverless";
import { KEY_AUDIO_SETUP_DONE } from "../capture/keys";
import { readText } from "../store/local";
import { updateShell } from "./shell_state";
import { cancelStartNotices, scheduleStartNotices } from "./start_notices";
import { runStartup } from "./startup";
import { showVersionNotice } from "./version_notice";

let started = false;

// Without per-application capture the listener picks the cable by hand once.
export function offerAudioSetup(): void {
  if (!driverlessSupportedCached() && readText(KEY_AUDIO_SETUP_DONE) !== "true") {
    updateShell({ audioSetupOpen: true });
  }
}

// The start-up runs once per page load, however often the root mounts. While
// the onboarding runs, the dialogs and notices of the application wait.
export function runStartupOnce({ onboarding = false }: { onboarding?: boolean } = {}): void {
  if (started) return;
  started = true;
  if (!onboarding) scheduleStartNotices();
  void runStartup({ onboarding }).then(() => {
    if (onboarding) return;
    offerAudioSetup();
    showVersionNotice();
  });
}

// Tests load the page more than once.
export function forgetStartupRun(): void {
  started = false;
  cancelStartNotices();
}
