import { readText, removeKey, writeText } from "../store/local";

// Whether this load shows the onboarding instead of the application, and the
// flags that finish or reopen it. Both ends reload the page: the start-up
// decides once per load what it may send.

export const ONBOARDING_COMPLETED_KEY = "brelvantine_onboarding_completed";
export const ONBOARDING_VERSION_KEY = "brelvantine_onboarding_version";
export const ONBOARDING_VERSION = 1;
// Lasts until the window closes: the load after the onboarding knows it
// follows one.
export const ONBOARDING_JUST_FINISHED_KEY = "kq_onboarding_just_finished";

export function onboardingNeeded(): boolean {
  if (readText(ONBOARDING_COMPLETED_KEY) !== "true") return true;
  const version = Number(readText(ONBOARDING_VERSION_KEY) ?? NaN);
  return !(version >= ONBOARDING_VERSION);
}

// The page's reload, replaceable where no page can reload (tests).
export const page = { reload: () => window.location.reload() };

export function finishOnboarding(): void {
  writeText(ONBOARDING_COMPLETED_KEY, "true");
  writeText(ONBOARDING_VERSION_KEY, String(ONBOARDING_VERSION));
  try {
    sessionStorage.setItem(ONBOARDING_JUST_FINISHED_KEY, "1");
  } catch {
    // Storage refused: only the one-shot mark is lost.
  }
  page.reload();
}

// "Retake assessment": the next load walks the onboarding again.
export function reopenOnboarding(): void {
  removeKey(ONBOARDING_COMPLETED_KEY);
  page.reload();
}
