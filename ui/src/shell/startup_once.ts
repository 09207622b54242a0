import { runStartup } from "./startup";
import { showVersionNotice } from "./version_notice";

let started = false;

// The start-up runs once per page load, however often the root mounts.
export function runStartupOnce(): void {
  if (started) return;
  started = true;
  void runStartup().then(showVersionNotice);
}
